#include "platform/uia/AtspiText.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::uia {
namespace {

using Selections = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(AtspiText, CharacterOffsetsBecomeUtf16UnitsAndOddRangesAreMadeSafe) {
  struct Case {
    const char* name;
    std::string utf8;
    std::vector<std::pair<int, int>> ranges;
    std::optional<int> caret;
    std::u16string text;
    Selections selections;
  };
  const Case cases[] = {
      {"plain selection", "say hello", {{4, 9}}, 2, u"say hello", {{4, 5}}},
      // "🎤" is one character and two units.
      {"after a character outside the BMP",
       "\xF0\x9F\x8E\xA4 hello",
       {{2, 7}},
       std::nullopt,
       u"\U0001F3A4 hello",
       {{3, 5}}},
      {"reversed range", "abcdef", {{4, 1}}, std::nullopt, u"abcdef", {{1, 3}}},
      {"range past the end and before the start", "abc", {{-5, 99}}, std::nullopt, u"abc", {{0, 3}}},
      {"empty range leaves the caret", "abc", {{2, 2}}, 1, u"abc", {{1, 0}}},
      {"no selection: the caret", "\xF0\x9F\x8E\xA4x", {}, 2, u"\U0001F3A4x", {{3, 0}}},
      {"caret outside the text", "abc", {}, 7, u"abc", {}},
      {"negative caret", "abc", {}, -1, u"abc", {}},
      {"text that is not UTF-8 reads empty", "ab\xFF", {{0, 2}}, 0, u"", {{0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = fieldTextFromCharacters(c.utf8, c.ranges, c.caret);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.selections, c.selections);
  }
}

}  // namespace
}  // namespace murmurquill::platform::uia
