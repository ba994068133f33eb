/*
 * Wraps a repeating dispatcher-queue timer so that one tick callback at most is subscribed at a
 * time. start() begins with stop(), which the destructor uses too.
 */
#include "App/UiThread/DispatcherQueueRepeatingTimer.h"

namespace murmurquill {

DispatcherQueueRepeatingTimer::DispatcherQueueRepeatingTimer()
    : timer_(platform::winui::DispatcherQueue::getForCurrentThread().createTimer()) {
  timer_.setIsRepeating(true);
}

DispatcherQueueRepeatingTimer::~DispatcherQueueRepeatingTimer() { stop(); }

void DispatcherQueueRepeatingTimer::start(std::chrono::milliseconds interval, std::function<void()> tick) {
  stop();
  timer_.setInterval(std::chrono::duration_cast<platform::winui::TimeSpan>(interval));
  token_ = timer_.tick([tick = std::move(tick)] { tick(); });
  subscribed_ = true;
  timer_.start();
}

void DispatcherQueueRepeatingTimer::stop() noexcept {
  try {
    timer_.stop();
    // token_ is valid only after a subscription; the flag also keeps a repeated stop() from
    // revoking it twice.
    if (subscribed_) timer_.tick(token_);
  } catch (...) {
    // A queue that has shut down runs no ticks any more.
  }
  subscribed_ = false;
}

}  // namespace murmurquill
