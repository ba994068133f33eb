#pragma once
// `IRepeatingTimer` on the dispatcher queue of the thread that makes it (the UI thread); ticks
// run on that queue. Throws the platform's hresult_error when the thread has no queue.

#include <chrono>
#include <functional>

#include "Services/Foundation/Threading/RepeatingTimer.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

class DispatcherQueueRepeatingTimer final : public IRepeatingTimer {
 public:
  DispatcherQueueRepeatingTimer();
  ~DispatcherQueueRepeatingTimer() override;
  DispatcherQueueRepeatingTimer(const DispatcherQueueRepeatingTimer&) = delete;
  DispatcherQueueRepeatingTimer& operator=(const DispatcherQueueRepeatingTimer&) = delete;

  void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
  void stop() noexcept override;

 private:
  platform::winui::DispatcherQueueTimer timer_;
  platform::winui::EventToken token_{};
  bool subscribed_ = false;
};

}  // namespace murmurquill
