/*
 * Runs diffWords on hand-written pairs, on texts at the alignment limit and on random ones. Every
 * test hands its results to expectInvariants, which rebuilds both texts from the segments and so
 * can judge a diff without knowing the expected answer. Where the exact outcome matters, segments
 * or counts are compared as well. Tokens come from the real segmentation, so a change in how text
 * is split can also show up here.
 */
#include "Services/Foundation/Text/WordDiff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace murmurquill {
namespace {

using Segments = std::vector<WordDiffSegment>;
constexpr auto kSame = WordDiffKind::unchanged;
constexpr auto kDel = WordDiffKind::deleted;
constexpr auto kIns = WordDiffKind::inserted;

void expectInvariants(const WordDiff& diff) {
  std::u16string first;
  std::u16string second;
  for (std::size_t i = 0; i < diff.segments.size(); ++i) {
    const auto& segment = diff.segments[i];
    EXPECT_FALSE(segment.text.empty()) << "segment " << i << " is empty";
    // Two neighbours of one kind would mean that a piece was added without being joined to the one
    // before it.
    if (i > 0) {
      EXPECT_NE(segment.kind, diff.segments[i - 1].kind) << "segments " << i - 1 << " and " << i;
    }
    // Unchanged text goes into both strings: "the ", "quick", "slow", " fox" rebuilds "the quick
    // fox" and "the slow fox".
    if (segment.kind != kIns) first += segment.text;
    if (segment.kind != kDel) second += segment.text;
  }
  EXPECT_EQ(first, diff.before);
  EXPECT_EQ(second, diff.after);
  // Works in both directions: differing texts with count 0 fail, and so do equal texts with a
  // positive count.
  EXPECT_EQ(diff.changeCount == 0, diff.before == diff.after);
}

TEST(DiffWords, NamedChanges) {
  struct Case {
    std::string_view name;
    std::u16string before;
    std::u16string after;
    Segments segments;
    std::int64_t count;
  };
  // The expected segments also fix the choice between equally short diffs. For "a b c" against "c
  // b a" the three tokens of " b " are kept, which leaves one change on either side. For "hello
  // world" the blank belongs to the insertion because it has no partner in the first text.
  const Case cases[] = {
      {"equal texts are one unchanged segment", u"same text", u"same text", {{kSame, u"same text"}}, 0},
      {"two empty texts have no segment", u"", u"", {}, 0},
      {"white space only change still counts one",
       u"a b",
       u"a  b",
       {{kSame, u"a"}, {kDel, u" "}, {kIns, u"  "}, {kSame, u"b"}},
       1},
      {"one replaced word keeps the blanks unchanged",
       u"the quick fox",
       u"the slow fox",
       {{kSame, u"the "}, {kDel, u"quick"}, {kIns, u"slow"}, {kSame, u" fox"}},
       1},
      {"empty first text is one insertion", u"", u"two words", {{kIns, u"two words"}}, 1},
      {"empty second text is one deletion", u"two words", u"", {{kDel, u"two words"}}, 1},
      {"letter case is a change", u"Hello", u"hello", {{kDel, u"Hello"}, {kIns, u"hello"}}, 1},
      {"reordered words are two changes",
       u"a b c",
       u"c b a",
       {{kDel, u"a"}, {kIns, u"c"}, {kSame, u" b "}, {kDel, u"c"}, {kIns, u"a"}},
       2},
      {"separate places count separately",
       u"one two three",
       u"uno two tres",
       {{kDel, u"one"}, {kIns, u"uno"}, {kSame, u" two "}, {kDel, u"three"}, {kIns, u"tres"}},
       2},
      {"ideographs change one by one",
       u"\u6211\u7231\u4F60",
       u"\u6211\u6068\u4F60",
       {{kSame, u"\u6211"}, {kDel, u"\u7231"}, {kIns, u"\u6068"}, {kSame, u"\u4F60"}},
       1},
      {"appended word", u"hello", u"hello world", {{kSame, u"hello"}, {kIns, u" world"}}, 1},
      {"composed and decomposed forms differ",
       u"caf\u00E9",
       u"cafe\u0301",
       {{kDel, u"caf\u00E9"}, {kIns, u"cafe\u0301"}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diff = diffWords(c.before, c.after);
    EXPECT_EQ(diff.before, c.before);
    EXPECT_EQ(diff.after, c.after);
    EXPECT_EQ(diff.segments, c.segments);
    EXPECT_EQ(diff.changeCount, c.count);
    expectInvariants(diff);
  }
}

TEST(DiffWords, MiddlesOverTheLimitBecomeOneReplacement) {
  const std::u16string prefix = u"same start ";
  const std::u16string suffix = u" same end";
  struct Case {
    std::string_view name;
    std::size_t firstMiddle;
    std::size_t secondMiddle;
    bool aligned;
  };
  // The limit counts the middles alone, so the shared start and end do not matter: 2000 + 2000 is
  // not above 4000 and is aligned, while 2000 + 2001 is. In the second case even the shared words
  // are reported as deleted and inserted again.
  constexpr Case cases[] = {
      {"4000 units exactly are aligned", 2000, 2000, true},
      {"4001 units are one replacement", 2000, 2001, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string before = prefix + std::u16string(c.firstMiddle, u'a') + suffix;
    const std::u16string after = prefix + std::u16string(c.secondMiddle, u'b') + suffix;
    const auto diff = diffWords(before, after);
    const Segments expected = c.aligned ? Segments{{kSame, u"same start "},
                                                   {kDel, std::u16string(c.firstMiddle, u'a')},
                                                   {kIns, std::u16string(c.secondMiddle, u'b')},
                                                   {kSame, u" same end"}}
                                        : Segments{{kDel, before}, {kIns, after}};
    EXPECT_EQ(diff.segments, expected);
    EXPECT_EQ(diff.changeCount, 1);
    expectInvariants(diff);
  }
}

TEST(DiffWords, LargestAlignedTableFitsItsCounters) {
  // 2000 one-unit tokens a side, alternating so that the common subsequence is long.
  std::u16string before;
  std::u16string after;
  for (int i = 0; i < 1000; ++i) {
    before += u"a ";
    after += u"a,";
  }
  // The first "a" is trimmed as common prefix, leaving 1999 + 1999 = 3998 units, just inside the
  // limit. Being one-unit tokens, they give nearly the largest table possible.
  const auto diff = diffWords(before, after);
  expectInvariants(diff);
  // Each blank of the first text is replaced by a comma in the second, and the comma is visible,
  // so all 1000 places count.
  EXPECT_EQ(diff.changeCount, 1000);
}

TEST(DiffWords, RandomEditsKeepTheInvariants) {
  // The fixed seed repeats the same texts on a given standard library, so a failing round can be
  // run again.
  std::mt19937 random(20240229);
  // Neighbouring pieces can merge into one token, as "a" and "b" into "ab" or two blanks into a
  // longer run. The last two pieces are clusters of two units, which a split between units would
  // break.
  const std::u16string alphabet[] = {u"a", u"b", u" ", u"  ", u",", u"\u4E2D", u"e\u0301", u"\U0001F600"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  // Length counts pieces, not units, and 0 lets empty texts occur.
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 300; ++round) {
    std::u16string before;
    std::u16string after;
    for (int n = length(random); n > 0; --n) before += alphabet[pick(random)];
    for (int n = length(random); n > 0; --n) after += alphabet[pick(random)];
    SCOPED_TRACE(round);
    expectInvariants(diffWords(before, after));
  }
}

}  // namespace
}  // namespace murmurquill
