#pragma once
// Test helpers for code that posts to serial executors or waits on other threads.
//
// ManualSerialExecutor: an ISerialExecutor that runs nothing by itself. A test posts through the
// code under test, then runs the queue on its own thread with `runUntilIdle`, so the order and
// the moment of every item are the test's choice. `isCurrent` is true on the thread that is
// running its items, and on a thread bound with `bindToCurrentThread`.
//
// TestLatch: a one-way signal with a bounded wait, so that a test that would hang fails loudly
// instead.
//
// TestJournal: entries added from any thread, read back in the order they were added.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {

class ManualSerialExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    if (!item) return;
    {
      std::lock_guard lock(mutex_);
      if (!stopped_) {
        queue_.push_back(std::move(item));
        posted_.notify_all();
        return;
      }
    }
    item.reset();
  }

  bool isCurrent() const override {
    std::lock_guard lock(mutex_);
    return current_ == std::this_thread::get_id();
  }

  // Makes the calling thread count as the executor's thread until items are run elsewhere.
  void bindToCurrentThread() {
    std::lock_guard lock(mutex_);
    current_ = std::this_thread::get_id();
  }

  // Runs the oldest item, if any, on the calling thread; an item that throws is swallowed.
  bool runOne() {
    std::unique_ptr<ISerialWorkItem> item;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return false;
      item = std::move(queue_.front());
      queue_.pop_front();
      current_ = std::this_thread::get_id();
    }
    try {
      item->run();
    } catch (...) {
      // As on every serial executor, an item that throws must not stop the items behind it.
    }
    item.reset();
    return true;
  }

  // Runs items, including those posted meanwhile, until none is left; returns how many ran.
  std::size_t runUntilIdle() {
    std::size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
  }

  // Runs items on the calling thread as they are posted until `done` holds. Between posts it
  // sleeps until the next one, and looks at `done` again at least every `recheck` for a state
  // another thread changes without posting (a file a store's thread writes). False when `bound`,
  // in real time, passes first.
  template <class Done>
  bool runUntil(Done&& done, std::chrono::milliseconds bound = std::chrono::seconds(20),
                std::chrono::milliseconds recheck = std::chrono::milliseconds(20)) {
    const auto limit = platform::realSteadyNow() + bound;
    for (;;) {
      runUntilIdle();
      if (done()) return true;
      const auto now = platform::realSteadyNow();
      if (now >= limit) return false;
      std::unique_lock lock(mutex_);
      posted_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(recheck, limit - now),
                       [&] { return !queue_.empty(); });
    }
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  // True once at least `count` items wait to run (posted by other threads, none run meanwhile);
  // false when `bound`, in real time, passes first.
  [[nodiscard]] bool waitForPending(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, bound, [&] { return queue_.size() >= count; });
  }

  // Like a stopping executor: later posts are destroyed unrun on the posting thread; what is
  // queued stays for runUntilIdle.
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::unique_ptr<ISerialWorkItem>> queue_;
  std::optional<std::thread::id> current_;
  bool stopped_ = false;
};

class TestLatch {
 public:
  void signal() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    changed_.notify_all();
  }
  bool isSignalled() const {
    std::lock_guard lock(mutex_);
    return signalled_;
  }
  // True once signalled; false when the bound passed first (the test should then fail).
  [[nodiscard]] bool wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return signalled_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_ = false;
};

class TestJournal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace murmurquill
