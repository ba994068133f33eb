#include <gtest/gtest.h>

#include "Services/Pairs/Capture/PairCaptureTestSupport.h"

namespace murmurquill::pairs {
namespace {

using testing::CoordinatorFixture;

class PairCaptureClosingTest : public CoordinatorFixture {
 protected:
  // A stored pair in its own field, read once with the dictation alone in the field.
  std::string storedPair(std::uint32_t session, std::u16string t0 = u"Hello world") {
    const auto where = target(600 + session, 0xB00 + session);
    dictate(session, t0, where, "element-" + std::to_string(session));
    store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
    drain();
    advance(10);
    read(key(session), reading(t0, nowMs(), nowMs() + 1));
    advance(10);
    return key(session);
  }
  // The user switches to another application; the next reading closes the field.
  void leaveApplication(const std::string& fieldKey, std::u16string text = u"Hello world") {
    fieldEvent(fieldKey, FieldReadKind::otherApplication, nowMs());
    advance(5);
    read(fieldKey, reading(std::move(text), nowMs(), nowMs() + 1));
  }
  std::string onlyPairId() const {
    EXPECT_EQ(state_().livePairs.size(), 1u);
    return state_().livePairs.empty() ? std::string() : state_().livePairs.begin()->first;
  }
  const PairCaptureCoordinator::State& state_() const { return coordinator->internals(); }
};

TEST_F(PairCaptureClosingTest, ALeftApplicationClosesTheFieldAndTheStoredCloseIsReportedAndUploaded) {
  const auto k = storedPair(1);
  leaveApplication(k);
  EXPECT_EQ(coordinator->inspect().fields, 0u);
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u);
  const PairRecord& r = closes[0]->record;
  EXPECT_EQ(r.final_source, "left_app");
  EXPECT_EQ(r.outcome, "accepted");
  EXPECT_EQ(r.t1, std::optional<std::u16string>(u"Hello world"));
  ASSERT_EQ(linesWith("stage=pair_ownership updates=").size(), 1u);
  EXPECT_EQ(coordinator->inspect().leftAppEntries, 1u);
  ASSERT_EQ(observation.returns.size(), 1u);
  EXPECT_EQ(observation.returns[0].processCreationTime, 777u);

  store.answer(PairStoreOperation::close, PairStoreStatus::ok);
  drain();
  ASSERT_EQ(telemetry.closed.size(), 1u);
  EXPECT_EQ(telemetry.closed[0].store_close, "ok");
  ASSERT_EQ(uploader.uploaded.size(), 1u);
  EXPECT_EQ(coordinator->inspect().livePairs, 0u);
  const auto marks = store.of(PairStoreOperation::markEnqueued);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_TRUE(marks[0]->record.enqueued_at_ms);
}

TEST_F(PairCaptureClosingTest, WordsTypedAfterTheDictationAreInTheFinalTextHoweverTheContextWasLearnt) {
  // Delivery reads the field's neighbourhood before pasting; on a busy machine that read can fail,
  // and the pair learns it from its first reading instead. Either way the user's own word after
  // the dictation belongs to what the user left.
  struct Case {
    const char* name;
    std::u16string before;              // the field's text before the dictation, as the first reading shows it
    std::optional<bool> fieldWasEmpty;  // what delivery's own read said, if it had one
    std::u16string left;                // the field as the user leaves it
    std::u16string t1;
    std::string anchor;  // how the final text was found: followed through the edits, or in the field
  };
  const std::u16string t0 = u"Hello from the stand-in. ";
  const Case cases[] = {
      {"delivery saw an empty field", u"", true, u"Hello from the stand-in. thanks", u"Hello from the stand-in. thanks",
       "tracked"},
      {"delivery could not read the field", u"", std::nullopt, u"Hello from the stand-in. thanks",
       u"Hello from the stand-in. thanks", "whole_field"},
      {"a neighbour before it, delivery could not read", u"Say ", std::nullopt, u"Say Hello from the stand-in. thanks",
       u"Hello from the stand-in. thanks", "context"},
  };
  std::uint32_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.requests.clear();
    const auto where = target(700 + session, 0xC00 + session);
    announce(session, where);
    auto inserted = event(TextMutationKind::textInserted, session, where);
    inserted.insertedText = t0;
    inserted.addedCharacters = 1;
    inserted.fieldWasEmpty = c.fieldWasEmpty;
    if (c.fieldWasEmpty) {
      inserted.textBeforeCaret = c.before;
      inserted.textAfterCaret = u"";
      inserted.caretOffset = static_cast<std::int64_t>(c.before.size());
    }
    send(inserted);
    const auto k = key(session);
    bind(k, "element-" + std::to_string(session));
    dispatched(session, where);
    finished(session, where);
    store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
    drain();
    advance(10);
    read(k, reading(c.before + t0, nowMs(), nowMs() + 1));
    advance(500);
    fieldEvent(k, FieldReadKind::keyPress, nowMs(), {}, PairKeyKind::typing);
    advance(100);
    read(k, reading(c.left, nowMs(), nowMs() + 1));
    advance(1000);
    leaveApplication(k, c.left);
    const auto closes = store.of(PairStoreOperation::close);
    ASSERT_EQ(closes.size(), 1u);
    const PairRecord& r = closes[0]->record;
    EXPECT_EQ(r.close_reason, "app_switched");
    EXPECT_EQ(r.outcome, "edited");
    EXPECT_EQ(r.t1, std::optional<std::u16string>(c.t1));
    EXPECT_EQ(r.anchor_method, c.anchor);
    ++session;
  }
}

TEST_F(PairCaptureClosingTest, CloseResultsDecideWhatIsReported) {
  struct Case {
    const char* name;
    PairStoreStatus status;
    std::string storeClose;
    bool reported;
    bool uploaded;
  };
  const Case cases[] = {
      {"written", PairStoreStatus::ok, "ok", true, true},
      {"no row", PairStoreStatus::noRow, "no_row", true, false},
      {"unchanged", PairStoreStatus::unchanged, "", false, false},
      {"failed", PairStoreStatus::failed, "error", true, false},
  };
  std::uint32_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    telemetry.closed.clear();
    telemetry.diagnostics.clear();
    uploader.uploaded.clear();
    const auto k = storedPair(session);
    leaveApplication(k);
    store.answer(PairStoreOperation::close, c.status);
    drain();
    ASSERT_EQ(telemetry.closed.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_EQ(telemetry.closed[0].store_close, c.storeClose);
    }
    EXPECT_EQ(uploader.uploaded.size(), c.uploaded ? 1u : 0u);
    const bool diagnosed = std::any_of(telemetry.diagnostics.begin(), telemetry.diagnostics.end(),
                                       [](const auto& d) { return d.stage == "store_close"; });
    EXPECT_EQ(diagnosed, c.status == PairStoreStatus::noRow || c.status == PairStoreStatus::failed);
    EXPECT_EQ(coordinator->inspect().livePairs, 0u);
    ++session;
  }
}

TEST_F(PairCaptureClosingTest, ADetachedCoordinatorFinishesItsQueuedClosingWorkAndHearsNothingLater) {
  storedPair(1);
  coordinator->suspend("mq_terminating");
  coordinator->detach();
  drain();
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u) << "work posted before the detach still runs";
  EXPECT_EQ(closes[0]->record.close_reason, "mq_terminating");

  store.answer(PairStoreOperation::close, PairStoreStatus::ok);
  mutations.publish(event(TextMutationKind::deliveryStarted, 2, target()));
  PairObservationEvent late;
  late.kind = PairObservationKind::minuteTick;
  observation.emit(late);
  EXPECT_EQ(executor.pending(), 0u) << "a store result, an insertion and an observation were queued after the detach";
  EXPECT_TRUE(uploader.uploaded.empty());
}

TEST_F(PairCaptureClosingTest, APairClosedByTerminationIsReportedByTheNextStartsMaintenance) {
  storedPair(1);
  coordinator->suspend("mq_terminating");
  drain();
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->record.close_reason, "mq_terminating");
  store.answer(PairStoreOperation::close, PairStoreStatus::ok);
  drain();
  EXPECT_TRUE(telemetry.closed.empty());
  const PairRecord closedRecord = closes[0]->record;

  // The next run lists the closed pair that was never enqueued.
  coordinator.reset();
  store.requests.clear();
  coordinator =
      PairCaptureCoordinator::create(executor, mutations, observation, store, telemetry,
                                     PairCaptureContext{"distinct", "test", "account", "run-2", 0}, &uploader);
  drain();
  ASSERT_EQ(store.of(PairStoreOperation::purge).size(), 1u);
  ASSERT_EQ(store.of(PairStoreOperation::repairAndList).size(), 1u);
  EXPECT_LT(store.of(PairStoreOperation::purge)[0]->requestId,
            store.of(PairStoreOperation::repairAndList)[0]->requestId);
  store.answer(PairStoreOperation::repairAndList, PairStoreStatus::ok, {closedRecord});
  drain();
  ASSERT_EQ(telemetry.closed.size(), 1u);
  EXPECT_EQ(telemetry.closed[0].pair_id, closedRecord.pair_id);
}

TEST_F(PairCaptureClosingTest, RejectedEventsAreNotOfferedAgainWhileOthersAre) {
  PairRecord rejected;
  rejected.pair_id = "p-rejected";
  rejected.event_uuid = "e-rejected";
  PairRecord full;
  full.pair_id = "p-full";
  full.event_uuid = "e-full";
  telemetry.closedAnswer = PairDeliveryOutcome::invalid;
  store.answer(PairStoreOperation::repairAndList, PairStoreStatus::ok, {rejected});
  drain();
  telemetry.closedAnswer = PairDeliveryOutcome::queueFull;
  state().reportClosedPair(full);
  ASSERT_EQ(telemetry.closed.size(), 2u);
  EXPECT_EQ(linesWith("stage=pair_transport result=rejected").size(), 1u);

  telemetry.closedAnswer = PairDeliveryOutcome::queued;
  state().reportClosedPair(rejected);
  state().reportClosedPair(full);
  ASSERT_EQ(telemetry.closed.size(), 3u);
  EXPECT_EQ(telemetry.closed.back().pair_id, "p-full");
}

TEST_F(PairCaptureClosingTest, TheRejectedSetRemembersAtMost1024Ids) {
  telemetry.closedAnswer = PairDeliveryOutcome::invalid;
  for (std::size_t i = 0; i <= maxRejectedEventIds; ++i) {
    PairRecord r;
    r.event_uuid = "e" + std::to_string(i);
    state().reportClosedPair(r);
  }
  EXPECT_EQ(coordinator->inspect().rejectedIds, maxRejectedEventIds);
  PairRecord last;
  last.event_uuid = "e" + std::to_string(maxRejectedEventIds);
  const auto before = telemetry.closed.size();
  state().reportClosedPair(last);
  EXPECT_EQ(telemetry.closed.size(), before + 1) << "the 1025th is offered again";
}

TEST_F(PairCaptureClosingTest, StoreResultsAfterTheCoordinatorIsGoneChangeNothing) {
  storedPair(1);
  leaveApplication(key(1));
  ASSERT_EQ(store.of(PairStoreOperation::close).size(), 1u);
  coordinator.reset();
  store.answer(PairStoreOperation::close, PairStoreStatus::ok);
  drain();
  EXPECT_TRUE(telemetry.closed.empty());
  EXPECT_TRUE(uploader.uploaded.empty());
  EXPECT_FALSE(executor.runOne());
}

TEST_F(PairCaptureClosingTest, ARefusedRequestIsAnsweredOnALaterWorkItem) {
  const auto where = target();
  store.refuse = true;
  dictate(1, u"Hello world", where);
  EXPECT_EQ(telemetry.skipReasons(), std::vector<std::string>{"store_failed"});
  EXPECT_EQ(coordinator->inspect().fields, 0u) << "its only pair failed";
  EXPECT_EQ(observation.stopped, std::vector<std::string>{key(1)});
}

TEST_F(PairCaptureClosingTest, AReturnToALeftApplicationIsReportedInWholeSecondsWithinTenMinutes) {
  struct Case {
    std::int64_t awayMs;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {0, 0}, {499, 0}, {500, 1}, {1499, 1}, {1500, 2}, {600000, 600}, {600001, std::nullopt}, {-1, std::nullopt}};
  std::uint32_t session = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.awayMs);
    telemetry.returns.clear();
    const auto k = storedPair(session);
    leaveApplication(k);
    ASSERT_EQ(observation.returns.size(), session);
    const auto watch = observation.returns.back();
    PairObservationEvent back;
    back.kind = PairObservationKind::appReturned;
    back.key = watch.pairId;
    back.fieldSequence = watch.fieldSequence;
    back.processCreationTime = watch.processCreationTime;
    back.returnTimeMs = watch.leftAtMs + c.awayMs;
    observation.emit(back);
    drain();
    if (c.seconds) {
      ASSERT_EQ(telemetry.returns.size(), 1u);
      EXPECT_EQ(telemetry.returns[0].first, watch.pairId);
      EXPECT_EQ(telemetry.returns[0].second, *c.seconds);
    } else {
      EXPECT_TRUE(telemetry.returns.empty());
    }
    EXPECT_EQ(state().leftApp.count(watch.pairId), 0u) << "the entry goes in any case";
    ++session;
  }
}

TEST_F(PairCaptureClosingTest, OnlyTheNewestPairThatDidNotFailIsWatchedForTheReturn) {
  // An earlier field of the same application left first.
  const auto earlier = target(700, 0xC00, std::string("el-0"));
  dictate(1, u"first field", earlier, "element-0");
  store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
  drain();
  leaveApplication(key(1), u"first field");
  ASSERT_EQ(coordinator->inspect().leftAppEntries, 1u);
  const auto earlierEntry = state().leftApp.begin()->first;

  const auto where = target(700, 0xC01, std::string("el-1"));
  dictate(2, u"older", where, "element-1");
  dictate(3, u"newer ", where, "element-1");
  const auto f = field(key(2));
  ASSERT_TRUE(f);
  ASSERT_EQ(f->pairs.size(), 2u);
  const auto olderId = f->pairs[0]->record.pair_id;
  store.answerInsertOf(key(2), PairStoreStatus::ok);
  store.answerInsertOf(key(3), PairStoreStatus::failed);
  drain();
  EXPECT_EQ(telemetry.skipReasons(), std::vector<std::string>{"store_failed"});
  ASSERT_TRUE(field(key(2))) << "a stored pair keeps the field";
  advance(10);
  leaveApplication(key(2), u"newer older");

  ASSERT_EQ(coordinator->inspect().leftAppEntries, 1u);
  EXPECT_EQ(state().leftApp.begin()->first, olderId);
  EXPECT_EQ(state().leftApp.count(earlierEntry), 0u) << "the same application's older entry gives way";
  EXPECT_EQ(state().livePairs.count(f->pairs[1]->record.pair_id), 0u) << "the failed pair goes at its close";
}

TEST_F(PairCaptureClosingTest, AReturnThatMatchesNoEntryChangesNothing) {
  const auto k = storedPair(1);
  leaveApplication(k);
  const auto watch = observation.returns.back();
  for (int variant = 0; variant < 2; ++variant) {
    PairObservationEvent back;
    back.kind = PairObservationKind::appReturned;
    back.key = watch.pairId;
    back.fieldSequence = watch.fieldSequence + (variant == 0 ? 1 : 0);
    back.processCreationTime = watch.processCreationTime + (variant == 1 ? 1 : 0);
    back.returnTimeMs = watch.leftAtMs + 10;
    observation.emit(back);
    drain();
  }
  EXPECT_TRUE(telemetry.returns.empty());
  EXPECT_EQ(coordinator->inspect().leftAppEntries, 1u);
}

TEST_F(PairCaptureClosingTest, ACloseWaitsForTheVerdictAndTakesTheTimeOfItsRequest) {
  const auto where = target();
  announce(1, where);
  details(1, where, u"Hello world");
  bind(key(1));
  dispatched(1, where);
  advance(10);
  fieldEvent(key(1), FieldReadKind::processQuit, nowMs());
  EXPECT_EQ(coordinator->inspect().fields, 1u) << "deferred";
  EXPECT_EQ(observation.stopped, std::vector<std::string>{key(1)});
  const auto requestedAt = platform::systemTimeMs();
  advance(5000);
  finished(1, where);
  EXPECT_EQ(coordinator->inspect().fields, 0u);
  store.answer(PairStoreOperation::insert, PairStoreStatus::ok);
  drain();
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->record.closed_at_ms, std::optional<std::int64_t>(requestedAt));
  EXPECT_EQ(closes[0]->record.close_reason, "app_quit");
}

TEST_F(PairCaptureClosingTest, SuspensionDropsUnsettledPairsAndClosesTheRest) {
  storedPair(1);
  const auto where = target(900, 0xF00);
  announce(2, where);
  details(2, where, u"unsettled");
  bind(key(2), "element-two");
  dispatched(2, where);
  ASSERT_EQ(coordinator->inspect().livePairs, 2u);
  coordinator->suspend("account_changed");
  drain();
  const auto view = coordinator->inspect();
  EXPECT_TRUE(view.suspended);
  EXPECT_EQ(view.fields, 0u);
  EXPECT_EQ(view.pendingInsertions, 0u);
  const auto closes = store.of(PairStoreOperation::close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->record.close_reason, "account_changed");
  EXPECT_EQ(store.of(PairStoreOperation::insert).size(), 1u) << "the unsettled pair is never stored";
  // Mutations are ignored until resumed.
  announce(3, where);
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
  coordinator->resume();
  drain();
  announce(3, where);
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 1u);
}

TEST_F(PairCaptureClosingTest, ObservationLossClosesFieldsOnceAndKeepsInsertionsUntilTheirVerdict) {
  storedPair(1);
  const auto where = target(900, 0xF00);
  announce(2, where);
  details(2, where, u"pending");
  PairObservationEvent lost;
  lost.kind = PairObservationKind::observationLost;
  observation.emit(lost);
  drain();
  EXPECT_TRUE(coordinator->observationLost());
  EXPECT_EQ(coordinator->inspect().fields, 0u);
  ASSERT_EQ(store.of(PairStoreOperation::close).size(), 1u);
  EXPECT_EQ(store.of(PairStoreOperation::close)[0]->record.close_reason, "accessibility_lost");
  const auto lossReports = [&] {
    return std::count_if(telemetry.diagnostics.begin(), telemetry.diagnostics.end(),
                         [](const auto& d) { return d.reason == "observation_lost"; });
  };
  EXPECT_EQ(lossReports(), 1);
  EXPECT_FALSE(coordinator->inspect().suspended);

  observation.emit(lost);
  drain();
  EXPECT_EQ(lossReports(), 1) << "a second loss reports nothing";

  announce(3, where);
  finished(2, where);
  finished(3, where);
  EXPECT_EQ(telemetry.skipReasons(), (std::vector<std::string>{"observation_unavailable", "observation_unavailable"}));
}

TEST_F(PairCaptureClosingTest, AnObservationPostedBeforeARebindAndRunAfterItIsDropped) {
  const auto k = storedPair(1);
  const auto f = field(k);
  const auto before = f->readingSequence;
  // Heard from the old service, still queued when the runtime binds the new one.
  read(k, reading(u"Hello world", nowMs(), nowMs() + 1));
  EXPECT_EQ(f->readingSequence, before + 1);
  PairObservationEvent stale;
  stale.kind = PairObservationKind::fieldRead;
  stale.key = k;
  stale.fieldSequence = sequenceOf(k);
  stale.read.kind = FieldReadKind::readFinished;
  stale.read.reading = reading(u"Hello world", nowMs() + 5, nowMs() + 6);
  stale.read.time = nowMs() + 6;
  observation.emit(stale);
  testing::FakeObservation replacement;
  coordinator->rebindObservation(replacement);
  drain();
  EXPECT_EQ(f->readingSequence, before + 1);
  EXPECT_EQ(coordinator->observationGeneration(), 2u);
  // The new service's events are heard.
  PairObservationEvent fresh = stale;
  fresh.read.reading->startMs = nowMs() + 10;
  fresh.read.reading->endMs = nowMs() + 11;
  replacement.emit(fresh);
  drain();
  EXPECT_EQ(f->readingSequence, before + 2);
}

}  // namespace
}  // namespace murmurquill::pairs
