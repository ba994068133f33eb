/*
 * Checks the two conversions as a round trip, then the reverse one alone on hand-built blocks that
 * the forward one would not produce.
 */
#include "platform/clipboard/X11SelectionText.h"

#include <gtest/gtest.h>

#include <string>

namespace murmurquill::platform::clipboard {
namespace {

std::span<const std::byte> bytes(std::string_view text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

TEST(X11SelectionText, SelectionTextBecomesATerminatedUnicodeBlockAndBack) {
  struct Case {
    std::string_view sent;
    std::optional<std::string> back;  // nullopt: not rendered
  };
  const Case cases[] = {
      {"plain words", "plain words"},
      {"na\xc3\xafve \xf0\x9f\x8e\x99", "na\xc3\xafve \xf0\x9f\x8e\x99"},  // a pair of surrogates too
      {"", ""},
      {std::string_view("cut\0after", 9), "cut"},  // the block's terminator ends the text
      {"half \xe2\x80", std::nullopt},
      {"latin-1 caf\xe9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sent));
    const auto block = unicodeTextBlockFromUtf8(bytes(c.sent));
    // Refusal has to come from the first conversion, since the expected text is also what tells
    // whether a block should exist.
    ASSERT_EQ(block.has_value(), c.back.has_value());
    if (!block) continue;
    // Guards the two index expressions below; for empty text the block is exactly these two bytes.
    ASSERT_GE(block->size(), 2u);
    EXPECT_EQ((*block)[block->size() - 1], std::byte{0});
    EXPECT_EQ((*block)[block->size() - 2], std::byte{0});
    EXPECT_EQ(utf8FromUnicodeTextBlock(*block), c.back);
  }
}

TEST(X11SelectionText, UnicodeBlocksWithoutTerminatorOrWithALoneSurrogate) {
  const std::byte unterminated[] = {std::byte{'h'}, std::byte{0}, std::byte{'i'}, std::byte{0}, std::byte{'!'}};
  EXPECT_EQ(utf8FromUnicodeTextBlock(unterminated), "hi") << "an odd last byte is no unit";
  // The first two bytes form the unit 0xD83D, a high surrogate, and the zero unit ends the text
  // before a low surrogate can follow.
  const std::byte loneSurrogate[] = {std::byte{0x3D}, std::byte{0xD8}, std::byte{0}, std::byte{0}};
  EXPECT_FALSE(utf8FromUnicodeTextBlock(loneSurrogate));
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
