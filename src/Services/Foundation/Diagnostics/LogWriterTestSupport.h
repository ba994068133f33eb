#pragma once
// For tests of a log whose writer thread comes and goes: which thread wrote each batch, how many
// starts the log asked for (and whether each may succeed), and whether a thread has ended.
//
// Every wait gives up after a real-time bound, so a writer that never comes fails the test instead
// of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::testing {

inline constexpr std::chrono::seconds logWriterWaitBound{10};

class LogWriterWatch {
 public:
  // For the log's start seam: counts the start and answers whether it may succeed.
  std::function<bool()> startSeam() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++starts_;
      return startsAllowed_;
    };
  }
  // To be called on the thread that writes, once for each batch.
  void batchWritten() {
    {
      std::lock_guard lock(mutex_);
      writers_.push_back(platform::currentThreadId());
    }
    changed_.notify_all();
  }
  void allowStarts(bool allowed) {
    std::lock_guard lock(mutex_);
    startsAllowed_ = allowed;
  }
  std::size_t starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::size_t batches() const {
    std::lock_guard lock(mutex_);
    return writers_.size();
  }
  // The thread that wrote batch `n` (from 0), once it has been written.
  std::uint32_t writerOf(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, logWriterWaitBound, [&] { return writers_.size() > n; })) return 0;
    return writers_[n];
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint32_t> writers_;
  std::size_t starts_ = 0;
  bool startsAllowed_ = true;
};

// True once the thread `tid` of this process has ended.
inline bool threadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, logWriterWaitBound); }

}  // namespace murmurquill::testing
