/*
 * Connects the standard chrono types of the interface with the date library, which does the zone
 * lookups, parsing and formatting. Zone functions go through zoneNamed, so an unknown name fails
 * alike in all of them, and both local-to-UTC functions start from the same local_info and differ
 * only in how they treat skipped and repeated times. Parsers run a string stream and turn its
 * failure into nullopt. parseOffsetTime puts a shape check in front of the stream.
 */
#include "platform/tz/LocalTimes.h"

#include <date/date.h>
#include <date/tz.h>

#include <sstream>

namespace murmurquill::platform::tz {
namespace {

// Turns the library's runtime_error into ZoneNotFound, so callers can catch one type with one
// fixed text. The empty name is refused before any lookup.
const date::time_zone* zoneNamed(const std::string& name) {
  if (name.empty()) throw ZoneNotFound();
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    throw ZoneNotFound();
  }
}

// Both types count seconds from the same local epoch, so the conversions rewrap the count and
// apply no offset.
date::local_seconds toDate(LocalSeconds local) { return date::local_seconds{local.time_since_epoch()}; }
LocalSeconds fromDate(date::local_seconds local) { return LocalSeconds{local.time_since_epoch()}; }

date::sys_days daysOf(std::chrono::year_month_day day) { return date::sys_days{std::chrono::sys_days{day}}; }
std::chrono::year_month_day dayOf(date::sys_days days) {
  return std::chrono::year_month_day{std::chrono::sys_days{days.time_since_epoch()}};
}

// True when the stream consumed all of its text.
bool atEnd(std::istringstream& in) { return in.peek() == std::char_traits<char>::eof(); }

}  // namespace

void requireZone(const std::string& name) { (void)zoneNamed(name); }

SysSeconds localToUtc(const std::string& zone, LocalSeconds local) {
  const date::time_zone* z = zoneNamed(zone);
  const date::local_info info = z->get_info(toDate(local));
  switch (info.result) {
    case date::local_info::unique:
      // The offset is local time minus UTC, so it is subtracted: 12:00 at +01:00 gives 11:00 UTC.
      return SysSeconds{local.time_since_epoch() - info.first.offset};
    case date::local_info::nonexistent:
      throw NonexistentLocalTime("local time does not exist in " + zone);
    default:
      throw AmbiguousLocalTime("local time occurs twice in " + zone);
  }
}

// Where clocks go back from +02:00 to +01:00 at 03:00, 02:30 occurs at 00:30 and 01:30 UTC, and
// the first offset gives 00:30.
SysSeconds localToUtcEarliest(const std::string& zone, LocalSeconds local) {
  const date::time_zone* z = zoneNamed(zone);
  const date::local_info info = z->get_info(toDate(local));
  switch (info.result) {
    case date::local_info::unique:
    case date::local_info::ambiguous:
      // Before the clocks go back the first offset is in force: that reading comes first.
      return SysSeconds{local.time_since_epoch() - info.first.offset};
    default:
      // The end of the first period is the moment of the change itself, so each time within one
      // gap gives the same instant, however far into the gap it lies.
      return SysSeconds{info.first.end.time_since_epoch()};
  }
}

LocalSeconds utcToLocal(const std::string& zone, SysSeconds instant) {
  const date::time_zone* z = zoneNamed(zone);
  return fromDate(z->to_local(instant));
}

namespace {

// "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "+HH:MM" or "-HH:MM" (a final "Z" already
// replaced); anything after that is left to the caller, as the date library leaves it. The date
// library's offset reader negates whatever number follows a sign, so a malformed offset such as
// "--3001" overflows inside it: only text of this shape may reach it.
bool hasOffsetTimeShape(std::string_view s) {
  const auto digitsAt = [&](std::size_t at, std::size_t count) {
    // The length test comes first, so text that is too short fails here and is never indexed past
    // its end.
    if (s.size() < at + count) return false;
    for (std::size_t i = at; i < at + count; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  const auto charAt = [&](std::size_t at, char c) { return at < s.size() && s[at] == c; };
  if (!digitsAt(0, 4) || !charAt(4, '-') || !digitsAt(5, 2) || !charAt(7, '-') || !digitsAt(8, 2) || !charAt(10, 'T') ||
      !digitsAt(11, 2) || !charAt(13, ':') || !digitsAt(14, 2) || !charAt(16, ':') || !digitsAt(17, 2))
    return false;
  // 19 is the length of "YYYY-MM-DDTHH:MM:SS", so this is where the fraction or the offset sign
  // must follow.
  std::size_t at = 19;
  if (charAt(at, '.')) {
    ++at;
    // A point needs at least one digit after it: "10:00:00.+01:00" is refused.
    if (!digitsAt(at, 1)) return false;
    while (digitsAt(at, 1)) ++at;
  }
  // Only digits and punctuation are checked, not ranges: a month of 13 passes here and is left to
  // the date library.
  return (charAt(at, '+') || charAt(at, '-')) && digitsAt(at + 1, 2) && charAt(at + 3, ':') && digitsAt(at + 4, 2);
}

}  // namespace

std::optional<SysMilliseconds> parseOffsetTime(std::string_view text) {
  std::string value(text);
  // Must run before the shape check, which accepts only a numeric offset.
  if (!value.empty() && value.back() == 'Z') value.replace(value.size() - 1, 1, "+00:00");
  if (!hasOffsetTimeShape(value)) return std::nullopt;
  std::istringstream in(value);
  date::sys_time<std::chrono::milliseconds> parsed;
  in >> date::parse("%FT%T%Ez", parsed);
  if (in.fail()) return std::nullopt;
  return SysMilliseconds{parsed.time_since_epoch()};
}

std::optional<std::chrono::year_month_day> parseDate(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::year_month_day day{};
  in >> date::parse("%F", day);
  // Three separate refusals: unreadable text, text left over as in "2024-05-01x", and a date that
  // is not in the calendar, such as 2023-02-30.
  if (in.fail() || !atEnd(in) || !day.ok()) return std::nullopt;
  return dayOf(date::sys_days{day});
}

std::optional<std::chrono::local_time<std::chrono::minutes>> parseDateMinute(std::string_view text) {
  std::istringstream in{std::string(text)};
  date::local_time<std::chrono::minutes> parsed;
  in >> date::parse("%F %R", parsed);
  if (in.fail() || !atEnd(in)) return std::nullopt;
  return std::chrono::local_time<std::chrono::minutes>{parsed.time_since_epoch()};
}

std::optional<SysSeconds> parseUtcStamp(std::string_view text) {
  std::istringstream in{std::string(text)};
  // The Z in the pattern is a literal character, so a stamp ending in "+00:00" is refused here,
  // though parseOffsetTime reads it.
  date::sys_seconds parsed;
  in >> date::parse("%FT%TZ", parsed);
  if (in.fail() || !atEnd(in)) return std::nullopt;
  return parsed;
}

std::string formatDate(std::chrono::year_month_day day) { return date::format("%F", daysOf(day)); }

std::string formatDateMinute(LocalSeconds local) {
  // Floor rounds towards the past even before 1970: 30 seconds before the epoch prints as
  // 1969-12-31 23:59, where truncation would give 1970-01-01 00:00.
  return date::format("%F %R", std::chrono::floor<std::chrono::minutes>(toDate(local)));
}

std::string formatUtcStamp(SysSeconds instant) { return date::format("%FT%T", instant) + "Z"; }

std::string formatCompactUtc(SysSeconds instant) { return date::format("%Y%m%dT%H%M%SZ", instant); }

std::string formatCompactDate(std::chrono::year_month_day day) { return date::format("%Y%m%d", daysOf(day)); }

}  // namespace murmurquill::platform::tz
