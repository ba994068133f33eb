/*
 * Checks that folding and comparison touch ASCII letters alone, for both narrow and UTF-16 text.
 */
#include "platform/core/AsciiCase.h"

#include <gtest/gtest.h>

#include <clocale>

namespace murmurquill::platform {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLettersWhateverTheLocale) {
  // A locale whose case mapping reaches beyond ASCII must not change what these functions do.
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  // The earlier name is held as a copy because this call may overwrite the string that the query
  // returned.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // The characters @ [ ` { sit directly beside the two letter ranges, so a bound that is off by
  // one shows here.
  EXPECT_EQ(asciiLower(std::string_view("Content-Type: ÄÖÜ \xC9 @[`{")), "content-type: ÄÖÜ \xC9 @[`{");
  EXPECT_EQ(asciiLower(std::u16string_view(u"HTTPS://Bücher.EXAMPLE/Ä")), u"https://bücher.example/Ä");
  static_assert(asciiLower('Z') == 'z' && asciiLower('@') == '@' && asciiLower('[') == '[');
  static_assert(asciiLower(u'\u00C4') == u'\u00C4');
  std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(AsciiCase, ComparesNamesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // @ is 0x40 and ` is 0x60, the same 0x20 apart as A and a, so a comparison that merely ignored
  // that bit would call them equal.
  const Case cases[] = {
      {"Content-Type", "content-type", true}, {"ACCEPT", "accept", true}, {"", "", true},
      {"accept", "accepts", false},           {"a", "b", false},          {"@", "`", false},
      {"\xC3\x84", "\xC3\xA4", false},  // Ä and ä differ outside ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(equalsIgnoringAsciiCase(std::u16string_view(u"Forever"), std::u16string_view(u"FOREVER")));
  EXPECT_FALSE(equalsIgnoringAsciiCase(std::u16string_view(u"\u00C4"), std::u16string_view(u"\u00E4")));
}

}  // namespace
}  // namespace murmurquill::platform
