#include "Services/Focus/ForegroundPollSchedule.h"

namespace murmurquill {

ForegroundPollSchedule::ForegroundPollSchedule(std::chrono::milliseconds interval,
                                               std::chrono::milliseconds quietPeriod)
    : interval_(interval), quietPeriod_(quietPeriod) {}

void ForegroundPollSchedule::start(TimePoint now) {
  lastPress_ = now;
  paused_ = false;
  next_ = now + interval_;
}

std::optional<ForegroundPollSchedule::TimePoint> ForegroundPollSchedule::due() const {
  if (paused_) return std::nullopt;
  return next_;
}

void ForegroundPollSchedule::polled(TimePoint now, bool pressed) {
  if (pressed) lastPress_ = now;
  if (now - lastPress_ >= quietPeriod_) {
    paused_ = true;
    return;
  }
  next_ = now + interval_;
}

void ForegroundPollSchedule::resume(TimePoint now) {
  lastPress_ = now;
  if (!paused_) return;
  paused_ = false;
  next_ = now;
}

}  // namespace murmurquill
