#pragma once
// For tests of threads that come and go: a gate one thread opens for another, whether a state no
// event announces has come, whether a thread of this process has ended or is blocked in a wait, how
// often a thread has gone to sleep, and a test clock that tells when another thread has looked at
// it. Every wait gives up after a real-time bound, so a thread that never comes fails the test
// instead of hanging it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"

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

// A count other threads move (calls of a callback, items done), with a bounded wait for it to reach
// a value.
class TestCount {
 public:
  void add() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  int value() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // True once the count is at least `count`; false when `bound` passed first.
  [[nodiscard]] bool reaches(int count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return count_ >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int count_ = 0;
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

// A manual clock that counts how often threads other than the one that made it read its steady
// time. A thread that waits for a deadline on a test's clock looks at it again every slice
// (ClockWaits.h) and decides after each look; once it has looked a few times since the clock was
// moved, what it decided for the new time has been done. So a test that checks that nothing came
// due waits for those looks instead of for a while.
class LookedAtClock final : public IClock {
 public:
  LookedAtClock() = default;
  // Starts at the given wall-clock time (ms since 1970), as `ManualClock` does.
  explicit LookedAtClock(std::int64_t startUnixMs) : clock_(startUnixMs) {}

  std::uint64_t systemTimeAsFileTime() const override { return clock_.systemTimeAsFileTime(); }
  std::uint64_t tickCount64() const override { return clock_.tickCount64(); }
  std::uint64_t unbiasedInterruptTime() const override { return clock_.unbiasedInterruptTime(); }
  // A look is counted before the time is read, so every look counted after a move sees it.
  std::chrono::steady_clock::time_point steadyNow() const override {
    if (std::this_thread::get_id() != owner_) {
      {
        std::lock_guard lock(mutex_);
        ++looks_;
      }
      looked_.notify_all();
    }
    return clock_.steadyNow();
  }

  void advance(std::chrono::nanoseconds by) { clock_.advance(by); }

  // True once other threads have read the steady time `count` more times from now; false when
  // `bound` passed first. A waiter reads the time to decide whether to sleep, and once more to
  // take what is due before it hands that on: four looks after a move take in one whole decision
  // on the new time (the first may be the second read of a decision made on the old one).
  [[nodiscard]] bool lookedAtAgain(int count = 4, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    const std::uint64_t until = looks_ + static_cast<std::uint64_t>(count);
    return looked_.wait_for(lock, bound, [&] { return looks_ >= until; });
  }

 private:
  ManualClock clock_;
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  mutable std::condition_variable looked_;
  mutable std::uint64_t looks_ = 0;
};

// True once the thread `tid` of this process has ended (the kernel no longer lists it); false
// when `bound` passed first.
inline bool threadHasEnded(std::uint32_t tid, std::chrono::milliseconds bound) {
  return becomesTrue([&] { return !std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }, bound);
}

// True once the thread `tid` of this process is blocked (the kernel has it asleep of its own accord:
// in a wait for a lock, a condition, a timer or a read, not for the disk); false when `bound` passed
// first.
inline bool threadBlocks(std::uint32_t tid, std::chrono::milliseconds bound) {
  return becomesTrue(
      [&] {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the program's name, which is in parentheses and may hold any byte.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) return false;
        return line[close + 2] == 'S';
      },
      bound, std::chrono::milliseconds(1));
}

// For a test that must act while the thread that made this already waits inside a call (a cancel
// waiting for its running callback, a close waiting for the write it must answer): the waiting
// call tells no one that it waits, but the kernel has its thread asleep. The thread marks the call
// as it makes it, so a wait of its own before the call (a thread start) is not taken for it; once
// the call returned, the thread goes on to a wait of its own (the join of the thread that acts), so
// a call that waits for nothing still lets the test go on and fail on what it checks.
class BlockedCall {
 public:
  // Just before the call.
  void calling() { calling_ = true; }
  // On the thread that acts: true once the call has been made and its thread is asleep; false
  // when `bound` passed first.
  [[nodiscard]] bool waitsInside(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    return becomesTrue([&] { return calling_.load(); }, bound, std::chrono::milliseconds(1)) &&
           threadBlocks(caller_, bound);
  }

 private:
  const std::uint32_t caller_ = currentThreadId();
  std::atomic<bool> calling_{false};
};

// Times the thread `tid` of this process gave up the processor of its own accord (each wait that
// blocked), as the kernel counts them; 0 once it is gone.
inline std::uint64_t voluntarySwitches(std::uint32_t tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stoull(line.substr(line.find(':') + 1));
  }
  return 0;
}

}  // namespace murmurquill::platform
