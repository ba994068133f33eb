#include "platform/core/LocaleFormat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace murmurquill::platform {
namespace {

constexpr std::int64_t kHour = 3'600'000;
// 2024-01-15T12:00:00Z and 2024-07-01T12:00:00Z.
constexpr std::int64_t kWinterNoonUtc = 1705320000000LL;
constexpr std::int64_t kSummerNoonUtc = 1719835200000LL;

TEST(LocalTime, OffsetFollowsTheDaylightRuleOfThatDate) {
  ScopedLocaleOverride pin({.locale = "en_US", .timeZone = "America/New_York", .nowUnixMilliseconds = {}});
  struct Case {
    std::string_view name;
    std::int64_t instant;
    CivilTime local;
    int offset;
  };
  const Case cases[] = {
      {"winter date uses standard time", kWinterNoonUtc, {2024, 1, 15, 7, 0, 0, 0}, -300},
      {"summer date uses daylight time", kSummerNoonUtc, {2024, 7, 1, 8, 0, 0, 0}, -240},
      {"instant before the spring change", 1710054000000LL - 1, {2024, 3, 10, 1, 59, 59, 999}, -300},
      {"instant at the spring change", 1710054000000LL, {2024, 3, 10, 3, 0, 0, 0}, -240},
      {"utc midnight is the previous local day", 1704067200000LL, {2023, 12, 31, 19, 0, 0, 0}, -300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto local = localTimeFromUnixMilliseconds(c.instant);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->time, c.local);
    EXPECT_EQ(local->utcOffsetMinutes, c.offset);
  }
}

TEST(LocalTime, ZoneEastOfUtcMovesToTheNextDay) {
  ScopedLocaleOverride pin({.locale = {}, .timeZone = "Asia/Tokyo", .nowUnixMilliseconds = {}});
  const auto local = localTimeFromUnixMilliseconds(kWinterNoonUtc + 11 * kHour);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->time, (CivilTime{2024, 1, 16, 8, 0, 0, 0}));
  EXPECT_EQ(local->utcOffsetMinutes, 540);
}

TEST(LocalTime, UnknownZoneFailsInsteadOfFallingBackToUtc) {
  ScopedLocaleOverride pin({.locale = {}, .timeZone = "Nowhere/Atlantis", .nowUnixMilliseconds = {}});
  EXPECT_FALSE(localTimeFromUnixMilliseconds(kWinterNoonUtc).has_value());
  EXPECT_FALSE(currentLocalTime().has_value());
}

TEST(LocalTime, InstantsOutsideTheSystemCalendarAreRefused) {
  ScopedLocaleOverride pin({.locale = {}, .timeZone = "UTC", .nowUnixMilliseconds = {}});
  EXPECT_FALSE(localTimeFromUnixMilliseconds(-11644473600000LL - 1).has_value());
  const auto first = localTimeFromUnixMilliseconds(-11644473600000LL);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->time, (CivilTime{1601, 1, 1, 0, 0, 0, 0}));
}

TEST(LocalTime, OverrideNowPinsTheCurrentTimeAndNests) {
  ScopedLocaleOverride outer({.locale = {}, .timeZone = "UTC", .nowUnixMilliseconds = kSummerNoonUtc});
  {
    ScopedLocaleOverride inner({.locale = {}, .timeZone = "Europe/Berlin", .nowUnixMilliseconds = {}});
    const auto now = currentLocalTime();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->time, (CivilTime{2024, 7, 1, 14, 0, 0, 0}));
  }
  const auto now = currentLocalTime();
  ASSERT_TRUE(now.has_value());
  EXPECT_EQ(now->time, (CivilTime{2024, 7, 1, 12, 0, 0, 0}));
}

// Each override's zone is its own, however the overrides alternate (a zone once read is kept).
TEST(LocalTime, AlternatingZonesEachGiveTheirOwnOffset) {
  struct Case {
    const char* zone;
    std::optional<int> offsetMinutes;  // none: no such zone
  };
  const Case cases[] = {{"Asia/Tokyo", 540},   {"America/New_York", -300}, {"Asia/Tokyo", 540},
                        {"Nowhere/Atlantis", {}}, {"Europe/Berlin", 60},     {"Nowhere/Atlantis", {}},
                        {"America/New_York", -300}};
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      ScopedLocaleOverride pin({.locale = {}, .timeZone = c.zone, .nowUnixMilliseconds = {}});
      const auto local = localTimeFromUnixMilliseconds(kWinterNoonUtc);
      ASSERT_EQ(local.has_value(), c.offsetMinutes.has_value()) << c.zone;
      if (local) EXPECT_EQ(local->utcOffsetMinutes, *c.offsetMinutes) << c.zone;
    }
}

TEST(FormatDate, PicturesFollowTheLocale) {
  struct Case {
    std::string_view name;
    std::string locale;
    CivilTime date;
    std::string_view picture;
    std::u16string_view expected;
  };
  const Case cases[] = {
      {"month and day", "en_US", {2024, 2, 29}, "MMM d", u"Feb 29"},
      {"month, day and year", "en_US", {2023, 12, 5}, "MMM d, yyyy", u"Dec 5, 2023"},
      {"two digit day and month", "en_US", {2023, 3, 5}, "dd/MM/yy", u"05/03/23"},
      {"weekday name", "en_US", {2024, 2, 29}, "dddd", u"Thursday"},
      {"quoted text stays literal", "en_US", {2024, 2, 29}, "'day' d", u"day 29"},
      {"stray letters stay literal", "en_US", {2024, 2, 29}, "d x", u"29 x"},
      {"german month name", "de_DE", {2024, 3, 1}, "MMMM d", u"M\u00E4rz 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLocaleOverride pin({.locale = c.locale, .timeZone = {}, .nowUnixMilliseconds = {}});
    const auto text = formatDate(c.date, c.picture);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(FormatDate, ZoneNeverShiftsTheCivilDay) {
  ScopedLocaleOverride pin({.locale = "en_US", .timeZone = "Pacific/Kiritimati", .nowUnixMilliseconds = {}});
  EXPECT_EQ(formatDate({2024, 1, 1}, "MMM d, yyyy"), u"Jan 1, 2024");
}

TEST(FormatDate, InvalidDateOrOversizeResultIsRefused) {
  ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  EXPECT_FALSE(formatDate({2023, 2, 29}, "MMM d").has_value());
  EXPECT_FALSE(formatDate({2024, 13, 1}, "MMM d").has_value());
  EXPECT_FALSE(formatDate({1600, 12, 31}, "MMM d").has_value());
  EXPECT_FALSE(formatDate({2024, 1, 1}, "MMM d", 5).has_value());  // "Jan 1" and its terminator need 6
  EXPECT_TRUE(formatDate({2024, 1, 1}, "MMM d", 6).has_value());
}

TEST(FormatDate, UserDefaultLocaleAndZoneWorkWithoutOverride) {
  const auto text = formatDate({2024, 2, 29}, "MMM d, yyyy");
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(u"2024"), std::u16string::npos);
  EXPECT_TRUE(currentLocalTime().has_value());
}

}  // namespace
}  // namespace murmurquill::platform
