#pragma once
// A pooled deadline (PooledDeadlineTimer.h) and the pooled executor its callbacks run on, kept as a
// member of the object whose state the callbacks touch. The callback can only be armed through a
// weak reference to that owner: it is one of the owner's member functions (or a function of the
// owner), called only while the owner lives and with the owner held for the call. So what the
// callback touches is alive whatever order the owner declares its members in, and nothing relies
// on the timer being declared after them.
//
//  1. `arm`, `cancel` and `armed` keep PooledDeadlineTimer's guarantees; the owner's other items
//     may go to `executor()`, and run in order with the callbacks.
//  2. A callback whose owner is gone (or going: its last shared owner let go) when the deadline's
//     turn comes does nothing.
//  3. An owner whose last shared owner lets go while a callback runs is destroyed on the pool
//     thread at the callback's end; its timer's and executor's destruction from inside their own
//     callback return at once (PooledDeadlineTimer.h 2, PooledSerialExecutor.h 5).
//  4. The owner's destructor may cancel the timer and post to the executor: both are members and
//     still alive while the destructor's body runs.

#include <chrono>
#include <memory>

#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"

namespace murmurquill {

template <class Owner>
class OwnedDeadlineTimer final {
 public:
  OwnedDeadlineTimer() = default;
  OwnedDeadlineTimer(const OwnedDeadlineTimer&) = delete;
  OwnedDeadlineTimer& operator=(const OwnedDeadlineTimer&) = delete;

  void arm(std::chrono::steady_clock::time_point deadline, std::weak_ptr<Owner> owner, void (Owner::*callback)()) {
    timer_.arm(deadline, [owner = std::move(owner), callback] {
      if (const std::shared_ptr<Owner> alive = owner.lock()) ((*alive).*callback)();
    });
  }
  void arm(std::chrono::steady_clock::time_point deadline, std::weak_ptr<Owner> owner, void (*callback)(Owner&)) {
    timer_.arm(deadline, [owner = std::move(owner), callback] {
      if (const std::shared_ptr<Owner> alive = owner.lock()) callback(*alive);
    });
  }
  void cancel() { timer_.cancel(); }
  bool armed() const { return timer_.armed(); }

  PooledSerialExecutor& executor() noexcept { return executor_; }
  const PooledSerialExecutor& executor() const noexcept { return executor_; }

 private:
  // Before the timer: the executor outlives it (PooledDeadlineTimer.h, 4).
  PooledSerialExecutor executor_;
  PooledDeadlineTimer timer_{executor_};
};

}  // namespace murmurquill
