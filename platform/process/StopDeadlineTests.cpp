/*
 * Checks on a manual clock that the overdue action runs when the bound is reached or at once on a
 * second request, and not at all without a request or after an early destruction. The five-second
 * bounds pass by moving the clock, so real time matters only for the record's safety net.
 */
#include "platform/process/StopDeadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill::platform::process {
namespace {

using namespace std::chrono_literals;

// Counts the overdue actions and lets a test wait for one, within a real-time safety net.
struct OverdueRecord {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::function<void()> action() {
    return [this] {
      {
        std::lock_guard lock(mutex);
        ++count;
      }
      changed.notify_all();
    };
  }
  bool waitForOne() {
    std::unique_lock lock(mutex);
    // The count is tested before the first wait, so an action that ran before this call is still
    // seen.
    return changed.wait_until(lock, realSteadyNow() + 10s, [&] { return count > 0; });
  }
};

TEST(StopDeadline, EndsAStopThatOutlivesItsBoundAndNoSooner) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  OverdueRecord record;
  {
    StopDeadline deadline(5s, record.action());
    deadline.requested();
    // One millisecond short of the 5000 ms bound. The closing brace then cancels and joins the
    // watcher, so the count read below can no longer change.
    clock.advance(4999ms);
    // Not yet due: an orderly stop that finishes now cancels it.
  }
  EXPECT_EQ(record.count, 0) << "the stop finished within its bound";

  StopDeadline deadline(5s, record.action());
  deadline.requested();
  clock.advance(5s);
  ASSERT_TRUE(record.waitForOne()) << "the overdue action did not run after the bound";
  EXPECT_EQ(record.count, 1);
}

TEST(StopDeadline, ASecondRequestEndsAtOnceAndNothingRunsWithoutARequest) {
  ManualClock clock;
  ScopedClockOverride useClock(clock);
  OverdueRecord record;
  { StopDeadline idle(5s, record.action()); }
  EXPECT_EQ(record.count, 0) << "no request, nothing to end";

  StopDeadline deadline(5s, record.action());
  deadline.requested();
  // The clock has not moved, so only this second request can make the action run.
  deadline.requested();
  ASSERT_TRUE(record.waitForOne()) << "a second request did not end the stop at once";
  EXPECT_EQ(record.count, 1);
}

}  // namespace
}  // namespace murmurquill::platform::process
