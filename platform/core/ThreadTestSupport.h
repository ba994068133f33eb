#pragma once
// For tests of threads that come and go: a gate one thread opens for another, whether a state no
// event announces has come, and whether a thread of this process has ended. Every wait gives up
// after a real-time bound, so a thread that never comes fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/ClockWaits.h"

namespace murmurquill::platform {

class TestGate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // True once open; false when `bound` passed first.
  [[nodiscard]] bool wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// True once `done()` holds; false when `bound` passed in real time first. Only for a state that
// no event of this process announces (another process's file, state or window, the kernel's list
// of threads, a server's view of us): the one way to see it is to look again, every `every`. A test
// that waits for something this process does waits on its event (a `TestGate`, a future) instead.
template <typename Done>
bool becomesTrue(Done&& done, std::chrono::milliseconds bound,
                 std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto giveUp = realSteadyNow() + bound;
  for (;;) {
    if (done()) return true;
    if (realSteadyNow() >= giveUp) return false;
    std::this_thread::sleep_for(every);
  }
}

// True once the thread `tid` of this process has ended (the kernel no longer lists it); false
// when `bound` passed first.
inline bool threadHasEnded(std::uint32_t tid, std::chrono::milliseconds bound) {
  return becomesTrue([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }, bound);
}

}  // namespace murmurquill::platform
