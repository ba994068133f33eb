#include "platform/tz/LocalTimes.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::tz {
namespace {

using namespace std::chrono;

LocalSeconds localAt(int y, unsigned m, unsigned d, int hh, int mm) {
  return LocalSeconds{(sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm}).time_since_epoch()};
}
SysSeconds utcAt(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
  return SysSeconds{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss}};
}

TEST(LocalTimes, UnknownZonesThrowTheDatabaseText) {
  for (const std::string name : {"", "Mars/Olympus", "../etc/passwd"}) {
    SCOPED_TRACE(name);
    try {
      requireZone(name);
      FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "unable to locate time_zone with given name");
    }
    EXPECT_THROW(localToUtc(name, localAt(2025, 3, 1, 12, 0)), ZoneNotFound);
    EXPECT_THROW(utcToLocal(name, utcAt(2025, 3, 1, 12, 0)), ZoneNotFound);
  }
  EXPECT_NO_THROW(requireZone("Europe/Berlin"));
}

TEST(LocalTimes, GapsAndDoubledTimesAreToldApart) {
  // Berlin: 2025-03-30 02:00 → 03:00 (gap), 2025-10-26 03:00 → 02:00 (02:xx twice).
  EXPECT_EQ(localToUtc("Europe/Berlin", localAt(2025, 3, 1, 14, 30)), utcAt(2025, 3, 1, 13, 30));
  EXPECT_THROW(localToUtc("Europe/Berlin", localAt(2025, 3, 30, 2, 30)), NonexistentLocalTime);
  EXPECT_THROW(localToUtc("Europe/Berlin", localAt(2025, 10, 26, 2, 30)), AmbiguousLocalTime);
  EXPECT_EQ(localToUtcEarliest("Europe/Berlin", localAt(2025, 10, 26, 2, 30)), utcAt(2025, 10, 26, 0, 30));
  EXPECT_EQ(localToUtcEarliest("Europe/Berlin", localAt(2025, 3, 30, 2, 30)), utcAt(2025, 3, 30, 1, 0));
  EXPECT_EQ(localToUtcEarliest("Europe/Berlin", localAt(2025, 3, 1, 12, 0)), utcAt(2025, 3, 1, 11, 0));
  EXPECT_EQ(utcToLocal("Europe/Berlin", utcAt(2025, 3, 1, 13, 30)), localAt(2025, 3, 1, 14, 30));
}

TEST(LocalTimes, OffsetTimesParseToTheMillisecond) {
  struct Case {
    std::string text;
    std::optional<SysMilliseconds> expected;
  };
  const Case cases[] = {
      {"2025-03-01T13:30:00Z", utcAt(2025, 3, 1, 13, 30)},
      {"2025-03-01T15:30:00+02:00", utcAt(2025, 3, 1, 13, 30)},
      {"2025-03-01T13:30:00.250Z", SysMilliseconds{utcAt(2025, 3, 1, 13, 30)} + milliseconds{250}},
      {"2025-03-01T13:30:00+00:00 trailing", utcAt(2025, 3, 1, 13, 30)},
      {"2025-03-01T13:30:00", std::nullopt},
      {"yesterday", std::nullopt},
      // Malformed offsets never reach the date library, whose offset reader overflows on them.
      {"2025-03-01T03:30:0025--3001Ty", std::nullopt},
      {"2025-03-01T13:30:00--9223372036854775808", std::nullopt},
      {"2025-03-01T13:30:00+2:00", std::nullopt},
      {"2025-03-01T13:30:00.+02:00", std::nullopt},
      {"2025-3-01T13:30:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseOffsetTime(c.text), c.expected);
  }
}

TEST(LocalTimes, WholeParsersRefuseTrailingTextAndInvalidDates) {
  EXPECT_EQ(parseDate("2025-03-01"), year{2025} / month{3} / day{1});
  EXPECT_FALSE(parseDate("2025-02-30"));
  EXPECT_FALSE(parseDate("2025-03-01x"));
  EXPECT_FALSE(parseDate(""));
  EXPECT_EQ(parseDateMinute("2025-03-01 14:30"), time_point_cast<minutes>(localAt(2025, 3, 1, 14, 30)));
  EXPECT_FALSE(parseDateMinute("2025-03-01 14:30x"));
  EXPECT_FALSE(parseDateMinute("2025-03-01"));
  EXPECT_EQ(parseUtcStamp("2025-02-27T08:00:05Z"), utcAt(2025, 2, 27, 8, 0, 5));
  EXPECT_FALSE(parseUtcStamp("2025-02-27T08:00:05"));
}

TEST(LocalTimes, FixedFormats) {
  EXPECT_EQ(formatDate(year{2025} / month{3} / day{1}), "2025-03-01");
  EXPECT_EQ(formatDateMinute(localAt(2025, 3, 1, 14, 30) + seconds{59}), "2025-03-01 14:30");
  EXPECT_EQ(formatUtcStamp(utcAt(2025, 2, 27, 8, 0, 5)), "2025-02-27T08:00:05Z");
  EXPECT_EQ(formatCompactUtc(utcAt(2025, 3, 1, 13, 30)), "20250301T133000Z");
  EXPECT_EQ(formatCompactDate(year{2025} / month{3} / day{1}), "20250301");
}

}  // namespace
}  // namespace murmurquill::platform::tz
