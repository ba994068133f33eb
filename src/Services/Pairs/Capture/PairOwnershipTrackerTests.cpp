#include "Services/Pairs/Capture/PairOwnershipTracker.h"

#include <gtest/gtest.h>

#include "Services/Pairs/Capture/PairOwnershipTestSupport.h"

namespace murmurquill::pairs {
namespace {

using namespace murmurquill::pairs::testing;
using State = PairOwnershipState;

TrackedInsertion insertion(std::string pairId, std::u16string t0, std::int64_t openedMs) {
  TrackedInsertion tracked;
  tracked.pairId = std::move(pairId);
  tracked.t0 = std::move(t0);
  tracked.openedMs = openedMs;
  tracked.insertionStartMs = openedMs;
  return tracked;
}

TrackedInsertion stagedInsertion(std::string pairId, std::u16string t0, std::int64_t openedMs, std::u16string staged,
                                 std::optional<TextSpan> range = std::nullopt) {
  auto tracked = insertion(std::move(pairId), std::move(t0), openedMs);
  tracked.stagedText = std::move(staged);
  tracked.stagedRange = range;
  return tracked;
}

// Readings of one field, each later than the one before; `window` readings share offset 0.
class Field {
 public:
  PairOwnershipFramePtr read(std::u16string text, std::int64_t atMs, bool complete = true,
                             std::optional<TextSelection> caret = std::nullopt) {
    auto reading = readingOf(std::move(text), ++sequence_, atMs, complete);
    reading.caret = caret;
    reading.elementIdentity = "field";
    return tracker.update(reading);
  }
  PairOwnershipFramePtr window(std::u16string text, std::int64_t atMs, std::optional<std::uint64_t> caret = {}) {
    std::optional<TextSelection> selection;
    if (caret) selection = TextSelection{*caret, 0};
    return read(std::move(text), atMs, false, selection);
  }
  std::vector<State> states() const {
    std::vector<State> out;
    for (const auto& entry : tracker.currentFrame()->entries) out.push_back(entry.state);
    return out;
  }
  OwnerMap owners() const { return ownerMap(*tracker.currentFrame()); }

  PairOwnershipTracker tracker;

 private:
  std::uint64_t sequence_ = 0;
};

TEST(PairOwnershipTracker, ReadingsThatCannotBeUsedGiveNoFrame) {
  struct Case {
    std::string_view name;
    FieldReading reading;
    std::uint64_t gaps;
    bool lost;
  };
  auto failed = readingOf(u"text", 2, 30);
  failed.status = 3;
  auto backwards = readingOf(u"text", 2, 30);
  backwards.endMs = 10;
  const Case cases[] = {
      {"an unreadable field", failed, 1, true},
      {"a lone surrogate", readingOf(loneSurrogateText(u"te", u"xt"), 2, 30), 1, true},
      {"an end before the start", backwards, 1, true},
      {"too long a text", readingOf(std::u16string(maxOwnershipTextUnits + 1, u'a'), 2, 30), 1, true},
      {"the same sequence again", readingOf(u"other", 1, 30), 0, false},
      {"an earlier start", readingOf(u"other", 2, 5), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Field field;
    const auto first = field.read(u"text", 10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->runs, (std::vector<PairOwnershipRun>{{0, 4, 0}})) << "the field's own text";
    EXPECT_FALSE(field.tracker.update(c.reading));
    EXPECT_EQ(field.tracker.currentFrame(), first);
    EXPECT_EQ(field.tracker.counters().gaps, c.gaps);
    EXPECT_EQ(field.tracker.counters().updates, 2u);
    EXPECT_EQ(field.tracker.continuityLost(), c.lost);
  }
}

TEST(PairOwnershipTracker, RegistrationLimitsAreCountedOnBothSides) {
  struct Case {
    std::string_view name;
    std::function<void(PairOwnershipTracker&)> fill;
    TrackedInsertion next;
    bool registered;
    std::uint64_t budgetFailures;
  };
  auto increasing = [](std::size_t count) {
    return [count](PairOwnershipTracker& t) {
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(t.registerInsertion(insertion("p" + std::to_string(i), u"x", static_cast<std::int64_t>(i))));
      }
    };
  };
  // Each earlier than the one before, so none supersedes another and all keep waiting.
  auto awaiting = [](std::size_t count) {
    return [count](PairOwnershipTracker& t) {
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(t.registerInsertion(insertion("w" + std::to_string(i), u"x", 1000 - static_cast<std::int64_t>(i))));
      }
    };
  };
  auto big = [](std::size_t count) {
    return [count](PairOwnershipTracker& t) {
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_TRUE(t.registerInsertion(insertion("b" + std::to_string(i), std::u16string(maxOwnershipTextUnits, u'a'),
                                                  static_cast<std::int64_t>(i))));
      }
    };
  };
  const Case cases[] = {
      {"the 64th insertion", increasing(63), insertion("n", u"x", 100), true, 0},
      {"the 65th insertion", increasing(64), insertion("n", u"x", 100), false, 1},
      {"the 8th awaiting insertion", awaiting(7), insertion("n", u"x", 1), true, 0},
      {"the 9th awaiting insertion", awaiting(8), insertion("n", u"x", 1), false, 1},
      {"exactly 80,000 units", big(3), insertion("n", std::u16string(maxOwnershipTextUnits, u'a'), 100), true, 0},
      {"80,001 units", big(4), insertion("n", u"x", 100), false, 1},
      {"t0 over 20,000 units", increasing(0), insertion("n", std::u16string(maxOwnershipTextUnits + 1, u'a'), 1), false,
       1},
      {"a repeated pair id", increasing(2), insertion("p1", u"y", 100), false, 0},
      {"an ill-formed t0", increasing(0), insertion("n", loneSurrogateText(u"a", u""), 1), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairOwnershipTracker tracker;
    c.fill(tracker);
    const auto before = tracker.insertions().size();
    EXPECT_EQ(tracker.registerInsertion(c.next), c.registered);
    EXPECT_EQ(tracker.insertions().size(), before + (c.registered ? 1 : 0));
    EXPECT_EQ(tracker.counters().budgetFailures, c.budgetFailures);
  }
}

TEST(PairOwnershipTracker, DictationsAreAnchoredAndFollowedThroughKeys) {
  // "ab" was there; the dictation "cdef" went after it.
  auto anchored = [](std::u16string before) {
    auto field = std::make_unique<Field>();
    EXPECT_TRUE(field->tracker.registerInsertion(stagedInsertion("p", u"cdef", 10, before)));
    EXPECT_TRUE(field->window(before + u"cdef", 20));
    EXPECT_EQ(field->owners(), ownersOf({{0, before.size()}, {1, 4}}));
    EXPECT_TRUE(field->tracker.insertions()[0].t0.empty()) << "released once anchored";
    return field;
  };
  struct Case {
    std::string_view name;
    std::u16string before;
    std::optional<PairKeyKind> key;
    std::int64_t keyMs;
    std::u16string text;
    std::optional<std::uint64_t> caret;
    OwnerMap owners;
    State state;
  };
  const Case cases[] = {
      {"typing inside a dictation that fills the field", u"", PairKeyKind::typing, 30, u"cdXef", 3, ownersOf({{1, 5}}),
       State::tracking},
      {"typing after the field's own text and a dictation", u"ab", PairKeyKind::typing, 30, u"abcdXef", 5,
       ownersOf({{-1, 5}, {1, 2}}), State::uncertain},
      {"typing with the key older than the frame", u"ab", PairKeyKind::typing, 15, u"abcdXef", 5,
       ownersOf({{0, 2}, {1, 5}}), State::tracking},
      {"Enter after the dictation", u"ab", PairKeyKind::send, 30, u"abcdef\r\n", std::nullopt,
       ownersOf({{0, 2}, {1, 6}}), State::tracking},
      {"Enter between the field's own text and the dictation", u"ab", PairKeyKind::send, 30, u"ab\ncdef", std::nullopt,
       ownersOf({{0, 2}, {-1, 1}, {1, 4}}), State::uncertain},
      {"deleting the dictation with text left", u"ab", PairKeyKind::deletion, 30, u"ab", 2, ownersOf({{0, 2}}),
       State::deletedConfirmed},
      {"the dictation vanishing with no key", u"ab", std::nullopt, 0, u"ab", std::nullopt, ownersOf({{0, 2}}),
       State::uncertain},
      {"the field emptied with no key", u"ab", std::nullopt, 0, u"", std::nullopt, {}, State::deletedConfirmed},
      {"another element", u"ab", std::nullopt, 0, u"abcdef", std::nullopt, ownersOf({{-1, 6}}), State::uncertain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = anchored(c.before);
    if (c.key) field->tracker.noteInput(*c.key, c.keyMs);
    if (c.name == "another element") {
      auto reading = readingOf(c.text, 9, 40, false);
      reading.elementIdentity = "other";
      ASSERT_TRUE(field->tracker.update(reading));
      EXPECT_EQ(field->tracker.counters().gaps, 1u);
    } else {
      ASSERT_TRUE(field->window(c.text, 40, c.caret));
    }
    EXPECT_EQ(field->owners(), c.owners);
    EXPECT_EQ(field->states(), std::vector{c.state});
  }
}

TEST(PairOwnershipTracker, ABackspacedWholeFieldDictationTakesBackWhatIsPasted) {
  Field field;
  auto verified = insertion("p", u"Hi", 10);
  verified.verified = true;
  ASSERT_TRUE(field.tracker.registerInsertion(verified));
  ASSERT_TRUE(field.read(u"Hi", 20));
  EXPECT_EQ(field.states(), std::vector{State::tracking});
  field.tracker.noteInput(PairKeyKind::deletion, 30);
  ASSERT_TRUE(field.read(u"", 40, true, TextSelection{0, 0}));
  EXPECT_EQ(field.states(), std::vector{State::deletedConfirmed});
  EXPECT_TRUE(field.tracker.currentFrame()->entries[0].cleared);
  field.tracker.noteInput(PairKeyKind::paste, 50);
  ASSERT_TRUE(field.read(u"Yo", 60, true, TextSelection{2, 0}));
  EXPECT_EQ(field.owners(), ownersOf({{1, 2}}));
  EXPECT_EQ(field.states(), std::vector{State::tracking});
}

TEST(PairOwnershipTracker, AWholeFieldDictationKeepsTheFieldAsItsSoleOwner) {
  Field field;
  auto empty = insertion("p", u"Hello", 10);
  empty.fieldEmptyAtInsert = true;
  ASSERT_TRUE(field.tracker.registerInsertion(empty));
  ASSERT_TRUE(field.read(u"Hello", 20));
  EXPECT_EQ(field.tracker.currentFrame()->soleOwner, "p");
  ASSERT_TRUE(field.read(u"Goodbye then", 30));
  EXPECT_EQ(field.owners(), ownersOf({{1, 12}}));
  ASSERT_TRUE(field.read(u"", 40));
  EXPECT_EQ(field.states(), std::vector{State::deletedConfirmed});
}

TEST(PairOwnershipTracker, AnUndoRestoresTheNewestHistoryFrame) {
  Field field;
  ASSERT_TRUE(field.tracker.registerInsertion(stagedInsertion("p", u"cdef", 10, u"ab")));
  ASSERT_TRUE(field.window(u"abcdef", 20));
  field.tracker.noteInput(PairKeyKind::deletion, 30);
  ASSERT_TRUE(field.window(u"adef", 40, 1));
  EXPECT_EQ(field.states(), std::vector{State::uncertain});
  EXPECT_EQ(field.tracker.undoDepth(), 1u);
  field.tracker.noteInput(PairKeyKind::undo, 50);
  ASSERT_TRUE(field.window(u"abcdef", 60));
  EXPECT_EQ(field.owners(), ownersOf({{0, 2}, {1, 4}}));
  EXPECT_EQ(field.states(), std::vector{State::tracking});
  EXPECT_EQ(field.tracker.undoDepth(), 0u);
}

TEST(PairOwnershipTracker, EvidenceOfAnUnchangedReadingIsCarriedForHalfASecond) {
  for (const std::int64_t delay : {evidenceCarryMs, evidenceCarryMs + 1}) {
    SCOPED_TRACE(delay);
    Field field;
    ASSERT_TRUE(field.tracker.registerInsertion(stagedInsertion("p", u"cdef", 10, u"ab")));
    ASSERT_TRUE(field.window(u"abcdef", 20));
    field.tracker.noteInput(PairKeyKind::typing, 30);
    ASSERT_TRUE(field.window(u"abcdef", 30 + delay - 5));  // ends at 30 + delay
    ASSERT_TRUE(field.window(u"abcdXef", 600, 5));
    // The key in evidence gives the text before the caret, the field's own and the dictation's, one
    // owner; without it the transfer keeps each with its own.
    EXPECT_EQ(field.states(), std::vector{delay <= evidenceCarryMs ? State::uncertain : State::tracking});
  }
}

TEST(PairOwnershipTracker, ReadingsWithLoneSurrogatesNeverThrow) {
  Field field;
  auto tracked = stagedInsertion("p", u"cdef", 10, loneSurrogateText(u"a", u"b"), TextSpan{0, 1});
  tracked.preContext = loneSurrogateText(u"", u"x");
  tracked.verified = true;
  ASSERT_TRUE(field.tracker.registerInsertion(tracked));
  EXPECT_FALSE(field.tracker.insertions()[0].stagedText) << "an ill-formed staged text is dropped";
  EXPECT_FALSE(field.tracker.insertions()[0].stagedRange);
  EXPECT_FALSE(field.window(loneSurrogateText(u"ab", u"cdef"), 20));
  ASSERT_TRUE(field.window(u"abcdef", 30));
  EXPECT_EQ(field.states(), std::vector{State::awaitingEvidence});
  EXPECT_FALSE(field.window(loneSurrogateText(u"abcdef", u""), 40));
  EXPECT_EQ(field.tracker.counters().gaps, 2u);
}

// "one" was dictated into an empty field, then " two" after it.
std::unique_ptr<Field> twoDictations() {
  auto field = std::make_unique<Field>();
  EXPECT_TRUE(field->tracker.registerInsertion(stagedInsertion("a", u"one", 10, u"")));
  EXPECT_TRUE(field->window(u"one", 20));
  EXPECT_TRUE(field->tracker.registerInsertion(stagedInsertion("b", u" two", 30, u"one")));
  EXPECT_TRUE(field->window(u"one two", 40));
  EXPECT_EQ(field->owners(), ownersOf({{1, 3}, {2, 4}}));
  EXPECT_EQ(field->states(), (std::vector{State::tracking, State::tracking}));
  return field;
}

TEST(PairOwnershipTracker, VoiceEditsArmOnlyOnAFreshFrameWithinTheBudget) {
  struct Case {
    std::string_view name;
    TextSpan selection;
    std::u16string replacement;
    std::int64_t timeMs;
    bool armed;
    std::uint64_t budgetFailures;
  };
  const Case cases[] = {
      {"a selection in the field", {0, 3}, u"1", 50, true, 0},
      {"the frame ended after the selection was taken", {0, 3}, u"1", 44, false, 0},
      {"a selection beyond the text", {5, 3}, u"1", 50, false, 0},
      {"a replacement of 20,001 units", {0, 3}, std::u16string(maxOwnershipTextUnits + 1, u'x'), 50, false, 0},
      {"a field of 20,000 units after the edit", {0, 7}, std::u16string(maxOwnershipTextUnits, u'x'), 50, true, 0},
      {"a field of 20,001 units after the edit", {0, 6}, std::u16string(maxOwnershipTextUnits, u'x'), 50, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = twoDictations();
    EXPECT_EQ(field->tracker.prepareEdit("k", c.selection, c.replacement, c.timeMs), c.armed);
    EXPECT_EQ(field->tracker.pendingEdit().has_value(), c.armed);
    EXPECT_EQ(field->tracker.counters().budgetFailures, c.budgetFailures);
  }
}

TEST(PairOwnershipTracker, AnAppliedVoiceEditGoesToThePairItReplaced) {
  struct Case {
    std::string_view name;
    TextSpan selection;
    std::u16string replacement;
    std::u16string shown;
    std::optional<std::string> owner;
    std::vector<std::string> edited;
    OwnerMap owners;
    std::vector<State> states;
  };
  const Case cases[] = {
      {"inside one pair",
       {0, 3},
       u"uno",
       u"uno two",
       "a",
       {"a"},
       ownersOf({{1, 3}, {2, 4}}),
       {State::tracking, State::tracking}},
      {"across two pairs",
       {2, 3},
       u"X",
       u"onXwo",
       std::nullopt,
       {"a", "b"},
       ownersOf({{1, 2}, {-1, 1}, {2, 2}}),
       {State::uncertain, State::uncertain}},
      {"a line break written another way",
       {4, 3},
       u"2\r\n",
       u"one 2\n",
       "b",
       {"b"},
       ownersOf({{1, 3}, {2, 3}}),
       {State::tracking, State::tracking}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = twoDictations();
    ASSERT_TRUE(field->tracker.prepareEdit("k", c.selection, c.replacement, 50));
    EXPECT_EQ(field->tracker.pendingEditOwner("k").has_value(), c.owner.has_value());
    if (c.owner) {
      EXPECT_EQ(field->tracker.pendingEditOwner("k")->pairId, *c.owner);
    }
    EXPECT_FALSE(field->tracker.pendingEditOwner("other"));
    EXPECT_EQ(field->tracker.pairsEditedBy("k"), c.edited);
    EXPECT_FALSE(field->tracker.isCompletedEditKey("k"));
    ASSERT_TRUE(field->window(u"one two", 60)) << "the edit has not reached the field";
    EXPECT_TRUE(field->tracker.pendingEdit());
    ASSERT_TRUE(field->window(c.shown, 70));
    EXPECT_FALSE(field->tracker.pendingEdit());
    EXPECT_TRUE(field->tracker.isCompletedEditKey("k"));
    EXPECT_EQ(field->tracker.editTargetFor("k"), c.owner);
    EXPECT_EQ(field->tracker.pairsEditedBy("k"), c.edited);
    EXPECT_EQ(field->owners(), c.owners);
    EXPECT_EQ(field->states(), c.states);
  }
}

TEST(PairOwnershipTracker, AKeyOrACancelDropsThePendingVoiceEdit) {
  auto field = twoDictations();
  ASSERT_TRUE(field->tracker.prepareEdit("k", {0, 3}, u"uno", 50));
  field->tracker.cancelEdit("other");
  EXPECT_TRUE(field->tracker.pendingEdit());
  field->tracker.noteInput(PairKeyKind::typing, 55);
  EXPECT_FALSE(field->tracker.pendingEdit());
  ASSERT_TRUE(field->tracker.prepareEdit("k", {0, 3}, u"uno", 60));
  field->tracker.cancelEdit("k");
  EXPECT_FALSE(field->tracker.pendingEdit());
}

TEST(PairOwnershipTracker, RemovingAPairRenumbersTheOthersInEveryFrameStillInUse) {
  auto field = twoDictations();
  const auto older = field->tracker.currentFrame();
  ASSERT_TRUE(field->window(u"one two", 50));
  ASSERT_TRUE(field->tracker.prepareEdit("k", {0, 3}, u"uno", 60));
  const auto newest = field->tracker.currentFrame();

  // Named by the id the tracker itself holds, which the removal moves.
  ASSERT_EQ(field->tracker.insertions().front().pairId, "a");
  field->tracker.removePair(field->tracker.insertions().front().pairId);
  ASSERT_EQ(field->tracker.insertions().size(), 1u);
  const auto current = field->tracker.currentFrame();
  EXPECT_NE(current, newest);
  EXPECT_EQ(field->tracker.pendingEdit()->base, current) << "one frame held twice is rebuilt once";
  EXPECT_EQ(current->entries, (std::vector{PairOwnershipEntry{"b", 0, State::tracking, false}}));
  EXPECT_EQ(field->owners(), ownersOf({{-1, 3}, {1, 4}}));
  EXPECT_EQ(older->entries.size(), 2u) << "a frame only a reading holds is left alone";
  EXPECT_EQ(ownerMap(*older), ownersOf({{1, 3}, {2, 4}}));

  field->tracker.removePair("missing");
  EXPECT_EQ(field->tracker.currentFrame(), current);
}

TEST(PairOwnershipTracker, ARevisedBaselineReplacesTheCurrentFrame) {
  auto field = twoDictations();
  ASSERT_TRUE(field->tracker.registerInsertion(insertion("c", u"three", 45)));
  const auto before = field->tracker.currentFrame();
  field->tracker.setBaselineRevision("c", 5);
  EXPECT_NE(field->tracker.currentFrame(), before) << "a copy even without an entry for the pair";
  EXPECT_EQ(field->tracker.currentFrame()->entries, before->entries);
  EXPECT_EQ(field->tracker.insertions()[2].baselineRevision, 5u);
  field->tracker.setBaselineRevision("b", 7);
  EXPECT_EQ(field->tracker.currentFrame()->entries[1].baselineRevision, 7u);
  EXPECT_EQ(field->tracker.undoDepth(), 0u);
}

TEST(PairOwnershipTracker, InsertionsAreSupersededAndVerified) {
  PairOwnershipTracker tracker;
  ASSERT_TRUE(tracker.registerInsertion(insertion("a", u"one", 10)));
  ASSERT_TRUE(tracker.registerInsertion(insertion("b", u"two", 20)));
  EXPECT_EQ(tracker.insertions()[0].supersededAtMs, 20);
  tracker.supersedeAt(30);
  EXPECT_EQ(tracker.insertions()[0].supersededAtMs, 20) << "the earlier time stays";
  EXPECT_EQ(tracker.insertions()[1].supersededAtMs, 30);
  tracker.markInsertion("b");
  EXPECT_FALSE(tracker.insertions()[0].verified);
  EXPECT_TRUE(tracker.insertions()[1].verified);
}

}  // namespace
}  // namespace murmurquill::pairs
