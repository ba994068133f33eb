#include "Services/Foundation/Text/UnicodeText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill {
namespace {

TEST(ToLowercase, FollowsRootRules) {
  struct Case {
    std::string_view name;
    std::u16string_view text;
    std::u16string_view expected;
  };
  constexpr Case cases[] = {
      {"ascii", u"Hello WORLD", u"hello world"},
      {"capital I with dot above is not turkish", u"\u0130", u"i\u0307"},
      {"dotless capital I lowercases to i", u"I", u"i"},
      {"greek final sigma", u"\u039F\u0394\u039F\u03A3", u"\u03BF\u03B4\u03BF\u03C2"},
      {"supplementary letters", u"\U00010400", u"\U00010428"},
      {"empty text", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toLowercase(c.text), c.expected);
  }
}

TEST(NormalizeNfc, ComposesCanonicalSequences) {
  struct Case {
    std::string_view name;
    std::u16string_view text;
    std::u16string_view expected;
  };
  constexpr Case cases[] = {
      {"e and combining acute compose", u"e\u0301", u"\u00E9"},
      {"hangul jamo compose into a syllable", u"\u1100\u1161", u"\uAC00"},
      {"marks are reordered canonically", u"a\u0323\u0302", u"\u1EAD"},
      {"composed text is unchanged", u"caf\u00E9", u"caf\u00E9"},
      {"empty text", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeNfc(c.text), c.expected);
  }
}

TEST(UnicodeTransforms, RefusedWithoutIcu) {
  const IcuFunctions absent;
  for (int op = 0; op < 2; ++op) {
    SCOPED_TRACE(op == 0 ? "toLowercase" : "normalizeNfc");
    try {
      (void)(op == 0 ? toLowercase(u"A", absent) : normalizeNfc(u"A", absent));
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "System Unicode capability unavailable");
    }
  }
}

}  // namespace
}  // namespace murmurquill
