#include "platform/fs/ProfileStrings.h"

#include <gtest/gtest.h>

#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::fs {
namespace {

TEST(ProfileStrings, ReadsValuesAsTheProfileCallsDo) {
  const std::string text =
      "; written by a setup\r\n[Other]\r\nresult=failure\r\n[installation]\r\n  Result =  \"success\"  \r\n"
      "version=1.2.3\r\nresult=second\r\n[INSTALLATION]\r\ndirectory=late\r\n";
  struct Case {
    const char* section;
    const char* key;
    std::size_t buffer;
    const char* expected;
  };
  const Case cases[] = {
      {"installation", "result", 32, "success"},  // blanks and one pair of quotes go; first key wins
      {"Installation", "VERSION", 32, "1.2.3"},   // names match without regard to case
      {"installation", "version", 4, "1.2"},      // a buffer of n holds n - 1 characters
      {"installation", "version", 0, ""},
      {"installation", "directory", 32, "fallback"},  // only the first matching section counts
      {"missing", "result", 32, "fallback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(profileString(text, c.section, c.key, "fallback", c.buffer), c.expected) << c.section << "/" << c.key;
  }
}

TEST(ProfileStrings, WritesReplaceInPlaceAddKeysAndSections) {
  testing::TempFolder dir;
  const auto file = dir.path() / "result.ini.identity";
  ASSERT_EQ(writeProfileString(file, "context", "attempt_id", "A"), win32::success);
  ASSERT_EQ(writeProfileString(file, "context", "install_flow_id", "F"), win32::success);
  ASSERT_EQ(writeProfileString(file, "other", "k", "v"), win32::success);
  ASSERT_EQ(writeProfileString(file, "Context", "ATTEMPT_ID", "B"), win32::success);
  ASSERT_EQ(writeProfileString(file, "context", "anonymous_id", "anon_1"), win32::success);
  const auto text = readProfileFile(file, 4096);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "[context]\r\nATTEMPT_ID=B\r\ninstall_flow_id=F\r\nanonymous_id=anon_1\r\n[other]\r\nk=v\r\n");
  EXPECT_EQ(writeProfileString(file, "context", "key", "two\nlines"), win32::invalidParameter);
  EXPECT_EQ(writeProfileString(file, "context", "a=b", "v"), win32::invalidParameter);
  EXPECT_FALSE(readProfileFile(file, text->size() - 1));
}

}  // namespace
}  // namespace murmurquill::platform::fs
