#pragma once
// A timer that calls its tick function again and again on its owner's thread, for code that must
// not know which thread loop drives it (view models). The UI thread's form is
// App/UiThread/DispatcherQueueRepeatingTimer.h.
//
// 1. `start` arms the timer: `tick` runs once per `interval` until `stop` or destruction; a
//    second `start` replaces the first.
// 2. After `stop` or destruction no tick runs, also none that was already due.

#include <chrono>
#include <functional>

namespace murmurquill {

class IRepeatingTimer {
 public:
  virtual ~IRepeatingTimer() = default;
  virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  virtual void stop() noexcept = 0;
};

}  // namespace murmurquill
