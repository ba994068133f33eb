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

// Keeps the recording diagnostic lines written while it is installed.
class CapturedLines final : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // The lines containing `text`, from "stage=" on.
  std::vector<std::string> containing(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find("stage=")));
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Installs a CapturedLines as the process's diagnostic sink for its lifetime.
class ScopedDiagnosticLines {
 public:
  ScopedDiagnosticLines() : sink(std::make_shared<CapturedLines>()) { previous_ = recordingDiagnosticSink.exchange(sink); }
  ~ScopedDiagnosticLines() { recordingDiagnosticSink.store(previous_); }
  ScopedDiagnosticLines(const ScopedDiagnosticLines&) = delete;
  ScopedDiagnosticLines& operator=(const ScopedDiagnosticLines&) = delete;
  std::shared_ptr<CapturedLines> sink;

 private:
  std::shared_ptr<IRecordingDiagnosticSink> previous_;
};

}  // namespace murmurquill::hotkeytest
