/*
 * Runs whole requests through a TextInjectionService (deliveries, copies, edits, undos, cancel,
 * abort and shutdown) with a fake clipboard, fake target fields and a manual clock in place of the
 * real ones. A test first shapes the fakes, then calls start(), hands in requests and waits on
 * `answers`, which the callbacks and the mutation observer fill while the service works. Hooks on
 * the fake targets, above all onDispatch, run in the middle of a paste and let a test act at that
 * moment. State shared with the service is read under the fakes' mutexes, or once service.reset()
 * has ended the work. Since the report comes before the clipboard restore, a test that checks
 * restores also waits for them.
 */
#include "Services/TextInjection/Service/TextInjectionService.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Services/TextInjection/Service/TextInjectionServiceTestSupport.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using testing::Answers;
using Behaviour = testing::FakeTargets::PasteBehaviour;

// Equal numbers give equal ids, which is how tests match an answer or event to its request. Byte
// 15 is the same for each number.
SessionId sessionNumber(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  id.bytes[15] = 0x5A;
  return id;
}

// Members are destroyed in reverse order of declaration, so the service goes before the fakes and
// the clock it was given. Keep `service` last when adding members.
class TextInjectionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { recordingDiagnosticSink.store(diagnostics); }
  void TearDown() override {
    // The service stops before the sink is cleared, so lines it writes while shutting down still
    // reach this test's collector.
    service.reset();
    recordingDiagnosticSink.store(nullptr);
  }

  // Kept out of SetUp so that a test can configure the fakes first, as with clipboard.initializes,
  // and can start a new service for each case of a loop.
  void start() {
    // Uses the default timing, but waits through the manual clock. Delays such as the 500 ms grace
    // are therefore measured in that clock's time.
    service = std::make_unique<TextInjectionService>(clipboard, targets, TextInjectionTiming{},
                                                     testing::manualTimeWait(clock));
    observer = std::make_shared<testing::MutationRecorder>(answers);
    // The service is handed only a weak pointer, so the fixture's `observer` member is what keeps
    // the recorder alive.
    connection = service->addObserver(std::weak_ptr<ITextMutationObserver>(observer));
  }

  // The session id goes into the request, its target and, when asked for, the pair context, so the
  // three agree. Events other than readbacks are expected only with a pair context.
  DeliveryRequest request(std::uint8_t session, std::string text, bool withPairContext = false) {
    DeliveryRequest r;
    r.sessionId = sessionNumber(session);
    r.target = targets.target;
    r.target.sessionId = r.sessionId;
    r.text = std::move(text);
    if (withPairContext) r.pairContext = DictationObservationContext{r.sessionId, true, "en", "audio-1", "notepad.exe"};
    r.progress = std::make_shared<DeliveryTelemetryProgress>();
    return r;
  }

  // Hands the request over without waiting for its answer. That lets an onDispatch hook queue a
  // further delivery from inside a running one.
  void deliver(DeliveryRequest r) {
    service->deliver(std::move(r), std::make_unique<testing::DeliveryCallback>(answers));
  }

  // The report comes before the clipboard is put back; destroying the service earlier would cut the
  // grace short.
  void waitForRestores(std::size_t count) {
    // The deadline uses real time because the fixture overrides the clock. A restore that never
    // comes ends in a test failure after 20 s instead of an endless loop.
    const auto deadline = platform::realSteadyNow() + std::chrono::seconds(20);
    for (;;) {
      {
        // The lock covers just the size check and is released before the yield, so the restore
        // being waited for can be recorded.
        std::lock_guard guard(clipboard.mutex);
        if (clipboard.restores.size() >= count) return;
      }
      if (platform::realSteadyNow() > deadline) {
        ADD_FAILURE() << "the clipboard was not restored";
        return;
      }
      std::this_thread::yield();
    }
  }

  // The wait is met by any recorded delivery, including an older one. A test that calls this in a
  // loop has to clear answers.deliveries before each round.
  DeliveryResult deliverAndWait(DeliveryRequest r) {
    deliver(std::move(r));
    EXPECT_TRUE(answers.waitFor([](Answers& a) { return !a.deliveries.empty(); }));
    std::lock_guard guard(answers.mutex);
    return answers.deliveries.back();
  }

  platform::ManualClock clock;
  // Refers to `clock`, so it is declared after it and ends before it.
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics =
      std::make_shared<testing::CollectedDiagnosticLines>();
  testing::FakeClipboard clipboard;
  testing::FakeTargets targets{clipboard};
  Answers answers;
  std::shared_ptr<testing::MutationRecorder> observer;
  ObserverConnection connection;
  std::unique_ptr<TextInjectionService> service;
};

TEST_F(TextInjectionServiceTest, DeliveredTextIsConfirmedTwiceBeforeTheClipboardReturnsAfterTheGrace) {
  start();
  const auto result = deliverAndWait(request(1, "hello there"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::delivered);
  EXPECT_EQ(result.verification, DeliveryVerification::verified);
  EXPECT_EQ(result.evidence, 0);
  EXPECT_TRUE(result.inputDispatched);
  EXPECT_EQ(result.clipboardRequest, ClipboardRequestEvidence::requested);
  ASSERT_TRUE(result.telemetry);
  EXPECT_EQ(result.telemetry->verification, "verified");
  EXPECT_EQ(result.telemetry->evidence, std::optional<std::string>("pasteboard_requested"));
  EXPECT_EQ(result.telemetry->path, "ordinary");
  EXPECT_EQ(result.telemetry->stage, "delivery_observation");

  waitForRestores(1);
  // Ending the service here lets the clipboard's fields be read below without its mutex.
  service.reset();
  std::lock_guard guard(targets.mutex);
  ASSERT_EQ(targets.pasted.size(), 1u);
  // The first letter is left out of the match because capitalisation and spacing may be adapted to
  // the text around the caret.
  EXPECT_NE(targets.pasted[0].find(u"ello there"), std::u16string::npos);
  ASSERT_GE(targets.reads.size(), 2u);
  // Two reads at least 50 ms apart show that the text was confirmed a second time, not just seen
  // once.
  EXPECT_GE(targets.reads.back() - targets.reads.front(), 50ms);
  ASSERT_EQ(clipboard.restores.size(), 1u);
  // The probe saw the request right after the paste, and the user's clipboard came back no
  // earlier than the grace after it.
  EXPECT_GE(clipboard.restores[0] - *clipboard.requestedAt, 500ms);
}

TEST_F(TextInjectionServiceTest, IgnoredPasteKeepsTheTextForCopyingAndRestoresAfterTheDispatchDeadline) {
  // The application asks for the staged text but its field keeps showing what it held before, as
  // its value confirms: a conclusive sign the paste did not arrive.
  targets.paste = Behaviour::requestsButIgnores;
  start();
  const auto result = deliverAndWait(request(2, "hello"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::manualCopyAvailable);
  EXPECT_EQ(result.errorKey, std::optional<std::string>("Insertion.PasteFailed"));
  EXPECT_EQ(result.failureReason, InsertionFailureReason::pasteNotConsumedOrVerified);
  ASSERT_TRUE(result.retainedText);
  // The kept text is the prepared form, not the raw transcript: "hello" comes back as "hello "
  // with a trailing space.
  EXPECT_EQ(*result.retainedText, u"hello ");
  // Input was sent, but its arrival could not be established, so verification is unavailable while
  // inputDispatched stays true.
  EXPECT_EQ(result.verification, DeliveryVerification::unavailable);
  EXPECT_TRUE(result.inputDispatched);

  waitForRestores(1);
  service.reset();
  ASSERT_EQ(clipboard.restores.size(), 1u);
  ASSERT_TRUE(targets.dispatchedAt);
  // With no confirmed paste the wait is counted from the dispatch and is longer: 1600 ms, against
  // 500 ms after the clipboard request in the confirmed case.
  EXPECT_GE(clipboard.restores[0] - *targets.dispatchedAt, 1600ms);
  EXPECT_EQ(diagnostics->matching("stage=dictation_fallback").size(), 1u);
  // at(0) throws when no confirmation line was written, so a missing line fails the test as well
  // as a wrong one.
  EXPECT_EQ(diagnostics->matching("stage=dictation_confirmation").at(0).find("result=unconfirmed") != std::string::npos,
            true);
}

TEST_F(TextInjectionServiceTest, FieldThatNeverAsksForTheTextFailsWithPasteFailed) {
  targets.paste = Behaviour::ignores;
  start();
  const auto result = deliverAndWait(request(3, "hello"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::manualCopyAvailable);
  EXPECT_EQ(result.errorKey, std::optional<std::string>("Insertion.PasteFailed"));
  // The error key is the same as for a field that asked for the text and ignored it. This evidence
  // and the telemetry reason are what tell the two apart.
  EXPECT_EQ(result.clipboardRequest, ClipboardRequestEvidence::notRequested);
  ASSERT_TRUE(result.telemetry);
  EXPECT_EQ(result.telemetry->reason, std::optional<std::string>("clipboard_request_not_observed"));
}

// Where no field could be found, an application the target service says is reachable only once
// restarted gets a kept text whose key tells the user so; a paste that went to a found field, or
// an application nothing is known of, keeps the plain key, and the question is not even asked
// where a field was there.
TEST_F(TextInjectionServiceTest, AFieldlessTargetReachableOnlyAfterARestartIsToldSo) {
  // `unreachable` is what the fake target service answers about reach, and `asked` says whether
  // the delivery is expected to put that question at all.
  struct Case {
    const char* name;
    bool fieldless;
    std::optional<std::string> unreachable;
    const char* errorKey;
    bool asked;
  };
  const Case cases[] = {
      {"no field, started before accessibility", true, "not_on_accessibility_bus", "Insertion.RestartApplication", true},
      {"no field, frames only", true, "nothing_published", "Insertion.RestartApplication", true},
      {"no field, nothing known", true, std::nullopt, "Insertion.ManualCopyAvailable", true},
      {"a field that ignored the paste", false, "not_on_accessibility_bus", "Insertion.PasteFailed", false},
  };
  std::uint8_t session = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard guard(targets.mutex);
      targets.unreachable = c.unreachable;
      targets.reachQuestions = 0;
      // Fieldless cases use a paste that would insert, so their outcome comes from the failed
      // validation. The last case has a valid field and fails through the ignored paste.
      targets.paste = c.fieldless ? Behaviour::inserts : Behaviour::ignores;
      targets.validation = c.fieldless ? TargetValidation{TargetValidationStatus::unavailable,
                                                          InsertionFailureReason::uiaFocusUnavailable, true}
                                       : TargetValidation{};
    }
    {
      std::lock_guard guard(answers.mutex);
      // Without this, deliverAndWait would return at once with the previous case's answer.
      answers.deliveries.clear();
    }
    diagnostics->clear();
    start();
    const auto result = deliverAndWait(request(session++, "hello"));
    EXPECT_EQ(result.outcome, DeliveryOutcome::manualCopyAvailable);
    EXPECT_EQ(result.errorKey, std::optional<std::string>(c.errorKey));
    EXPECT_TRUE(result.retainedText) << "the text is kept either way";
    // True for the first two cases and false for the last two. The fourth has a reach answer set,
    // which must not show up in its key or its diagnostics.
    const bool told = std::string_view(c.errorKey) == "Insertion.RestartApplication";
    EXPECT_EQ(diagnostics->matching("stage=dictation_target_unreachable").size(), told ? 1u : 0u);
    if (told) {
      // `told` also guards the dereference, since the third case has no reach value. For the
      // second case the text sought is "reach=nothing_published remedy=restart_application".
      EXPECT_EQ(diagnostics->matching("reach=" + *c.unreachable + " remedy=restart_application").size(), 1u);
    }
    {
      std::lock_guard guard(targets.mutex);
      EXPECT_EQ(targets.reachQuestions > 0, c.asked);
    }
    // Stops the worker before the next case changes the fakes.
    service.reset();
  }
}

TEST_F(TextInjectionServiceTest, EmptyOrInvalidTranscriptFailsWithoutClipboardTraffic) {
  start();
  // The second text is malformed UTF-8: 0xC3 opens a two-byte sequence, but 0x28 is not a
  // continuation byte. The explicit length gives a trace of 2 against 0 for the empty text.
  for (const std::string& text : {std::string(), std::string("\xC3\x28", 2)}) {
    SCOPED_TRACE(text.size());
    {
      std::lock_guard guard(answers.mutex);
      answers.deliveries.clear();
    }
    const auto result = deliverAndWait(request(4, text));
    EXPECT_EQ(result.outcome, DeliveryOutcome::failed);
    EXPECT_EQ(result.errorKey, std::optional<std::string>("Insertion.InvalidText"));
    EXPECT_EQ(result.verification, DeliveryVerification::notFound);
    EXPECT_FALSE(result.retainedText);
  }
  service.reset();
  // Zero captures show that the text is rejected before the user's clipboard is even read.
  EXPECT_EQ(clipboard.captures, 0);
  EXPECT_TRUE(clipboard.restores.empty());
}

TEST_F(TextInjectionServiceTest, UserInputBetweenContextAndPasteRetriesTwiceThenPastesUnadjusted) {
  // Each read of the text around the caret is followed by a keystroke of the user.
  targets.before = u"end.";
  // After "end." an adapted paste would start with a space and a capital. The plain "next "
  // expected below therefore proves that the context was dropped.
  targets.field = u"end.";
  // Raising the generation after each baseline read makes the context out of date by the time of
  // the paste, so no adapted attempt can succeed.
  targets.afterBaseline = [this] { targets.generation = *targets.generation + 1; };
  start();
  const auto result = deliverAndWait(request(5, "next"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::delivered);
  waitForRestores(3);
  service.reset();
  std::lock_guard guard(targets.mutex);
  // Two refused pastes each put the user's clipboard back before the next try; the third pastes.
  EXPECT_EQ(clipboard.restores.size(), 3u);
  ASSERT_EQ(targets.pasted.size(), 1u);
  EXPECT_EQ(targets.pasted[0], u"next ");  // not adapted to the context: no leading space, no capital
}

TEST_F(TextInjectionServiceTest, QueuedDeliveryFailsWhenTheFocusMovedBeforeItsTurn) {
  start();
  // While the first delivery pastes, the second arrives (capturing the focused field) and then the
  // user moves to another field.
  targets.onDispatch = [this](const CancelPredicate&) {
    targets.onDispatch = nullptr;
    // Must come before the focus change. Queued afterwards, the request would capture the new
    // field and find nothing changed at its turn.
    deliver(request(7, "second"));
    std::lock_guard guard(targets.mutex);
    targets.focused = FocusedSelection{4100, 0x4100, "uia:42.9", 0, 0, std::nullopt};
  };
  deliver(request(6, "first"));
  ASSERT_TRUE(answers.waitFor([](Answers& a) { return a.deliveries.size() == 2; }));
  std::lock_guard guard(answers.mutex);
  const auto& second = answers.deliveries[1];
  EXPECT_EQ(second.sessionId, sessionNumber(7));
  EXPECT_EQ(second.outcome, DeliveryOutcome::manualCopyAvailable);
  // The general reason says at which step the delivery failed, and failureDetail says why: the
  // focus was no longer on the field captured when it was queued.
  EXPECT_EQ(second.failureReason, InsertionFailureReason::initialTargetValidationFailed);
  EXPECT_EQ(second.failureDetail, InsertionFailureReason::queuedTargetChanged);
  ASSERT_TRUE(second.telemetry);
  EXPECT_EQ(second.telemetry->path, "queued");
}

TEST_F(TextInjectionServiceTest, RequestsWithoutSessionOrCallbackAreNeverAnswered) {
  start();
  auto nil = request(8, "x");
  nil.sessionId = SessionId{};
  deliver(std::move(nil));
  service->deliver(request(9, "x"), nullptr);
  service->copyTextToClipboard(u"", std::make_unique<testing::CopyCallback>(answers));
  // Requests are handled in order, so the answer to this last copy shows that the ones before it
  // have been passed over.
  service->copyTextToClipboard(u"copied", std::make_unique<testing::CopyCallback>(answers));
  ASSERT_TRUE(answers.waitFor([](Answers& a) { return !a.copies.empty(); }));
  service.reset();
  std::lock_guard guard(answers.mutex);
  EXPECT_TRUE(answers.deliveries.empty());
  // Exactly one entry: the copy of an empty text gets no answer at all, not even false.
  EXPECT_EQ(answers.copies, std::vector<bool>{true});
  EXPECT_EQ(clipboard.copied, std::optional<std::u16string>(u"copied"));
}

TEST_F(TextInjectionServiceTest, CancelSparesARunningDictationWhileAbortEndsItSilently) {
  struct Case {
    const char* name;
    bool abort;
  };
  for (const Case c : {Case{"cancel", false}, Case{"abort", true}}) {
    SCOPED_TRACE(c.name);
    answers.deliveries.clear();
    clipboard.restores.clear();
    start();
    // Acts while the paste is under way, so the cancel or abort meets a running delivery and not a
    // queued one.
    targets.onDispatch = [this, c](const CancelPredicate&) {
      EXPECT_TRUE(service->busy());
      if (c.abort) {
        service->abortPendingWork(sessionNumber(10));
      } else {
        service->cancelPendingWork(sessionNumber(10));
      }
    };
    deliver(request(10, "words"));
    // Serves as a marker behind the delivery. Once it is answered the delivery is over, so an
    // empty delivery list means silence and not lateness.
    service->copyTextToClipboard(u"marker", std::make_unique<testing::CopyCallback>(answers));
    ASSERT_TRUE(answers.waitFor([](Answers& a) { return !a.copies.empty(); }));
    service.reset();
    std::lock_guard guard(answers.mutex);
    // Emptied so that the next case waits for its own marker.
    answers.copies.clear();
    if (c.abort) {
      EXPECT_TRUE(answers.deliveries.empty());
      EXPECT_EQ(clipboard.restores.size(), 1u);  // the staged text does not stay on the clipboard
    } else {
      ASSERT_EQ(answers.deliveries.size(), 1u);
      EXPECT_EQ(answers.deliveries[0].outcome, DeliveryOutcome::delivered);
    }
    targets.onDispatch = nullptr;
  }
}

TEST_F(TextInjectionServiceTest, DestroyingWithWorkQueuedDrainsItWithoutLateAnswers) {
  start();
  // The first paste waits until the service stops.
  targets.onDispatch = [](const CancelPredicate& cancel) {
    while (!cancel()) std::this_thread::yield();
  };
  deliver(request(11, "first"));
  while (!service->busy()) std::this_thread::yield();
  // The first request is already being processed here, so this one and the two after it stay in
  // the queue until the service is destroyed.
  deliver(request(12, "second"));
  service->copyTextToClipboard(u"copy", std::make_unique<testing::CopyCallback>(answers));
  deliver(request(13, "third"));
  // Stopping makes cancel() true, which releases the first paste. The queued work is then drained
  // before the destructor returns.
  service.reset();
  std::lock_guard guard(answers.mutex);
  EXPECT_TRUE(answers.deliveries.empty());
  // Deliveries are dropped without an answer, while the queued copy is still completed, with
  // false.
  EXPECT_EQ(answers.copies, std::vector<bool>{false});
  // Neither the interrupted first paste nor the queued ones count as dispatched.
  EXPECT_EQ(targets.dispatches, 0);
}

TEST_F(TextInjectionServiceTest, WithoutAClipboardOwnerEveryKindGetsItsCompletion) {
  // Set before start(), so the service never has a working clipboard owner.
  clipboard.initializes = false;
  start();
  // Cancels a session that has nothing queued yet. The delivery handed in next under the same id
  // must still get its answer.
  service->cancelPendingWork(sessionNumber(14));
  deliver(request(14, "text", true));
  service->copyTextToClipboard(u"copy", std::make_unique<testing::CopyCallback>(answers));
  EditPlan plan;
  plan.sessionId = sessionNumber(15);
  service->applyEdit(std::move(plan), std::make_unique<testing::EditCallback>(answers));
  EditUndoRecord undo;
  undo.sessionId = sessionNumber(16);
  service->undoEdit(std::move(undo), std::make_unique<testing::UndoCallback>(answers));
  TargetSnapshot editable = targets.target;
  editable.traits.acceptsKeyboard = true;
  EXPECT_FALSE(service->captureSelection(editable));
  // Waits for exactly one completion of each kind, so a request that is silently dropped fails
  // here.
  ASSERT_TRUE(answers.waitFor([](Answers& a) {
    return a.deliveries.size() == 1 && a.copies.size() == 1 && a.edits.size() == 1 && a.undos.size() == 1;
  }));
  std::lock_guard guard(answers.mutex);
  const auto& delivery = answers.deliveries[0];
  EXPECT_EQ(delivery.outcome, DeliveryOutcome::failed);
  EXPECT_EQ(delivery.errorKey, std::optional<std::string>("Clipboard.InitializationFailed"));
  EXPECT_EQ(delivery.verification, DeliveryVerification::notFound);
  EXPECT_EQ(delivery.telemetry->reason, std::optional<std::string>("clipboard_capture_failed"));
  EXPECT_FALSE(answers.copies[0]);
  EXPECT_EQ(answers.edits[0].method, EditMethod::skipped);
  EXPECT_EQ(answers.edits[0].failure, InsertionFailureReason::pasteDispatchFailed);
  EXPECT_EQ(answers.edits[0].telemetry.method, "key_delete");
  EXPECT_FALSE(answers.undos[0]);
  // Just the delivery's start and finish: nothing was inserted between them, and the edit and undo
  // add no events.
  ASSERT_EQ(answers.events.size(), 2u);
  EXPECT_EQ(answers.events[0].kind, TextMutationKind::deliveryStarted);
  EXPECT_EQ(answers.events[1].kind, TextMutationKind::deliveryFinished);
  EXPECT_EQ(answers.events[1].result, static_cast<std::int32_t>(DeliveryOutcome::failed));
}

TEST_F(TextInjectionServiceTest, ADeliveryWhoseStepThrowsIsAnsweredAsFailedAndTheNextStillRuns) {
  int dispatches = 0;
  targets.onDispatch = [&dispatches](const auto&) {
    // The counter is 0 for the first paste, which throws, and 1 for the second, which goes through
    // on the same worker.
    if (dispatches++ == 0) throw std::runtime_error("the field's application went away");
  };
  start();
  deliver(request(21, "first", true));
  deliver(request(22, "second"));
  ASSERT_TRUE(answers.waitFor([](Answers& a) { return a.deliveries.size() == 2; }));
  std::lock_guard guard(answers.mutex);
  const auto& failed = answers.deliveries[0];
  EXPECT_EQ(failed.sessionId, sessionNumber(21));
  EXPECT_EQ(failed.outcome, DeliveryOutcome::failed);
  EXPECT_EQ(failed.errorKey, std::optional<std::string>("Insertion.Failed"));
  ASSERT_TRUE(failed.telemetry);
  EXPECT_EQ(failed.telemetry->reason, std::optional<std::string>("internal_failure"));
  EXPECT_EQ(answers.deliveries[1].sessionId, sessionNumber(22));
  EXPECT_EQ(answers.deliveries[1].outcome, DeliveryOutcome::delivered);
  // The pair observer hears the failed delivery end, as it hears every other.
  std::vector<TextMutationEvent> firstEvents;
  for (const auto& event : answers.events) {
    // Filtering by session is needed because readback events are also sent for deliveries without
    // a pair context, such as session 22.
    if (event.sessionId == sessionNumber(21)) firstEvents.push_back(event);
  }
  ASSERT_FALSE(firstEvents.empty());
  EXPECT_EQ(firstEvents.front().kind, TextMutationKind::deliveryStarted);
  EXPECT_EQ(firstEvents.back().kind, TextMutationKind::deliveryFinished);
  EXPECT_EQ(firstEvents.back().result, static_cast<std::int32_t>(DeliveryOutcome::failed));
  const auto lines = diagnostics->matching("stage=text_injection_item_failed");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("reason=std_exception"), std::string::npos);
}

TEST_F(TextInjectionServiceTest, MutationEventsFollowTheDeliveryAndNeedAPairContext) {
  struct Case {
    const char* name;
    bool pairContext;
    std::vector<TextMutationKind> expectedWithoutReadbacks;
  };
  const std::vector<Case> cases = {
      {"with pair context",
       true,
       {TextMutationKind::deliveryStarted, TextMutationKind::textInserted, TextMutationKind::deliveryObserved,
        TextMutationKind::deliveryFinished}},
      {"without", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers.events.clear();
    answers.deliveries.clear();
    start();
    deliverAndWait(request(17, "hello", c.pairContext));
    // The events are read without a lock below, so the service has to be gone and its last event
    // recorded first.
    service.reset();
    std::vector<TextMutationKind> kinds;
    int readbacks = 0;
    bool readbackAfterObserved = true;
    for (const auto& e : answers.events) {
      if (e.kind == TextMutationKind::readbackObserved) {
        ++readbacks;
        // With three other kinds seen, the readback lies after deliveryObserved and before
        // deliveryFinished. One arriving right after textInserted would find a size of 2 and clear
        // the flag.
        if (c.pairContext && kinds.size() != 3) readbackAfterObserved = false;
        EXPECT_TRUE(e.readback);
      } else {
        kinds.push_back(e.kind);
      }
    }
    EXPECT_EQ(kinds, c.expectedWithoutReadbacks);
    // Holds for both cases: readbacks are reported even when no pair context was given.
    EXPECT_GE(readbacks, 2);
    EXPECT_TRUE(readbackAfterObserved);
    if (c.pairContext) {
      // Index 1 is textInserted, because the check above allows no readback among the first three
      // events.
      const auto& inserted = answers.events[1];
      // The offset counts the characters before the caret: "Dear Sam," has 9.
      EXPECT_EQ(inserted.caretOffset, std::optional<std::int64_t>(9));
      EXPECT_EQ(inserted.textBeforeCaret, std::optional<std::u16string>(u"Dear Sam,"));
      EXPECT_EQ(inserted.fieldWasEmpty, std::optional<bool>(false));
      EXPECT_EQ(answers.events.back().result, static_cast<std::int32_t>(DeliveryOutcome::delivered));
      EXPECT_TRUE(answers.events.back().pairContext);
    }
  }
}

TEST_F(TextInjectionServiceTest, BusyOnlyWhileARequestIsProcessed) {
  start();
  EXPECT_FALSE(service->busy());
  bool busyInside = false;
  targets.onDispatch = [&](const CancelPredicate&) { busyInside = service->busy(); };
  deliverAndWait(request(18, "hi"));
  // The delivery's answer can arrive while its clipboard restore is still pending. Waiting for a
  // later copy makes sure the delivery is completely finished before idleness is checked.
  service->copyTextToClipboard(u"sync", std::make_unique<testing::CopyCallback>(answers));
  ASSERT_TRUE(answers.waitFor([](Answers& a) { return !a.copies.empty(); }));
  // The copy was processed after the delivery finished; the worker then goes idle.
  while (service->busy()) std::this_thread::yield();
  EXPECT_TRUE(busyInside);
  EXPECT_FALSE(service->busy());
}

}  // namespace
}  // namespace murmurquill
