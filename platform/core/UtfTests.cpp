/*
 * Runs the conversions, the well-formedness scan and the cut over tables of literal texts. Each
 * row of accepted or refused UTF-8 goes through the optional form, the throwing form and
 * isWellFormedUtf8, because the conversion (u_strFromUTF8) and the scan (U8_NEXT) decode
 * separately and have to agree. A new case is a new row; SCOPED_TRACE puts its name into a failure
 * message.
 */
#include "platform/core/Utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace murmurquill::platform {
namespace {

using namespace std::string_view_literals;

struct RoundTripCase {
  std::string_view name;
  std::string_view utf8;
  std::u16string_view utf16;
};

// The NUL row needs the sv suffix: from a plain literal the view would end at the first NUL and
// hold just "a". The last row covers the hand-over from the ASCII loop to ICU: of its 11 bytes 6
// are widened directly, ICU turns the other 5 into 3 units, and the result is resized to 9.
constexpr RoundTripCase kRoundTrips[] = {
    {"ascii", "hello", u"hello"},
    {"two byte sequence", "caf\xC3\xA9", u"caf\u00E9"},
    {"three byte sequence", "\xE2\x82\xAC", u"\u20AC"},
    {"four byte sequence becomes a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"embedded nul is an ordinary character", "a\0b"sv, u"a\0b"sv},
    {"noncharacter U+FFFF is well-formed", "\xEF\xBF\xBF", u"\uFFFF"},
    {"ascii runs around a sequence", "r\xC3\xA9sum\xC3\xA9 notes", u"r\u00E9sum\u00E9 notes"},
    {"ascii run before a surrogate pair", "smile \xF0\x9F\x98\x80!", u"smile \U0001F600!"},
};

TEST(Utf, WellFormedTextRoundTripsExactly) {
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const auto wide = utf8ToUtf16(c.utf8);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, c.utf16);
    // Starts from the table's text, not from *wide, so the two directions are checked
    // independently.
    const auto narrow = utf16ToUtf8(c.utf16);
    ASSERT_TRUE(narrow.has_value());
    EXPECT_EQ(*narrow, c.utf8);
    EXPECT_EQ(utf8ToUtf16OrThrow(c.utf8), c.utf16);
    EXPECT_EQ(utf16ToUtf8OrThrow(c.utf16), c.utf8);
    EXPECT_TRUE(isWellFormedUtf8(c.utf8));
  }
}

TEST(Utf, EmptyTextConvertsToEmptyText) {
  // An optional without a value never equals a string, so this tells an empty result from a
  // refusal.
  EXPECT_EQ(utf8ToUtf16(""), std::u16string{});
  EXPECT_EQ(utf16ToUtf8(u""), std::string{});
  // Empty is a text like any other, never the sign of a failure.
  EXPECT_EQ(utf8ToUtf16OrThrow(""), std::u16string{});
  EXPECT_EQ(utf16ToUtf8OrThrow(u""), std::string{});
  EXPECT_TRUE(isWellFormedUtf8(""));
}

struct RefusedUtf8Case {
  std::string_view name;
  std::string_view bytes;
};

// Decoded loosely, the overlong rows would give U+0000 and U+002F, and the F4 row U+110000, one
// past the last code point. The stray byte's literal is split because \x80b would be read as one
// hex escape.
constexpr RefusedUtf8Case kRefusedUtf8[] = {
    {"overlong nul C0 80 is refused", "\xC0\x80"},
    {"overlong slash is refused", "\xE0\x80\xAF"},
    {"overlong four byte form is refused", "\xF0\x80\x80\xAF"},
    {"encoded high surrogate is refused", "\xED\xA0\x80"},
    {"encoded low surrogate is refused", "\xED\xBF\xBF"},
    {"code point above U+10FFFF is refused", "\xF4\x90\x80\x80"},
    {"F5 lead byte is refused", "\xF5\x80\x80\x80"},
    {"truncated three byte sequence is refused", "ab\xE2\x82"},
    {"truncated sequence before ascii is refused", "\xE2\x82z"},
    {"stray continuation byte is refused",
     "a\x80"
     "b"},
    {"lone lead byte at the end is refused", "abc\xC3"},
    {"FF byte is refused", "\xFF"},
};

TEST(Utf, IllFormedUtf8IsRefusedWithoutReplacement) {
  for (const auto& c : kRefusedUtf8) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(utf8ToUtf16(c.bytes).has_value());
    EXPECT_FALSE(isWellFormedUtf8(c.bytes));
    try {
      (void)utf8ToUtf16OrThrow(c.bytes);
      ADD_FAILURE() << "no exception";
    } catch (const UtfConversionError& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-8");
    }
  }
}

struct RefusedUtf16Case {
  std::string_view name;
  std::u16string units;
};

TEST(Utf, UnpairedSurrogateIsRefused) {
  const RefusedUtf16Case cases[] = {
      {"lone high surrogate is refused", std::u16string(1, char16_t{0xD800})},
      {"lone low surrogate is refused", std::u16string(1, char16_t{0xDC00})},
      {"high surrogate at the end is refused", u"ab" + std::u16string(1, char16_t{0xD83D})},
      {"reversed pair is refused", std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}},
      {"high surrogate before ascii is refused", std::u16string{char16_t{0xD83D}, u'x'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(utf16ToUtf8(c.units).has_value());
    try {
      (void)utf16ToUtf8OrThrow(c.units);
      ADD_FAILURE() << "no exception";
    } catch (const UtfConversionError& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-16");
    }
  }
}

TEST(Utf, CutLengthNeverSplitsASequence) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t maxBytes;
    std::size_t expected;
  };
  // With cap 5 the cut steps over a and b to 2; the four byte sequence would end at 6, so 2
  // stands. The first two rows return before the loop, as their size is within the cap.
  constexpr Case cases[] = {
      {"short text is kept whole", "abc", 10, 3},
      {"exact fit is kept whole", "abc", 3, 3},
      {"ascii is cut at the cap", "abcdef", 4, 4},
      {"cut inside a two byte sequence backs off", "a\xC3\xA9", 2, 1},
      {"cut inside a four byte sequence backs off", "ab\xF0\x9F\x98\x80", 5, 2},
      {"cut after a whole sequence keeps it", "ab\xF0\x9F\x98\x80z", 6, 6},
      {"zero cap gives nothing", "\xC3\xA9", 0, 0},
      {"ill-formed bytes count one each", "\x80\x80\x80", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8CutLength(c.text, c.maxBytes), c.expected);
  }
}

}  // namespace
}  // namespace murmurquill::platform
