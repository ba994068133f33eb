/*
 * Lets a test drive the view model step by step: the fake service records each request in order
 * and answers nothing until the test calls `answer` or `answerImage`. When the model was given
 * `poster()`, its result then waits in the `PostedWork` queue and reaches the model in `run()`. A
 * test therefore issues a command, answers it, runs the queue and only then checks the outcome.
 * The helpers `clip` and `history` build the entries and snapshots used as answers.
 */
#pragma once
// What the clipboard settings tests share: a clipboard-history service whose answers the test
// gives, a localizer with readable templates and a UI queue the test runs.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Services/Backend/ClipboardHistory.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill::clipboard_settings_testing {

class ScriptedClipboardHistory final : public IClipboardHistoryService {
 public:
  // Fields a request does not use keep their defaults. The two owned callbacks make a call
  // move-only, so it is moved into `calls`.
  struct Call {
    std::string kind;  // "sync", "settings", "pin", "image", "action"
    ClipboardPolicyChange change;
    ClipboardHistoryAction action = ClipboardHistoryAction::Edit;
    ClipboardHistoryEntry entry;
    std::u16string text;
    std::int64_t revision = 0;
    std::unique_ptr<ClipboardSnapshotCallback> callback;
    std::unique_ptr<ClipboardImageCallback> image;
  };

  // Takes no callback, so `answer` skips this call and `waiting` does not count it; its whole
  // outcome is the returned `storeSucceeds`.
  bool setClipboardSyncEnabled(bool enabled, std::int64_t revision) override {
    Call call;
    call.kind = "sync";
    call.change = {enabled, revision, true};
    calls.push_back(std::move(call));
    return storeSucceeds;
  }
  void updateClipboardSettings(ClipboardPolicyChange change,
                               std::unique_ptr<ClipboardSnapshotCallback> callback) override {
    Call call;
    call.kind = "settings";
    call.change = change;
    call.callback = std::move(callback);
    calls.push_back(std::move(call));
  }
  void savePinnedPhrase(ClipboardHistoryEntry entry, std::u16string text,
                        std::unique_ptr<ClipboardSnapshotCallback> callback) override {
    Call call;
    call.kind = "pin";
    call.entry = std::move(entry);
    call.text = std::move(text);
    call.callback = std::move(callback);
    calls.push_back(std::move(call));
  }
  void readPinnedImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) override {
    Call call;
    call.kind = "image";
    call.entry = std::move(entry);
    call.image = std::move(callback);
    calls.push_back(std::move(call));
  }
  void applyClipboardAction(ClipboardHistoryAction action, ClipboardHistoryEntry entry, std::int64_t revision,
                            std::unique_ptr<ClipboardSnapshotCallback> callback) override {
    Call call;
    call.kind = "action";
    call.action = action;
    call.entry = std::move(entry);
    call.revision = revision;
    call.callback = std::move(callback);
    calls.push_back(std::move(call));
  }

  // Answers the oldest call still holding a callback.
  void answer(std::optional<ClipboardHistorySnapshot> result) {
    for (auto& call : calls) {
      if (call.callback) {
        // Moved out before it is invoked, so the call no longer counts as waiting even while its
        // result is handled. The immediate return matters too: a handler that makes a new request
        // appends to `calls`, which invalidates the loop's iterators.
        auto callback = std::move(call.callback);
        callback->onResult(std::move(result));
        return;
      }
    }
    // An answer without a waiting request is a mistake in the test, so it throws instead of
    // passing unnoticed.
    throw std::logic_error("no request is waiting");
  }
  // Answers the oldest image read still waiting.
  void answerImage(std::string bytes) {
    for (auto& call : calls) {
      if (call.image) {
        auto callback = std::move(call.image);
        callback->onResult(std::move(bytes));
        return;
      }
    }
    throw std::logic_error("no image read is waiting");
  }
  // Counts answered reads as well, since the kind stays on the call; `waiting` drops a call once
  // its callback is taken.
  std::size_t imageReads() const {
    std::size_t n = 0;
    for (const auto& call : calls) n += call.kind == "image" ? 1 : 0;
    return n;
  }
  std::size_t waiting() const {
    std::size_t n = 0;
    for (const auto& call : calls) n += (call.callback || call.image) ? 1 : 0;
    return n;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.kind);
    return out;
  }

  std::deque<Call> calls;
  bool storeSucceeds = true;
};

// Readable texts: "Clipboard_MinutesAgo" reads "{count} min ago"; other keys read as themselves.
class ReadableLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    // `std::less<>` lets `find` take the `string_view` key without building a string.
    static const std::map<std::string, std::u16string, std::less<>> texts = {
        {"Clipboard_JustNow", u"just now"},
        {"Clipboard_MinutesAgo", u"{count} min ago"},
        {"Clipboard_HoursAgo", u"{count} h ago"},
        {"Clipboard_Image", u"Image"},
        {"Clipboard_PinnedFull", u"Pinned clips are full"},
    };
    const auto found = texts.find(key);
    // Widens the key unit by unit, which is right for plain ASCII keys: "Clipboard_Pin" reads as
    // u"Clipboard_Pin".
    return found != texts.end() ? found->second : std::u16string(key.begin(), key.end());
  }
};

// The UI thread's queue as the tests run it.
struct PostedWork {
  std::deque<std::function<void()>> items;
  std::function<void(std::function<void()>)> poster() {
    // Captures `this`, so the queue has to stay in place and outlive every function it handed out.
    return [this](std::function<void()> f) { items.push_back(std::move(f)); };
  }
  void run() {
    // Each item leaves the queue before it runs, so an item may post more work; the loop runs that
    // too and ends when nothing is left.
    while (!items.empty()) {
      auto f = std::move(items.front());
      items.pop_front();
      f();
    }
  }
};

inline ClipboardHistoryEntry clip(std::string id, std::u16string text, bool pinned = false) {
  ClipboardHistoryEntry entry;
  entry.id = std::move(id);
  entry.text = std::move(text);
  entry.pinned = pinned;
  // A pinned entry gets no platform, so its subtitle has no platform label.
  entry.platform = pinned ? "" : "windows";
  return entry;
}

// Revision and generation stay fixed, so successive snapshots of one test differ in order only by
// `sequence`, which the caller raises.
inline ClipboardHistorySnapshot history(std::vector<ClipboardHistoryEntry> entries, std::uint64_t sequence = 1) {
  ClipboardHistorySnapshot snapshot;
  snapshot.enabled = true;
  snapshot.dataSyncEnabled = true;
  snapshot.revision = 7;
  snapshot.generation = 1;
  snapshot.sequence = sequence;
  snapshot.entries = std::move(entries);
  return snapshot;
}

}  // namespace murmurquill::clipboard_settings_testing
