/*
 * Exercises the clock functions, the wait slices and the calendar conversions. Readings that need
 * exact values come from a ManualClock installed through ScopedClockOverride, which moves only
 * when the test advances it. Checks on the real clocks use bounds or ordering instead, because
 * time passes between two calls. Calendar tests pass fixed instants and do not depend on the
 * current time.
 */
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "platform/core/Environment.h"
#include "platform/core/Thread.h"

namespace murmurquill::platform {
namespace {

TEST(Clock, FileTimeAndUnixMsUseTheSameEpoch) {
  EXPECT_EQ(fileTimeToUnixMs(116444736000000000ull), 0);
  // 2025-12-16 08:00:00.123 UTC, a value that peers store and read back.
  EXPECT_EQ(unixMsToFileTime(1765872000123), 116444736000000000ull + 17658720001230000ull);
  // 9999 units are one short of a millisecond, so the result must not move up to the next one.
  EXPECT_EQ(fileTimeToUnixMs(unixMsToFileTime(1765872000123) + 9999), 1765872000123);  // truncates
}

TEST(Clock, RealClocksAgreeWithTheStandardLibrary) {
  // All three readings are cut to whole milliseconds, so the bracket holds even when they fall
  // within the same one.
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const auto ours = systemTimeMs();
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(before, ours);
  EXPECT_LE(ours, after);
  EXPECT_NE(tickCount64(), 0u) << "0 means never to callers";
  const auto first = unbiasedInterruptTime();
  // Equality is allowed, since both calls may land in the same 100 ns unit.
  EXPECT_LE(first, unbiasedInterruptTime());
}

TEST(Clock, OverrideRedirectsEveryReadingAndEndsCleanly) {
  ManualClock clock(1765872000123);
  {
    // The clock is declared outside this block so that it outlives the override, which keeps a
    // pointer to it.
    ScopedClockOverride over(clock);
    EXPECT_EQ(systemTimeMs(), 1765872000123);
    EXPECT_EQ(systemTimeUnixTicks(), 17658720001230000);
    EXPECT_EQ(systemTimePoint().time_since_epoch(), std::chrono::milliseconds(1765872000123));
    // The baselines are taken before the advance, so the checks compare differences and do not
    // rely on where each scale starts.
    const auto tick = tickCount64();
    const std::int64_t steadyNs = steadyNowNs();
    const auto steady = steadyNow();
    const auto interrupt = unbiasedInterruptTime();
    clock.advance(std::chrono::milliseconds(250));
    EXPECT_EQ(systemTimeMs(), 1765872000373);
    EXPECT_EQ(tickCount64(), tick + 250);
    EXPECT_EQ(steadyNow() - steady, std::chrono::milliseconds(250));
    EXPECT_EQ(steadyNowNs() - steadyNs, 250000000);
    // 250 ms are 2,500,000 units of 100 ns.
    EXPECT_EQ(unbiasedInterruptTime() - interrupt, 2500000u);
    clock.setSystemTimeMs(0);  // a wall-clock jump leaves the steady readings alone
    EXPECT_EQ(systemTimeMs(), 0);
    EXPECT_EQ(tickCount64(), tick + 250);
  }
  // The manual clock was last set to 0, so a reading this large cannot come from it.
  EXPECT_GT(systemTimeMs(), 1700000000000) << "the real clock is back once the override ends";
}

TEST(Clock, RealSteadyTimeIgnoresAnOverride) {
  ManualClock manual;
  ScopedClockOverride over(manual);
  const auto before = std::chrono::steady_clock::now();
  const auto real = realSteadyNow();
  EXPECT_GE(real, before);
  EXPECT_LE(real, std::chrono::steady_clock::now());
  // The manual steady time still stands at its epoch because nothing has advanced it.
  EXPECT_NE(steadyNow(), real) << "the override still holds for everything else";
}

TEST(Clock, WaitSlicesFollowTheDeadlineOnTheCurrentClock) {
  using std::chrono::milliseconds;
  const auto realNow = steadyNow();
  EXPECT_EQ(waitSliceUntil(realNow - milliseconds(1)), milliseconds(0)) << "a passed deadline";
  // The bound is one hour less a second, which leaves room for the time between reading realNow
  // and this call.
  EXPECT_GE(waitSliceUntil(realNow + std::chrono::hours(1)), milliseconds(3'599'000))
      << "on the real clock the whole time left, not a slice";
  EXPECT_EQ(waitSliceUntil(realNow + std::chrono::hours(48)), milliseconds(86'400'000)) << "at most a day";
  // The latest possible time point must go through the subtraction and the rounding without
  // overflow before the one-day cap applies.
  EXPECT_EQ(waitSliceUntil(std::chrono::steady_clock::time_point::max()), milliseconds(86'400'000));

  ManualClock manual;
  ScopedClockOverride over(manual);
  const auto start = steadyNow();
  const auto deadline = start + milliseconds(120);
  EXPECT_EQ(waitSliceUntil(deadline), milliseconds(50)) << "a slice while a test's clock is installed";
  // The slice of 500 ms is longer than the 120 ms left, so the time left wins.
  EXPECT_EQ(waitSliceUntil(deadline, milliseconds(500)), milliseconds(120)) << "never past the deadline";
  manual.advance(std::chrono::microseconds(119'500));
  // 119.5 of the 120 ms have passed. Cutting the remaining 0.5 ms down would give zero, which
  // callers could not tell from a passed deadline.
  EXPECT_EQ(waitSliceUntil(deadline), milliseconds(1)) << "what is left, rounded up";
  manual.advance(std::chrono::microseconds(500));
  // Now equals the deadline exactly, and that already counts as passed.
  EXPECT_EQ(waitSliceUntil(deadline), milliseconds(0));
}

TEST(Clock, CalendarConversionRoundTripsAndRefusesInvalidDates) {
  const auto utc = fileTimeToCalendarTime(unixMsToFileTime(1765872000123));
  ASSERT_TRUE(utc);
  EXPECT_EQ(utc->year, 2025);
  EXPECT_EQ(utc->month, 12);
  EXPECT_EQ(utc->day, 16);
  EXPECT_EQ(utc->hour, 8);
  EXPECT_EQ(utc->minute, 0);
  EXPECT_EQ(utc->second, 0);
  EXPECT_EQ(utc->millisecond, 123);
  // The instant lies 20438 whole days after 1970-01-01; 20438 % 7 is 5, and (5 + 11) % 7 gives 2.
  EXPECT_EQ(utc->dayOfWeek, 2);  // a Tuesday
  EXPECT_EQ(calendarTimeToFileTime(*utc), unixMsToFileTime(1765872000123));

  struct Case {
    std::string_view name;
    CalendarTime time;
  };
  // Each entry breaks a single rule, so a refusal points to that check.
  const Case invalid[] = {
      {"february 29 of a common year", {2025, 2, 29, 0, 0, 0, 0, 0}},
      {"month 13", {2025, 13, 1, 0, 0, 0, 0, 0}},
      {"hour 24", {2025, 1, 1, 24, 0, 0, 0, 0}},
      {"before 1601", {1600, 12, 31, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(calendarTimeToFileTime(c.time));
  }
  // The weekday given here is 0 although the date was a Thursday: the conversion back to a file
  // time does not read that field.
  EXPECT_TRUE(calendarTimeToFileTime({2024, 2, 29, 23, 59, 59, 999, 0})) << "leap day";
  // The value exceeds the signed 64-bit range and is refused before it is cast.
  EXPECT_FALSE(fileTimeToCalendarTime(0xFFFFFFFFFFFFFFFFull)) << "beyond the calendar";
  // Zero is the earliest instant the calendar accepts and lies before 1970, so this also covers
  // the rounding of negative day counts.
  const auto first = fileTimeToCalendarTime(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->year, 1601);
}

TEST(Clock, LocalTimeFollowsTheZoneAndItsDaylightRule) {
  struct Case {
    std::string_view name;
    const char* zone;
    CalendarTime utc;
    std::uint16_t localHour;
    std::uint16_t localDay;
  };
  const Case cases[] = {
      {"winter in Berlin is one hour ahead", "Europe/Berlin", {2025, 12, 16, 8, 0, 0, 123, 0}, 9, 16},
      {"summer in Berlin is two hours ahead", "Europe/Berlin", {2025, 7, 1, 8, 0, 0, 0, 0}, 10, 1},
      {"New York crosses midnight backwards", "America/New_York", {2025, 12, 16, 2, 0, 0, 0, 0}, 21, 15},
      {"UTC stays", "UTC", {2025, 12, 16, 8, 0, 0, 0, 0}, 8, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The conversion calls tzset each time, so the zone set here takes effect within the running
    // process.
    ScopedEnvironmentVariable tz("TZ", std::string(c.zone));
    const auto local = utcToLocalCalendarTime(c.utc);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->hour, c.localHour);
    EXPECT_EQ(local->day, c.localDay);
    // The zone offset is added in whole seconds, so the milliseconds must come through unchanged.
    EXPECT_EQ(local->millisecond, c.utc.millisecond);
  }
}

TEST(Clock, ProcessCreationTimeIsStableAndInThePast) {
  const auto own = processCreationFileTime();
  ASSERT_TRUE(own);
  // The overload with a pid reads /proc again, while the one without returns its cached value, so
  // this compares two separate computations.
  EXPECT_EQ(processCreationFileTime(currentProcessId()), own) << "a name built from it must be reproducible";
  EXPECT_LE(*own, systemTimeAsFileTime());
  // The lower bound is 365 days in 100 ns units; a result built on the wrong epoch or tick scale
  // would fall far outside it.
  EXPECT_GT(*own, systemTimeAsFileTime() - 10000000ull * 86400ull * 365ull);
  EXPECT_FALSE(processCreationFileTime(0x7FFFFFF0u)) << "no such process";
}

}  // namespace
}  // namespace murmurquill::platform
