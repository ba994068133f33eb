#pragma once
// When the focus worker looks at the foreground window without being told of a change: the
// safety poll that catches foreground changes the hooks miss (the application's own main window
// coming to the front raises no event, because the hooks skip this process).
//
// A missed change matters while the user is at the machine, and every way the foreground moves
// without an event that reaches us (a click on our own window, a key that activates it, the
// dictation hotkey) begins with a key or button press. So the poll runs every `interval` until
// `quietPeriod` has passed without a press, then pauses; the next press resumes it with a poll at
// once. A paused poll has nothing due, so the worker sleeps until a message instead of waking
// twice a second in an idle application.
//
// Contract:
//  1. Worker only: no locking; times are `platform::steadyNow()` readings (a test's clock).
//  2. After `start(now)` the first poll is due at now + interval; `now` counts as the last press.
//  3. `due()` is empty while paused, else the time of the next poll.
//  4. `polled(now, pressed)` records a poll that ran at `now`; `pressed` tells whether the user
//     pressed a key or button since the previous poll (then `now` is the last press). The next
//     poll is due an interval later, unless the last press is `quietPeriod` or more before `now`:
//     then the schedule pauses.
//  5. `resume(now)` (a press reached a paused poll) makes a poll due at once; on a running
//     schedule it only records the press.

#include <chrono>
#include <optional>

namespace murmurquill {

class ForegroundPollSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ForegroundPollSchedule(std::chrono::milliseconds interval, std::chrono::milliseconds quietPeriod);

  void start(TimePoint now);
  std::optional<TimePoint> due() const;
  void polled(TimePoint now, bool pressed);
  void resume(TimePoint now);
  bool paused() const { return paused_; }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::milliseconds quietPeriod_;
  TimePoint lastPress_{};
  TimePoint next_{};
  bool paused_ = false;
};

}  // namespace murmurquill
