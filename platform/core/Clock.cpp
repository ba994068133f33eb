#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ProcessStartTicks.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <mutex>
#include <thread>

namespace murmurquill::platform {
namespace {

std::atomic<const IClock*> clockOverride{nullptr};

std::uint64_t readClockNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

class SystemClock final : public IClock {
 public:
  std::uint64_t systemTimeAsFileTime() const override {
    const std::uint64_t ns = readClockNs(CLOCK_REALTIME);
    return ns / 100u + static_cast<std::uint64_t>(fileTimeUnixEpochOffset);
  }
  // CLOCK_BOOTTIME keeps counting across suspend, as the tick count does. The + 1 keeps a
  // reading taken in the first millisecond after boot distinct from "never".
  std::uint64_t tickCount64() const override { return readClockNs(CLOCK_BOOTTIME) / 1000000u + 1u; }
  std::uint64_t unbiasedInterruptTime() const override { return readClockNs(CLOCK_MONOTONIC) / 100u; }
  std::chrono::steady_clock::time_point steadyNow() const override { return realSteadyNow(); }
};

// Readers in the middle of a call on the overriding clock. Background threads that outlive a
// test (a process-wide log writer) may read the clock just as the test ends its override: its end
// waits for them, so no call lands on a clock that is being destroyed.
std::atomic<int> readersInFlight{0};

// Never destroyed: threads that outlive the statics at exit (a process-wide log writer) still
// read the time.
const IClock& systemClock() {
  static const IClock* const system = new SystemClock;
  return *system;
}

template <class Read>
auto readClock(Read read) {
  const IClock& system = systemClock();
  readersInFlight.fetch_add(1, std::memory_order_seq_cst);
  const IClock* over = clockOverride.load(std::memory_order_seq_cst);
  auto value = read(over ? *over : system);
  readersInFlight.fetch_sub(1, std::memory_order_release);
  return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr std::int64_t msPerDay = 86400000;

std::optional<CalendarTime> calendarFromUnixMs(std::int64_t unixMs) {
  std::int64_t days = unixMs / msPerDay;
  std::int64_t rest = unixMs % msPerDay;
  if (rest < 0) {
    rest += msPerDay;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civilFromDays(days, y, m, d);
  if (y < 1601 || y > 30827) return std::nullopt;
  CalendarTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(m);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(rest / 3600000);
  t.minute = static_cast<std::uint16_t>(rest / 60000 % 60);
  t.second = static_cast<std::uint16_t>(rest / 1000 % 60);
  t.millisecond = static_cast<std::uint16_t>(rest % 1000);
  t.dayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return t;
}

std::optional<std::int64_t> unixMsFromCalendar(const CalendarTime& t) {
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > daysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 || t.millisecond > 999) {
    return std::nullopt;
  }
  const std::int64_t days = daysFromCivil(t.year, t.month, t.day);
  return days * msPerDay + t.hour * 3600000LL + t.minute * 60000LL + t.second * 1000LL + t.millisecond;
}

}  // namespace

std::uint64_t systemTimeAsFileTime() {
  return readClock([](const IClock& c) { return c.systemTimeAsFileTime(); });
}
std::int64_t systemTimeMs() { return fileTimeToUnixMs(systemTimeAsFileTime()); }
std::int64_t systemTimeUnixTicks() {
  return static_cast<std::int64_t>(systemTimeAsFileTime()) - fileTimeUnixEpochOffset;
}
std::chrono::system_clock::time_point systemTimePoint() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(systemTimeMs()));
}
std::uint64_t tickCount64() {
  return readClock([](const IClock& c) { return c.tickCount64(); });
}
std::uint64_t unbiasedInterruptTime() {
  return readClock([](const IClock& c) { return c.unbiasedInterruptTime(); });
}
std::chrono::steady_clock::time_point steadyNow() {
  return readClock([](const IClock& c) { return c.steadyNow(); });
}
std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(steadyNow().time_since_epoch()).count();
}
std::chrono::steady_clock::time_point realSteadyNow() { return std::chrono::steady_clock::now(); }

std::chrono::milliseconds waitSliceUntil(std::chrono::steady_clock::time_point deadline,
                                         std::chrono::milliseconds slice) {
  const auto now = steadyNow();
  if (now >= deadline) return std::chrono::milliseconds::zero();
  constexpr std::chrono::milliseconds oneDay(86'400'000);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  const auto most =
      clockOverride.load(std::memory_order_acquire) ? std::clamp(slice, std::chrono::milliseconds(1), oneDay) : oneDay;
  return std::clamp(left, std::chrono::milliseconds(1), most);
}

std::optional<std::uint64_t> processCreationFileTime(std::uint32_t pid) {
  // Boot time in whole seconds (/proc/stat "btime") plus the start tick of the process
  // (/proc/<pid>/stat field 22): both are fixed numbers, so every process that asks about the
  // same pid gets the same value, which names built from it rely on.
  std::ifstream statFile("/proc/stat");
  std::string line;
  std::uint64_t bootSeconds = 0;
  bool haveBoot = false;
  while (std::getline(statFile, line)) {
    if (line.rfind("btime ", 0) == 0) {
      bootSeconds = std::strtoull(line.c_str() + 6, nullptr, 10);
      haveBoot = true;
      break;
    }
  }
  if (!haveBoot) return std::nullopt;
  std::ifstream procStat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(procStat, content)) return std::nullopt;
  // The command name in field 2 may hold spaces and parentheses; fields resume after the last ')'.
  const auto close = content.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(content.substr(close + 1));
  std::string field;
  std::uint64_t startTicks = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 22) {
      startTicks = std::strtoull(field.c_str(), nullptr, 10);
      return processStartTickFileTime(bootSeconds, startTicks);
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> processStartTickFileTime(std::uint64_t bootSeconds, std::uint64_t startTicks) {
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (ticksPerSecond <= 0) return std::nullopt;
  const std::uint64_t units =
      bootSeconds * 10000000u + startTicks * (10000000u / static_cast<std::uint64_t>(ticksPerSecond));
  return units + static_cast<std::uint64_t>(fileTimeUnixEpochOffset);
}

std::optional<std::uint64_t> processCreationFileTime() {
  static const std::optional<std::uint64_t> own = processCreationFileTime(static_cast<std::uint32_t>(getpid()));
  return own;
}

ManualClock::ManualClock(std::int64_t startUnixMs) : fileTime(unixMsToFileTime(startUnixMs)) {}

std::uint64_t ManualClock::systemTimeAsFileTime() const { return fileTime.load(); }
std::uint64_t ManualClock::tickCount64() const { return static_cast<std::uint64_t>(elapsedNs.load() / 1000000) + 1u; }
std::uint64_t ManualClock::unbiasedInterruptTime() const { return static_cast<std::uint64_t>(elapsedNs.load() / 100); }
std::chrono::steady_clock::time_point ManualClock::steadyNow() const {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(elapsedNs.load())));
}
void ManualClock::advance(std::chrono::nanoseconds by) {
  elapsedNs.fetch_add(by.count());
  fileTime.fetch_add(static_cast<std::uint64_t>(by.count() / 100));
}
void ManualClock::setSystemTimeMs(std::int64_t unixMs) { fileTime.store(unixMsToFileTime(unixMs)); }

ScopedClockOverride::ScopedClockOverride(const IClock& clock)
    : previous(clockOverride.exchange(&clock, std::memory_order_acq_rel)) {}
ScopedClockOverride::~ScopedClockOverride() {
  clockOverride.store(previous, std::memory_order_seq_cst);
  while (readersInFlight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

std::optional<CalendarTime> fileTimeToCalendarTime(std::uint64_t fileTime) {
  if (fileTime > 0x7FFFFFFFFFFFFFFFull) return std::nullopt;
  const std::int64_t units = static_cast<std::int64_t>(fileTime);
  // Floor division keeps times before 1970 on the right millisecond.
  const std::int64_t since1970 = units - fileTimeUnixEpochOffset;
  std::int64_t ms = since1970 / fileTimeUnitsPerMs;
  if (since1970 % fileTimeUnitsPerMs < 0) --ms;
  return calendarFromUnixMs(ms);
}

std::optional<std::uint64_t> calendarTimeToFileTime(const CalendarTime& time) {
  const auto ms = unixMsFromCalendar(time);
  if (!ms) return std::nullopt;
  return static_cast<std::uint64_t>(*ms * fileTimeUnitsPerMs + fileTimeUnixEpochOffset);
}

std::optional<CalendarTime> utcToLocalCalendarTime(const CalendarTime& utc) {
  const auto ms = unixMsFromCalendar(utc);
  if (!ms) return std::nullopt;
  std::int64_t seconds = *ms / 1000;
  const std::int64_t millis = *ms % 1000;  // non-negative for years ≥ 1970
  std::int64_t sub = millis;
  if (sub < 0) {
    sub += 1000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  // localtime_r reads TZ without taking tzset's global lock on every call; one tzset per call
  // keeps a changed TZ variable effective, as the original platform reads the zone per call.
  static std::mutex tzMutex;
  {
    std::lock_guard lock(tzMutex);
    tzset();
    if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  }
  const auto offsetMs = static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
  auto result = calendarFromUnixMs(seconds * 1000 + sub + offsetMs);
  return result;
}

}  // namespace murmurquill::platform
