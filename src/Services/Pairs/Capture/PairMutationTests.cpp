#include "Services/Pairs/Capture/PairMutation.h"

#include <gtest/gtest.h>

#include <thread>

#include "Services/Pairs/Capture/PairCaptureTestSupport.h"
#include "Services/TextInjection/Service/TextInjectionServiceTestSupport.h"

namespace murmurquill::pairs {
namespace {

TEST(PairMutation, EveryKindOfTextDeliveryMapsOntoItsCase) {
  struct Case {
    TextMutationKind kind;
    PairMutationCase expected;
  };
  const Case cases[] = {
      {TextMutationKind::deliveryStarted, PairMutationCase::announced},
      {TextMutationKind::textInserted, PairMutationCase::details},
      {TextMutationKind::deliveryObserved, PairMutationCase::deliveryFinished},
      {TextMutationKind::readbackObserved, PairMutationCase::readback},
      {TextMutationKind::deliveryFinished, PairMutationCase::verification},
      {TextMutationKind::deliveryCancelled, PairMutationCase::abandoned},
      {TextMutationKind::editDispatching, PairMutationCase::editSelection},
      {TextMutationKind::editDispatched, PairMutationCase::editApplied},
      {TextMutationKind::editApplied, PairMutationCase::editVerified},
  };
  for (const auto& c : cases) {
    TextMutationEvent e;
    e.kind = c.kind;
    EXPECT_EQ(adaptTextMutation(e).kind, c.expected) << static_cast<int>(c.kind);
  }
}

TEST(PairMutation, DispatchStatusAndOutcomeGiveTheResultCodeAndTheError) {
  struct Case {
    DispatchStatus status;
    DeliveryOutcome outcome;
    std::int32_t code;
    bool error;
    bool unconfirmed;
  };
  const Case cases[] = {
      {DispatchStatus::dispatched, DeliveryOutcome::delivered, 2, false, false},
      {DispatchStatus::partial, DeliveryOutcome::delivered, 3, false, true},
      {DispatchStatus::unknown, DeliveryOutcome::delivered, 4, false, true},
      {DispatchStatus::dispatched, DeliveryOutcome::manualCopyAvailable, 2, true, false},
      {DispatchStatus::failed, DeliveryOutcome::failed, 1, true, false},
      {DispatchStatus::notDispatched, DeliveryOutcome::failed, 0, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    TextMutationEvent finished;
    finished.kind = TextMutationKind::deliveryFinished;
    finished.dispatchStatus = c.status;
    finished.result = static_cast<std::int32_t>(c.outcome);
    DeliveryTelemetry report;
    report.verification = "verified";
    report.verificationReason = "matched";
    finished.telemetry = report;
    const auto m = adaptTextMutation(finished);
    EXPECT_EQ(m.resultCode, c.code);
    EXPECT_EQ(m.error, c.error);
    EXPECT_EQ(isUnconfirmedDelivery(m.resultCode), c.unconfirmed);
    EXPECT_EQ(m.verificationStatus, std::optional<std::string>("verified"));
    EXPECT_EQ(m.verificationReason, std::optional<std::string>("matched"));

    TextMutationEvent observed;
    observed.kind = TextMutationKind::deliveryObserved;
    observed.dispatchStatus = c.status;
    EXPECT_EQ(adaptTextMutation(observed).resultCode, c.code);
  }
}

TEST(PairMutation, DetailsAndEditsCarryWhatTheCoordinatorReads) {
  TextMutationEvent inserted;
  inserted.kind = TextMutationKind::textInserted;
  inserted.sessionId = testing::pairSession(3);
  inserted.pairContext = DictationObservationContext{inserted.sessionId, true, "de", "a-1", "notes.exe"};
  inserted.insertedText = u"Hallo ";
  inserted.textBeforeCaret = u"before";
  inserted.textAfterCaret = u"after";
  inserted.fieldWasEmpty = false;
  inserted.caretOffset = 6;
  inserted.baselineFieldText = u"beforeafter";
  inserted.baselineExtents = std::pair<std::int64_t, std::int64_t>{6, 0};
  inserted.addedCharacters = 1;
  inserted.observedAt = std::chrono::steady_clock::time_point(std::chrono::milliseconds(1234));
  const auto d = adaptTextMutation(inserted);
  EXPECT_TRUE(d.captureRequested);
  EXPECT_EQ(d.insertedText, u"Hallo ");
  EXPECT_EQ(d.preContext, std::optional<std::u16string>(u"before"));
  EXPECT_EQ(d.postContext, std::optional<std::u16string>(u"after"));
  EXPECT_EQ(d.anchor, std::optional<std::uint64_t>(6));
  EXPECT_EQ(d.stagedText, std::optional<std::u16string>(u"beforeafter"));
  EXPECT_EQ(d.stagedRange, std::optional<TextSpan>(TextSpan{6, 0}));
  EXPECT_EQ(d.autoSuffixLength, 1u);
  EXPECT_EQ(d.steadyMs(), 1234);

  TextMutationEvent foreign = inserted;
  foreign.pairContext->sessionId = testing::pairSession(4);
  EXPECT_FALSE(adaptTextMutation(foreign).captureRequested) << "the identity names another dictation";
  foreign.pairContext.reset();
  EXPECT_FALSE(adaptTextMutation(foreign).captureRequested);
  TextMutationEvent negative = inserted;
  negative.caretOffset = -1;
  negative.baselineExtents = std::pair<std::int64_t, std::int64_t>{-1, 2};
  EXPECT_FALSE(adaptTextMutation(negative).anchor);
  EXPECT_FALSE(adaptTextMutation(negative).stagedRange);

  TextMutationEvent edit;
  edit.kind = TextMutationKind::editDispatching;
  edit.editText = u"word";
  edit.insertedText = u"phrase";
  edit.editRange = EditRange{3, 4, 0};
  EXPECT_FALSE(adaptTextMutation(edit).selectionRange) << "a range delivery did not read";
  edit.editRange.flags = editRangeKnown;
  const auto e = adaptTextMutation(edit);
  EXPECT_EQ(e.selectionRange, std::optional<TextSpan>(TextSpan{3, 4}));
  EXPECT_EQ(e.selectedText, u"word");
  EXPECT_EQ(e.insertedText, u"phrase");
}

// The coordinator hands its own copy of an event over to be taken apart: every member the
// mutation keeps arrives as it does from an event that stays the caller's.
TEST(PairMutation, AnEventHandedOverAdaptsAsOneThatIsKept) {
  TextMutationEvent base;
  base.sessionId = testing::pairSession(5);
  base.pairContext = DictationObservationContext{base.sessionId, true, "fr", "a-5", "mail.exe"};
  base.target.elementKey = "a field key longer than a short string";
  base.target.application.processId = 41;
  base.insertedText = u"a dictated text long enough to be stored apart";
  base.textBeforeCaret = u"the text before the caret";
  base.textAfterCaret = u"the text after the caret";
  base.baselineFieldText = u"the field's text before the insertion";
  base.editText = u"the selected words";
  base.telemetry = DeliveryTelemetry{};
  base.telemetry->verification = "verified_by_readback";
  base.telemetry->verificationReason = "the readback held the text";
  murmurquill::FieldRead read;
  read.text = u"what the readback found in the field";
  read.method = "a read path with a long name";
  read.identity = "an element identity with a long name";
  base.readback = ReadbackObservation{};
  base.readback->fieldRead = read;
  for (const auto kind :
       {TextMutationKind::textInserted, TextMutationKind::readbackObserved, TextMutationKind::deliveryFinished,
        TextMutationKind::editDispatching, TextMutationKind::editApplied}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TextMutationEvent event = base;
    event.kind = kind;
    const PairMutation kept = adaptTextMutation(event);
    const PairMutation handed = adaptTextMutation(std::move(event));
    EXPECT_EQ(handed.kind, kept.kind);
    EXPECT_TRUE(handed.captureRequested);
    EXPECT_EQ(handed.captureRequested, kept.captureRequested);
    EXPECT_EQ(handed.identity.has_value(), kept.identity.has_value());
    EXPECT_EQ(handed.identity->applicationKey, kept.identity->applicationKey);
    EXPECT_EQ(handed.target.elementKey, kept.target.elementKey);
    EXPECT_EQ(handed.target.application.processId, 41u);
    EXPECT_EQ(handed.insertedText, kept.insertedText);
    EXPECT_EQ(handed.preContext, kept.preContext);
    EXPECT_EQ(handed.postContext, kept.postContext);
    EXPECT_EQ(handed.stagedText, kept.stagedText);
    EXPECT_EQ(handed.selectedText, kept.selectedText);
    EXPECT_EQ(handed.verificationStatus, kept.verificationStatus);
    EXPECT_EQ(handed.verificationReason, kept.verificationReason);
    ASSERT_EQ(handed.readback.has_value(), kept.readback.has_value());
    if (handed.readback) {
      EXPECT_EQ(handed.readback->text, read.text);
      EXPECT_EQ(handed.readback->readPath, read.method);
      EXPECT_EQ(handed.readback->elementIdentity, read.identity);
    }
  }
}

// Text delivery itself, delivering into a scripted field, tells the coordinator enough to open a
// verified pair.
TEST(PairMutation, AnInsertionRecordedFromTextDeliveryOpensAVerifiedPair) {
  using namespace murmurquill::testing;
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  FakeClipboard clipboard;
  FakeTargets targets{clipboard};
  Answers answers;
  {
    TextInjectionService service(clipboard, targets, TextInjectionTiming{}, manualTimeWait(clock));
    const auto recorder = std::make_shared<MutationRecorder>(answers);
    const auto connection = service.addObserver(std::weak_ptr<ITextMutationObserver>(recorder));
    DeliveryRequest request;
    request.sessionId = pairs::testing::pairSession(9);
    request.target = targets.target;
    request.target.sessionId = request.sessionId;
    request.text = "hello there";
    request.pairContext = DictationObservationContext{request.sessionId, true, "en", "audio-9", "recorder.exe"};
    request.progress = std::make_shared<DeliveryTelemetryProgress>();
    service.deliver(std::move(request), std::make_unique<DeliveryCallback>(answers));
    ASSERT_TRUE(answers.waitFor([](Answers& a) { return !a.deliveries.empty(); }));
    // The clipboard comes back after the grace; wait for it so the service ends cleanly.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard guard(clipboard.mutex);
        if (!clipboard.restores.empty()) break;
      }
      std::this_thread::yield();
    }
  }
  std::vector<TextMutationEvent> events;
  {
    std::lock_guard guard(answers.mutex);
    events = answers.events;
  }
  std::vector<PairMutationCase> cases;
  for (const auto& e : events) cases.push_back(adaptTextMutation(e).kind);
  ASSERT_GE(cases.size(), 4u);
  EXPECT_EQ(cases.front(), PairMutationCase::announced);
  EXPECT_EQ(cases[1], PairMutationCase::details);
  EXPECT_EQ(cases[2], PairMutationCase::deliveryFinished);
  EXPECT_EQ(cases.back(), PairMutationCase::verification);
  for (std::size_t i = 3; i + 1 < cases.size(); ++i) EXPECT_EQ(cases[i], PairMutationCase::readback);
  const auto first = adaptTextMutation(events.front());
  EXPECT_TRUE(first.captureRequested);
  EXPECT_NE(adaptTextMutation(events[1]).insertedText.find(u"ello there"), std::u16string::npos);
  EXPECT_EQ(adaptTextMutation(events[2]).resultCode, deliveryResultDelivered);
  const auto last = adaptTextMutation(events.back());
  EXPECT_FALSE(last.error);
  EXPECT_EQ(last.verificationStatus, std::optional<std::string>("verified"));

  // Played into a coordinator whose observation service binds the field.
  ManualSerialExecutor executor;
  testing::FakeMutationSource mutations;
  testing::FakeObservation observation;
  testing::FakeStore store;
  testing::FakeTelemetry telemetry;
  auto coordinator = PairCaptureCoordinator::create(executor, mutations, observation, store, telemetry,
                                                    PairCaptureContext{"d", "test", "a", "run", 0}, nullptr);
  const auto drain = [&] {
    while (executor.runOne()) {
    }
  };
  drain();
  mutations.publish(events[0]);
  mutations.publish(events[1]);
  drain();
  ASSERT_EQ(observation.observed.size(), 1u);
  PairObservationEvent bound;
  bound.kind = PairObservationKind::bound;
  bound.key = observation.observed[0].key;
  bound.fieldSequence = observation.observed[0].sequence;
  bound.elementIdentity = "uia:42.1";
  bound.fieldRole = "document";
  observation.emit(bound);
  drain();
  for (std::size_t i = 2; i < events.size(); ++i) mutations.publish(events[i]);
  drain();
  EXPECT_TRUE(telemetry.skips.empty());
  const auto inserts = store.of(PairStoreOperation::insert);
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]->record.insert_verification_status, "verified");
  EXPECT_NE(inserts[0]->record.t0->find(u"ello there"), std::u16string::npos);
  EXPECT_EQ(inserts[0]->record.audio_id, std::optional<std::string>("audio-9"));
  EXPECT_EQ(coordinator->inspect().pendingInsertions, 0u);
}

}  // namespace
}  // namespace murmurquill::pairs
