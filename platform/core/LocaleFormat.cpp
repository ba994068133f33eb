#include "platform/core/LocaleFormat.h"

#include "platform/core/LocaleOverrideAccess.h"

#include <date/date.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace murmurquill::platform {
namespace {

constexpr std::int64_t unixMsOf(date::year_month_day ymd) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(date::sys_days{ymd}.time_since_epoch()).count();
}

// 1601-01-01T00:00Z up to the end of 30827: the range the system's calendar conversions cover.
constexpr std::int64_t kMinUnixMs = unixMsOf(date::year{1601} / 1 / 1);
constexpr std::int64_t kMaxUnixMs = unixMsOf(date::year{30828} / 1 / 1) - 1;
static_assert(kMinUnixMs == -11644473600000LL);

std::mutex gOverrideMutex;
ScopedLocaleOverride::Settings gOverride;

ScopedLocaleOverride::Settings currentOverride() {
  std::lock_guard lock(gOverrideMutex);
  return gOverride;
}

// The zone an override names, read from ICU's data once per id: a page that shows thousands of
// times converts each of them, and looking a zone up by id costs far more than copying it (ICU
// keeps the user's own zone the same way).
struct NamedZone {
  std::mutex mutex;
  std::string id;
  std::unique_ptr<icu::TimeZone> zone;  // null: the id names no zone
};

std::unique_ptr<icu::TimeZone> currentTimeZone() {
  const auto settings = currentOverride();
  if (settings.timeZone.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
  static NamedZone named;
  std::lock_guard lock(named.mutex);
  if (named.id != settings.timeZone) {
    std::unique_ptr<icu::TimeZone> zone(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(settings.timeZone)));
    if (zone && *zone == icu::TimeZone::getUnknown()) zone.reset();
    named.id = settings.timeZone;
    named.zone = std::move(zone);
  }
  return named.zone ? std::unique_ptr<icu::TimeZone>(named.zone->clone()) : nullptr;
}

icu::Locale currentLocale() { return effectiveUserLocale(); }

CivilTime civilFromUnixMs(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> instant{milliseconds{ms}};
  const auto day = floor<days>(instant);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<milliseconds> tod{instant - day};
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(tod.hours().count()),
                   static_cast<int>(tod.minutes().count()),
                   static_cast<int>(tod.seconds().count()),
                   static_cast<int>(tod.subseconds().count())};
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Translates a system date picture into an ICU pattern. Letters outside the picture elements and
// the quote are quoted, so they stay literal as the system treats them.
icu::UnicodeString icuPatternFromPicture(std::string_view picture) {
  icu::UnicodeString pattern;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      // Quoted text, with '' as a quote inside it; ICU's quoting rules are the same.
      std::size_t end = i + 1;
      while (end < picture.size()) {
        if (picture[end] == '\'') {
          if (end + 1 < picture.size() && picture[end + 1] == '\'') {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      const std::size_t stop = end < picture.size() ? end + 1 : picture.size();
      pattern += icu::UnicodeString::fromUTF8(std::string(picture.substr(i, stop - i)));
      if (end >= picture.size()) pattern += u'\'';  // close an unterminated quote
      i = stop;
      continue;
    }
    std::size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    switch (c) {
      case 'd':
        pattern += run == 1 ? u"d" : run == 2 ? u"dd" : run == 3 ? u"EEE" : u"EEEE";
        break;
      case 'M':
        pattern += run == 1 ? u"M" : run == 2 ? u"MM" : run == 3 ? u"MMM" : u"MMMM";
        break;
      case 'y':
        pattern += run <= 2 ? u"yy" : u"yyyy";
        break;
      case 'g':
        pattern += u"G";
        break;
      default:
        if (isAsciiLetter(c)) {
          pattern += u'\'';
          pattern += icu::UnicodeString::fromUTF8(std::string(run, c));
          pattern += u'\'';
        } else {
          pattern += icu::UnicodeString::fromUTF8(std::string(picture.substr(i, run)));
        }
        break;
    }
    i += run;
  }
  return pattern;
}

}  // namespace

icu::Locale effectiveUserLocale() {
  const auto settings = currentOverride();
  if (settings.locale.empty()) return icu::Locale::getDefault();
  return icu::Locale::createFromName(settings.locale.c_str());
}

std::optional<LocalTime> localTimeFromUnixMilliseconds(std::int64_t unixMilliseconds) {
  if (unixMilliseconds < kMinUnixMs || unixMilliseconds > kMaxUnixMs) return std::nullopt;
  const auto zone = currentTimeZone();
  if (!zone) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t rawOffset = 0;
  int32_t dstOffset = 0;
  zone->getOffset(static_cast<UDate>(unixMilliseconds), false, rawOffset, dstOffset, status);
  if (U_FAILURE(status)) return std::nullopt;
  const std::int64_t offsetMs = static_cast<std::int64_t>(rawOffset) + dstOffset;
  const std::int64_t local = unixMilliseconds + offsetMs;
  if (local < kMinUnixMs || local > kMaxUnixMs) return std::nullopt;
  return LocalTime{civilFromUnixMs(local), static_cast<int>(offsetMs / 60000)};
}

std::string currentLocaleName() { return currentLocale().getName(); }

std::optional<LocalTime> currentLocalTime() {
  const auto settings = currentOverride();
  const std::int64_t now = settings.nowUnixMilliseconds.value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  return localTimeFromUnixMilliseconds(now);
}

std::optional<std::u16string> formatDate(const CivilTime& date, std::string_view picture, std::size_t maxChars) {
  const date::year_month_day ymd{date::year{date.year}, date::month{static_cast<unsigned>(date.month)},
                                 date::day{static_cast<unsigned>(date.day)}};
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || !ymd.ok()) return std::nullopt;
  if (date.year < 1601 || date.year > 30827) return std::nullopt;

  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format(icuPatternFromPicture(picture), currentLocale(), status);
  if (U_FAILURE(status)) return std::nullopt;
  // The date is civil: format it at midnight UTC with a UTC calendar so no zone shifts its day.
  format.adoptTimeZone(icu::TimeZone::getGMT()->clone());
  const auto midnight = date::sys_days{ymd}.time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(midnight).count();
  icu::UnicodeString out;
  format.format(static_cast<UDate>(ms), out);
  if (out.isBogus() || out.isEmpty() || static_cast<std::size_t>(out.length()) >= maxChars) return std::nullopt;
  return std::u16string(out.getBuffer(), static_cast<std::size_t>(out.length()));
}

std::string timeZoneOverride() { return currentOverride().timeZone; }

ScopedLocaleOverride::ScopedLocaleOverride(Settings settings) {
  std::lock_guard lock(gOverrideMutex);
  previous_ = gOverride;
  if (!settings.locale.empty()) gOverride.locale = std::move(settings.locale);
  if (!settings.timeZone.empty()) gOverride.timeZone = std::move(settings.timeZone);
  if (settings.nowUnixMilliseconds) gOverride.nowUnixMilliseconds = settings.nowUnixMilliseconds;
}

ScopedLocaleOverride::~ScopedLocaleOverride() {
  std::lock_guard lock(gOverrideMutex);
  gOverride = std::move(previous_);
}

}  // namespace murmurquill::platform
