/*
 * Checks the character classes and the UTF-16 helpers with tables of named cases. The class tests
 * run against the process table, which must be bound to ICU for the expected values to hold, and
 * against a default-constructed table that stands for a system without ICU. SCOPED_TRACE puts the
 * case name into a failure message, since the loops share their assertions.
 */
#include "Services/Foundation/Text/UnicodeText.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace murmurquill {
namespace {

struct ClassCase {
  std::string_view name;
  char32_t codePoint;
  bool whiteSpaceWithIcu;
  bool whiteSpaceWithout;
  bool alnumWithIcu;
  bool alnumWithout;
};

// The columns with and without ICU differ just in the last two rows: the fallback answers false
// for anything above U+FFFF, although U+1D400 is a letter and U+1D7CE a digit.
constexpr ClassCase kClassCases[] = {
    {"blank", U' ', true, true, false, false},
    {"line feed", U'\n', true, true, false, false},
    {"no-break space", U'\u00A0', true, true, false, false},
    {"ideographic space", U'\u3000', true, true, false, false},
    {"zero width space is not white space", U'\u200B', false, false, false, false},
    {"latin letter", U'a', false, false, true, true},
    {"digit", U'7', false, false, true, true},
    {"cjk ideograph", U'\u4E2D', false, false, true, true},
    {"apostrophe", U'\'', false, false, false, false},
    {"above the bmp only icu knows letters", U'\U0001D400', false, false, true, false},
    {"above the bmp only icu knows digits", U'\U0001D7CE', false, false, true, false},
};

TEST(CharacterClasses, WhiteSpaceAndAlphanumericWithAndWithoutIcu) {
  // A default-constructed table is unbound, which selects the fallback branch.
  const IcuFunctions absent;
  for (const auto& c : kClassCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isUnicodeWhiteSpace(c.codePoint), c.whiteSpaceWithIcu);
    EXPECT_EQ(isUnicodeWhiteSpace(c.codePoint, absent), c.whiteSpaceWithout);
    EXPECT_EQ(isAlphanumeric(c.codePoint), c.alnumWithIcu);
    EXPECT_EQ(isAlphanumeric(c.codePoint, absent), c.alnumWithout);
  }
}

TEST(CharacterClasses, FormatAndWordCharacters) {
  struct Case {
    std::string_view name;
    char32_t codePoint;
    bool format;
    bool word;
  };
  // The word rows reach their answer by different properties: U'q' is alphabetic, U+00BD has a
  // numeric type, and U+0301 counts as a non-spacing mark. The underscore has none of these, so it
  // is no word character here even though the diff tokens treat it as one.
  constexpr Case cases[] = {
      {"soft hyphen is format", U'\u00AD', true, false},
      {"zero width joiner is format", U'\u200D', true, false},
      {"byte order mark is format", U'\uFEFF', true, false},
      {"letter is word", U'q', false, true},
      {"digit is word", U'3', false, true},
      {"roman numeral has a numeric type", U'\u2167', false, true},
      {"vulgar fraction has a numeric type", U'\u00BD', false, true},
      {"combining acute is a non-spacing mark", U'\u0301', false, true},
      {"underscore is not word", U'_', false, false},
      {"comma is not word", U',', false, false},
      {"supplementary letter is word", U'\U00010400', false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isFormatCharacter(c.codePoint), c.format);
    EXPECT_EQ(isWordCharacter(c.codePoint), c.word);
  }
}

TEST(CharacterClasses, FormatAndWordRefuseWithoutIcu) {
  const IcuFunctions absent;
  // The letter would be an easy answer for a fallback, so the throw shows that there is none.
  EXPECT_THROW((void)isFormatCharacter(U'a', absent), std::runtime_error);
  EXPECT_THROW((void)isWordCharacter(U'a', absent), std::runtime_error);
}

TEST(CharacterClasses, WellFormedUtf16AndFirstCodePoint) {
  const char16_t high = 0xD83D;
  const char16_t low = 0xDE00;
  struct Case {
    std::string_view name;
    std::u16string text;
    bool wellFormed;
    char32_t first;
  };
  // The two results are independent: "a" followed by a lone high surrogate is not well formed, yet
  // its first code point is still U'a'. Where a surrogate without its partner comes first, the
  // expected value is that unit itself.
  const Case cases[] = {
      {"empty text", u"", true, 0},
      {"ascii", u"ab", true, U'a'},
      {"surrogate pair", u"\U0001F600x", true, U'\U0001F600'},
      {"unpaired high surrogate at the end", u"a" + std::u16string(1, high), false, U'a'},
      {"high surrogate before ascii", std::u16string{high, u'x'}, false, high},
      {"lone low surrogate", std::u16string(1, low), false, low},
      {"reversed pair", std::u16string{low, high}, false, low},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isWellFormedUtf16(c.text), c.wellFormed);
    EXPECT_EQ(firstCodePoint(c.text), c.first);
  }
}

}  // namespace
}  // namespace murmurquill
