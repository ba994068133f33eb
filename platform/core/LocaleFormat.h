#pragma once
// Local time and locale-aware date formatting, as the system shows dates to the user.
//
// 1. Local time uses the user's current time zone with the daylight-saving rule in force on the
//    date converted (not the one in force today).
// 2. Dates are formatted for the user's default locale with a picture in the system's date picture
//    syntax: d, dd (day), ddd, dddd (weekday name), M, MM (month), MMM, MMMM (month name), y, yy,
//    yyyy (year), g, gg (era); text in single quotes, and every other character, is copied as is.
// 3. Failures are results (nullopt), never exceptions; only memory exhaustion propagates.
// 4. Tests pin the locale, the time zone and "now" with `ScopedLocaleOverride`.
// All functions are thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform {

// A civil date and time without a zone (the fields of a SYSTEMTIME that callers use).
struct CivilTime {
  int year = 1970;
  int month = 1;   // 1..12
  int day = 1;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59
  int millisecond = 0;

  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

struct LocalTime {
  CivilTime time;
  // Local time minus UTC at that instant, in minutes (daylight saving included).
  int utcOffsetMinutes = 0;
};

// The local time of the instant `unixMilliseconds` (milliseconds since 1970-01-01T00:00Z), or
// nullopt when the time zone cannot be determined or the instant lies outside years 1601..30827.
std::optional<LocalTime> localTimeFromUnixMilliseconds(std::int64_t unixMilliseconds);

// The current local time (the override's "now" when one is in force).
std::optional<LocalTime> currentLocalTime();

// `date` (its year, month and day; the time fields are ignored) formatted with `picture` for the
// user's default locale, or nullopt when the date is invalid or formatting fails. Results longer
// than `maxChars` UTF-16 units are refused, as the system's fixed 128-character buffer does.
std::optional<std::u16string> formatDate(const CivilTime& date, std::string_view picture, std::size_t maxChars = 128);

// The time zone id a `ScopedLocaleOverride` puts in force, empty when none does.
std::string timeZoneOverride();

// The user's default locale id ("en_US"; the override's when one is in force).
std::string currentLocaleName();

// Test control. While an override lives, its non-empty fields replace the user's default locale
// (a locale id such as "en_US" or "de_DE"), the current time zone (an IANA id such as
// "Europe/Berlin") and the current time. Overrides nest; each restores what it replaced. A time
// zone id that is not known makes local-time conversions fail.
class ScopedLocaleOverride {
 public:
  struct Settings {
    std::string locale{};
    std::string timeZone{};
    std::optional<std::int64_t> nowUnixMilliseconds{};
  };
  explicit ScopedLocaleOverride(Settings settings);
  ~ScopedLocaleOverride();
  ScopedLocaleOverride(const ScopedLocaleOverride&) = delete;
  ScopedLocaleOverride& operator=(const ScopedLocaleOverride&) = delete;

 private:
  Settings previous_;
};

}  // namespace murmurquill::platform
