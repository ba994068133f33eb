#include "Services/Focus/ForegroundPollSchedule.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using TimePoint = ForegroundPollSchedule::TimePoint;

constexpr TimePoint origin{std::chrono::hours(1)};

// Runs the worker's loop on schedule time from `origin` to `origin + span`: it wakes only when a
// poll is due and reports to each poll whether a press (at the given seconds) came since the
// previous one. Answers how often it woke.
struct PollRun {
  int wakes = 0;
  bool pausedAtEnd = false;
};
PollRun runPollWorker(ForegroundPollSchedule& schedule, std::chrono::seconds span, const std::set<int>& pressSeconds) {
  PollRun run;
  TimePoint previous = origin;
  schedule.start(origin);
  const TimePoint end = origin + span;
  for (;;) {
    const auto due = schedule.due();
    if (!due || *due > end) break;
    ++run.wakes;
    bool pressed = false;
    for (int s : pressSeconds)
      pressed = pressed || (origin + std::chrono::seconds(s) > previous && origin + std::chrono::seconds(s) <= *due);
    previous = *due;
    schedule.polled(*due, pressed);
  }
  run.pausedAtEnd = schedule.paused();
  return run;
}

TEST(ForegroundPollSchedule, WakesOnlyWhilePressesKeepComing) {
  struct Case {
    std::string_view name;
    std::chrono::seconds span;
    std::set<int> pressSeconds;
    int wakes;
    bool pausedAtEnd;
  };
  const Case cases[] = {
      {"nobody presses anything: ten seconds of polls, then nothing for an hour", 3600s, {}, 20, true},
      {"a press every three seconds keeps it polling twice a second",
       60s,
       {3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60},
       120,
       false},
      {"the last press starts the ten quiet seconds again", 3600s, {4}, 28, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForegroundPollSchedule schedule(500ms, 10s);
    const PollRun run = runPollWorker(schedule, c.span, c.pressSeconds);
    EXPECT_EQ(run.wakes, c.wakes);
    EXPECT_EQ(run.pausedAtEnd, c.pausedAtEnd);
    EXPECT_EQ(schedule.due().has_value(), !c.pausedAtEnd) << "a paused poll has nothing due";
  }
}

TEST(ForegroundPollSchedule, APressResumesAPausedPollAtOnceAndOnlyRecordsItOtherwise) {
  ForegroundPollSchedule schedule(500ms, 10s);
  schedule.start(origin);
  schedule.polled(origin + 10s, false);
  ASSERT_TRUE(schedule.paused());
  schedule.resume(origin + 100s);
  EXPECT_EQ(schedule.due(), origin + 100s) << "the press is looked at without waiting an interval";
  schedule.polled(origin + 100s, true);
  EXPECT_EQ(schedule.due(), origin + 100s + 500ms);

  // On a running poll a press moves nothing forward, but the quiet seconds count from it.
  schedule.resume(origin + 105s);
  EXPECT_EQ(schedule.due(), origin + 100s + 500ms);
  schedule.polled(origin + 114s, false);
  EXPECT_FALSE(schedule.paused());
  schedule.polled(origin + 115s, false);
  EXPECT_TRUE(schedule.paused());
}

}  // namespace
}  // namespace murmurquill
