#include "Services/Pairs/Capture/PairCaptureCoordinator.h"

#include <gtest/gtest.h>

#include "Services/Pairs/Capture/PairCaptureTestSupport.h"

namespace murmurquill::pairs {
namespace {

using testing::CoordinatorFixture;

class PairCaptureCoordinatorTest : public CoordinatorFixture {
 protected:
  void tick() {
    PairObservationEvent e;
    e.kind = PairObservationKind::minuteTick;
    observation.emit(e);
    drain();
  }
};

TEST_F(PairCaptureCoordinatorTest, ADictationIntoAWatchedFieldOpensASettledPairThatIsStored) {
  const auto t = target();
  dictate(1, u"Hello world", t);
  ASSERT_EQ(observation.observed.size(), 1u);
  EXPECT_EQ(observation.observed[0].key, key(1));
  EXPECT_EQ(observation.observed[0].t0, u"Hello world");
  const auto inserts = store.of(PairStoreOperation::insert);
  ASSERT_EQ(inserts.size(), 1u);
  const PairRecord& r = inserts[0]->record;
  EXPECT_EQ(r.capture_version, 3);
  EXPECT_EQ(r.dictation_id, key(1));
  EXPECT_EQ(r.t0, std::optional<std::u16string>(u"Hello world"));
  EXPECT_EQ(r.t0_len, 11u);
  EXPECT_EQ(r.word_count_t0, 2u);
  EXPECT_EQ(r.field_role, "chat");
  EXPECT_EQ(r.app_bundle, "chat.exe");
  EXPECT_EQ(r.process_run_id, "run-1");
  EXPECT_EQ(r.insert_verification_status, "verified");
  EXPECT_EQ(r.recording_app_bundle, "recorder.exe");
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
  EXPECT_EQ(coordinator->inspect().livePairs, 1u);

  store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
  drain();
  ASSERT_FALSE(telemetry.diagnostics.empty());
  EXPECT_EQ(telemetry.diagnostics.back().stage, "opened");
  EXPECT_EQ(telemetry.diagnostics.back().pairId, r.pair_id);
  EXPECT_TRUE(telemetry.skips.empty());
}

TEST_F(PairCaptureCoordinatorTest, The257thPendingInsertionIsRefusedWithCaptureCapacityAndLeavesNoEntry) {
  for (std::uint32_t i = 1; i <= maxPendingInsertions; ++i) announce(i, target());
  EXPECT_EQ(coordinator->inspect().pendingInsertions, maxPendingInsertions);
  EXPECT_TRUE(telemetry.skips.empty());

  announce(257, target());
  EXPECT_EQ(coordinator->inspect().pendingInsertions, maxPendingInsertions);
  ASSERT_EQ(telemetry.skips.size(), 1u);
  EXPECT_EQ(telemetry.skips[0].reason, "capture_capacity");
  EXPECT_EQ(telemetry.skips[0].fieldRole, "unknown");
  EXPECT_EQ(telemetry.skips[0].appBundle, "chat.exe");
  EXPECT_EQ(telemetry.skips[0].dictation, key(257));
  // Its later events find nothing to act on.
  details(257, target(), u"late");
  EXPECT_EQ(observation.observed.size(), 0u);
}

TEST_F(PairCaptureCoordinatorTest, AFieldHolding64PairsRefusesThe65thAndLeavesTheOthersAlone) {
  const auto t = target();
  for (std::uint32_t i = 1; i <= maxPairsPerField; ++i) dictate(i, u"part " + std::u16string(1, u'a' + i % 26), t);
  ASSERT_EQ(coordinator->inspect().livePairs, maxPairsPerField);
  ASSERT_EQ(coordinator->inspect().fields, 1u);
  EXPECT_TRUE(telemetry.skips.empty());

  dictate(65, u"one too many", t);
  EXPECT_EQ(telemetry.skipReasons(), std::vector<std::string>{"capture_capacity"});
  EXPECT_EQ(coordinator->inspect().livePairs, maxPairsPerField);
  const auto f = field(key(1));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->pairs.size(), maxPairsPerField);
  EXPECT_EQ(f->pairs.front()->record.counters["nested_pair_count"], maxPairsPerField - 1);
}

TEST_F(PairCaptureCoordinatorTest, The257thLivePairIsRefusedWithCaptureCapacity) {
  std::uint32_t session = 1;
  for (std::uint32_t f = 0; f < maxLivePairs / maxPairsPerField; ++f) {
    const auto where = target(800 + f, 0xD00 + f);
    for (std::size_t i = 0; i < maxPairsPerField; ++i, ++session) {
      dictate(session, u"pair " + std::u16string(1, u'a' + session % 26), where, "element-" + std::to_string(f));
    }
  }
  ASSERT_EQ(coordinator->inspect().livePairs, maxLivePairs);
  EXPECT_TRUE(telemetry.skips.empty());
  dictate(session, u"no room", target(900, 0xE00), "element-new");
  EXPECT_EQ(telemetry.skipReasons(), std::vector<std::string>{"capture_capacity"});
  EXPECT_EQ(coordinator->inspect().livePairs, maxLivePairs);
  EXPECT_EQ(coordinator->inspect().fields, maxLivePairs / maxPairsPerField) << "the refused field is dropped";
}

TEST_F(PairCaptureCoordinatorTest, ASecondDictationIntoTheSameElementNestsIntoTheFirstField) {
  const auto t = target();
  announce(1, t);
  details(1, t, u"Hello world", 0);
  bind(key(1));
  dispatched(1, t);
  finished(1, t);
  announce(2, t);
  details(2, t, u"brave ", 0);
  bind(key(2));  // the same element: the new field goes, the pair opens in the first field
  dispatched(2, t);
  finished(2, t);

  EXPECT_EQ(coordinator->inspect().fields, 1u);
  EXPECT_EQ(observation.stopped, std::vector<std::string>{key(2)});
  const auto f = field(key(1));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->pairs.size(), 2u);
  EXPECT_EQ(f->pairs[0]->record.counters["nested_pair_count"], 1u);
  EXPECT_EQ(f->pairs[1]->record.counters.count("nested_pair_count"), 0u);
  // The first pair's anchor lay at the new anchor, so the new text pushed it on.
  EXPECT_EQ(f->pairs[0]->anchor, std::optional<std::uint64_t>(6));
  EXPECT_EQ(f->pairs[1]->anchor, std::optional<std::uint64_t>(0));
  EXPECT_EQ(store.of(PairStoreOperation::insert).size(), 2u);
}

TEST_F(PairCaptureCoordinatorTest, ASecondDictationAfterAnUnexplainedResetGetsAFieldOfItsOwn) {
  const auto t = target();
  dictate(1, u"Hello world", t);
  store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
  drain();
  advance(10);
  read(key(1), reading(u"Hello world", nowMs(), nowMs() + 1));
  advance(10);
  read(key(1), reading(u"", nowMs(), nowMs() + 1));  // emptied without a key: a close candidate
  ASSERT_TRUE(field(key(1))->closeTracker.hasCandidate());

  announce(2, t);
  details(2, t, u"Next message");
  bind(key(2));
  advance(5);
  dispatched(2, t);
  EXPECT_FALSE(field(key(1))) << "the new dictation decided the first field's close";
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->record.dictation_id, key(1));
  ASSERT_TRUE(field(key(2)));
  EXPECT_TRUE(field(key(2))->pairs.empty()) << "it opens once its own field is bound";
  ASSERT_EQ(observation.observed.size(), 3u);
  EXPECT_EQ(observation.observed[2].key, key(2));

  bind(key(2));
  finished(2, t);
  ASSERT_EQ(field(key(2))->pairs.size(), 1u);
  EXPECT_EQ(field(key(2))->pairs[0]->record.counters.count("nested_pair_count"), 0u);
  EXPECT_EQ(store.of(PairStoreOperation::insert).size(), 2u);
}

TEST_F(PairCaptureCoordinatorTest, DeliveryVerdictsDecideBetweenAPairAndASkipReason) {
  struct Case {
    const char* name;
    DispatchStatus status;
    DeliveryOutcome outcome;
    std::vector<std::string> skips;
    std::size_t pairs;
  };
  const Case cases[] = {
      {"delivered", DispatchStatus::dispatched, DeliveryOutcome::delivered, {}, 1},
      {"partly dispatched", DispatchStatus::partial, DeliveryOutcome::delivered, {"delivery_unconfirmed"}, 0},
      {"dispatch unknown", DispatchStatus::unknown, DeliveryOutcome::delivered, {"delivery_unconfirmed"}, 0},
      {"dispatched, then fell back",
       DispatchStatus::dispatched,
       DeliveryOutcome::manualCopyAvailable,
       {"paste_not_delivered"},
       0},
      {"never dispatched", DispatchStatus::failed, DeliveryOutcome::failed, {"paste_not_delivered"}, 0},
  };
  std::uint32_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telemetry.skips.clear();
    store.requests.clear();
    const auto t = target(100 + session, 0x100 + session);
    announce(session, t);
    details(session, t, u"some words");
    bind(key(session), "element-" + std::to_string(session));
    dispatched(session, t, c.status);
    finished(session, t, c.status, c.outcome);
    EXPECT_EQ(telemetry.skipReasons(), c.skips);
    EXPECT_EQ(store.of(PairStoreOperation::insert).size(), c.pairs);
    ++session;
  }
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
}

TEST_F(PairCaptureCoordinatorTest, AtMostEightEarlyReadbacksAreReplayedAfterTheOpening) {
  const auto t = target();
  announce(1, t);
  details(1, t, u"Hi there");
  bind(key(1));
  for (int i = 0; i < 10; ++i) {
    auto e = event(TextMutationKind::readbackObserved, 1, t);
    ReadbackObservation observation;
    murmurquill::FieldRead read;
    read.text = u"Hi there";
    read.startedAt = clock.steadyNow() + std::chrono::milliseconds(10 + 2 * i);
    read.readAt = read.startedAt + std::chrono::milliseconds(1);
    observation.fieldRead = read;
    e.readback = observation;
    send(e);
  }
  const auto f = field(key(1));
  ASSERT_TRUE(f);
  ASSERT_EQ(state().pending.at(key(1)).readbacks.size(), maxBufferedReadbacks);
  dispatched(1, t);
  ASSERT_EQ(f->pairs.size(), 1u);
  EXPECT_EQ(f->pairs[0]->record.counters["value_reads"], maxBufferedReadbacks);
  EXPECT_EQ(f->readingSequence, maxBufferedReadbacks);
  EXPECT_TRUE(f->pairs[0]->record.t0_seen);
}

TEST_F(PairCaptureCoordinatorTest, AnInsertionWhoseDeliveryNeverEndsIsAbandonedAfterTenMinutes) {
  const auto t = target();
  announce(1, t);
  details(1, t, u"stuck delivery");
  bind(key(1));
  dispatched(1, t);  // a pair opens and waits for a verdict that never comes
  ASSERT_EQ(coordinator->inspect().livePairs, 1u);
  announce(2, target(41, 0x200));

  advance(pendingInsertionLimitMs);
  tick();
  drain();
  EXPECT_TRUE(telemetry.skips.empty()) << "exactly the bound is not yet past it";

  advance(1);
  tick();
  drain();
  ASSERT_EQ(telemetry.skips.size(), 2u);
  EXPECT_EQ(telemetry.skips[0].reason, "delivery_unconfirmed");
  EXPECT_EQ(telemetry.skips[0].fieldRole, "chat");
  EXPECT_EQ(telemetry.skips[1].reason, "delivery_unconfirmed");
  const auto view = coordinator->inspect();
  EXPECT_EQ(view.pendingInsertions, 0u);
  EXPECT_EQ(view.livePairs, 0u);
  EXPECT_EQ(view.fields, 0u);
  EXPECT_TRUE(store.of(PairStoreOperation::insert).empty());
  // Room for new captures again.
  announce(3, t);
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 1u);
}

TEST_F(PairCaptureCoordinatorTest, AbandoningAnEndlessDeliveryRunsTheCloseThatWaitedForIt) {
  const auto t = target();
  dictate(1, u"Hello world", t);
  store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
  drain();
  announce(2, t);
  details(2, t, u"brave ");
  bind(key(2));
  dispatched(2, t);  // nested into the first field, never verified
  ASSERT_EQ(field(key(1))->pairs.size(), 2u);
  advance(10);
  fieldEvent(key(1), FieldReadKind::processQuit, nowMs());
  ASSERT_TRUE(field(key(1))) << "the close waits for the second pair's verdict";
  const auto requestedAt = platform::systemTimeMs();
  EXPECT_TRUE(store.of(PairStoreOperation::close).empty());

  advance(pendingInsertionLimitMs + 1);
  tick();
  EXPECT_EQ(telemetry.skipReasons(), std::vector<std::string>{"delivery_unconfirmed"});
  EXPECT_FALSE(field(key(1)));
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->record.dictation_id, key(1));
  EXPECT_EQ(closes[0]->record.close_reason, "app_quit");
  EXPECT_EQ(closes[0]->record.closed_at_ms, std::optional<std::int64_t>(requestedAt));
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
}

TEST_F(PairCaptureCoordinatorTest, ABindFailureIsReportedWhenTheVerdictIsKnown) {
  struct Case {
    const char* name;
    bool verdictFirst;
  };
  for (const Case c : {Case{"failure before the verdict", false}, Case{"failure after the verdict", true}}) {
    SCOPED_TRACE(c.name);
    telemetry.skips.clear();
    const std::uint32_t session = c.verdictFirst ? 2 : 1;
    const auto t = target(50 + session, 0x300 + session);
    announce(session, t);
    details(session, t, u"text");
    dispatched(session, t);
    PairObservationEvent failed;
    failed.kind = PairObservationKind::bindFailed;
    failed.key = key(session);
    failed.fieldSequence = sequenceOf(key(session));
    failed.reason = "unsupported_control";
    failed.fieldRole = "document";
    if (c.verdictFirst) {
      finished(session, t);
      EXPECT_TRUE(telemetry.skips.empty());
      observation.emit(failed);
      drain();
    } else {
      observation.emit(failed);
      drain();
      EXPECT_TRUE(telemetry.skips.empty()) << "kept until the verdict";
      finished(session, t);
    }
    ASSERT_EQ(telemetry.skips.size(), 1u);
    EXPECT_EQ(telemetry.skips[0].reason, "unsupported_control");
    EXPECT_EQ(telemetry.skips[0].fieldRole, "document");
    EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
    EXPECT_EQ(coordinator->inspect().fields, 0u);
  }
}

TEST_F(PairCaptureCoordinatorTest, ATargetWithoutAnElementIsNoFocusedField) {
  const auto t = target(40, 0x100, std::nullopt);
  announce(1, t);
  details(1, t, u"text");
  dispatched(1, t);
  finished(1, t);
  EXPECT_EQ(telemetry.skipReasons(), std::vector<std::string>{"no_focused_field"});
  EXPECT_TRUE(observation.observed.empty());
}

TEST_F(PairCaptureCoordinatorTest, ReadingsWithLoneSurrogatesAtEveryStepLeaveEveryInsertionEnded) {
  const std::u16string lone =
      u"ab\xD800"
      u"cd";
  const std::u16string trailing = u"\xDC00 tail";
  for (std::uint32_t step = 0; step < 6; ++step) {
    SCOPED_TRACE(step);
    const std::uint32_t session = 10 + step;
    const auto t = target(200 + step, 0x500 + step);
    announce(session, t);
    auto inserted = event(TextMutationKind::textInserted, session, t);
    inserted.insertedText = step == 0 ? lone : u"dictated";
    inserted.textBeforeCaret = trailing;
    inserted.baselineFieldText = lone;
    send(inserted);
    if (step == 1) read(key(session), reading(lone, nowMs(), nowMs()));  // queued before the pair opens
    bind(key(session), "element-" + std::to_string(step));
    if (step == 2) {
      auto readback = event(TextMutationKind::readbackObserved, session, t);
      ReadbackObservation o;
      murmurquill::FieldRead r;
      r.text = lone;
      r.startedAt = clock.steadyNow() + std::chrono::milliseconds(5);
      r.readAt = r.startedAt;
      o.fieldRead = r;
      readback.readback = o;
      send(readback);
    }
    advance(2);
    dispatched(session, t);
    finished(session, t);
    advance(2);
    if (step >= 3) {
      auto r = reading(step == 3 ? lone : u"dictated", nowMs(), nowMs());
      r.valueText = lone;
      read(key(session), r);
    }
    if (step == 4) {
      auto edit = event(TextMutationKind::editDispatching, session + 100, t);
      edit.editText = lone;
      edit.insertedText = trailing;
      send(edit);
    }
    if (step == 5) fieldEvent(key(session), FieldReadKind::closeFor, nowMs(), "secure_input");
    advance(2);
  }
  // Every insertion ended as a pair (closed or open) or a reported skip.
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
  for (const auto& [id, pair] : state().livePairs) {
    EXPECT_TRUE(pair->settled);
    if (!pair->closed) {
      EXPECT_TRUE(state().fieldOf(pair->fieldKey)) << "an open pair has its field";
    }
  }
  EXPECT_EQ(telemetry.skips.size() + store.of(PairStoreOperation::insert).size(), 6u);
  EXPECT_TRUE(linesWith("pair_capture_failure").empty());
}

}  // namespace
}  // namespace murmurquill::pairs
