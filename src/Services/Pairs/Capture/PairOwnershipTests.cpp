#include "Services/Pairs/Capture/PairOwnership.h"

#include <gtest/gtest.h>

#include "Services/Pairs/Capture/PairOwnershipTestSupport.h"

namespace murmurquill::pairs {
namespace {

using namespace murmurquill::pairs::testing;
using State = PairOwnershipState;

TEST(PairOwnership, OwnerCandidatesResolveToOnePairOrUnknown) {
  struct Case {
    std::string_view name;
    std::vector<std::int64_t> owners;
    std::int64_t resolved;
  };
  const Case cases[] = {
      {"nothing seen", {}, 0},
      {"only unowned text", {0, 0}, 0},
      {"one pair twice", {2, 2}, 2},
      {"a pair beside unowned text", {0, 3}, -1},
      {"two pairs", {1, 2}, -1},
      {"unknown seen", {1, -1}, -1},
      {"entry 65 folds onto entry 1", {65}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OwnerCandidates candidates;
    for (const auto owner : c.owners) candidates.add(owner);
    EXPECT_EQ(candidates.resolve(), c.resolved);
  }
}

TEST(PairOwnership, OwnerMapsRoundTripThroughRunsAndSplice) {
  const OwnerMap map = ownersOf({{0, 2}, {1, 3}, {-1, 1}});
  const auto runs = buildOwnerRuns(map);
  EXPECT_EQ(runs, (std::vector<PairOwnershipRun>{{0, 2, 0}, {2, 3, 1}, {5, 1, -1}}));
  auto frame = frameOf(u"abcdef", map, {});
  EXPECT_EQ(ownerMap(frame), map);
  auto spliced = map;
  spliceOwnerMap(spliced, 1, 3, 2, 7);
  EXPECT_EQ(spliced, (OwnerMap{0, 7, 7, 1, -1}));
  EXPECT_TRUE(buildOwnerRuns({}).empty());
}

TEST(PairOwnership, CanonicalComparisonsOfIllFormedTextAreNotEqual) {
  EXPECT_TRUE(canonicallyEqual(u" Hello  world ", u"Hello world"));
  EXPECT_FALSE(canonicallyEqual(loneSurrogateText(u"a", u""), loneSurrogateText(u"a", u"")));
  EXPECT_FALSE(canonicalFormOf(loneSurrogateText(u"", u"b")).has_value());
}

struct TransferCase {
  std::string_view name;
  std::u16string oldText;
  OwnerMap oldOwners;
  std::vector<PairOwnershipEntry> entries;
  std::u16string newText;
  bool continuityLost;
  OwnerMap newOwners;
  std::vector<State> states;
  std::uint64_t budgetFailures = 0;
};

void expectTransfer(const TransferCase& c) {
  SCOPED_TRACE(c.name);
  const auto old = frameOf(c.oldText, c.oldOwners, c.entries);
  auto next = frameOf(c.newText, {}, c.entries);
  OwnerMap owners;
  PairOwnershipCounters counters;
  transferOwnership(old, next, owners, c.continuityLost, counters);
  EXPECT_EQ(owners, c.newOwners);
  std::vector<State> states;
  for (const auto& entry : next.entries) states.push_back(entry.state);
  EXPECT_EQ(states, c.states);
  EXPECT_EQ(counters.budgetFailures, c.budgetFailures);
  for (const auto& entry : old.entries) EXPECT_NE(entry.state, State::uncertain) << "the old frame stays as it was";
}

TEST(PairOwnership, TransferKeepsWhatItCanAttributeAndMarksTheRest) {
  const auto one = std::vector{entryOf("a", State::tracking)};
  const auto two = std::vector{entryOf("a", State::tracking), entryOf("b", State::tracking)};
  const std::u16string longText = u"abcdefghij KLM nopqrstuvw";
  std::u16string longEdited = longText;
  longEdited[11] = u'X';
  const TransferCase cases[] = {
      {"a word typed inside one dictation stays with it",
       u"Hello world",
       ownersOf({{1, 11}}),
       one,
       u"Hello brave world",
       false,
       ownersOf({{1, 17}}),
       {State::tracking}},
      {"text appended after a dictation that filled the field",
       u"Dictated.",
       ownersOf({{1, 9}}),
       one,
       u"Dictated. More",
       false,
       ownersOf({{1, 9}, {-1, 5}}),
       {State::uncertain}},
      {"text put before a dictation",
       u"Dictated.",
       ownersOf({{1, 9}}),
       one,
       u"So: Dictated.",
       false,
       ownersOf({{-1, 4}, {1, 9}}),
       {State::uncertain}},
      {"one letter replaced between unique anchors",
       longText,
       ownersOf({{1, 25}}),
       one,
       longEdited,
       false,
       ownersOf({{1, 25}}),
       {State::tracking}},
      {"the same replacement with continuity lost",
       longText,
       ownersOf({{1, 25}}),
       one,
       longEdited,
       true,
       ownersOf({{1, 11}, {-1, 1}, {1, 13}}),
       {State::uncertain}},
      {"a replacement across two dictations",
       u"abcd",
       ownersOf({{1, 2}, {2, 2}}),
       two,
       u"aXd",
       false,
       ownersOf({{1, 1}, {-1, 1}, {2, 1}}),
       {State::uncertain, State::uncertain}},
      {"a whole dictation deleted between unowned text",
       u"abXYcd",
       ownersOf({{0, 2}, {1, 2}, {0, 2}}),
       one,
       u"abcd",
       false,
       ownersOf({{0, 4}}),
       {State::tracking}},
      {"the same deletion with continuity lost",
       u"abXYcd",
       ownersOf({{0, 2}, {1, 2}, {0, 2}}),
       one,
       u"abcd",
       true,
       ownersOf({{0, 4}}),
       {State::uncertain}},
      {"a combining mark is no pure extension",
       u"e",
       ownersOf({{1, 1}}),
       one,
       u"e\u0301",
       false,
       ownersOf({{1, 2}}),
       {State::tracking}},
  };
  for (const auto& c : cases) expectTransfer(c);
}

TEST(PairOwnership, AlignmentAboveTheCellLimitIsRefusedAndCounted) {
  const auto one = std::vector{entryOf("a", State::tracking), entryOf("b", State::awaitingEvidence)};
  // 1413 graphemes a side need 1414 × 1414 cells, within the limit; 1414 a side do not fit.
  for (const std::size_t graphemes : {std::size_t{1413}, std::size_t{1414}, std::size_t{1500}}) {
    SCOPED_TRACE(graphemes);
    const auto refused = graphemes > 1413;
    const auto old = frameOf(std::u16string(graphemes, u'a'), ownersOf({{1, graphemes}}), one);
    auto next = frameOf(std::u16string(graphemes, u'b'), {}, one);
    OwnerMap owners;
    PairOwnershipCounters counters;
    transferOwnership(old, next, owners, false, counters);
    EXPECT_EQ(counters.budgetFailures, refused ? 1u : 0u);
    EXPECT_EQ(next.entries[1].state, State::awaitingEvidence);
    if (refused) {
      EXPECT_EQ(owners, ownersOf({{-1, graphemes}}));
      EXPECT_EQ(next.entries[0].state, State::uncertain);
    } else {
      EXPECT_EQ(owners, ownersOf({{1, graphemes}}));
    }
  }
}

TrackedInsertion insertionOf(std::u16string t0) {
  TrackedInsertion insertion;
  insertion.pairId = "p";
  insertion.t0 = std::move(t0);
  return insertion;
}

TEST(PairOwnership, InsertionsAreLocatedOnlyWhereTheAnswerIsUnique) {
  struct Case {
    std::string_view name;
    TrackedInsertion insertion;
    std::u16string base;
    FieldReading reading;
    std::optional<InsertionLocation> location;
  };
  auto staged = [](std::u16string t0, std::u16string stagedText, TextSpan range) {
    auto insertion = insertionOf(std::move(t0));
    insertion.stagedText = std::move(stagedText);
    insertion.stagedRange = range;
    return insertion;
  };
  const auto hiThere = staged(u"you", u"Hi there", {3, 5});
  const Case cases[] = {
      {"an empty field now showing t0", insertionOf(u"Hi"), u"", readingOf(u"Hi", 1, 0), InsertionLocation{0, 2, 0}},
      {"a field that held a zero-width space", insertionOf(u"hello"), u"\u200B", readingOf(u"hello", 1, 0),
       InsertionLocation{0, 5, 1}},
      {"inserted between two letters", insertionOf(u"ab"), u"xy", readingOf(u"xaby", 1, 0, false),
       InsertionLocation{1, 2, 0}},
      {"could start at three places", insertionOf(u"a"), u"aa", readingOf(u"aaa", 1, 0, false), std::nullopt},
      {"the staged replacement as expected", hiThere, u"Hi there", readingOf(u"Hi you", 1, 0),
       InsertionLocation{3, 3, 5}},
      {"the staged replacement with changed spaces", hiThere, u"Hi there", readingOf(u"Hi  you ", 1, 0),
       InsertionLocation{3, 5, 5}},
      {"the insertion has not reached the field", staged(u"new", u"old text", {0, 3}), u"old text",
       readingOf(u"old text", 1, 0), std::nullopt},
      {"a lone surrogate where the dictation should be", hiThere, u"Hi there",
       readingOf(loneSurrogateText(u"Hi ", u"you"), 1, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locateInsertion(c.insertion, c.base, c.reading), c.location);
  }
}

TEST(PairOwnership, NeighboursFindTheOnePlaceBetweenTheContexts) {
  struct Case {
    std::string_view name;
    std::optional<std::u16string> pre;
    std::optional<std::u16string> post;
    FieldReading reading;
    std::optional<TextSpan> span;
  };
  const Case cases[] = {
      {"contexts fit two places", u"to", u"now", readingOf(u"to go now, to go now", 1, 0, false), std::nullopt},
      {"contexts fit one place", u"to", u"now", readingOf(u"to go now, go later", 1, 0, false), TextSpan{3, 2}},
      {"no post context: only the end of a complete field", u"say", std::nullopt,
       readingOf(u"say go then say go", 1, 0), TextSpan{16, 2}},
      {"no post context and t0 does not end the field", u"say", std::nullopt, readingOf(u"say go then", 1, 0),
       std::nullopt},
      {"the eighth candidate decides", u"z", u"q", readingOf(u"go go go go go go go zgo q", 1, 0, false),
       TextSpan{22, 2}},
      {"the ninth candidate is never examined", u"z", u"q", readingOf(u"go go go go go go go go zgo q", 1, 0, false),
       std::nullopt},
      {"a pre context with a lone surrogate", loneSurrogateText(u"to", u""), u"now",
       readingOf(u"to go now", 1, 0, false), std::nullopt},
      {"a lone surrogate before the candidate", u"to", u"now",
       readingOf(loneSurrogateText(u"", u"to go now"), 1, 0, false), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto insertion = insertionOf(u"go");
    insertion.preContext = c.pre;
    insertion.postContext = c.post;
    EXPECT_EQ(locateByNeighbours(insertion, c.reading), c.span);
  }
}

TEST(PairOwnership, BlankFieldsFilledByTheDictation) {
  struct Case {
    std::string_view name;
    std::u16string base;
    std::u16string text;
    std::u16string t0;
    bool filled;
  };
  const Case cases[] = {
      {"invisible and white-space base", u"\uFEFF \u200B", u"Hello", u"Hello ", true},
      {"an empty base", u"", u"Hello", u"Hello", true},
      {"a base with a letter", u"x", u"Hello", u"Hello", false},
      {"nothing changed", u" ", u" ", u" ", false},
      {"t0 only white space", u"", u"  ", u" ", false},
      {"another text", u"", u"Hi", u"Hello", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isBlankFieldFilledBy(c.base, c.text, c.t0), c.filled);
  }
}

}  // namespace
}  // namespace murmurquill::pairs
