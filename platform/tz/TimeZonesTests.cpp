#include "platform/tz/TimeZones.h"

#include <gtest/gtest.h>

#include "platform/core/LocaleFormat.h"

namespace murmurquill::platform::tz {
namespace {

// 2024-01-15T12:00:00Z and 2024-07-01T12:00:00Z.
constexpr std::int64_t kWinter = 1705320000;
constexpr std::int64_t kSummer = 1719835200;

TEST(TimeZones, OffsetsFollowTheRuleInForceAtTheInstant) {
  struct Case {
    std::string zone;
    std::int64_t instant;
    std::int64_t offset;
    std::string abbreviation;
  };
  const Case cases[] = {
      {"Europe/Berlin", kWinter, 3600, "CET"},
      {"Europe/Berlin", kSummer, 7200, "CEST"},
      {"America/New_York", kWinter, -18000, "EST"},
      {"Asia/Kolkata", kSummer, 19800, "IST"},
      {"UTC", kSummer, 0, "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    EXPECT_TRUE(isKnownZone(c.zone));
    EXPECT_EQ(utcOffsetSeconds(c.zone, c.instant), c.offset);
    EXPECT_EQ(zoneAbbreviation(c.zone, c.instant), c.abbreviation);
  }
  for (const std::string& unknown : std::vector<std::string>{"", "Mars/Olympus", "../etc/passwd"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(isKnownZone(unknown));
    EXPECT_FALSE(utcOffsetSeconds(unknown, kWinter));
    EXPECT_EQ(zoneAbbreviation(unknown, kWinter), "");
  }
}

TEST(TimeZones, CurrentZoneFollowsTheLocaleOverride) {
  const std::string device = currentZoneName();
  EXPECT_FALSE(device.empty());
  {
    ScopedLocaleOverride pin({.locale = {}, .timeZone = "Pacific/Auckland", .nowUnixMilliseconds = {}});
    EXPECT_EQ(currentZoneName(), "Pacific/Auckland");
    EXPECT_EQ(currentUtcOffsetSeconds(kWinter), 13 * 3600);
  }
  EXPECT_EQ(currentZoneName(), device);
}

}  // namespace
}  // namespace murmurquill::platform::tz
