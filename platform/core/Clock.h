#pragma once
// Clocks of the platform layer, in the units the system's callers were written for.
//
// Contract:
// 1. `systemTimeAsFileTime` is wall-clock time in 100 ns units since 1601-01-01 UTC (the
//    FILETIME scale); `systemTimeMs` is the same instant in whole ms since 1970-01-01 UTC,
//    truncated, so stored timestamps match the ones peers write.
// 2. `tickCount64` counts ms since boot, including time spent suspended; 0 is never returned
//    by the real clock, so callers may use 0 as "never".
// 3. `unbiasedInterruptTime` counts 100 ns units that exclude suspended time (CLOCK_MONOTONIC).
// 4. `steadyNow` is the deadline clock.
// 5. While a `ScopedClockOverride` is alive, every function above reads the given clock
//    instead, on every thread; overrides nest (the innermost wins) and must end in reverse order.
//    Ending one waits for calls still running on its clock, so a thread that outlives a test may
//    read the clock while the test ends its override.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace murmurquill::platform {

// Units of 100 ns between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t fileTimeUnixEpochOffset = 116444736000000000;
inline constexpr std::int64_t fileTimeUnitsPerMs = 10000;

constexpr std::int64_t fileTimeToUnixMs(std::uint64_t fileTime) noexcept {
  return (static_cast<std::int64_t>(fileTime) - fileTimeUnixEpochOffset) / fileTimeUnitsPerMs;
}
constexpr std::uint64_t unixMsToFileTime(std::int64_t ms) noexcept {
  return static_cast<std::uint64_t>(ms * fileTimeUnitsPerMs + fileTimeUnixEpochOffset);
}

// A source of time. The real clock is used unless a test installs another one.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::uint64_t systemTimeAsFileTime() const = 0;
  virtual std::uint64_t tickCount64() const = 0;
  virtual std::uint64_t unbiasedInterruptTime() const = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

std::uint64_t systemTimeAsFileTime();
std::int64_t systemTimeMs();
// Now in 100 ns units since 1970-01-01: the system time's own resolution on the Unix scale.
std::int64_t systemTimeUnixTicks();
// Now on the standard system clock's scale, cut to milliseconds.
std::chrono::system_clock::time_point systemTimePoint();
std::uint64_t tickCount64();
std::uint64_t unbiasedInterruptTime();
std::chrono::steady_clock::time_point steadyNow();
// steadyNow() in nanoseconds since the steady clock's epoch.
std::int64_t steadyNowNs();

// Creation time of a process on the FILETIME scale, with the resolution of the kernel's start
// tick; every process computes the same value for the same pid. Empty when the process is gone
// or the system does not tell it. The overload without arguments is the current process (cached).
std::optional<std::uint64_t> processCreationFileTime(std::uint32_t pid);
std::optional<std::uint64_t> processCreationFileTime();

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public IClock {
 public:
  // Starts at the given wall-clock time (ms since 1970) with tick 1 ms and steady time at its epoch.
  explicit ManualClock(std::int64_t startUnixMs = 1765872000123);

  std::uint64_t systemTimeAsFileTime() const override;
  std::uint64_t tickCount64() const override;
  std::uint64_t unbiasedInterruptTime() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;

  // Moves every reading forward by the same amount.
  void advance(std::chrono::nanoseconds by);
  // Sets the wall clock alone (a clock change); tick and steady time do not move.
  void setSystemTimeMs(std::int64_t unixMs);

 private:
  std::atomic<std::uint64_t> fileTime;
  std::atomic<std::int64_t> elapsedNs{0};
};

// Redirects the free clock functions above to `clock` for its lifetime.
class ScopedClockOverride {
 public:
  explicit ScopedClockOverride(const IClock& clock);
  ~ScopedClockOverride();
  ScopedClockOverride(const ScopedClockOverride&) = delete;
  ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

 private:
  const IClock* previous;
};

// Calendar time with millisecond precision (SYSTEMTIME without the day of week).
struct CalendarTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;  // 1..12
  std::uint16_t day = 0;    // 1..31
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t millisecond = 0;
  std::uint16_t dayOfWeek = 0;  // 0 = Sunday
};

// FILETIME → UTC calendar time; empty when the value is beyond what the calendar can hold
// (year 30827, as on the original platform).
std::optional<CalendarTime> fileTimeToCalendarTime(std::uint64_t fileTime);
// Calendar time → FILETIME; empty for an invalid date or time.
std::optional<std::uint64_t> calendarTimeToFileTime(const CalendarTime& time);
// UTC calendar time → local calendar time in the current time zone, with the daylight-saving
// rule of that date (the TZ variable and the system zone, as the C library reads them).
std::optional<CalendarTime> utcToLocalCalendarTime(const CalendarTime& utc);

}  // namespace murmurquill::platform
