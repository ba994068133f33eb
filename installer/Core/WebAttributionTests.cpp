/*
 * Checks how the query of a download address, kept in a file's zone identifier text, becomes web_
 * properties. The table feeds texts straight to parseZoneIdentifier; the second test stores one
 * with a real file and reads it back through readZoneTransferAttribution. Both tests pass the same
 * two accepted addresses, and a HostUrl that matches neither yields nothing. An empty expected
 * value means the whole text is dropped, even where one of its pairs would pass alone.
 */
#include "installer/Core/WebAttribution.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::installer {
namespace {

const std::string kWeb = "https://murmurquill.com/MurmurQuill-Setup.exe";
const std::string kCdn = "https://downloads.murmurquill.com/windows-installer-prod-x64/MurmurQuill-Setup.exe";

// Puts the given lines under the section header that HostUrl must follow to count. Callers supply
// the line endings, so the cases cover both \r\n and \n.
std::string zone(const std::string& hostUrlLines) { return "[ZoneTransfer]\r\nZoneId=3\r\n" + hostUrlLines; }

TEST(WebAttribution, ZoneIdentifierTable) {
  struct Case {
    const char* what;
    std::string text;
    WebAttribution expected;
  };
  const std::string base = "HostUrl=" + kWeb + "?";
  // Unknown keys and pieces without '=' are skipped and the rest is kept, but a bad known value
  // costs everything: "a.b" as visitor id also loses the valid mq_utm_source=s. Escapes must
  // decode to whole characters: %E2%82%AC gives the three bytes of one euro sign, while %C3 alone
  // lacks its second byte.
  const Case cases[] = {
      {"visitor and source, other skipped",
       zone(base + "ph_distinct_id=A1b2-c3_d&mq_utm_source=news+letter&other=1\r\n"),
       {{"web_distinct_id", "A1b2-c3_d"}, {"web_utm_source", "news letter"}}},
      {"the distribution address",
       zone("HostUrl=" + kCdn + "?mq_utm_campaign=spring\n"),
       {{"web_utm_campaign", "spring"}}},
      {"every campaign key",
       zone(base + "mq_utm_medium=m&mq_utm_campaign=c&mq_utm_term=t&mq_utm_content=x\n"),
       {{"web_utm_medium", "m"}, {"web_utm_campaign", "c"}, {"web_utm_term", "t"}, {"web_utm_content", "x"}}},
      {"visitor id with a dot", zone(base + "ph_distinct_id=a.b&mq_utm_source=s\n"), {}},
      {"repeated source", zone(base + "mq_utm_source=a&mq_utm_source=b\n"), {}},
      {"euro sign", zone(base + "mq_utm_source=%E2%82%AC\n"), {{"web_utm_source", "\xE2\x82\xAC"}}},
      {"lower-case escape", zone(base + "mq_utm_source=%e2%82%ac\n"), {{"web_utm_source", "\xE2\x82\xAC"}}},
      {"lone lead byte", zone(base + "mq_utm_source=%C3\n"), {}},
      {"incomplete escape", zone(base + "mq_utm_source=%4\n"), {}},
      {"escape at the very end", zone(base + "mq_utm_source=ab%\n"), {}},
      {"control byte", zone(base + "mq_utm_source=a%01b\n"), {}},
      {"too long value", zone(base + "mq_utm_source=" + std::string(201, 'a') + "\n"), {}},
      {"value of 200",
       zone(base + "mq_utm_source=" + std::string(200, 'a') + "\n"),
       {{"web_utm_source", std::string(200, 'a')}}},
      {"empty value", zone(base + "mq_utm_source=\n"), {}},
      {"other address", zone("HostUrl=https://example.org/MurmurQuill-Setup.exe?mq_utm_source=s\n"), {}},
      {"fragment", zone(base + "mq_utm_source=s#top\n"), {}},
      {"no query", zone("HostUrl=" + kWeb + "\n"), {}},
      {"unknown campaign suffix skipped", zone(base + "mq_utm_id=7&mq_utm_source=s\n"), {{"web_utm_source", "s"}}},
      {"piece without '=' skipped", zone(base + "flag&mq_utm_source=s\n"), {{"web_utm_source", "s"}}},
      {"two HostUrl lines", zone(base + "mq_utm_source=s\r\n" + base + "mq_utm_source=s\r\n"), {}},
      {"HostUrl in another section",
       "[ZoneTransferX]\nHostUrl=" + kWeb + "?mq_utm_source=s\n[ZoneTransfer]\nZoneId=3\n",
       {}},
      {"HostUrl before any section", "HostUrl=" + kWeb + "?mq_utm_source=s\n", {}},
      {"case of HostUrl", zone("hosturl=" + kWeb + "?mq_utm_source=s\n"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseZoneIdentifier(c.text, kCdn, kWeb), c.expected) << c.what;
  }
}

TEST(WebAttribution, ReadsTheDownloadsZoneIdentifierWithItsLimit) {
  platform::testing::TempFolder dir;
  const auto file = dir.path() / "MurmurQuill-Setup.exe";
  std::ofstream(file) << "x";
  // A file that has no zone identifier yet reads as empty attribution, not as an error.
  EXPECT_TRUE(readZoneTransferAttribution(file, kCdn, kWeb).empty());
  const std::string text = zone("HostUrl=" + kWeb + "?mq_utm_source=s\r\n");
  ASSERT_TRUE(writeZoneIdentifier(file, text));
  EXPECT_EQ(readZoneTransferAttribution(file, kCdn, kWeb), (WebAttribution{{"web_utm_source", "s"}}));

  // The size limit is the text's (this file system keeps only small attributes on disk).
  const std::string padded = text + std::string(kZoneIdentifierLimit - text.size(), '\n');
  // The padding is only newlines, so length alone decides: a text of exactly kZoneIdentifierLimit
  // bytes still gives its one property, and one more byte gives none.
  EXPECT_EQ(parseZoneIdentifier(padded, kCdn, kWeb).size(), 1u);
  EXPECT_TRUE(parseZoneIdentifier(padded + "\n", kCdn, kWeb).empty());
}

}  // namespace
}  // namespace murmurquill::installer
