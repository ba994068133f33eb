#include "Services/Pairs/Capture/PairText.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill::pairs {
namespace {

TEST(PairText, TokensAreWordRunsAndSingleCjkCharacters) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::vector<PairToken> tokens;
  };
  const Case cases[] = {
      {"apostrophe splits and case folds", u"Don't STOP", {{u"don", 0, 3}, {u"t", 4, 1}, {u"stop", 6, 4}}},
      {"two Han characters", u"漢字", {{u"漢", 0, 1}, {u"字", 1, 1}}},
      {"a CJK character closes the run", u"abc漢", {{u"abc", 0, 3}, {u"漢", 3, 1}}},
      {"supplementary CJK is one token of two units",
       u"a\U00020000b",
       {{u"a", 0, 1}, {u"\U00020000", 1, 2}, {u"b", 3, 1}}},
      {"digits and a combining mark join the run", u"e\u0301x9 ok", {{u"e\u0301x9", 0, 4}, {u"ok", 5, 2}}},
      {"emoji and punctuation separate", u"hi😀there!", {{u"hi", 0, 2}, {u"there", 4, 5}}},
      {"nothing but punctuation", u"...!?", {}},
      {"empty", u"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokenizePairText(c.text), c.tokens);
  }
  EXPECT_EQ(pairTokenTexts(u"Hello, World"), (std::vector<std::u16string>{u"hello", u"world"}));
}

TEST(PairText, IllFormedTextAndMissingUnicodeServicesThrow) {
  const std::u16string lone = std::u16string(u"ab") + char16_t(0xD800) + u"c";
  const std::u16string trailing = std::u16string(u"ab") + char16_t(0xDC00);
  for (const auto& text : {lone, trailing}) {
    try {
      tokenizePairText(text);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid UTF-16 Pair text");
    }
    EXPECT_THROW(pairCodePoints(text, 100), std::invalid_argument);
    EXPECT_THROW(classifyBlankText(text), std::invalid_argument);
  }
  try {
    tokenizePairText(u"words", IcuFunctions{});
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "System Unicode capability unavailable");
  }
}

TEST(PairText, CodePointsStopAtTheLimit) {
  EXPECT_EQ(pairCodePoints(u"a😀b", 10), (std::vector<char32_t>{U'a', U'\U0001F600', U'b'}));
  EXPECT_EQ(pairCodePoints(u"a😀b", 2), (std::vector<char32_t>{U'a', U'\U0001F600'}));
  EXPECT_TRUE(pairCodePoints(u"abc", 0).empty());
  EXPECT_TRUE(isCjkCodePoint(0x3040));
  EXPECT_TRUE(isCjkCodePoint(0x2FA1F));
  EXPECT_FALSE(isCjkCodePoint(0x2FA20));
  EXPECT_FALSE(isCjkCodePoint(U'a'));
}

TEST(PairText, CharacterDistanceOnCanonicalFormsAndBounded) {
  struct Case {
    std::string_view name;
    std::u16string a;
    std::u16string b;
    std::uint64_t distance;
  };
  const Case cases[] = {
      {"white-space runs only", u"hello   world ", u" hello world", 0},
      {"normal forms", u"caf\u00E9", u"cafe\u0301", 0},
      {"one substitution", u"kitten", u"sitten", 1},
      {"classic", u"kitten", u"sitting", 3},
      {"empty side", u"", u"a😀c", 3},
      {"both empty", u"  ", u"", 0},
      {"only the first 2000 code points count", std::u16string(2000, u'a') + u"xyz", std::u16string(2000, u'a'), 0},
      {"2000 against nothing", std::u16string(2500, u'b'), u"", 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairCharDistance(c.a, c.b), c.distance);
  }
}

TEST(PairText, OccurrencesTolerateChangedWhiteSpaceOnlyWhenNothingMatchesExactly) {
  struct Case {
    std::string_view name;
    std::u16string needle;
    std::u16string haystack;
    std::vector<TextSpan> found;
  };
  const Case cases[] = {
      {"collapsed pass maps back", u"a  b", u"x a b a\tb", {{2, 3}, {6, 3}}},
      {"non-overlapping exact hits", u"aa", u"aaaa", {{0, 2}, {2, 2}}},
      {"exact hit wins over a collapsed one", u"a b", u"a b a  b", {{0, 3}}},
      {"zero-width space counts as space", u"a b", u"a\u200Bb", {{0, 3}}},
      {"empty needle", u"", u"abc", {}},
      {"absent", u"zz", u"abc", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findOccurrences(c.needle, c.haystack), c.found);
  }
  const auto mapped = collapseWhitespaceMapped(u" a \t b ");
  EXPECT_EQ(mapped.text, u" a b ");
  EXPECT_EQ(mapped.source, (std::vector<TextSpan>{{0, 1}, {1, 1}, {2, 3}, {5, 1}, {6, 1}}));
}

TEST(PairText, ContextCandidates) {
  struct Case {
    std::string_view name;
    std::u16string pre;
    std::u16string post;
    std::u16string field;
    std::vector<TextSpan> candidates;
  };
  const Case cases[] = {
      {"both empty: the whole field", u"", u"", u"hello", {{0, 5}}},
      {"between the contexts", u"Dear ", u" Bye", u"Dear you there Bye", {{5, 9}}},
      {"the next post occurrence too", u"[", u"]", u"[a] [b]", {{1, 1}, {1, 5}, {5, 1}}},
      {"empty pre starts at 0", u"", u"!", u"hi!", {{0, 2}}},
      {"empty post ends at the end", u"> ", u"", u"> text", {{2, 4}}},
      {"post before pre only", u"b", u"a", u"ab", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contextCandidates(c.pre, c.post, c.field), c.candidates);
  }
}

TEST(PairText, HalvingLengths) {
  EXPECT_EQ(halvingLengths(100), (std::vector<std::uint64_t>{100, 50, 25, 12}));
  EXPECT_EQ(halvingLengths(16), (std::vector<std::uint64_t>{16, 8}));
  EXPECT_EQ(halvingLengths(15), (std::vector<std::uint64_t>{15}));
  EXPECT_EQ(halvingLengths(0), (std::vector<std::uint64_t>{0}));
}

TEST(PairText, GraphemeSlicesNeverSplitAcluster) {
  struct Case {
    std::string_view name;
    std::u16string text;
    std::uint64_t from;
    std::uint64_t to;
    std::u16string slice;
  };
  const Case cases[] = {
      {"combining sequence kept whole", u"e\u0301x", 1, 2, u"e\u0301"},
      {"surrogate pair kept whole", u"a😀b", 2, 3, u"😀"},
      {"plain", u"abcdef", 1, 4, u"bcd"},
      {"end beyond the text", u"abc", 1, 99, u"bc"},
      {"empty range at a boundary", u"abc", 1, 1, u""},
      {"start at the end", u"abc", 3, 3, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(graphemeSlice(c.text, c.from, c.to), c.slice);
  }
  EXPECT_THROW(graphemeSlice(u"abc", 4, 5), std::out_of_range);
}

TEST(PairText, UniqueOccurrence) {
  struct Case {
    std::string_view name;
    std::u16string haystack;
    std::u16string needle;
    std::optional<TextSpan> found;
  };
  const Case cases[] = {
      {"overlapping second occurrence", u"aaa", u"aa", std::nullopt},
      {"once", u"a cat sat", u"cat", TextSpan{2, 3}},
      {"twice", u"cat cat", u"cat", std::nullopt},
      {"empty needle", u"abc", u"", std::nullopt},
      {"longer than the haystack", u"ab", u"abc", std::nullopt},
      {"absent", u"abc", u"x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findUniqueOccurrence(c.haystack, c.needle), c.found);
  }
}

TEST(PairText, SpansAreCutOutOfTheRange) {
  struct Case {
    std::string_view name;
    TextSpan range;
    std::vector<TextSpan> spans;
    std::u16string text;
  };
  const std::u16string text = u"0123456789";
  const Case cases[] = {
      {"no spans", {2, 5}, {}, u"23456"},
      {"one inside", {0, 10}, {{3, 2}}, u"01256789"},
      {"unsorted spans", {0, 10}, {{7, 1}, {1, 2}}, u"0345689"},
      {"span straddling the range start", {2, 4}, {{0, 3}}, u"345"},
      {"span beyond the range", {0, 4}, {{6, 2}}, u"0123"},
      {"overlapping spans", {0, 10}, {{2, 4}, {3, 1}}, u"016789"},
      {"range beyond the text is cut", {8, 10}, {}, u"89"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extractExcludingSpans(text, c.range, c.spans), c.text);
  }
  EXPECT_THROW(extractExcludingSpans(text, {11, 1}, {}), std::out_of_range);
}

}  // namespace
}  // namespace murmurquill::pairs
