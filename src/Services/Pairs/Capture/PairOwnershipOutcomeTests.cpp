#include "Services/Pairs/Capture/PairOwnershipOutcome.h"

#include <gtest/gtest.h>

#include <memory>

#include "Services/Pairs/Capture/PairOwnershipTestSupport.h"

namespace murmurquill::pairs {
namespace {

using namespace murmurquill::pairs::testing;
using State = PairOwnershipState;

FieldReading readingWith(PairOwnershipFrame frame) {
  frame.sequence = 4;
  frame.startMs = 100;
  frame.endMs = 110;
  frame.elementIdentity = "field";
  FieldReading reading;
  reading.text = frame.text;
  reading.sequence = frame.sequence;
  reading.startMs = frame.startMs;
  reading.endMs = frame.endMs;
  reading.completeRead = frame.completeRead;
  reading.windowOffset = frame.windowOffset;
  reading.elementIdentity = frame.elementIdentity;
  reading.ownershipFrame = std::make_shared<const PairOwnershipFrame>(std::move(frame));
  return reading;
}

PairRecord pairOf(std::string pairId, std::u16string t0) {
  PairRecord pair;
  pair.pair_id = std::move(pairId);
  pair.t0 = std::move(t0);
  return pair;
}

TEST(PairOwnershipOutcome, TrackedPairsTakeTheirTextFromTheFrame) {
  struct Case {
    std::string_view name;
    PairOwnershipFrame frame;
    std::u16string t0;
    std::optional<std::u16string> t1;
    std::string state;
    std::string outcome;
    std::optional<bool> foundElsewhere;
  };
  auto sole = [](std::u16string text) {
    auto frame = frameOf(text, ownersOf({{0, text.size()}}), {entryOf("p", State::tracking)});
    frame.soleOwner = "p";
    return frame;
  };
  auto window = [](PairOwnershipFrame frame) {
    frame.completeRead = false;
    frame.windowOffset = 0;
    return frame;
  };
  const auto erased = std::vector{entryOf("p", State::deletedConfirmed)};
  const Case cases[] = {
      {"the sole owner of a field that reads differently", sole(u"Hello there"), u"Hello", u"Hello there", "tracking",
       "edited", std::nullopt},
      {"the sole owner of a field that reads the same", sole(u" Hello "), u"Hello", u" Hello ", "tracking", "accepted",
       std::nullopt},
      {"a tracked pair among other text",
       frameOf(u"so Hello", ownersOf({{0, 3}, {1, 5}}), {entryOf("p", State::tracking)}), u"Hello", u"Hello",
       "tracking", "accepted", std::nullopt},
      {"an erased pair whose words stand in unowned text", frameOf(u"Hi Hello", ownersOf({{0, 8}}), erased), u"Hello",
       u"", "deleted_confirmed", "discarded", true},
      {"an erased pair gone from a complete field", frameOf(u"Hi there", ownersOf({{0, 8}}), erased), u"Hello", u"",
       "deleted_confirmed", "discarded", false},
      {"an erased pair beside unknown text", frameOf(u"Hi there", ownersOf({{0, 2}, {-1, 6}}), erased), u"Hello", u"",
       "deleted_confirmed", "discarded", std::nullopt},
      {"an erased pair in a window of the field", window(frameOf(u"Hi there", ownersOf({{0, 8}}), erased)), u"Hello",
       u"", "deleted_confirmed", "discarded", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = pairOf("p", c.t0);
    std::vector<TextSpan> claimed;
    finishOwnershipOutcome(pair, readingWith(c.frame), claimed, std::nullopt, false);
    EXPECT_EQ(pair.anchor_method, "tracked");
    EXPECT_EQ(pair.t1, c.t1);
    EXPECT_EQ(pair.t1_len, c.t1->size());
    EXPECT_EQ(pair.ownership_state, c.state);
    EXPECT_EQ(pair.outcome, c.outcome);
    EXPECT_EQ(pair.t0_found_elsewhere, c.foundElsewhere);
  }
}

TEST(PairOwnershipOutcome, PairsClosedTogetherClaimTheirRunsNewestFirst) {
  const auto frame =
      frameOf(u"one two three", ownersOf({{1, 3}, {2, 4}, {0, 6}}),
              {entryOf("a", State::tracking), entryOf("b", State::tracking), entryOf("c", State::uncertain)});
  const auto reading = readingWith(frame);
  std::vector<TextSpan> claimed;
  auto b = pairOf("b", u" two");
  finishOwnershipOutcome(b, reading, claimed, std::nullopt, false);
  EXPECT_EQ(claimed, (std::vector<TextSpan>{{3, 4}}));
  auto a = pairOf("a", u"one");
  finishOwnershipOutcome(a, reading, claimed, std::nullopt, false);
  EXPECT_EQ(claimed, (std::vector<TextSpan>{{3, 4}, {0, 3}}));
  EXPECT_EQ(a.outcome, "accepted");

  auto c = pairOf("c", u"three");
  finishOwnershipOutcome(c, reading, claimed, std::nullopt, false);
  EXPECT_EQ(c.ownership_state, "uncertain");
  EXPECT_NE(c.anchor_method, "tracked");
  EXPECT_EQ(c.t1, u"three") << "content capture with the other pairs' runs cut out";
  EXPECT_EQ(c.outcome, "accepted");
}

TEST(PairOwnershipOutcome, AFrameOfAnotherReadingOrRevisionAnchorsNothing) {
  struct Case {
    std::string_view name;
    std::function<void(FieldReading&, PairRecord&)> change;
  };
  const Case cases[] = {
      {"another sequence", [](FieldReading& r, PairRecord&) { r.sequence += 1; }},
      {"another end time", [](FieldReading& r, PairRecord&) { r.endMs += 1; }},
      {"another window", [](FieldReading& r, PairRecord&) { r.windowOffset = 3; }},
      {"another text", [](FieldReading& r, PairRecord&) { r.text += u"!"; }},
      {"another baseline revision", [](FieldReading&, PairRecord& p) { p.baseline_revision = 2; }},
      {"no entry for the pair", [](FieldReading&, PairRecord& p) { p.pair_id = "other"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = readingWith(frameOf(u"Hello", ownersOf({{1, 5}}), {entryOf("p", State::tracking)}));
    auto pair = pairOf("p", u"Hello");
    c.change(reading, pair);
    std::vector<TextSpan> claimed;
    finishOwnershipOutcome(pair, reading, claimed, std::nullopt, false);
    EXPECT_EQ(pair.outcome, "unanchored");
    EXPECT_EQ(pair.anchor_method, "none");
    EXPECT_FALSE(pair.t1);
    EXPECT_FALSE(pair.ownership_state);
    EXPECT_TRUE(claimed.empty());
  }
}

TEST(PairOwnershipOutcome, AnAwaitingPairKeepsAWindowAndAReadingWithoutAFrameIsCaptured) {
  auto awaiting = pairOf("p", u"Hello");
  std::vector<TextSpan> claimed;
  applyOwnershipOutcome(awaiting, readingWith(frameOf(u"Hi", ownersOf({{0, 2}}), {entryOf("p", State::uncertain)})));
  EXPECT_EQ(awaiting.ownership_state, "uncertain");
  EXPECT_TRUE(awaiting.anchor_ambiguous);
  EXPECT_EQ(awaiting.t1_window, u"Hi");
  EXPECT_EQ(awaiting.outcome, "unanchored");

  auto unframed = pairOf("p", u"Hello");
  unframed.pre_context = u"say";
  unframed.post_context = u"";
  auto reading = readingOf(u"xx say Hello", 1, 0, false);
  reading.windowOffset = 4;
  finishOwnershipOutcome(unframed, reading, claimed, std::uint64_t{3}, false);
  // The stretch after the pre context, as context capture takes it, is claimed for the next pair.
  EXPECT_EQ(unframed.anchor_method, "context");
  EXPECT_EQ(unframed.t1, u" Hello");
  EXPECT_EQ(claimed, (std::vector<TextSpan>{{6, 6}}));
}

}  // namespace
}  // namespace murmurquill::pairs
