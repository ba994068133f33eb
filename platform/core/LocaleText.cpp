#include "platform/core/LocaleText.h"

#include "platform/core/LocaleOverrideAccess.h"

#include <date/date.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

namespace murmurquill::platform {
namespace {

// The system hands out separators of at most 8 units; longer ones are cut there.
constexpr int kMaxSeparatorUnits = 8;

std::u16string toU16(const icu::UnicodeString& text) {
  if (text.isBogus()) return {};
  return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

std::optional<UDate> civilAsUtcDate(const CivilTime& t) {
  const date::year_month_day ymd{date::year{t.year}, date::month{static_cast<unsigned>(t.month)},
                                 date::day{static_cast<unsigned>(t.day)}};
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || !ymd.ok()) return std::nullopt;
  if (t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59) return std::nullopt;
  const auto instant = date::sys_days{ymd} + std::chrono::hours{t.hour} + std::chrono::minutes{t.minute};
  return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count());
}

// Pages format many dates per render: the formatter of each locale and kind is made once. A
// formatter is not safe for two threads at once, so each use holds the cache's lock.
enum class CachedFormat { monthDay, shortTime };

class FormatterCache {
 public:
  std::optional<std::u16string> format(CachedFormat kind, const icu::Locale& locale, UDate when) {
    std::lock_guard lock(mutex_);
    auto& slot = formatters_[{kind, std::string(locale.getName())}];
    if (!slot) slot = make(kind, locale);
    if (!slot) return std::nullopt;
    icu::UnicodeString out;
    slot->format(when, out);
    if (out.isBogus() || out.isEmpty()) return std::nullopt;
    return toU16(out);
  }

 private:
  static std::unique_ptr<icu::SimpleDateFormat> make(CachedFormat kind, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern;
    if (kind == CachedFormat::monthDay) {
      std::unique_ptr<icu::DateTimePatternGenerator> generator(
          icu::DateTimePatternGenerator::createInstance(locale, status));
      if (U_FAILURE(status) || !generator) return nullptr;
      pattern = generator->getBestPattern(icu::UnicodeString(u"MMMMd"), status);
    } else {
      std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
      auto* simple = dynamic_cast<icu::SimpleDateFormat*>(time.get());
      if (simple == nullptr) return nullptr;
      simple->toPattern(pattern);
      // The system's time formats put an ordinary space between the time and its day period
      // ("10:14 AM"); the data here has a narrow no-break one, which no line of text may break at.
      pattern.findAndReplace(icu::UnicodeString(u'\u202F'), icu::UnicodeString(u' '));
    }
    if (U_FAILURE(status) || pattern.isEmpty()) return nullptr;
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return nullptr;
    // The fields are already civil: a UTC calendar keeps them as they are.
    format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
    return format;
  }

  std::mutex mutex_;
  std::map<std::pair<CachedFormat, std::string>, std::unique_ptr<icu::SimpleDateFormat>> formatters_;
};

FormatterCache& formatterCache() {
  static FormatterCache cache;
  return cache;
}

}  // namespace

std::u16string formatGroupedInteger(std::int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::DecimalFormatSymbols symbols(effectiveUserLocale(), status);
  std::u16string separator;
  if (U_SUCCESS(status)) {
    separator = toU16(symbols.getSymbol(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol));
    if (separator.size() > kMaxSeparatorUnits) separator.resize(kMaxSeparatorUnits);
  } else {
    separator = u",";
  }
  // Digits of the magnitude, without overflow at the smallest value.
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  std::u16string out;
  if (value < 0) out += u'-';
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += separator;
    out += digits[i];
  }
  return out;
}

std::u16string formatFixedDecimal(double value, int fractionDigits) {
  UErrorCode status = U_ZERO_ERROR;
  const auto formatter = icu::number::NumberFormatter::withLocale(effectiveUserLocale())
                             .precision(icu::number::Precision::fixedFraction(fractionDigits));
  const auto formatted = formatter.formatDouble(value, status);
  if (U_FAILURE(status)) return {};
  auto text = formatted.toString(status);
  if (U_FAILURE(status)) return {};
  return toU16(text);
}

std::optional<std::u16string> formatMonthDay(const CivilTime& date) {
  const auto when = civilAsUtcDate({date.year, date.month, date.day, 0, 0, 0, 0});
  if (!when) return std::nullopt;
  return formatterCache().format(CachedFormat::monthDay, effectiveUserLocale(), *when);
}

std::optional<std::u16string> formatShortTime(const CivilTime& time) {
  const auto when = civilAsUtcDate(time);
  if (!when) return std::nullopt;
  return formatterCache().format(CachedFormat::shortTime, effectiveUserLocale(), *when);
}

std::optional<std::string> resolveLocaleName(std::string_view code) {
  if (code.empty()) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  auto locale = icu::Locale::forLanguageTag(std::string(code), status);
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return std::nullopt;
  // A language the data cannot name in English is one the system does not know either.
  icu::UnicodeString english;
  locale.getDisplayLanguage(icu::Locale::getEnglish(), english);
  if (english.isEmpty() || english == icu::UnicodeString::fromUTF8(locale.getLanguage())) return std::nullopt;
  locale.addLikelySubtags(status);
  if (U_FAILURE(status)) return std::nullopt;
  const auto tag = locale.toLanguageTag<std::string>(status);
  if (U_FAILURE(status) || tag.empty()) return std::nullopt;
  return tag;
}

std::optional<std::u16string> nativeLanguageName(std::string_view resolvedLocale) {
  UErrorCode status = U_ZERO_ERROR;
  const auto locale = icu::Locale::forLanguageTag(std::string(resolvedLocale), status);
  if (U_FAILURE(status) || locale.isBogus() || *locale.getLanguage() == '\0') return std::nullopt;
  icu::UnicodeString name;
  locale.getDisplayLanguage(locale, name);
  if (name.isBogus() || name.isEmpty() || name == icu::UnicodeString::fromUTF8(locale.getLanguage())) {
    return std::nullopt;
  }
  return toU16(name);
}

bool isWideSpace(char16_t c) noexcept {
  if (c >= 0x09 && c <= 0x0D) return true;
  if (c == 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  // The no-break spaces hold words together; they are not white space to the C runtime.
  if (c == 0xA0 || c == 0x2007 || c == 0x202F) return false;
  return u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace murmurquill::platform
