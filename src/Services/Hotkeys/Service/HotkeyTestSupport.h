#pragma once
// Test helpers of the hotkey area: work items from lambdas and pumping the calling thread's
// message queue until something happened.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for the hotkey service";
      return false;
    }
    queue->waitAndDispatch(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace murmurquill::hotkeytest
