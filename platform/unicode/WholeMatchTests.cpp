// Whole-text matching with a pattern compiled once.

#include "platform/unicode/WholeMatch.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::unicode {
namespace {

TEST(WholeMatch, MatchesTheWholeTextOnlyAndABadPatternNothing) {
  const WholeMatch digits(u"[0-9]{2,3}");
  ASSERT_TRUE(digits.compiled());
  EXPECT_TRUE(digits.matches(u"12"));
  EXPECT_TRUE(digits.matches(u"123"));
  EXPECT_FALSE(digits.matches(u"1234")) << "not a prefix match";
  EXPECT_FALSE(digits.matches(u"a12"));
  EXPECT_FALSE(digits.matches(u""));
  // ü is U+00FC, inside the range A1 to FFFF; the plain u is U+0075, below it.
  const WholeMatch wide(u"[\\x{A1}-\\x{FFFF}]+");
  EXPECT_TRUE(wide.matches(u"ü"));
  EXPECT_FALSE(wide.matches(u"u"));

  // Bracket and group are left open, so compiling fails and `matches` answers false without
  // calling ICU.
  const WholeMatch broken(u"([0-9");
  EXPECT_FALSE(broken.compiled());
  EXPECT_FALSE(broken.matches(u"1"));
}

}  // namespace
}  // namespace murmurquill::platform::unicode
