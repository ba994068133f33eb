#pragma once
// The authentication controller as its tests drive it: an executor the test runs by hand, the
// page's bridge scripted, and recorders of what the controller publishes and sends.

#include "Services/Authentication/AuthenticationController.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/core/ClockWaits.h"

namespace murmurquill::authtest {

using nlohmann::json;
using testing::ScriptedClerkJsBridge;
using testing::signedInReply;
using State = AuthenticationState;
using Op = AuthenticationOperation;

// An executor the test runs by hand, that can also wait (bounded) for a worker's post.
class TestExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    if (!item) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(item));
      ++posted_count_;
    }
    posted_.notify_all();
  }
  bool isCurrent() const override { return std::this_thread::get_id() == runner_; }

  void runUntilIdle() {
    runner_ = std::this_thread::get_id();
    for (;;) {
      std::unique_ptr<ISerialWorkItem> item;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        item = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        item->run();
      } catch (...) {
        // As on every serial executor, an item that throws must not stop the items behind it.
      }
    }
  }

  // Runs the command already posted and then, once it arrives, the one result its worker posts.
  bool runAndDeliver(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::size_t target = 0;
    {
      std::lock_guard lock(mutex_);
      target = posted_count_ + 1;
    }
    runUntilIdle();
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, bound, [&] { return posted_count_ >= target; })) return false;
    }
    runUntilIdle();
    return true;
  }

  // Runs only the oldest queued item.
  void runOne() {
    runner_ = std::this_thread::get_id();
    std::unique_ptr<ISerialWorkItem> item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    item->run();
  }

  // Waits, bounded, until `count` items have been posted in all, without running any.
  bool waitForPosted(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, bound, [&] { return posted_count_ >= count; });
  }
  std::size_t postedCount() {
    std::lock_guard lock(mutex_);
    return posted_count_;
  }

  // Waits until something is queued, then runs the queue; false when nothing came in time.
  bool waitAndRun(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    {
      std::unique_lock lock(mutex_);
      if (!posted_.wait_for(lock, bound, [&] { return !queue_.empty(); })) return false;
    }
    runUntilIdle();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::unique_ptr<ISerialWorkItem>> queue_;
  std::thread::id runner_;
  std::size_t posted_count_ = 0;
};

class RecordingObserver final : public IAuthenticationStateObserver {
 public:
  explicit RecordingObserver(TestExecutor& e) : executor(e) {}
  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override {
    std::lock_guard lock(mutex);
    snapshots.push_back(snapshot);
    if (!executor.isCurrent()) offExecutor = true;
  }
  std::vector<AuthenticationSnapshot> taken() {
    std::lock_guard lock(mutex);
    auto out = std::move(snapshots);
    snapshots.clear();
    return out;
  }
  TestExecutor& executor;
  std::mutex mutex;
  std::vector<AuthenticationSnapshot> snapshots;
  bool offExecutor = false;
};

// Keeps each call as one line: the event or user, then its properties in the sink's (key) order.
class RecordingMetrics final : public IMetrics {
 public:
  void track(MetricEvent event) override {
    std::string line = "track " + event.name;
    for (const auto& [k, v] : event.properties) {
      const auto* text = std::get_if<std::string>(&v);
      line += " " + k + "=" + (text != nullptr ? *text : std::string("<not text>"));
    }
    add(std::move(line));
  }
  void identify(std::string userId, std::map<std::string, std::string> properties) override {
    std::string line = "identify " + userId;
    for (const auto& [k, v] : properties) line += " " + k + "=" + v;
    add(std::move(line));
  }
  void identify(std::string userId) override { add("identify-only " + userId); }
  void reset() override { add("reset"); }
  void flush() override {}
  void flushAndWait(std::int64_t) override {}
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex);
    auto out = std::move(calls);
    calls.clear();
    return out;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

inline SensitiveString secret(std::string_view text) { return SensitiveString(text); }

class AuthenticationControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { connection = controller.addObserver(observer); }

  // Runs the command just posted, then waits for the worker's result and applies it.
  void runAndDeliver() { ASSERT_TRUE(executor.runAndDeliver()) << "the worker never delivered"; }

  void restoreTo(std::optional<json> reply) {
    bridge.reply("restoreSession", std::move(reply));
    controller.restoreSession();
    runAndDeliver();
    observer->taken();
    metrics.taken();
  }

  void signedIn() { restoreTo(signedInReply("u1")); }

  void signedOut() { restoreTo(json{{"status", "noSession"}}); }

  TestExecutor executor;
  ScriptedClerkJsBridge bridge;
  ClerkJsAuthenticationService service{bridge};
  RecordingMetrics metrics;
  AuthenticationController controller{executor, service, &metrics, nullptr};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>(executor);
  ObserverConnection connection;
};

}  // namespace murmurquill::authtest
