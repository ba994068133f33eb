/*
 * Runs an action on a watcher thread unless the object is destroyed within the bound that starts
 * at the first request. The three flags share one mutex, and the condition variable wakes the
 * watcher early for a second request or a cancel.
 */
#include "platform/process/StopDeadline.h"

#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::process {

StopDeadline::StopDeadline(std::chrono::milliseconds bound, std::function<void()> overdue)
    : bound_(bound), overdue_(std::move(overdue)) {}

StopDeadline::~StopDeadline() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void StopDeadline::requested() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  if (counting_) {
    hurried_ = true;
    changed_.notify_all();
    return;
  }
  counting_ = true;
  watcher_ = platform::startThread(platform::ThreadRole::worker, [this, deadline = steadyNow() + bound_] { watch(deadline); });
}

void StopDeadline::watch(std::chrono::steady_clock::time_point deadline) {
  {
    std::unique_lock lock(mutex_);
    while (!cancelled_ && !hurried_) {
      const auto slice = waitSliceUntil(deadline);
      if (slice.count() == 0) break;
      changed_.wait_for(lock, slice);
    }
    if (cancelled_) return;
  }
  // The mutex is released by now, so the action can itself call `requested` without a deadlock.
  if (overdue_) overdue_();
}

}  // namespace murmurquill::platform::process
