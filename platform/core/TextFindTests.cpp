#include "platform/core/TextFind.h"

#include <gtest/gtest.h>

#include "platform/core/LocaleFormat.h"

namespace murmurquill::platform {
namespace {

TEST(TextFind, CaseAndDiacriticsAreIgnored) {
  ScopedLocaleOverride pin({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  struct Case {
    std::u16string text;
    std::u16string query;
    bool found;
  };
  const Case cases[] = {
      {u"Meet at the cafe at noon", u"Caf\u00e9", true},
      {u"CR\u00c8ME BR\u00dbL\u00c9E", u"creme brulee", true},
      {u"na\u00efve", u"NAIVE", true},
      {u"Groceries", u"grocer", true},
      {u"Groceries", u"grocery", false},
      {u"abc", u"", false},
      {u"", u"abc", false},
      {u"\U0001F600 party", u"PARTY", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsIgnoringCaseAndMarks(c.text, c.query), c.found);
  }
  EXPECT_FALSE(containsIgnoringCaseAndMarks(std::u16string(1, static_cast<char16_t>(0xD800)), u"x"));
}

}  // namespace
}  // namespace murmurquill::platform
