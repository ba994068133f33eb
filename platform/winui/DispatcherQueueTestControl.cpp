/*
 * Lets the owner thread run its queue in bounded steps. A drive locks the queue's mutex, marks the
 * run with RunScope and passes the lock to QueueState, which gives it up around each handler. The
 * queries only lock and read, so a handler may call them in the middle of a run. runUntil
 * alternates such drives with sleeps on the queue's condition variable.
 */
#include "platform/winui/DispatcherQueueTestControl.h"

#include <algorithm>

#include "platform/core/ClockWaits.h"
#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueueState.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

using dispatcher_detail::QueueState;

using dispatcher_detail::RunScope;

DispatcherQueueTestControl::DispatcherQueueTestControl(DispatcherQueue queue) : queue_(std::move(queue)) {
  queue_.state();
}

std::size_t DispatcherQueueTestControl::runUntilIdle() {
  auto& s = queue_.state();
  std::unique_lock lock(s.mutex);
  // Declared after the lock, so it ends the run while the mutex is still held, also when a
  // handler's exception leaves the call.
  RunScope scope(s, lock);
  return s.runUntilIdle(lock);
}

std::size_t DispatcherQueueTestControl::advanceBy(TimeSpan span) {
  auto& s = queue_.state();
  if (s.time != DispatcherQueueTime::manual) {
    throw winui::hresult_error(hr::illegalMethodCall, u"Only a dispatcher queue on manual time can be advanced");
  }
  if (span.count() < 0) throw winui::hresult_invalid_argument(u"Time cannot move backwards");
  std::unique_lock lock(s.mutex);
  RunScope scope(s, lock);
  // Taken before any handler runs. With timers of 20 and 30 ms and a span of 60, the clock stops
  // at 20, 30, 40 and 60.
  const TimeSpan target = s.manualNow + span;
  std::size_t ran = s.runUntilIdle(lock);
  for (;;) {
    TimeSpan due;
    if (!s.earliestDueLocked(due) || due > target) break;
    // A due time that has already passed must not pull the clock back.
    s.manualNow = std::max(s.manualNow, due);
    ran += s.runUntilIdle(lock);
  }
  s.manualNow = target;
  ran += s.runUntilIdle(lock);
  return ran;
}

TimeSpan DispatcherQueueTestControl::now() const {
  auto& s = queue_.state();
  std::lock_guard lock(s.mutex);
  return s.nowLocked();
}

bool DispatcherQueueTestControl::runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                                          std::chrono::milliseconds recheck) {
  const auto limit = platform::realSteadyNow() + bound;
  auto& s = queue_.state();
  for (;;) {
    runUntilIdle();
    if (done()) return true;
    const auto now = platform::realSteadyNow();
    if (now >= limit) return false;
    std::unique_lock lock(s.mutex);
    // The predicate is tested before sleeping, so work queued since the drive above is not missed.
    // With 5 ms left and a recheck of 20, the sleep is 5.
    s.wake.wait_for(lock, std::min<std::chrono::steady_clock::duration>(recheck, limit - now),
                    [&] { return s.hasWorkLocked(); });
  }
}

std::size_t DispatcherQueueTestControl::pendingCount() const {
  auto& s = queue_.state();
  std::lock_guard lock(s.mutex);
  return s.pendingLocked();
}

bool DispatcherQueueTestControl::isShutDown() const {
  auto& s = queue_.state();
  std::lock_guard lock(s.mutex);
  return s.phase == QueueState::Phase::shutDown;
}

}  // namespace murmurquill::platform::winui
