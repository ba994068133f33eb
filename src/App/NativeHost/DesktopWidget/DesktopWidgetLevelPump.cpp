#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {

DesktopWidgetLevelPump::DesktopWidgetLevelPump(Send send) : send_(std::move(send)) {
  const auto first = platform::steadyNow() + widgetLevelPeriod;
  thread_ = std::thread([this, first] { run(first); });
}

DesktopWidgetLevelPump::~DesktopWidgetLevelPump() { close(); }

void DesktopWidgetLevelPump::onLevel(const AudioLevelSample& level) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!dirty_) firstArrival_ = platform::steadyNow();
    sample_ = level;
    dirty_ = true;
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
  if (thread_.joinable()) thread_.join();
}

void DesktopWidgetLevelPump::run(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return closed_ || dirty_; });
    if (closed_) return;
    // Periods that ended before the level arrived send nothing; the grid stays where it started.
    if (deadline < firstArrival_) {
      const auto behind = (firstArrival_ - deadline) / widgetLevelPeriod;
      deadline += (behind + 1) * widgetLevelPeriod;
    }
    while (!closed_ && platform::steadyNow() < deadline) {
      wake_.wait_for(lock, platform::waitSliceUntil(deadline));
    }
    if (closed_) return;
    const AudioLevelSample level = sample_;
    dirty_ = false;
    deadline += widgetLevelPeriod;
    lock.unlock();
    send_(level);
    lock.lock();
  }
}

}  // namespace murmurquill
