/*
 * Implements the timer handle, whose calls work on a shared TimerState under the mutex of the
 * queue that the timer belongs to. start and stop move the timer into and out of the queue's armed
 * list and raise its generation, which makes a tick queued earlier stale. Tick handlers are only
 * stored and removed here; the queue's runs call them.
 */
#include <algorithm>
#include <limits>

#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueState.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

using dispatcher_detail::QueueState;
using dispatcher_detail::TimerState;

dispatcher_detail::TimerState& DispatcherQueueTimer::state() const {
  if (!state_) throw winui::hresult_error(hr::pointer, u"The dispatcher queue timer handle is empty");
  return *state_;
}

TimeSpan DispatcherQueueTimer::interval() const {
  auto& t = state();
  std::lock_guard lock(t.queue->mutex);
  return t.interval;
}

void DispatcherQueueTimer::setInterval(TimeSpan interval) {
  auto& t = state();
  if (interval.count() < 0) {
    throw winui::hresult_invalid_argument(u"A dispatcher queue timer interval cannot be negative");
  }
  std::lock_guard lock(t.queue->mutex);
  // The due time is left alone, so a running timer keeps the one it has; start() works out a new
  // one from this interval.
  t.interval = interval;
}

bool DispatcherQueueTimer::isRepeating() const {
  auto& t = state();
  std::lock_guard lock(t.queue->mutex);
  return t.repeating;
}

void DispatcherQueueTimer::setIsRepeating(bool repeating) {
  auto& t = state();
  std::lock_guard lock(t.queue->mutex);
  t.repeating = repeating;
}

bool DispatcherQueueTimer::ticksDraw() const {
  auto& t = state();
  std::lock_guard lock(t.queue->mutex);
  return t.ticksDraw;
}

void DispatcherQueueTimer::setTicksDrawNothing(bool nothing) {
  auto& t = state();
  std::lock_guard lock(t.queue->mutex);
  t.ticksDraw = !nothing;
}

bool DispatcherQueueTimer::isRunning() const {
  auto& t = state();
  std::lock_guard lock(t.queue->mutex);
  return t.running;
}

void DispatcherQueueTimer::start() {
  auto& t = state();
  QueueState& q = *t.queue;
  std::lock_guard lock(q.mutex);
  // Once a shut-down has begun, starting does nothing and isRunning() stays false.
  if (q.phase != QueueState::Phase::running) return;
  ++t.generation;
  const TimeSpan now = q.nowLocked();
  constexpr auto max = std::numeric_limits<TimeSpan::rep>::max();
  // Compared by subtraction because the sum itself could overflow. At now = 5, an interval of max
  // - 5 just fits, while max - 4 is pinned to max.
  t.due = t.interval.count() > max - now.count() ? TimeSpan{max} : now + t.interval;
  t.armOrder = q.nextArmOrder++;
  // A restart finds the timer already listed, so it has one entry at most. That entry keeps the
  // timer alive when the caller drops its handle.
  if (!t.running) {
    t.running = true;
    q.armed.push_back(state_);
  }
  // A loop already asleep has to take the new due time into account.
  q.wake.notify_all();
}

void DispatcherQueueTimer::stop() {
  auto& t = state();
  QueueState& q = *t.queue;
  std::lock_guard lock(q.mutex);
  // Also drops a tick that is queued but has not run yet.
  ++t.generation;
  if (!t.running) return;
  t.running = false;
  // The caller's handle keeps the timer alive, so nothing is destroyed under the lock.
  std::erase(q.armed, state_);
}

winui::EventToken DispatcherQueueTimer::addTick(TickHandler handler) {
  auto& t = state();
  if (!handler) throw winui::hresult_invalid_argument(u"The tick handler is empty");
  std::lock_guard lock(t.queue->mutex);
  // Numbers are not reused, so the token of a removed handler cannot match a later one.
  const winui::EventToken token{t.nextToken++};
  t.tickHandlers.emplace_back(token.value, std::move(handler));
  return token;
}

void DispatcherQueueTimer::tick(winui::EventToken token) {
  auto& t = state();
  TickHandler removed;
  std::lock_guard lock(t.queue->mutex);
  auto it =
      std::find_if(t.tickHandlers.begin(), t.tickHandlers.end(), [&](const auto& h) { return h.first == token.value; });
  // An unknown token, or one already removed, changes nothing.
  if (it == t.tickHandlers.end()) return;
  removed = std::move(it->second);
  t.tickHandlers.erase(it);
  // `removed` is declared before the lock, so it is destroyed after the lock is released.
}

}  // namespace murmurquill::platform::winui
