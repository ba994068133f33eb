#pragma once
// The microphone level on its way to the page: at most one level event per 33.334 ms period, on
// the period grid that starts when the pump starts, carrying the newest level of that period; no
// event while no level arrives. The pump's thread starts with a level and waits for the period's
// end on the platform clock; once no level has come for `widgetLevelPumpIdleEnd` (a dictation has
// ended) it ends, so at rest the pump holds no thread, and the next level starts another on the
// same grid. `send` runs on the pump's thread; nothing is sent once `close` returned.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Services/Audio/AudioCaptureRecords.h"

namespace murmurquill {

inline constexpr std::chrono::nanoseconds widgetLevelPeriod{33'334'000};
inline constexpr std::chrono::seconds widgetLevelPumpIdleEnd{2};

class DesktopWidgetLevelPump {
 public:
  using Send = std::function<void(const AudioLevelSample& level)>;

  explicit DesktopWidgetLevelPump(Send send);
  ~DesktopWidgetLevelPump();
  DesktopWidgetLevelPump(const DesktopWidgetLevelPump&) = delete;
  DesktopWidgetLevelPump& operator=(const DesktopWidgetLevelPump&) = delete;

  // Any thread; keeps the sample, and starts the pump's thread when none runs.
  void onLevel(const AudioLevelSample& level);
  // Any thread but the pump's; idempotent; joins the pump.
  void close();

 private:
  void run();

  Send send_;
  std::mutex mutex_;
  std::condition_variable wake_;
  AudioLevelSample sample_;
  std::chrono::steady_clock::time_point firstArrival_{};  // of the levels not sent yet
  std::chrono::steady_clock::time_point deadline_{};      // the end of the grid's next period
  bool dirty_ = false;
  bool closed_ = false;
  bool running_ = false;  // the pump's thread has not decided to end
  std::thread thread_;
};

}  // namespace murmurquill
