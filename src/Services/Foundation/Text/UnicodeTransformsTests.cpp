/*
 * Runs both transforms against the system's ICU and against an unbound table. The expected strings
 * follow Unicode rules, so the first test needs a machine where ICU can be bound. The table of
 * cases uses the overloads that take an IcuFunctions, and two extra checks cover the short ones.
 */
#include "Services/Foundation/Text/UnicodeText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill {
namespace {

using Transform = std::u16string (*)(std::u16string_view, const IcuFunctions&);

// toLowercase and normalizeNfc are overloaded, so their bare names have no single type to deduce
// in a list such as `{lower, nfc}`; these wrappers do.
std::u16string lower(std::u16string_view text, const IcuFunctions& icu) { return toLowercase(text, icu); }
std::u16string nfc(std::u16string_view text, const IcuFunctions& icu) { return normalizeNfc(text, icu); }

TEST(UnicodeTransforms, LowercaseFollowsRootRulesAndNfcComposes) {
  struct Case {
    std::string_view name;
    Transform transform;
    std::u16string_view text;
    std::u16string_view expected;
  };
  // The sigma case depends on context: at the end of a word U+03A3 becomes U+03C2, not U+03C3. The
  // U+10400 case is a surrogate pair, so it fails if units are converted one at a time.
  const Case cases[] = {
      {"lowercase ascii", lower, u"Hello WORLD", u"hello world"},
      {"capital I with dot above is not turkish", lower, u"\u0130", u"i\u0307"},
      {"capital I lowercases to dotted i", lower, u"I", u"i"},
      {"greek final sigma", lower, u"\u039F\u0394\u039F\u03A3", u"\u03BF\u03B4\u03BF\u03C2"},
      {"supplementary letters lowercase", lower, u"\U00010400", u"\U00010428"},
      {"lowercase of empty text", lower, u"", u""},
      {"e and combining acute compose", nfc, u"e\u0301", u"\u00E9"},
      {"hangul jamo compose into a syllable", nfc, u"\u1100\u1161", u"\uAC00"},
      {"marks are reordered canonically", nfc, u"a\u0323\u0302", u"\u1EAD"},
      {"composed text is unchanged", nfc, u"caf\u00E9", u"caf\u00E9"},
      {"nfc of empty text", nfc, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.transform(c.text, icuFunctions()), c.expected);
  }
  EXPECT_EQ(toLowercase(u"\u0130"), u"i\u0307") << "process-wide table";
  EXPECT_EQ(normalizeNfc(u"e\u0301"), u"\u00E9") << "process-wide table";
}

TEST(UnicodeTransforms, RefusedWithoutIcu) {
  const IcuFunctions absent;
  for (const Transform transform : {lower, nfc}) {
    try {
      (void)transform(u"A", absent);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      // The message is spelled out instead of using the shared constant, so a change to its
      // wording fails here.
      EXPECT_STREQ(error.what(), "System Unicode capability unavailable");
    }
  }
}

}  // namespace
}  // namespace murmurquill
