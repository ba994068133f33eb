#pragma once
// Test helpers of the hotkey area: work items from lambdas, pumping the calling thread's
// message queue until something happened, and the recording diagnostic lines a test caused.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "platform/core/ClockWaits.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::hotkeytest {

class LambdaItem final : public ISerialWorkItem {
 public:
  LambdaItem(std::function<void()> run, std::function<void()> destroyed = {})
      : run_(std::move(run)), destroyed_(std::move(destroyed)) {}
  ~LambdaItem() override {
    if (destroyed_) destroyed_();
  }
  void run() override { run_(); }

 private:
  std::function<void()> run_;
  std::function<void()> destroyed_;
};

inline std::unique_ptr<ISerialWorkItem> item(std::function<void()> run, std::function<void()> destroyed = {}) {
  return std::make_unique<LambdaItem>(std::move(run), std::move(destroyed));
}

// Dispatches this thread's message queue until `done` holds; fails the test after 5 seconds.
inline bool pumpUntil(const std::function<bool()>& done) {
  auto queue = platform::winmsg::MessageQueue::forCurrentThread();
  const auto deadline = platform::realSteadyNow() + std::chrono::seconds(5);
  while (!done()) {
    if (platform::realSteadyNow() > deadline) {
      ADD_FAILURE() << "timed out waiting for the hotkey service";
      return false;
    }
    queue->waitAndDispatch(std::chrono::milliseconds(10));
  }
  return true;
}

// The shared line sink, read as the hotkey tests compare lines: from "stage=" on.
class CapturedLines final : public testing::CollectedDiagnosticLines {
 public:
  // The lines containing `text`, from "stage=" on.
  std::vector<std::string> containing(std::string_view text) const {
    std::vector<std::string> found = matching(text);
    for (auto& line : found) line = line.substr(line.find("stage="));
    return found;
  }
};

// Installs a CapturedLines as the process's diagnostic sink for its lifetime.
class ScopedDiagnosticLines {
 public:
  ScopedDiagnosticLines() : sink(std::make_shared<CapturedLines>()) {
    previous_ = recordingDiagnosticSink.exchange(sink);
  }
  ~ScopedDiagnosticLines() { recordingDiagnosticSink.store(previous_); }
  ScopedDiagnosticLines(const ScopedDiagnosticLines&) = delete;
  ScopedDiagnosticLines& operator=(const ScopedDiagnosticLines&) = delete;
  std::shared_ptr<CapturedLines> sink;

 private:
  std::shared_ptr<IRecordingDiagnosticSink> previous_;
};

}  // namespace murmurquill::hotkeytest
