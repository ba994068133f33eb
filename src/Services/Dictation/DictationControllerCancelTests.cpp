/*
 * Drives a dictation controller through cancels, suspend requests and changes of availability, and
 * checks what its capture, transcription, injection, history and metrics doubles recorded. Each
 * test builds its own Harness and starts it, then alternates a call or a service callback with
 * h.run(), and reads the results after that. The services do not answer by themselves here: the
 * test hands back the audio, the transcript and the delivery result when it wants them to arrive.
 * That lets it place a cancel before, between or after those steps. SuspendOrder adds a check made
 * from inside a state notification, which a look after h.run() could not make.
 */
#include <gtest/gtest.h>

#include <future>

#include "Services/Dictation/DictationControllerTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::Harness;
using dictationtest::text;
using dictationtest::verifiedPaste;
using dictationtest::StateRecorder;

TEST(DictationCancel, AUserCancelWhileRecordingKeepsTheRecordingForRecovery) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.startRecordingFor(2s);
  h.controller->cancel(CancelReason::escape);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::cancelled);
  // The same session id must reach capture, transcription and injection, once each, so a second
  // cancel for the session fails the test as surely as a missing one.
  EXPECT_EQ(h.capture.cancelled, (std::vector<SessionId>{id}));
  EXPECT_EQ(h.transcription.cancelled, (std::vector<SessionId>{id}));
  EXPECT_EQ(h.injection.softCancels, (std::vector<SessionId>{id}));
  // The size test stands first in the same expression, so element 0 is not read when nothing was
  // cancelled hard.
  EXPECT_TRUE(h.injection.hardCancels.size() == 1 && h.injection.hardCancels[0] == id)
      << "the session's own work is cancelled hard by the transition";
  EXPECT_EQ(h.history.cancelledEntries, (std::vector<std::string>{formatUuid(id)}));
  EXPECT_EQ(h.artifacts.leased, (std::vector<std::string>{formatUuid(id)}));
  EXPECT_TRUE(h.artifacts.removed.empty()) << "a cancelled recording is kept";
  const MetricEvent completed = h.onlyEvent("dictation");
  EXPECT_EQ(text(completed, "status"), "cancelled");
  EXPECT_EQ(text(completed, "cancel_reason"), "escape");
  // True only for the gap between the cancel and the return of the audio. Once the recording is
  // back, the flag drops and recoveryKind takes over, as checked below.
  EXPECT_TRUE(h.snapshot().cancelledRecordingPending);

  // The capture service still delivers the recording: it becomes the offered recovery.
  h.capture.last().onCapturedAudio(h.speech(id));
  h.run();
  ControllerSnapshot s = h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::cancelled);
  EXPECT_EQ(s.recoveryKind, RecoveryOffer::interruptedRecording);
  EXPECT_FALSE(s.cancelledRecordingPending);
  const HistoryItem& row = h.history.saved.back();
  EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::cancelled);
  EXPECT_EQ(row.transcriptionError, "user_cancelled");
  EXPECT_EQ(row.transcriptionErrorKey, "user_cancelled");

  // Recovered, it is transcribed once and delivered like a fresh dictation.
  h.controller->recoverLastRecording();
  h.run();
  // An ASSERT rather than an EXPECT, because the next lines index element 0 and must not run on an
  // empty list.
  ASSERT_EQ(h.transcription.oneShots.size(), 1u);
  const TranscriptionRequest& request = h.transcription.oneShots[0].first;
  EXPECT_EQ(request.audio.samples.size(), 16000u);
  EXPECT_EQ(h.phase(), ControllerPhase::processing);
  // The recovery runs under a new session id, so the transcript and the paste result below must
  // carry this one. The cancelled session's id survives as parent_dictation_id in the recovery's
  // metric.
  const SessionId recovered = request.sessionId;
  EXPECT_NE(recovered, id);
  // The row is already saved as pending before any transcript has arrived.
  EXPECT_EQ(h.history.saved.back().transcriptionError, "transcription_pending");
  h.transcription.oneShots[0].second->onResult(h.finalText(recovered, "found again"));
  h.run();
  ASSERT_EQ(h.injection.deliveries.size(), 1u);
  EXPECT_EQ(h.injection.deliveries[0].first.text, "found again");
  h.injection.deliveries[0].second->onDeliveryResult(verifiedPaste(recovered));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready);
  const MetricEvent recover = h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(recover, "operation_type"), "recover");
  EXPECT_EQ(text(recover, "parent_dictation_id"), formatUuid(id));
  EXPECT_EQ(text(recover, "status"), "success");
}

// With nothing to cancel, a reason still decides where the controller ends: the user's reasons and
// a lost device leave it ready, a lock or sleep makes it unavailable, and a shutdown is final.
TEST(DictationCancel, EachReasonEndsAnIdleControllerAsItsClassSays) {
  struct Case {
    const char* name;
    CancelReason reason;
    ControllerPhase phase;
  };
  const Case cases[] = {
      {"escape", CancelReason::escape, ControllerPhase::ready},
      {"widget", CancelReason::widget, ControllerPhase::ready},
      {"device lost", CancelReason::deviceLost, ControllerPhase::ready},
      {"session locked", CancelReason::sessionLocked, ControllerPhase::unavailable},
      {"system sleep", CancelReason::systemSleep, ControllerPhase::unavailable},
      {"shutdown", CancelReason::shutdown, ControllerPhase::shutDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness for each case, since the shutdown case leaves a controller that cannot
    // become ready again.
    Harness h;
    h.makeStarted();
    h.controller->cancel(c.reason);
    h.run();
    EXPECT_EQ(h.phase(), c.phase);
    // Only an explicit return of availability ends a system cancel; nothing leaves shutDown.
    h.controller->setSystemAvailability(SystemAvailability::available);
    h.run();
    // For example, a session lock goes from unavailable to ready here, an escape was ready and
    // stays so, and a shutdown ignores the call.
    EXPECT_EQ(h.phase(), c.phase == ControllerPhase::shutDown ? ControllerPhase::shutDown : ControllerPhase::ready);
  }
}

TEST(DictationCancel, AnUnknownReasonIsAUserCancelNamedAutomaticInterruption) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.startRecordingFor(1s);
  h.controller->cancel(static_cast<CancelReason>(42));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::cancelled);
  // A soft cancel for the session is also what an escape produces in the first test, so the
  // unknown value takes the same path and differs in the reported reason.
  EXPECT_EQ(h.injection.softCancels, (std::vector<SessionId>{id}));
  EXPECT_EQ(text(h.onlyEvent("dictation"), "cancel_reason"), "automatic_interruption");
}

// Once a delivery is under way, an escape no longer stops it, while a lock does. Both runs get the
// same successful paste result, so every difference in the outcome comes from the cancel reason.
TEST(DictationCancel, ALockDuringDeliveryStopsItAndAnEscapeLetsItFinish) {
  for (const bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "session locked" : "escape");
    Harness h;
    h.makeStarted();
    const SessionId id = h.recordAndTranscribe();
    h.transcription.answering()->onResult(h.finalText(id, "a note"));
    h.run();
    ASSERT_EQ(h.injection.deliveries.size(), 1u);
    // Copied before the cancel. A stop token shares its state with its source, so this copy shows
    // a stop requested later.
    const std::stop_token token = h.injection.deliveries[0].first.stopToken;
    h.controller->cancel(lock ? CancelReason::sessionLocked : CancelReason::escape);
    h.run();
    EXPECT_EQ(token.stop_requested(), lock);
    EXPECT_EQ(h.phase(), lock ? ControllerPhase::unavailable : ControllerPhase::processing);
    // After a lock this result comes too late: the phase stays unavailable, the metric says
    // cancelled and no growth fact is added.
    h.injection.deliveries[0].second->onDeliveryResult(verifiedPaste(id));
    h.run();
    EXPECT_EQ(h.phase(), lock ? ControllerPhase::unavailable : ControllerPhase::ready);
    EXPECT_EQ(text(h.onlyEvent("dictation"), "status"), lock ? "cancelled" : "success");
    EXPECT_EQ(h.growth.facts.size(), lock ? 0u : 1u) << "only a paste that went through is a growth fact";
  }
}

TEST(DictationCancel, TheWidgetsCancelOnlyWithdrawsOffersAndDismissesOutcomes) {
  Harness h;
  h.makeStarted();
  const SessionId recording = h.startRecordingFor(1s);
  // During a recording this call must change nothing: the capture is neither cancelled nor
  // stopped. The same call further down, with an offer standing, withdraws it.
  h.controller->cancelFromWidget();
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::recording);
  EXPECT_TRUE(h.capture.cancelled.empty());
  EXPECT_TRUE(h.capture.stopped.empty());

  h.controller->cancel(CancelReason::escape);
  h.run();
  h.capture.last().onCapturedAudio(h.speech(recording));
  h.run();
  ASSERT_EQ(h.snapshot().recoveryKind, RecoveryOffer::interruptedRecording);
  h.controller->cancelFromWidget();
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready);
  // Empty, not merely another kind: the snapshot holds no offer at all.
  EXPECT_FALSE(h.snapshot().recoveryKind);
  h.controller->recoverLastRecording();
  h.run();
  EXPECT_TRUE(h.transcription.oneShots.empty()) << "the withdrawn recording is not offered any more";
}

// A recording cancelled while it records comes back from the capture service later. Whether it
// comes before or after its offer is withdrawn (the widget's dismissal, the next dictation), the
// cancel leaves one cancelled history row for it, as when it came first.
TEST(DictationCancel, ACancelledRecordingGetsItsCancelledRowAlsoWhenItComesBackAfterTheOfferWent) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing and get the
    // harness as their argument.
    void (*between)(Harness&);  // what happens between the cancel and the recording's return
  };
  const Case cases[] = {
      {"nothing", [](Harness&) {}},
      {"the widget's dismissal", [](Harness& h) { h.controller->cancelFromWidget(); }},
      {"the next dictation", [](Harness& h) { h.startRecordingFor(1s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    const SessionId id = h.startRecordingFor(2s);
    // Taken before the step in between, because the next dictation starts a capture of its own and
    // last() would then give that one instead of the cancelled one.
    auto& cancelledCapture = h.capture.last();
    h.controller->cancel(CancelReason::escape);
    h.run();
    // A failed ASSERT leaves the whole test, so the cases after it are not run either.
    ASSERT_EQ(h.phase(), ControllerPhase::cancelled);
    c.between(h);
    h.run();
    // Counted after the step in between has run, so rows saved by that step are not mistaken for
    // the cancelled recording's row.
    const std::size_t savedBefore = h.history.saved.size();
    cancelledCapture.onCapturedAudio(h.speech(id));
    h.run();
    ASSERT_EQ(h.history.saved.size(), savedBefore + 1) << "one row for the cancelled recording";
    const HistoryItem& row = h.history.saved.back();
    EXPECT_EQ(row.id, formatUuid(id));
    EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::cancelled);
    EXPECT_EQ(row.transcriptionError, "user_cancelled");
    EXPECT_EQ(h.history.cancelledEntries, (std::vector<std::string>{formatUuid(id)}));
  }
}

// Checks, when the controller publishes `unavailable`, that the suspend answer is not out yet.
class SuspendOrder final : public IDictationStateObserver {
 public:
  // Not owned. It stays null until the test has a future to watch, and notifications before that
  // are ignored.
  std::shared_future<bool>* answer = nullptr;
  bool sawUnavailableBeforeAnswer = false;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
    // The order matters: the pointer is checked before it is used, and valid() before wait_for,
    // which needs a future with a shared state. Waiting zero seconds only polls, so the
    // notification never blocks. The flag is never cleared, so one early sighting is enough.
    if (snapshot.phase == ControllerPhase::unavailable && answer && answer->valid() &&
        answer->wait_for(0s) != std::future_status::ready) {
      sawUnavailableBeforeAnswer = true;
    }
  }
};

TEST(DictationSuspend, IsGrantedOnlyWhenIdleAndTheControllerIsUnavailableFirst) {
  Harness h;
  h.makeStarted();
  h.startRecordingFor(1s);
  std::future<bool> refused = h.controller->requestSuspend();
  h.run();
  // A refusal is an answer too: the future holds false, and the recording goes on.
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(h.phase(), ControllerPhase::recording);

  h.controller->cancel(CancelReason::escape);
  h.controller->cancelFromWidget();
  h.run();
  ASSERT_EQ(h.phase(), ControllerPhase::ready);
  // The controller is given only a weak pointer, so this local shared pointer is what keeps the
  // observer alive.
  auto order = std::make_shared<SuspendOrder>();
  const ObserverConnection connection = h.controller->addObserver(std::weak_ptr<IDictationStateObserver>(order));
  h.run();
  // Shared, because both the observer and the test look at the result.
  std::shared_future<bool> granted = h.controller->requestSuspend().share();
  // Set before h.run(), during which the controller publishes its new phase. Set later, the
  // observer would miss the moment it has to judge.
  order->answer = &granted;
  h.run();
  EXPECT_TRUE(granted.get());
  EXPECT_TRUE(order->sawUnavailableBeforeAnswer);
  EXPECT_EQ(h.phase(), ControllerPhase::unavailable);
}

// Nothing dictates, so the exit may go on even when a step of going unavailable is refused a
// thread: the answer still comes, and it is the one an idle controller gives.
TEST(DictationSuspend, AnIdleControllerAnswersYesWhenAStepOfGoingUnavailableIsRefused) {
  Harness h;
  h.makeStarted(Harness::Options{.network = true});
  h.transcription.refuseClosing = true;
  std::future<bool> answer = h.controller->requestSuspend();
  h.run();
  // Checked first so that get() below cannot block the test when no answer was given.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  bool granted = false;
  // get() rethrows whatever the promise holds, a broken promise included, so this also catches a
  // refused step that leaks out as the answer.
  EXPECT_NO_THROW(granted = answer.get()) << "the exit's question got no answer";
  EXPECT_TRUE(granted);
  // Without this check the test would also pass if the refusing step had never been called.
  EXPECT_GT(h.transcription.closeAllCalls, 0) << "the refused step was not reached";
  h.transcription.refuseClosing = false;
  h.controller->setSystemAvailability(SystemAvailability::available);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready) << "a refused exit brings the controller back";
}

TEST(DictationSuspend, AControllerGoneBeforeTheAnswerBreaksThePromise) {
  Harness h;
  h.makeStarted();
  std::future<bool> answer = h.controller->requestSuspend();
  // Destroyed before h.run(), while the request is still unanswered.
  h.controller.reset();
  h.run();
  // Abandoning a promise makes its future ready with a broken_promise error, so a waiting caller
  // wakes up and get() throws instead of hanging.
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  try {
    answer.get();
    ADD_FAILURE() << "no answer was expected";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

TEST(DictationAvailability, ALostNetworkKeepsTheRecordingAndClosesPreparedStreams) {
  Harness h;
  h.makeStarted(Harness::Options{.network = true});
  const auto observer = std::make_shared<StateRecorder>();
  const ObserverConnection connection = h.controller->addObserver(std::weak_ptr<IDictationStateObserver>(observer));
  const SessionId id = h.startRecordingFor(1s);
  h.network.set(false);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::recording);
  EXPECT_EQ(h.transcription.closePreparedCalls, 1);
  EXPECT_TRUE(h.capture.cancelled.empty());
  EXPECT_FALSE(h.snapshot().networkConnected);
  // Guards back() below, which needs at least one notification.
  ASSERT_FALSE(observer->seen.empty());
  EXPECT_FALSE(observer->seen.back().networkConnected);
  h.controller->stopRecording(StopSource::widget, nullptr);
  h.run();
  h.capture.last().onCapturedAudio(h.speech(id));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::processing) << "the attempt goes on to its transcription";
}

// Differs from cancel(CancelReason::sessionLocked): losing availability closes the transcription
// streams but lets the session run through capture, transcript and delivery. Its end is then
// unavailable instead of ready, and its metric reads cancelled with the reason session_locked.
TEST(DictationAvailability, UnavailabilityLetsARunningRecordingGoOnButRefusesNewStarts) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.startRecordingFor(1s);
  h.controller->setSystemAvailability(SystemAvailability::sessionLocked);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::recording) << "the capture is not stopped by availability alone";
  EXPECT_TRUE(h.capture.cancelled.empty());
  EXPECT_EQ(h.transcription.closeAllCalls, 1);
  h.controller->stopRecording(StopSource::widget, nullptr);
  h.run();
  h.capture.last().onCapturedAudio(h.speech(id));
  h.run();
  h.transcription.answering()->onResult(h.finalText(id, "late words"));
  h.run();
  EXPECT_EQ(h.injection.deliveries.size(), 1u);
  DeliveryResult result;
  result.sessionId = id;
  result.outcome = DeliveryOutcome::delivered;
  h.injection.deliveries[0].second->onDeliveryResult(result);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::unavailable);
  const MetricEvent completed = h.onlyEvent("dictation");
  EXPECT_EQ(text(completed, "status"), "cancelled");
  EXPECT_EQ(text(completed, "cancel_reason"), "session_locked");
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  // Still the one start from the top of the test, so the refused request never reached the capture
  // service.
  EXPECT_EQ(h.capture.starts.size(), 1u);
}

}  // namespace
}  // namespace murmurquill
