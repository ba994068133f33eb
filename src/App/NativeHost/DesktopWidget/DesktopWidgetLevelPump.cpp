#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"

#include <system_error>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

DesktopWidgetLevelPump::DesktopWidgetLevelPump(Send send)
    : send_(std::move(send)), deadline_(platform::steadyNow() + widgetLevelPeriod) {}

DesktopWidgetLevelPump::~DesktopWidgetLevelPump() { close(); }

void DesktopWidgetLevelPump::onLevel(const AudioLevelSample& level) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!dirty_) firstArrival_ = platform::steadyNow();
    sample_ = level;
    dirty_ = true;
    if (!running_) {
      // A thread that decided to end has let go of the lock for good: the join only waits for
      // its last return.
      if (thread_.joinable()) thread_.join();
      try {
        thread_ = platform::startThread(platform::ThreadRole::window, [this] { run(); });
        running_ = true;
      } catch (const std::system_error&) {
        // The sample stays: the next level tries again.
      }
    }
  }
  wake_.notify_all();
}

void DesktopWidgetLevelPump::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  wake_.notify_all();
  // No level starts a thread once `closed_` is set, so `thread_` no longer changes.
  if (thread_.joinable()) thread_.join();
}

void DesktopWidgetLevelPump::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    // Counted from the end of the last period that sent (or would have sent), on the grid, so the
    // end does not depend on how long the send took.
    const auto idleEnd = deadline_ - widgetLevelPeriod + widgetLevelPumpIdleEnd;
    while (!closed_ && !dirty_) {
      if (platform::steadyNow() >= idleEnd) {
        running_ = false;
        return;
      }
      wake_.wait_for(lock, platform::waitSliceUntil(idleEnd));
    }
    if (closed_) return;
    // Periods that ended before the level arrived send nothing; the grid stays where it started.
    if (deadline_ < firstArrival_) {
      const auto behind = (firstArrival_ - deadline_) / widgetLevelPeriod;
      deadline_ += (behind + 1) * widgetLevelPeriod;
    }
    while (!closed_ && platform::steadyNow() < deadline_) {
      wake_.wait_for(lock, platform::waitSliceUntil(deadline_));
    }
    if (closed_) return;
    const AudioLevelSample level = sample_;
    dirty_ = false;
    deadline_ += widgetLevelPeriod;
    lock.unlock();
    send_(level);
    lock.lock();
  }
}

}  // namespace murmurquill
