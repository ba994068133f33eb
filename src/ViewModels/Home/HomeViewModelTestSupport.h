/*
 * Replaces playback, retry, dictation, hotkeys, text injection and history mutations with doubles
 * that write down what they are asked. Where a test needs to answer a request, its callback is
 * kept, so the test picks the moment, the order and the result of each answer. Services with
 * observers have a `notify` that a test can also call alone, to send a signal without a change.
 * FakePlayback and DeletingHistoryStore can log to the same event list, which makes the order of
 * calls across the two visible.
 */
#pragma once
// Fakes of the services the Home view model reads, each guarding its state with its own lock and
// calling observers outside it, as the real services do.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Services/Dictation/DictationRecords.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/Home/HomeTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill::hometest {

// The UI executor of the view model's own tests: what is posted runs at once on the caller's
// thread, so a test hears each record the page would hear, without a UI loop.
class InlineUiExecutor final : public ISerialExecutor {
 public:
  // The item has finished when `post` returns. Work that posts again from inside an item therefore
  // runs nested in it, not after it. A null item is skipped.
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    if (item) item->run();
  }
  bool isCurrent() const override { return true; }
};

// `toggle` only records the id: the state changes through `set` and `stop` alone, so the test
// decides what is playing.
class FakePlayback final : public IHistoryAudioPlayback {
 public:
  HistoryPlaybackState state() const override {
    std::lock_guard lock(mutex_);
    return state_;
  }
  ObserverConnection addObserver(std::weak_ptr<IHistoryAudioPlaybackObserver> observer) override {
    return observers_.add(observer);
  }
  void toggle(std::string entryId) override {
    std::lock_guard lock(mutex_);
    toggled.push_back(std::move(entryId));
  }
  // The inner scope ends before `notify` because `notify` calls `state()`, which takes the same
  // non-recursive mutex; notifying inside the scope would hang. Only the entry and the playing
  // flag are reset, the rest of the state stays.
  void stop() override {
    {
      std::lock_guard lock(mutex_);
      ++stops;
      events.push_back("stop");
      state_.entryId.clear();
      state_.playing = false;
    }
    notify();
  }
  void set(HistoryPlaybackState state) {
    {
      std::lock_guard lock(mutex_);
      state_ = std::move(state);
    }
    notify();
  }
  // Reads the state anew instead of taking it from the caller. When two threads call `set` at
  // once, both notifications may therefore carry the later value.
  void notify() { observers_.notify(&IHistoryAudioPlaybackObserver::onPlaybackChanged, state()); }

  std::vector<std::string> toggled;
  int stops = 0;
  // Gets "stop" from this class, and also the "delete:" lines when a DeletingHistoryStore is
  // pointed at it.
  std::vector<std::string> events;

 private:
  mutable std::mutex mutex_;
  HistoryPlaybackState state_;
  ObserverList<IHistoryAudioPlaybackObserver> observers_;
};

class FakeRetryService final : public IHistoryRetryService {
 public:
  void retry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback) override {
    std::lock_guard lock(mutex_);
    // Copied, because the next line moves the id away.
    requests.push_back(entryId);
    callbacks.push_back({std::move(entryId), std::move(callback)});
  }
  bool isBusy() const override { return busy.load(); }
  // Answers the request at `index`, counted from 0 in the order they came; an index past the end
  // throws. `busy` is left as it is, so a test sets and clears it by itself.
  void finish(std::size_t index, HistoryRetryError error) {
    auto& [id, callback] = callbacks.at(index);
    callback->onRetryFinished(id, error);
  }
  // Atomic rather than guarded by the mutex, so one thread can flip it while others ask `isBusy`.
  std::atomic<bool> busy{false};
  std::vector<std::string> requests;
  std::vector<std::pair<std::string, std::unique_ptr<IHistoryRetryCallback>>> callbacks;

 private:
  std::mutex mutex_;
};

// Snapshots and notifications carry a default value only. A notification is thus a bare signal
// that makes the view model look at its sources again.
class FakeDictationState final : public IDictationStateSource {
 public:
  ControllerSnapshot snapshot() const override { return {}; }
  ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) override {
    return observers_.add(observer);
  }
  void notify() { observers_.notify(&IDictationStateObserver::onDictationStateChanged, ControllerSnapshot{}); }

 private:
  ObserverList<IDictationStateObserver> observers_;
};

// The service's own setters do nothing here; the configuration changes through `setShortcut`, and
// observers hear of it only when the test calls `notify`.
class FakeHotkeys final : public IRecordingHotkeyService {
 public:
  void start() override {}
  RecordingKeyboardLayoutState keyboardLayoutState() const override { return {}; }
  EffectiveRecordingHotkeys effectiveConfiguration() const override {
    std::lock_guard lock(mutex_);
    ++reads;
    return configuration_;
  }
  std::vector<std::u16string> shortcutLabels(const RecordingShortcut&) const override { return {}; }
  ObserverConnection addObserver(std::weak_ptr<IRecordingHotkeyObserver> observer) override {
    return observers_.add(observer);
  }
  void setActivationEnabled(bool) override {}
  void setRecordingActive(bool) override {}
  void setHandsFreeSession(bool) override {}
  void setConfiguration(RecordingHotkeyConfiguration) override {}
  bool probeHotkeyConflict(const RecordingShortcut&) const override { return false; }
  std::uint64_t beginCapture(const std::shared_ptr<IRecordingHotkeyCaptureObserver>&) override { return 0; }
  void cancelShortcutCapture(std::uint64_t) override {}
  void stop() override {}

  // One dictation shortcut shown by `label`, or none for an empty label: one key without a fixed
  // name (a letter, named by the keyboard layout) per " + " piece, so the label names them.
  void setShortcut(std::u16string label) {
    RecordingShortcut keys;
    if (!label.empty()) {
      // For "Ctrl + Space" the first round adds an input and finds the separator at 4; the step of
      // 3 moves on to 7, where a second input is added and no further separator is found. Two
      // pieces give two inputs.
      for (std::size_t at = 0;; at += 3) {
        keys.inputs.push_back({0x1E, 0, 0});
        at = label.find(u" + ", at);
        if (at == std::u16string::npos) break;
      }
    }
    setShortcut(std::move(keys), std::move(label));
  }
  // The shortcut with its service label; none for a shortcut without inputs.
  void setShortcut(RecordingShortcut shortcut, std::u16string label) {
    std::lock_guard lock(mutex_);
    // Both lists are emptied and filled together, so that a label keeps the same index as its
    // shortcut.
    configuration_.dictation.clear();
    configuration_.dictationLabels.clear();
    if (!shortcut.inputs.empty()) {
      configuration_.dictation.push_back(std::move(shortcut));
      configuration_.dictationLabels.push_back(std::move(label));
    }
    ++configuration_.revision;
  }
  void notify(RecordingHotkeyEventKind kind) {
    RecordingHotkeyEvent event;
    event.kind = kind;
    observers_.notify(&IRecordingHotkeyObserver::onRecordingHotkeyEvent, event);
  }
  // Counts reads of the configuration, so a test can prove that an event caused none. It is
  // mutable because the counted method is const.
  mutable int reads = 0;

 private:
  mutable std::mutex mutex_;
  EffectiveRecordingHotkeys configuration_;
  ObserverList<IRecordingHotkeyObserver> observers_;
};

// Copies wait in `copies` with their callbacks until a test answers them; a delivery is dropped
// unanswered.
class FakeTextInjection final : public ITextInjectionService {
 public:
  void deliver(DeliveryRequest, std::unique_ptr<ITextDeliveryCallback>) override {}
  void copyTextToClipboard(std::u16string text, std::unique_ptr<IClipboardCopyCallback> callback) override {
    copies.push_back({std::move(text), std::move(callback)});
  }
  void cancelPendingWork(const SessionId&) override {}
  void abortPendingWork(const SessionId&) override {}
  std::vector<std::pair<std::u16string, std::unique_ptr<IClipboardCopyCallback>>> copies;
};

// Only feedback is recorded. `sent[i]` and `callbacks[i]` belong to the same call, and an absent
// feedback stays distinct from an empty text.
class FakeMutations final : public IHistoryMutationService {
 public:
  void deleteEntry(std::int64_t, std::unique_ptr<IHistoryMutationCallback>) override {}
  void sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                         std::unique_ptr<IHistoryMutationCallback> callback) override {
    sent.push_back({serverEntryId, std::move(feedback)});
    callbacks.push_back(std::move(callback));
  }
  void updateEntryText(std::int64_t, std::u16string, std::unique_ptr<IHistoryMutationCallback>) override {}
  std::vector<std::pair<std::int64_t, std::optional<std::u16string>>> sent;
  std::vector<std::unique_ptr<IHistoryMutationCallback>> callbacks;
};

// A delete is written down but removes nothing from the store, so a row that disappears was hidden
// by the view model itself.
class DeletingHistoryStore final : public PublishingHistoryStore {
 public:
  void deleteLocalEntry(std::string entryId, std::unique_ptr<IHistoryMutationCallback> callback) override {
    if (events) events->push_back("delete:" + entryId);
    deletes.push_back(entryId);
    callbacks.push_back(std::move(callback));
  }
  std::vector<std::string> deletes;
  std::vector<std::unique_ptr<IHistoryMutationCallback>> callbacks;
  // Not owned, and null switches the log off; the list must outlive its use here.
  std::vector<std::string>* events = nullptr;
};

}  // namespace murmurquill::hometest
