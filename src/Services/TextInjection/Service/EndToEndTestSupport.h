#pragma once
// End-to-end support for the text injection service's tests: the real clipboard service on a
// thread that pumps its owner window, and a fixture with a scripted editor in front.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "Services/Clipboard/ClipboardService.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"
#include "Services/TextInjection/Service/TextInjectionService.h"
#include "Services/TextInjection/Service/TextInjectionServiceTestSupport.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::testing {

namespace cb = platform::clipboard;

// The clipboard service on a thread that pumps its owner window's messages, as the UI thread does,
// with the times of the probe's first sight of the request and of each restore.
class RecordedClipboard final : public IClipboardService {
 public:
  RecordedClipboard() {
    std::promise<void> ready;
    thread_ = std::jthread([this, &ready](std::stop_token stop) {
      auto queue = platform::winmsg::MessageQueue::forCurrentThread();
      real_ = std::make_unique<WindowsClipboardService>();
      ready.set_value();
      while (!stop.stop_requested()) queue->waitAndDispatch(std::chrono::milliseconds(5));
      real_.reset();
      queue->dispatchPending();
    });
    ready.get_future().wait();
  }
  ~RecordedClipboard() override {
    thread_.request_stop();
    thread_.join();
  }

  bool initialize() override { return real_->initialize(); }
  void shutdown() override { real_->shutdown(); }
  std::optional<ClipboardSnapshot> capture() override {
    ++captures;
    return real_->capture();
  }
  std::optional<CopiedClipboardText> readCopiedText(std::uint32_t known) override {
    ++copyReads;
    auto copied = real_->readCopiedText(known);
    if (copied && afterCopyRead) afterCopyRead();
    return copied;
  }
  bool restore(const ClipboardSnapshot& s, std::uint32_t expected) override { return real_->restore(s, expected); }
  std::optional<ClipboardStageReceipt> stageText(const ClipboardSnapshot& basis, std::u16string_view text,
                                                 bool renderNow) override {
    ++stages;
    return real_->stageText(basis, text, renderNow);
  }
  std::optional<ClipboardStageReceipt> stageTextFor(const ClipboardSnapshot& basis, std::u16string_view text,
                                                    bool renderNow, std::uint32_t processId) override {
    ++stages;
    return real_->stageTextFor(basis, text, renderNow, processId);
  }
  void notePasteSent(const ClipboardStageReceipt& receipt) override { real_->notePasteSent(receipt); }
  bool wasTextRequested(const ClipboardStageReceipt& receipt, Time since) override {
    const bool requested = real_->wasTextRequested(receipt, since);
    std::lock_guard guard(mutex);
    if (requested && !firstSeenRequested) firstSeenRequested = platform::steadyNow();
    return requested;
  }
  bool wasTextTakenUncounted(const ClipboardStageReceipt& receipt) override {
    return real_->wasTextTakenUncounted(receipt);
  }
  bool holdsStagedText(const ClipboardStageReceipt& receipt) override { return real_->holdsStagedText(receipt); }
  bool restoreIfStaged(const ClipboardSnapshot& s, const ClipboardStageReceipt& receipt) override {
    const bool restored = real_->restoreIfStaged(s, receipt);
    std::lock_guard guard(mutex);
    restores.push_back(platform::steadyNow());
    restoreResults.push_back(restored);
    return restored;
  }
  bool copyText(std::u16string_view text) override { return real_->copyText(text); }

  std::mutex mutex;
  std::optional<Time> firstSeenRequested;
  std::vector<Time> restores;
  std::vector<bool> restoreResults;  // what each restore answered, beside its time
  std::atomic<int> captures{0};
  std::atomic<int> stages{0};
  std::atomic<int> copyReads{0};
  // Runs on the caller's thread each time a new copy was read (the user acting right after it).
  std::function<void()> afterCopyRead;

 private:
  std::unique_ptr<WindowsClipboardService> real_;
  std::jthread thread_;
};

inline std::optional<std::u16string> clipboardText() {
  if (!cb::openClipboard(0)) return std::nullopt;
  auto text = cb::ClipboardTestControl::textOf(cb::getClipboardData(cb::cfUnicodeText));
  cb::closeClipboard();
  return text;
}

// The application's input hooks, which see the user's own keys and clicks, on a thread of their
// own; returns once they are installed, so that no key a test presses can pass before them. The
// scripted desktop marks them active without installing any, so that mark alone proves nothing.
inline std::jthread startInputActivityHooks() {
  setInputHooksActive(false);
  std::jthread hooks([](std::stop_token stop) { runInputActivityHooks(stop); });
  focustest::waitFor([] { return readFocusActivity().inputHooksActive; });
  return hooks;
}

// The text injection service with the real clipboard and target interaction services in front of
// a scripted editor, on manual time: each wait of the service lets the desktop act, then the clock
// jumps to the deadline.
class EndToEndTest : public ::testing::Test {
 protected:
  void TearDown() override {
    service.reset();
    recordingDiagnosticSink.store(nullptr);
  }

  void start() {
    service = std::make_unique<TextInjectionService>(
        clipboard, targets, TextInjectionTiming{},
        [this](std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Time deadline) {
          if (std::this_thread::get_id() == testThread) {
            // A caller waiting for the worker's answer: the
            // clock moves only with the worker's waits.
            wake.wait_for(lock, std::chrono::milliseconds(1));
            return;
          }
          pass(lock, deadline);
        });
  }
  // One wait of the service: what the desktop does meanwhile happens, then the manual clock jumps
  // to the deadline.
  void pass(std::unique_lock<std::mutex>& lock, Time deadline) {
    lock.unlock();
    desktop.desktop.input.waitUntilIdle();
    if (duringWait) duringWait();
    desktop.desktop.input.waitUntilIdle();
    const auto now = clock.steadyNow();
    if (deadline > now) clock.advance(deadline - now);
    desktop.field->runDue();
    lock.lock();
  }
  // The report comes before the clipboard is put back; destroying the service earlier would cut the
  // grace short.
  void waitForRestores(std::size_t count) {
    focustest::waitFor([&] {
      std::lock_guard guard(clipboard.mutex);
      return clipboard.restores.size() >= count;
    });
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics =
      std::make_shared<testing::CollectedDiagnosticLines>();
  testing::DeliveryDesktop desktop;
  RecordedClipboard clipboard;
  WindowsTargetInteractionService targets{UiaBudgets{1000, 2000}};
  testing::Answers answers;
  std::function<void()> duringWait;
  std::unique_ptr<TextInjectionService> service;
  const std::thread::id testThread = std::this_thread::get_id();
};

}  // namespace murmurquill::testing
