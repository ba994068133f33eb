/*
 * Checks characterType1 and characterType3 in two ways. A short list of chosen units has its flags
 * written out, so a failure names the kind of character that broke. A sweep over the BMP then
 * works out the expected flags from the linked ICU's categories and properties, so the table and
 * that ICU's Unicode data have to agree.
 */
#include "platform/unicode/CharacterTypes.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string_view>

namespace murmurquill::platform::unicode {
namespace {

TEST(CharacterTypes, NamedCharactersHaveTheirTypes) {
  struct Case {
    std::string_view name;
    char16_t unit;
    std::uint16_t type1;
    std::uint16_t type3;
  };
  constexpr Case cases[] = {
      {"tab is space", u'\t', ctype1::space, 0},
      {"no-break space is space", u'\u00A0', ctype1::space, 0},
      {"ideographic space is space", u'\u3000', ctype1::space, 0},
      {"ascii digit is digit", u'7', ctype1::digit, 0},
      {"arabic-indic digit is digit", u'\u0663', ctype1::digit, 0},
      {"latin letter is alpha", u'q', ctype1::alpha, 0},
      {"cjk ideograph is alpha", u'\u4E2D', ctype1::alpha, 0},
      {"hangul syllable is alpha", u'\uAC00', ctype1::alpha, 0},
      {"combining acute is a nonspacing diacritic", u'\u0301', 0, ctype3::nonspacing | ctype3::diacritic},
      {"enclosing keycap is nonspacing", u'\u20E3', 0, ctype3::nonspacing},
      {"devanagari vowel sign aa is a vowel mark", u'\u093E', 0, ctype3::vowelMark},
      {"comma has no type", u',', 0, 0},
      {"zero width joiner has no type", u'\u200D', 0, 0},
      {"surrogate unit has no type", u'\xD83D', 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(characterType1(c.unit), c.type1);
    EXPECT_EQ(characterType3(c.unit), c.type3);
  }
}

// The table stands in for ICU when ICU is absent; every BMP code point must agree with ICU.
TEST(CharacterTypes, TableAgreesWithIcuForEveryBmpCodePoint) {
  int mismatches = 0;
  // The counter is wider than 16 bits; a char16_t would wrap from 0xFFFF to 0 and the loop would
  // not end.
  for (UChar32 c = 0; c <= 0xFFFF; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    const auto unit = static_cast<char16_t>(c);
    const std::int8_t type = u_charType(c);
    std::uint16_t expected1 = 0;
    std::uint16_t expected3 = 0;
    // Surrogates keep both expectations at 0.
    if (!surrogate) {
      if (u_isUWhiteSpace(c)) expected1 |= ctype1::space;
      if (type == U_DECIMAL_DIGIT_NUMBER) expected1 |= ctype1::digit;
      // The mask covers the five letter categories at once: upper, lower, title, modifier and
      // other.
      if (U_GET_GC_MASK(c) & U_GC_L_MASK) expected1 |= ctype1::alpha;
      if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) expected3 |= ctype3::nonspacing;
      // Added on top of nonspacing: U+0301 gets 0x0001 | 0x0002 = 0x0003, while the enclosing
      // U+20E3 stays at 0x0001.
      if (type == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC)) expected3 |= ctype3::diacritic;
      if (type == U_COMBINING_SPACING_MARK) expected3 |= ctype3::vowelMark;
    }
    if (characterType1(unit) != expected1 || characterType3(unit) != expected3) {
      // Prints the first ten mismatches and goes on counting the rest, so a wrong range does not
      // flood the log.
      if (++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace murmurquill::platform::unicode
