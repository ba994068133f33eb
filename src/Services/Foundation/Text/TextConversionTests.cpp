/*
 * Checks both conversions on valid text, on malformed input and on empty text.
 */
#include "Services/Foundation/Text/TextConversion.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(TextConversion, ConvertibleTextRoundTrips) {
  struct Case {
    std::string_view name;
    std::string_view utf8;
    std::u16string_view utf16;
  };
  // The second literal is split after \x9F because a hex escape takes in all hex digits that
  // follow, and the "e" would become part of it.
  constexpr Case cases[] = {
      {"ascii", "dictation", u"dictation"},
      {"accented letters",
       "Stra\xC3\x9F"
       "e",
       u"Stra\u00DFe"},
      {"emoji outside the bmp", "\xF0\x9F\x8E\x99", u"\U0001F399"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toUtf16(c.utf8), c.utf16);
    EXPECT_EQ(toUtf8(c.utf16), c.utf8);
  }
}

TEST(TextConversion, UnconvertibleTextGivesEmptyNotReplacement) {
  struct Case {
    std::string_view name;
    std::string utf8;
  };
  // The "ok" before the cut-off sequence shows that a valid beginning is not returned on its own.
  // ED A0 80 would decode to the surrogate U+D800.
  const Case utf8Cases[] = {
      {"overlong nul C0 80 is refused", "\xC0\x80"},
      {"truncated three byte sequence is refused", "ok\xE2\x82"},
      {"encoded surrogate is refused", "\xED\xA0\x80"},
  };
  for (const auto& c : utf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toUtf16(c.utf8), u"");
  }
  EXPECT_EQ(toUtf8(std::u16string(1, char16_t{0xD83D})), "") << "lone high surrogate is refused";
  EXPECT_EQ(toUtf8(u"a" + std::u16string(1, char16_t{0xDC00}) + u"b"), "") << "lone low surrogate is refused";
}

TEST(TextConversion, EmptyTextStaysEmpty) {
  EXPECT_EQ(toUtf8(u""), "");
  EXPECT_EQ(toUtf16(""), u"");
}

}  // namespace
}  // namespace murmurquill
