/*
 * Reads or changes the calling thread's queue state under that state's mutex, either to report on
 * waiting and timers or to swap one of the observers its loop calls.
 */
#include "platform/winui/DispatcherQueueActivity.h"

#include <mutex>

#include "platform/winui/DispatcherQueueState.h"

namespace murmurquill::platform::winui {

std::function<bool()> waitingForWorkOfCurrentQueue() {
  // Binds to the queue of the thread that asks now, not of the thread that later calls the result,
  // and does not keep it alive.
  return [weak = std::weak_ptr<dispatcher_detail::QueueState>(dispatcher_detail::currentQueueState())] {
    auto s = weak.lock();
    if (!s) return false;
    std::lock_guard lock(s->mutex);
    if (!s->waitingInLoop || s->pendingLocked() != 0) return false;
    TimeSpan due;
    // A timer due exactly now counts as work: due 500 at time 500 gives false, 501 gives true.
    return !s->earliestDueLocked(due) || due > s->nowLocked();
  };
}

void setWaitEndedObserverOfCurrentQueue(std::function<void()> waitEnded) {
  auto s = dispatcher_detail::currentQueueState();
  if (!s) return;
  std::lock_guard lock(s->mutex);
  s->waitEnded = std::move(waitEnded);
}

void setQueuedWhileBusyObserverOfCurrentQueue(std::function<void()> queuedWhileBusy) {
  auto s = dispatcher_detail::currentQueueState();
  if (!s) return;
  std::lock_guard lock(s->mutex);
  s->queuedWhileBusy = std::move(queuedWhileBusy);
}

std::optional<TimeSpan> nextTimerDueOfCurrentQueue() {
  auto s = dispatcher_detail::currentQueueState();
  if (!s) return std::nullopt;
  std::lock_guard lock(s->mutex);
  TimeSpan due;
  // Not compared with the clock, so an overdue timer yields a time already past.
  if (!s->earliestDueLocked(due)) return std::nullopt;
  return due;
}

void setBeforeWaitObserverOfCurrentQueue(std::function<void()> observer) {
  auto s = dispatcher_detail::currentQueueState();
  if (!s) return;
  std::lock_guard lock(s->mutex);
  // The replaced observer's captures are destroyed under the lock, so their destructors must not
  // call into the queue.
  s->beforeWait = std::move(observer);
}

}  // namespace murmurquill::platform::winui
