#pragma once
// A deadline without a thread of its own: the serial pool's keeper thread (SerialPool.h)
// sleeps until the earliest deadline of every armed timer as well as for the next item, and a
// deadline that passes posts its callback to the serial executor the timer was made for; a
// PooledSerialExecutor's callback is then run by that same thread, so a deadline costs one
// wake-up. While every pool thread is busy the pool starts one to wait for the deadlines. A service that
// slept on its own thread until its next retry, flush or tick keeps its order this way: the
// callback is one more item among the service's others.
//
// Guarantees:
//  1. `arm` sets the one deadline (a `platform::steadyNow` time) and callback, replacing an
//     earlier arming that has not started its callback; a deadline already passed posts at once.
//     The callback runs at most once per arming, on the executor, never inline in `arm`.
//  2. After `cancel`, `arm` or destruction returns, no callback of an earlier arming starts.
//     `cancel` and destruction also wait for one that is already running, except from inside
//     that callback (they return at once; the callback goes on to its end); `arm` does not wait,
//     so a service may arm its timer while holding its own lock, which its callback takes.
//  3. A callback that throws is swallowed, as every serial executor's item is.
//  4. The executor must outlive the timer. A callback refused by a stopping executor is
//     destroyed unrun.
//  5. No thread wakes while nothing is armed (under a test's clock the waiting pool thread looks
//     at the clock again every slice, see ClockWaits.h). `arm` throws std::system_error when
//     every pool thread is busy and no thread can be started to wait for the deadline.
// An object that keeps the timer among its members and whose callback touches them arms it
// through OwnedDeadlineTimer.h, which calls the callback only while the object lives.

#include <chrono>
#include <functional>
#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class PooledDeadlineTimer final {
 public:
  explicit PooledDeadlineTimer(ISerialExecutor& executor);
  // Cancels, see 2.
  ~PooledDeadlineTimer();
  PooledDeadlineTimer(const PooledDeadlineTimer&) = delete;
  PooledDeadlineTimer& operator=(const PooledDeadlineTimer&) = delete;

  void arm(std::chrono::steady_clock::time_point deadline, std::function<void()> callback);
  void cancel();
  // True from `arm` until its callback starts or the arming is cancelled.
  bool armed() const;

 private:
  // One arming, shared with the pool's deadline and the posted callback while they wait.
  struct State;
  class DueCallback;
  class DuePost;

  std::shared_ptr<State> state_;
};

// Timers armed across the process (tests and diagnostics).
std::size_t armedDeadlineTimerCount();

}  // namespace murmurquill
