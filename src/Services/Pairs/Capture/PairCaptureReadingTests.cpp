#include <gtest/gtest.h>

#include "Services/Pairs/Capture/PairCaptureTestSupport.h"

namespace murmurquill::pairs {
namespace {

using testing::CoordinatorFixture;

class PairCaptureReadingTest : public CoordinatorFixture {
 protected:
  // A bound field whose dictation is announced and inserted but not yet dispatched: its readings
  // wait in the queue.
  std::string unopenedField(std::u16string t0 = u"Hello world") {
    announce(1, t);
    details(1, t, std::move(t0));
    bind(key(1));
    return key(1);
  }
  std::string openField(std::u16string t0 = u"Hello world") {
    const auto k = unopenedField(std::move(t0));
    dispatched(1, t);
    finished(1, t);
    advance(10);
    return k;
  }

  TargetSnapshot t = target();
};

TEST_F(PairCaptureReadingTest, TheSeventeenthQueuedReadingDropsTheOldestAndTheReplayReportsTheLoss) {
  const auto k = unopenedField();
  const auto f = field(k);
  for (int i = 0; i < 17; ++i) {
    read(k, reading(u"r" + std::u16string(1, static_cast<char16_t>(u'a' + i)), nowMs() + i, nowMs() + i));
  }
  ASSERT_EQ(f->pendingReads.size(), maxQueuedReadings);
  EXPECT_EQ(f->pendingReads.front().reading->text, u"rb");
  EXPECT_TRUE(f->overflow);

  const auto gapsBefore = f->ownership.counters().gaps;
  dispatched(1, t);
  EXPECT_FALSE(f->overflow);
  EXPECT_TRUE(f->pendingReads.empty());
  EXPECT_GT(f->ownership.counters().gaps, gapsBefore);
}

TEST_F(PairCaptureReadingTest, QueuedReadingsKeepTheirTextWithinTheTextBudget) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"one reading at the limit", {maxQueuedReadingUnits}, {true}},
      {"one reading past the limit", {maxQueuedReadingUnits + 1}, {false}},
      {"four at the limit fill the budget", {20000, 20000, 20000, 20000}, {true, true, true, true}},
      {"one unit past the budget", {20000, 20000, 20000, 20000, 1}, {true, true, true, true, false}},
      {"a lost one does not count", {20001, 20000, 20000, 20000, 20000}, {false, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PairCaptureCoordinator::State::Field f;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      FieldRead r;
      r.reading = reading(std::u16string(c.lengths[i], u'x'), 1, 1);
      f.pendingReads.push_back(r);
    }
    state().trimPendingReads(f, 0);
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const auto& r = *f.pendingReads[i].reading;
      EXPECT_EQ(!r.text.empty(), c.kept[i]) << i;
      EXPECT_EQ(r.status, c.kept[i] ? 0 : 3) << i;
    }
    EXPECT_EQ(f.overflow, std::find(c.kept.begin(), c.kept.end(), false) != c.kept.end());
  }
}

TEST_F(PairCaptureReadingTest, ReadingsThatCannotBeTrustedAreDropped) {
  const auto k = openField();
  const auto f = field(k);
  const auto opened = f->pairs[0]->openedMs;
  read(k, reading(u"Hello world", opened - 5, opened + 1));  // began before the pair opened
  EXPECT_EQ(f->readingSequence, 0u);
  read(k, reading(u"Hello world", opened + 20, opened + 21));
  EXPECT_EQ(f->readingSequence, 1u);
  read(k, reading(u"Hello world!", opened + 10, opened + 30));  // older than the last accepted one
  EXPECT_EQ(f->readingSequence, 1u);
  EXPECT_EQ(f->pairs[0]->record.counters["value_reads"], 1u);
}

TEST_F(PairCaptureReadingTest, ContextsAreCapturedFromAReadingThatHoldsTheDictationOnce) {
  struct Case {
    const char* name;
    std::u16string text;
    bool complete;
    std::optional<std::u16string> pre;
    std::optional<std::u16string> post;
    std::string source;
    bool wholeField;  // the dictation is all the field holds
  };
  const Case cases[] = {
      {"alone in the field", u"Hello world", true, u"", u"", "baseline_search", true},
      {"alone, another spacing", u"Hello  world ", true, u"", u"", "baseline_search", true},
      {"between neighbours", u"Say Hello world now", true, u"Say ", u" now", "baseline_search", false},
      {"twice", u"Hello world Hello world", true, std::nullopt, std::nullopt, "unknown", false},
      {"a window that starts with it", u"Hello world, more", false, std::nullopt, u", more", "baseline_search", false},
  };
  std::uint32_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto where = target(300 + session, 0x700 + session);
    dictate(session, u"Hello world", where, "element-" + std::to_string(session));
    advance(10);
    auto r = reading(c.text, nowMs(), nowMs() + 1, c.complete);
    if (!c.complete) r.windowOffset = 0;
    read(key(session), r);
    const auto f = field(key(session));
    ASSERT_TRUE(f);
    const auto& rec = f->pairs[0]->record;
    EXPECT_EQ(rec.pre_context, c.pre);
    EXPECT_EQ(rec.post_context, c.post);
    EXPECT_EQ(rec.anchor_context_source, c.source);
    EXPECT_EQ(f->pairs[0]->wholeField, c.wholeField);
    EXPECT_TRUE(rec.t0_seen);
    ++session;
  }
}

TEST_F(PairCaptureReadingTest, AReadingEqualToARememberedDraftIsBlanked) {
  const auto k = openField();
  const auto f = field(k);
  // The element reports a second text the user never dictated: a draft the application restores.
  auto first = reading(u"Hello world", nowMs(), nowMs() + 1);
  first.valueText = u"Old Draft";
  read(k, first);
  ASSERT_EQ(f->recentTexts, std::vector<std::u16string>{u"old draft"});
  advance(10);
  EXPECT_EQ(f->closeTracker.counters().count("empty_reads"), 0u);
  read(k, reading(u"old  DRAFT", nowMs(), nowMs() + 1));
  EXPECT_EQ(f->readingSequence, 2u);
  // The close tracker heard a blank reading, not the draft's text.
  EXPECT_EQ(f->closeTracker.counters().at("empty_reads"), 1u);
  ASSERT_TRUE(f->ownership.currentFrame());
  EXPECT_EQ(f->ownership.currentFrame()->text, u"");
}

TEST_F(PairCaptureReadingTest, VoiceEditPreparationNamesWhyASelectionCannotBeFollowed) {
  struct Case {
    const char* name;
    std::u16string selected;
    std::optional<TextSpan> range;
    const char* result;
  };
  const Case cases[] = {
      {"unique text", u"world", std::nullopt, "ready"},
      {"text twice", u"o", std::nullopt, "selection_not_unique"},
      {"range on the text", u"world", TextSpan{6, 5}, "ready"},
      {"range on other text", u"world", TextSpan{0, 5}, "selected_text_mismatch"},
      {"empty range at the end", u"", TextSpan{11, 0}, "ready"},
      {"one unit past the end", u"", TextSpan{12, 0}, "range_outside_body"},
      {"longer than the body", u"world!", TextSpan{6, 6}, "range_outside_body"},
  };
  std::uint32_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto where = target(400 + session, 0x900 + session);
    dictate(session, u"Hello world", where, "element-" + std::to_string(session));
    advance(10);
    read(key(session), reading(u"Hello world", nowMs(), nowMs() + 1));
    advance(10);
    auto edit = event(TextMutationKind::editDispatching, 1000 + session, where);
    edit.editText = c.selected;
    edit.insertedText = u"there";
    if (c.range)
      edit.editRange = EditRange{static_cast<std::int64_t>(c.range->start), static_cast<std::int64_t>(c.range->length),
                                 editRangeKnown};
    send(edit);
    const auto lines = linesWith("stage=pair_edit_prepare session=" + key(1000 + session));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string(" result=") + c.result + " "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" body_utf16=11 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.range ? " range_known=1 " : " range_known=0 "), std::string::npos) << lines[0];
    EXPECT_EQ(field(key(session))->pendingEdit.has_value(), std::string(c.result) == "ready");
    ++session;
  }
}

TEST_F(PairCaptureReadingTest, AnAppliedAndVerifiedVoiceEditRewritesTheTargetedPair) {
  const auto k = openField(u"Hello world");
  store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
  drain();
  read(k, reading(u"Hello world", nowMs(), nowMs() + 1));
  advance(10);
  auto prepare = event(TextMutationKind::editDispatching, 900, t);
  prepare.editText = u"world";
  prepare.insertedText = u"there";
  send(prepare);
  ASSERT_TRUE(field(k)->pendingEdit);
  advance(5);
  auto applied = event(TextMutationKind::editDispatched, 900, t);
  applied.dispatchStatus = DispatchStatus::dispatched;
  applied.editText = u"world";
  applied.insertedText = u"there";
  send(applied);
  ASSERT_TRUE(field(k)->pendingEdit && field(k)->pendingEdit->applied);
  advance(5);
  auto verified = event(TextMutationKind::editApplied, 900, t);
  verified.editText = u"world";
  verified.insertedText = u"there";
  DeliveryTelemetry report;
  report.verification = "verified";
  verified.telemetry = report;
  send(verified);

  const auto& rec = field(k)->pairs[0]->record;
  EXPECT_EQ(rec.t0, std::optional<std::u16string>(u"Hello there"));
  EXPECT_EQ(rec.t0_initial, std::optional<std::u16string>(u"Hello world"));
  EXPECT_EQ(rec.baseline_revision, 1u);
  const auto updates = store.of(PairStoreOperation::update);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]->record.t0, std::optional<std::u16string>(u"Hello there"));
  EXPECT_EQ(field(k)->lastAppliedEdit, key(900));
}

TEST_F(PairCaptureReadingTest, TheReadWindowGrowsWithTheLongestDictation) {
  struct Case {
    std::size_t length;
    std::uint64_t budget;
  };
  std::uint32_t session = 1;
  for (const Case c : {Case{10, 4000}, Case{1000, 4000}, Case{1001, 4004}, Case{5000, 20000}}) {
    SCOPED_TRACE(c.length);
    observation.windows.clear();
    const auto where = target(500 + session, 0xA00 + session);
    dictate(session, std::u16string(c.length, u'w'), where, "element-" + std::to_string(session));
    ASSERT_FALSE(observation.windows.empty());
    EXPECT_EQ(observation.windows.back().second.budget, c.budget);
    ++session;
  }
}

}  // namespace
}  // namespace murmurquill::pairs
