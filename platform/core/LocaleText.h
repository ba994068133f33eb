#pragma once
// Numbers, times and language names as the system writes them for the user's default locale;
// the companion of LocaleFormat.h, under the same `ScopedLocaleOverride`.
//
// 1. `formatGroupedInteger` writes whole numbers in groups of three digits, with the locale's
//    thousands separator (at most 8 UTF-16 units of it) and a leading "-" for negatives, as the
//    system's number formatter does with fixed grouping and no fraction.
// 2. `formatFixedDecimal` writes a number with exactly `fractionDigits` digits after the locale's
//    decimal mark, grouping the whole part as the locale does.
// 3. `formatMonthDay` uses the locale's month-day pattern; `formatShortTime` the locale's short
//    time (hours and minutes, no seconds). Both take civil fields as they stand: no zone applies.
// 4. `resolveLocaleName` turns a language code into the locale the system would use for it, or
//    nullopt when the code names no language the locale data know; `nativeLanguageName` is that
//    locale's language named in itself, or nullopt when the data have no such name.
// 5. Failures are results, never exceptions; only memory exhaustion propagates. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/LocaleFormat.h"

namespace murmurquill::platform {

std::u16string formatGroupedInteger(std::int64_t value);
std::u16string formatFixedDecimal(double value, int fractionDigits);
std::optional<std::u16string> formatMonthDay(const CivilTime& date);
std::optional<std::u16string> formatShortTime(const CivilTime& time);

std::optional<std::string> resolveLocaleName(std::string_view code);
std::optional<std::u16string> nativeLanguageName(std::string_view resolvedLocale);

// Wide white space as the C runtime classifies it: tab to carriage return, the space, the next-line
// character, the Unicode space separators except the no-break ones, line and paragraph separators.
bool isWideSpace(char16_t c) noexcept;

}  // namespace murmurquill::platform
