#pragma once
// Wall-clock times of a named zone and the few fixed text forms of dates and times that notes and
// calendar files use, on the system's time-zone database.
//
// Contract
// 1. A zone name the database does not hold (the empty name included) throws `ZoneNotFound`, whose
//    text is "unable to locate time_zone with given name".
// 2. `localToUtc` resolves a wall-clock time of a zone: a time the clocks skip (a gap) throws
//    `NonexistentLocalTime`, a time that occurs twice throws `AmbiguousLocalTime`.
//    `localToUtcEarliest` never throws for those: it takes the earlier of two instants, and for a
//    skipped time the instant at which the gap begins.
// 3. Parsers answer nullopt for text they cannot read; "whole" parsers also refuse trailing text.
//    `parseOffsetTime` reads "%FT%T%Ez" to the millisecond, with a trailing "Z" read as "+00:00",
//    and ignores what follows the parsed part.
// 4. Thread-safe; the date library stays out of this header.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmurquill::platform::tz {

struct ZoneNotFound : std::runtime_error {
  ZoneNotFound() : std::runtime_error("unable to locate time_zone with given name") {}
};
struct NonexistentLocalTime : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct AmbiguousLocalTime : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Wall-clock seconds of a zone, counted like Unix seconds (local midnight of 1970-01-01 is 0).
using LocalSeconds = std::chrono::local_seconds;
using SysSeconds = std::chrono::sys_seconds;
using SysMilliseconds = std::chrono::sys_time<std::chrono::milliseconds>;

// Throws ZoneNotFound unless the database holds `name`.
void requireZone(const std::string& name);

SysSeconds localToUtc(const std::string& zone, LocalSeconds local);
SysSeconds localToUtcEarliest(const std::string& zone, LocalSeconds local);
LocalSeconds utcToLocal(const std::string& zone, SysSeconds instant);

std::optional<SysMilliseconds> parseOffsetTime(std::string_view text);
// "%F" as a whole, a valid calendar date.
std::optional<std::chrono::year_month_day> parseDate(std::string_view text);
// "%F %R" as a whole.
std::optional<std::chrono::local_time<std::chrono::minutes>> parseDateMinute(std::string_view text);
// "%FT%TZ" as a whole, in UTC.
std::optional<SysSeconds> parseUtcStamp(std::string_view text);

std::string formatDate(std::chrono::year_month_day day);         // "{:%F}"
std::string formatDateMinute(LocalSeconds local);                // "{:%F %R}"
std::string formatUtcStamp(SysSeconds instant);                  // "{:%FT%T}Z"
std::string formatCompactUtc(SysSeconds instant);                // "{:%Y%m%dT%H%M%SZ}"
std::string formatCompactDate(std::chrono::year_month_day day);  // "{:%Y%m%d}"

}  // namespace murmurquill::platform::tz
