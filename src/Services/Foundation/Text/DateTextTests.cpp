/*
 * Checks the short date text with the locale, time zone and current time pinned, so results do not
 * depend on the machine or the day of the run. The fixture pins US English and UTC for the
 * accepted and refused timestamps. The later tests pin their own values to cover another zone, an
 * unknown zone and another language.
 */
#include "Services/Foundation/Text/DateText.h"

#include "platform/core/LocaleFormat.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

// 2024-06-15T12:00:00Z: "now" for every case, so the current year is 2024.
constexpr std::int64_t kNow = 1718452800000LL;

class FormatIsoDateShort : public ::testing::Test {
 protected:
  // The override is a member, so it is in place before the test body runs and ends with the
  // fixture of that test.
  platform::ScopedLocaleOverride pin_{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = kNow}};
};

TEST_F(FormatIsoDateShort, AcceptedTimestamps) {
  struct Case {
    std::string_view name;
    std::string_view timestamp;
    std::u16string_view expected;
  };
  // The offset rows cross midnight on purpose: 23:30-02:00 is 01:30 UTC on the next day, and
  // 00:00+23:59 is 00:01 UTC on the day before. The last row lies exactly on the lower limit,
  // which is still accepted.
  constexpr Case cases[] = {
      {"leap day of a leap year is valid", "2024-02-29T12:00:00Z", u"Feb 29"},
      {"current year has no year", "2024-12-31T23:59:59Z", u"Dec 31"},
      {"other year shows the year", "2023-07-04T10:00:00Z", u"Jul 4, 2023"},
      {"lowercase t and z are accepted", "2024-03-01t00:00:00z", u"Mar 1"},
      {"no zone means utc", "2024-03-01T00:00:00", u"Mar 1"},
      {"negative offset moves to the next utc day", "2024-05-01T23:30:00-02:00", u"May 2"},
      {"positive offset moves to the previous utc day", "2024-05-02T01:30:00+02:00", u"May 1"},
      {"nine fractional digits are ignored", "2024-01-05T08:00:00.123456789Z", u"Jan 5"},
      {"offset of 23:59 is accepted", "2024-01-05T00:00:00+23:59", u"Jan 4"},
      {"first day of file time", "1601-01-01T00:00:00Z", u"Jan 1, 1601"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatIsoDateShort(c.timestamp), c.expected);
  }
}

TEST_F(FormatIsoDateShort, RefusedTimestampsGiveEmptyText) {
  struct Case {
    std::string_view name;
    std::string_view timestamp;
  };
  // The rows fail at different stages. A missing colon, a blank for the T or trailing text fails
  // the pattern; month 13, day 0 and second 60 match it and fail the range checks.
  // 1601-01-01T00:30:00+01:00 passes both, but is 23:30 UTC on the last day of 1600 and falls
  // below the limit.
  constexpr Case cases[] = {
      {"leap day of a common year", "2023-02-29T12:00:00Z"},
      {"offset without colon", "2024-05-01T12:00:00+0200"},
      {"blank instead of T", "2024-05-01 12:00:00Z"},
      {"month 13", "2024-13-01T12:00:00Z"},
      {"day 0", "2024-01-00T12:00:00Z"},
      {"hour 24", "2024-01-01T24:00:00Z"},
      {"leap second", "2024-06-30T23:59:60Z"},
      {"offset hour 24", "2024-01-01T12:00:00+24:00"},
      {"offset minute 60", "2024-01-01T12:00:00+01:60"},
      {"before 1601", "0001-01-01T00:00:00Z"},
      {"offset pushes before 1601", "1601-01-01T00:30:00+01:00"},
      {"date only", "2024-01-01"},
      {"trailing text", "2024-01-01T12:00:00Zx"},
      {"empty text", ""},
      {"non-ascii digits", "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-01-01T12:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatIsoDateShort(c.timestamp), u"");
  }
}

TEST(FormatIsoDateShortZones, LocalDateFollowsTheZoneAndItsDaylightRule) {
  platform::ScopedLocaleOverride pin(
      {.locale = "en_US", .timeZone = "America/Los_Angeles", .nowUnixMilliseconds = kNow});
  // 07:30Z is the previous evening in Los Angeles, in winter (UTC-8) and in summer (UTC-7).
  EXPECT_EQ(formatIsoDateShort("2024-01-10T07:30:00Z"), u"Jan 9");
  // Daylight time is UTC-7, so 06:30Z is 23:30 on the previous day.
  EXPECT_EQ(formatIsoDateShort("2024-07-10T06:30:00Z"), u"Jul 9");
  // An hour later it is 00:30 on the same day. With the winter offset of UTC-8 it would still be
  // 23:30 on Jul 9, so this line fails if the daylight rule is ignored.
  EXPECT_EQ(formatIsoDateShort("2024-07-10T07:30:00Z"), u"Jul 10");
  // New year in UTC is still the old year locally, so the year is shown.
  EXPECT_EQ(formatIsoDateShort("2024-01-01T03:00:00Z"), u"Dec 31, 2023");
}

TEST(FormatIsoDateShortZones, UnknownZoneGivesEmptyText) {
  // The timestamp is valid, so the empty result comes from the zone.
  platform::ScopedLocaleOverride pin({.locale = "en_US", .timeZone = "Not/AZone", .nowUnixMilliseconds = kNow});
  EXPECT_EQ(formatIsoDateShort("2024-01-10T07:30:00Z"), u"");
}

TEST(FormatIsoDateShortZones, LocaleNamesTheMonth) {
  platform::ScopedLocaleOverride pin({.locale = "de_DE", .timeZone = "UTC", .nowUnixMilliseconds = kNow});
  const auto text = formatIsoDateShort("2023-05-03T12:00:00Z");
  // Looks for the parts and not the whole text, which leaves the order and punctuation of the
  // locale's pattern open.
  EXPECT_NE(text.find(u"2023"), std::u16string::npos);
  EXPECT_NE(text.find(u"Mai"), std::u16string::npos);
}

}  // namespace
}  // namespace murmurquill
