/*
 * Pins a locale with `ScopedLocaleOverride`, formats fixed inputs and compares the exact UTF-16
 * text, so a result does not hang on the locale of the machine that runs the tests. A pin lasts
 * until its block closes, which is why two locales in one test stand in separate scopes. The
 * language-name and white-space checks run without a pin, except the one that sets a foreign user
 * locale on purpose.
 */
#include "platform/core/LocaleText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>

namespace murmurquill::platform {
namespace {

ScopedLocaleOverride::Settings inLocale(std::string locale) {
  return {.locale = std::move(locale), .timeZone = "UTC", .nowUnixMilliseconds = {}};
}

TEST(GroupedInteger, GroupsByThreesWithTheLocaleSeparator) {
  struct Case {
    std::string_view locale;
    std::int64_t value;
    std::u16string_view text;
  };
  // 999 and 12345 stand on either side of the first separator. The last value has no positive
  // counterpart in 64 bits, so a formatter that negated it first would overflow.
  const Case cases[] = {
      {"en_US", 0, u"0"},
      {"en_US", 999, u"999"},
      {"en_US", 12345, u"12,345"},
      {"en_US", 1234567, u"1,234,567"},
      {"en_US", -1234, u"-1,234"},
      {"de_DE", 12345, u"12.345"},
      {"en_US", std::numeric_limits<std::int64_t>::min(), u"-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value));
    ScopedLocaleOverride pin(inLocale(std::string(c.locale)));
    EXPECT_EQ(formatGroupedInteger(c.value), c.text);
  }
}

TEST(FixedDecimal, KeepsExactlyTheAskedDigitsWithTheLocaleMark) {
  {
    ScopedLocaleOverride pin(inLocale("en_US"));
    EXPECT_EQ(formatFixedDecimal(12.5, 1), u"12.5");
    EXPECT_EQ(formatFixedDecimal(8.0, 1), u"8.0");
    EXPECT_EQ(formatFixedDecimal(0.0, 1), u"0.0");
    EXPECT_EQ(formatFixedDecimal(0.75, 2), u"0.75");
    EXPECT_EQ(formatFixedDecimal(0.9, 2), u"0.90");
    EXPECT_EQ(formatFixedDecimal(-0.25, 2), u"-0.25");
    // One digit is kept of two, so this covers rounding (.56 becomes .6) together with grouping of
    // the whole part.
    EXPECT_EQ(formatFixedDecimal(1234.56, 1), u"1,234.6");
  }
  ScopedLocaleOverride pin(inLocale("de_DE"));
  EXPECT_EQ(formatFixedDecimal(12.5, 1), u"12,5");
}

TEST(MonthDay, FollowsTheLocalePattern) {
  {
    ScopedLocaleOverride pin(inLocale("en_US"));
    EXPECT_EQ(formatMonthDay({2026, 6, 3, 0, 0, 0, 0}), std::u16string(u"June 3"));
  }
  {
    ScopedLocaleOverride pin(inLocale("de_DE"));
    EXPECT_EQ(formatMonthDay({2026, 6, 3, 0, 0, 0, 0}), std::u16string(u"3. Juni"));
  }
  // Both pins have ended here. February 30 is in no calendar year, so nullopt is expected under
  // any locale.
  EXPECT_FALSE(formatMonthDay({2026, 2, 30, 0, 0, 0, 0}).has_value());
}

TEST(ShortTime, HasHoursAndMinutesOnly) {
  {
    ScopedLocaleOverride pin(inLocale("de_DE"));
    // The 42 seconds are dropped, not rounded up to 15:08.
    EXPECT_EQ(formatShortTime({2026, 6, 3, 15, 7, 42, 0}), std::u16string(u"15:07"));
  }
  ScopedLocaleOverride pin(inLocale("en_US"));
  const auto text = formatShortTime({2026, 6, 3, 15, 7, 42, 0});
  ASSERT_TRUE(text.has_value());
  // An ordinary space before the day period, as the system gives it: a narrow column wraps there.
  EXPECT_EQ(*text, std::u16string(u"3:07 PM"));
  // Hours run from 0 to 23, so 24:00 is refused rather than read as the next midnight.
  EXPECT_FALSE(formatShortTime({2026, 6, 3, 24, 0, 0, 0}).has_value());
}

TEST(LanguageNames, KnownCodesResolveAndNameThemselves) {
  struct Case {
    std::string_view code;
    std::u16string_view native;
  };
  const Case cases[] = {{"de", u"Deutsch"}, {"fr", u"français"}, {"es", u"español"}, {"ja", u"日本語"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code));
    const auto resolved = resolveLocaleName(c.code);
    // Must be an ASSERT: the next check dereferences `resolved`. It leaves the whole test, so
    // later codes are not tried after a failure.
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(nativeLanguageName(*resolved), std::u16string(c.native));
  }
}

TEST(LanguageNames, NamesDoNotDependOnTheUserLocale) {
  // A name taken in the user's language would come out as "allemand" here.
  ScopedLocaleOverride pin(inLocale("fr_FR"));
  EXPECT_EQ(nativeLanguageName(resolveLocaleName("de").value()), std::u16string(u"Deutsch"));
}

TEST(LanguageNames, UnknownOrMalformedCodesDoNotResolve) {
  for (const std::string_view code : {"", "qq", "xx-YY", "not a code", "-"}) {
    SCOPED_TRACE(std::string(code));
    EXPECT_FALSE(resolveLocaleName(code).has_value());
  }
  EXPECT_FALSE(nativeLanguageName("").has_value());
}

TEST(WideSpace, MatchesTheRuntimeClassification) {
  for (const char16_t c : {u' ', u'\t', u'\n', u'\r', u'\v', u'\f', u'\u2003', u'\u3000', u'\u2028'}) {
    EXPECT_TRUE(isWideSpace(c)) << static_cast<int>(c);
  }
  // U+00A0 and U+202F are spaces that forbid a line break, and U+200B has no width and is not a
  // Unicode space separator; code that wraps or trims at `isWideSpace` leaves them in place.
  for (const char16_t c : {u'a', u'0', u'\u00A0', u'\u202F', u'\u200B', u'_'}) {
    EXPECT_FALSE(isWideSpace(c)) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace murmurquill::platform
