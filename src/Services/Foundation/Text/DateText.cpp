/*
 * Turns a server timestamp into a short local date in stages: match the text, check the ranges,
 * reduce it to UTC minutes, convert to local time and format. Each stage that fails returns an
 * empty string, so later stages can rely on the earlier checks.
 */
#include "Services/Foundation/Text/DateText.h"

#include "platform/core/LocaleFormat.h"

#include <date/date.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

namespace murmurquill {
namespace {

// Compiled at the first call and then shared; initialisation of a function's static is
// thread-safe.
const std::regex& timestampPattern() {
  static const std::regex pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:[Zz]|([+-])(\d{2}):(\d{2}))?$)",
      std::regex::ECMAScript);
  return pattern;
}

// Needs a group of plain digits. The pattern limits groups to two or four digits, so the value
// cannot overflow.
int number(const std::ssub_match& match) {
  int value = 0;
  for (const char c : match.str()) value = value * 10 + (c - '0');
  return value;
}

// 1601-01-01T00:00:00Z in seconds since the Unix epoch: the start of the system's file time.
constexpr std::int64_t kFileTimeEpochUnixSeconds = -11644473600LL;

}  // namespace

std::u16string formatIsoDateShort(std::string_view timestamp) {
  std::smatch match;
  const std::string text(timestamp);
  if (!std::regex_match(text, match, timestampPattern())) return {};

  const int year = number(match[1]);
  const int month = number(match[2]);
  const int day = number(match[3]);
  const int hour = number(match[4]);
  const int minute = number(match[5]);
  const int second = number(match[6]);
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return {};

  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // Days before 1970 are negative, and the sum still holds. The second has been range-checked but
  // takes no part.
  std::int64_t minutes = days * 1440 + hour * 60 + minute;
  if (match[7].matched) {
    const int offsetHours = number(match[8]);
    const int offsetMinutes = number(match[9]);
    if (offsetHours > 23 || offsetMinutes > 59) return {};
    const std::int64_t offset = offsetHours * 60 + offsetMinutes;
    // A positive offset is ahead of UTC and is subtracted: 01:30+02:00 becomes 23:30 of the
    // previous day.
    minutes += match[7].str() == "+" ? -offset : offset;
  }
  const std::int64_t seconds = minutes * 60;
  // Tested after the offset, which can move a time across the limit.
  if (seconds < kFileTimeEpochUnixSeconds) return {};

  const auto local = platform::localTimeFromUnixMilliseconds(seconds * 1000);
  if (!local) return {};
  const auto now = platform::currentLocalTime();
  if (!now) return {};
  const char* picture = local->time.year == now->time.year ? "MMM d" : "MMM d, yyyy";
  return platform::formatDate(local->time, picture, 128).value_or(std::u16string{});
}

}  // namespace murmurquill
