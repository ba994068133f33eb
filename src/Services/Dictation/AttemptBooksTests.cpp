/*
 * Exercises the controller's guarded state without its threads, lock or services: each check
 * arranges the real state objects, runs one step of AttemptBooks over them and reads what changed
 * and what was handed back. The fixture starts with a dictation already being transcribed, so a
 * check for another phase overwrites that first. Endings and cancels go through the real reducer
 * before they are committed, which keeps arranged states close to ones the controller reaches.
 * Time comes from a manual clock, so durations are exact. Most checks are tables whose rows each
 * build a new fixture, so no row sees what an earlier one left.
 */
#include "Services/Dictation/AttemptBooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Services/Dictation/AttemptRequests.h"
#include "Services/Dictation/SessionIdTestSupport.h"
#include "Services/Dictionary/DictionarySessionTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace sessionEvents;

// The one attempt the fixture runs. Answers meant to belong to somebody else carry the id tagged
// 9, so a mismatch in these tests is always 7 against 9.
const SessionId kRunning = testing::taggedSessionId(7);

// Builds a recording whose level counts follow its length: the default 1600 samples give 1600
// frames, 160 of them active. With 0 samples both counts are 0 as well, which is how a capture
// that came back empty is played.
CapturedAudio speechOf(const SessionId& id, std::size_t samples = 1600) {
  CapturedAudio audio;
  audio.sessionId = id;
  audio.samples.assign(samples, 500);
  audio.levels.frameCount = samples;
  audio.levels.activeFrameCount = samples / 10;
  return audio;
}

// The guarded objects of a controller whose dictation `kRunning` is being transcribed.
struct Controller {
  // Declared before the override that refers to it, and so destroyed after it. Both stand ahead of
  // the state objects, so the manual time is in place before any of those is built. Time moves
  // only where a test advances it.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  SessionState state;
  CurrentAttempt attempt;
  LastAttemptResult lastAttempt;
  RecoveryStateMachine recovery;
  // Built on a null pointer: the tests only hold rows in it and take them out again, and write
  // none to a history.
  AttemptHistoryRows rows{nullptr};
  // Not started yet. Tests that need a running controller call start() first, while the others
  // show that a controller not started is not yet a gone one: begin() still admits an attempt
  // until end() is called.
  ControllerAvailability availability{true};
  // Kept by the fixture as well as by the attempt, so a test can compare pointers and see that the
  // very lease the attempt held is the one handed back.
  std::shared_ptr<IRecordingArtifactLease> lease = std::make_shared<IRecordingArtifactLease>();

  // Sets the attempt and the state to the same session, because the books ask both: an attempt
  // whose id is absent from the state does not count as running. A test that changes only one of
  // the two is therefore arranging a mismatch or a phase on purpose.
  Controller() {
    DictationSession session;
    session.sessionId = kRunning;
    session.activationSource = ActivationSource::hotkey;
    session.interaction = RecordingInteraction::pushToTalk;
    attempt.begin(session);
    attempt.holdLease(lease);
    state.phase = ControllerPhase::processing;
    state.available = true;
    state.sessionId = kRunning;
    state.intent = RecordingIntent::dictation;
    state.activationSource = ActivationSource::hotkey;
    state.interaction = RecordingInteraction::pushToTalk;
  }
  // Makes a new view on each call. It holds only references, so successive calls, and copies of
  // the view, all work on this same controller. The initializers follow the field order of
  // AttemptBooks.
  AttemptBooks books() { return {state, attempt, lastAttempt, recovery, rows, availability}; }
  // Runs the event through the reducer against the state as it stands and commits the transition
  // that comes out, as one step. Publishing is not forced, so done.publish says what the
  // transition itself asked for. By default an interrupted capture is taken to answer late, which
  // leaves a cancelled attempt waiting for its recording.
  AttemptBooks::Committed commit(const SessionEvent& event, bool captureAnswersLate = true) {
    return books().commit(reduceSessionState(state, event), false, captureAnswersLate, platform::steadyNow());
  }
  AttemptRecording recording() const {
    return sessionRecording(*attempt.session, buildTranscriptionRequest(*attempt.session, speechOf(kRunning)));
  }
};

// The event alone does not decide the outcome: what the recovery, the parked audio and the held
// rows contain at that moment does too. Each row therefore arranges those first, and its check
// reads both the handed-back struct and the objects the commit changed.
TEST(AttemptBooks, ACommitChangesTheAttemptAndHandsBackWhatIsLeftToDo) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    SessionEvent event;
    bool captureAnswersLate;
    std::function<void(const Controller&, const AttemptBooks::Committed&)> check;
  };
  const Case cases[] = {
      {"a delivered dictation closes, drops its recording's offer and comes to rest with its lease handed back",
       [](Controller& c) { c.recovery.keep(c.recording()); }, AttemptFinished{kRunning}, true,
       [](const Controller& c, const AttemptBooks::Committed& done) {
         EXPECT_EQ(c.state.phase, ControllerPhase::ready);
         EXPECT_TRUE(done.closed && done.publish && done.atRest);
         // The lease comes back instead of being dropped inside the commit, since the caller has
         // to let it go outside the lock. Comparing with the fixture's pointer shows that it is
         // the same lease and not merely some lease.
         EXPECT_EQ(done.releasedLease, c.lease);
         EXPECT_EQ(done.context.sessionId, kRunning);
         EXPECT_FALSE(c.recovery.recording().has_value());
         EXPECT_FALSE(c.attempt.session.has_value());
         // The attempt is already closed here, so this copy, taken before the commit, is all the
         // caller has left to report from.
         ASSERT_TRUE(done.attempt.has_value());
         EXPECT_EQ(done.attempt->sessionId, kRunning);
         // The row to mark cancelled belongs to interruptions. A dictation that finished must not
         // have its history row marked.
         EXPECT_FALSE(done.entryToMarkCancelled.has_value());
       }},
      {"a failed transcription closes the attempt and keeps its recording on offer",
       [](Controller& c) { c.recovery.keep(c.recording()); }, AttemptFailed{kRunning, "Transcription.NetworkFailed"},
       true,
       [](const Controller& c, const AttemptBooks::Committed& done) {
         EXPECT_EQ(c.state.phase, ControllerPhase::failed);
         EXPECT_TRUE(done.closed);
         // The counterpart of the delivered case: both close the attempt, but a failure keeps the
         // recording so that the user can still recover from it.
         EXPECT_TRUE(c.recovery.recording().has_value());
       }},
      {"a cancel before the recording came back marks the session's row and waits for its recording",
       [](Controller&) {}, CancelRequested{CancelReason::escape}, true,
       [](const Controller& c, const AttemptBooks::Committed& done) {
         // The history row is named by the session's id as text, so the caller can mark it without
         // any recording at hand.
         EXPECT_EQ(done.entryToMarkCancelled, std::optional(formatUuid(kRunning)));
         // Three objects' answers have to agree after the cancel: the capture knows that this
         // session was interrupted and that its recording is still to come, and the recovery holds
         // a place for it. If only one of them knew, the late recording would have no attempt to
         // be matched to or no offer to fill.
         EXPECT_TRUE(c.attempt.capture.interrupted(kRunning));
         EXPECT_TRUE(c.attempt.capture.awaitsRecording(kRunning));
         EXPECT_TRUE(c.recovery.holdsInterrupted(kRunning));
         EXPECT_FALSE(done.cancelledRow.has_value());
       }},
      {"without a capture to answer late nothing waits for a recording", [](Controller&) {},
       CancelRequested{CancelReason::escape}, false,
       [](const Controller& c, const AttemptBooks::Committed&) {
         // With captureAnswersLate false no recording will arrive to end a wait, so one begun here
         // would last and keep blocking prewarms, which are refused while an interrupted recording
         // is awaited.
         EXPECT_TRUE(!c.attempt.capture.awaitsAnyRecording());
       }},
      {"a cancel of an edit whose audio waited for its selection writes that recording as cancelled",
       [](Controller& c) {
         c.attempt.deferSelection(kRunning);
         CapturedAudio audio = speechOf(kRunning);
         // Parking works only after deferSelection, as the audio is kept with the pending
         // selection. A fatal assertion inside a lambda leaves just the lambda, so a failure here
         // is reported but the row still goes on to its commit and check.
         ASSERT_TRUE(c.attempt.parkAudio(audio));
       },
       CancelRequested{CancelReason::escape}, true,
       [](const Controller& c, const AttemptBooks::Committed& done) {
         // The recording is already in hand, so the cancelled row can be written at once and
         // nothing has to be awaited, although captureAnswersLate is true in this row.
         ASSERT_TRUE(done.cancelledRow.has_value());
         EXPECT_TRUE(done.cancelledRow->interruptedRecording);
         EXPECT_TRUE(c.recovery.interruptedRecordingKept());
         EXPECT_TRUE(!c.attempt.capture.awaitsAnyRecording());
       }},
      {"a dictation whose delivery never answered is named for its row",
       [](Controller& c) {
         // A row still held at the cancel means that the delivery has not answered. That is what
         // makes the commit name the session below.
         c.rows.holdDictationRow(HeldHistoryRow{c.recording(), u"words", {}});
       },
       CancelRequested{CancelReason::sessionLocked}, true,
       [](const Controller&, const AttemptBooks::Committed& done) {
         EXPECT_EQ(done.interruptedDelivery, std::optional(kRunning));
       }},
      {"a fallback with its text shown keeps its report context", [](Controller&) {},
       AttemptFinished{kRunning, TranscriptionOutcome::fallback, "Insertion.PasteFailed", u"words"}, true,
       [](const Controller& c, const AttemptBooks::Committed& done) {
         EXPECT_EQ(c.state.phase, ControllerPhase::fallback);
         // The report context exists twice: once handed back for the caller's report, and once
         // kept in lastAttempt for as long as the fallback is shown.
         EXPECT_TRUE(done.fallbackShown.has_value());
         EXPECT_TRUE(c.lastAttempt.fallbackContext.has_value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    const AttemptBooks::Committed done = controller.commit(c.event, c.captureAnswersLate);
    c.check(controller, done);
  }
}

// The kept context must live exactly as long as the fallback phase. Were it still there
// afterwards, a later report could be made with the context of an attempt no longer on screen. The
// first commit puts it there and the second, clearing the result, takes it away.
TEST(AttemptBooks, LeavingTheFallbackTakesItsReportContextAway) {
  Controller controller;
  controller.commit(AttemptFinished{kRunning, TranscriptionOutcome::fallback, "Insertion.PasteFailed", u"words"});
  ASSERT_TRUE(controller.lastAttempt.fallbackContext.has_value());
  controller.commit(ResultCleared{});
  EXPECT_NE(controller.state.phase, ControllerPhase::fallback);
  EXPECT_FALSE(controller.lastAttempt.fallbackContext.has_value());
}

// Two separate things are checked for a late recording: whether a cancelled row is written, and
// whether what the user is offered changed. They come apart in both directions. An empty recording
// changes the offer, because the wait ends, but writes no row; a recording whose offer was
// withdrawn writes its row and changes no offer.
TEST(AttemptBooks, ARecordingThatComesBackAfterItsAttemptEndedGetsItsCancelledRow) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    std::size_t samples;
    bool late;
    bool cancelledRow;
    bool republish;
  };
  const Case cases[] = {
      {"the running attempt's recording is not late", [](Controller&) {}, 1600, false, false, false},
      {"after a cancel it is offered again and written as cancelled",
       [](Controller& c) { c.commit(CancelRequested{CancelReason::escape}); }, 1600, true, true, true},
      {"an empty one after a cancel offers nothing new",
       [](Controller& c) { c.commit(CancelRequested{CancelReason::escape}); }, 0, true, false, true},
      {"once the offer was withdrawn it is still written as cancelled, offered no more",
       [](Controller& c) {
         c.commit(CancelRequested{CancelReason::escape});
         // Withdraws the offer only. The capture side still waits for the recording, which is why
         // it is recognised as late and gets its row all the same.
         c.recovery.withdrawOffer();
       },
       1600, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    const auto late = controller.books().lateRecording(speechOf(kRunning, c.samples));
    ASSERT_EQ(late.has_value(), c.late);
    // For a recording that is not late there is nothing more to read: the running attempt's own
    // recording yields none and takes the ordinary path.
    if (!late) continue;
    EXPECT_EQ(late->cancelledRow.has_value(), c.cancelledRow);
    EXPECT_EQ(late->republish, c.republish);
    // The wait ends whatever came back, even 0 samples or a recording whose offer is gone.
    // Otherwise the controller would go on waiting for a capture that has already answered.
    EXPECT_TRUE(!controller.attempt.capture.awaitsAnyRecording());
    if (c.republish && c.cancelledRow) EXPECT_TRUE(controller.recovery.interruptedRecordingKept());
  }
}

// Applies one term: "colour" is written "color".
class SpellingDictionary final : public testing::NullDictionarySession {
 public:
  // Compares the whole text, so "colour" becomes "color" while "colour raw" comes back unchanged.
  std::string applyTerms(const std::string& text) override { return text == "colour" ? "color" : text; }
};

// Separates three outcomes: an answer not awaited gives none and touches nothing, an awaited but
// unusable one gives a transcript marked invalid, and an awaited, valid one may still be blank.
// Only valid text that is not blank becomes the last result.
TEST(AttemptBooks, TheRunningAttemptsTranscriptIsReadOnceItIsAwaited) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    std::function<void(TranscriptionResult&)> answer;
    bool awaited;
    bool valid;
    bool blank;
    std::string text;
    bool keptAsLast;
  };
  // Every row starts from the same good answer and changes one thing, so a row names the single
  // reason for its outcome. The bytes FF and FE occur in no UTF-8 text, which makes that row's
  // answer invalid whatever decoder reads it. The three spaces, by contrast, are valid, are
  // returned as they are and count as blank.
  const Case cases[] = {
      {"a dictation's words, with the dictionary's terms", [](Controller&) {}, [](TranscriptionResult&) {}, true, true,
       false, "color", true},
      {"nothing but spaces is blank and not kept", [](Controller&) {}, [](TranscriptionResult& r) { r.text = "   "; },
       true, true, true, "   ", false},
      {"an edit's answer to a dictation is invalid", [](Controller&) {},
       [](TranscriptionResult& r) { r.resultKind = TranscriptionResult::editKind; }, true, false, false, "", false},
      {"words that are not UTF-8 are invalid", [](Controller&) {}, [](TranscriptionResult& r) { r.text = "\xff\xfe"; },
       true, false, false, "", false},
      {"no text is invalid", [](Controller&) {}, [](TranscriptionResult& r) { r.text.reset(); }, true, false, false, "",
       false},
      {"a cancelled attempt's answer is not awaited", [](Controller& c) { c.attempt.cancelSession(); },
       [](TranscriptionResult&) {}, false, false, false, "", false},
      {"another session's answer is not awaited", [](Controller&) {},
       [](TranscriptionResult& r) { r.sessionId = testing::taggedSessionId(9); }, false, false, false, "", false},
      {"an answer before the recording stopped is not awaited",
       [](Controller& c) { c.state.phase = ControllerPhase::recording; }, [](TranscriptionResult&) {}, false, false,
       false, "", false},
  };
  SpellingDictionary dictionary;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    TranscriptionResult result;
    result.sessionId = kRunning;
    result.text = "colour";
    result.rawText = "colour raw";
    // Runs after the defaults are filled in, so a row can replace or reset one of them.
    c.answer(result);
    const auto read = controller.books().readTranscript(result, &dictionary, platform::steadyNow());
    ASSERT_EQ(read.has_value(), c.awaited);
    // Checked before the early continue, so that it also covers answers not awaited: those must
    // leave the last result empty too.
    EXPECT_EQ(controller.lastAttempt.lastFinalResult.has_value(), c.keptAsLast);
    if (!read) continue;
    EXPECT_EQ(read->valid, c.valid);
    EXPECT_EQ(read->blank, c.blank);
    EXPECT_EQ(read->text, c.text);
    EXPECT_EQ(read->attempt.sessionId, kRunning);
    if (c.keptAsLast) {
      EXPECT_EQ(read->historyText, u"color");
      // The metadata keeps the raw words as they were answered, while the history text and the
      // last result carry the dictionary's spelling. The row can thus show both what was heard and
      // what was made of it.
      EXPECT_EQ(read->metadata.at("raw_transcription"), "colour raw");
      EXPECT_EQ(controller.lastAttempt.lastFinalResult->text, std::optional<std::string>("color"));
    } else {
      // Invalid and blank answers leave nothing to put in a history row, even when the text
      // itself, as with the three spaces, is returned.
      EXPECT_TRUE(read->historyText.empty());
    }
  }
}

// The edit result set beforehand belongs to an earlier outcome. The failure has to replace it, or
// the user would be shown the result of an edit together with a failed transcription.
TEST(AttemptBooks, AFailedTranscriptionIsTheLastResultsAndLeavesTheRecordingForItsRow) {
  Controller controller;
  controller.recovery.keep(controller.recording());
  controller.lastAttempt.editResult = EditResult{};
  const TranscriptionFailure failure{kRunning, TranscriptionFailureKind::networkFailed, std::nullopt};
  const auto failed = controller.books().transcriptFailed(failure, "network", platform::steadyNow());
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->attempt.sessionId, kRunning);
  ASSERT_TRUE(failed->recording.has_value());
  EXPECT_EQ(failed->recording->session.sessionId, kRunning);
  EXPECT_EQ(controller.lastAttempt.lastFailureKind, std::optional(TranscriptionFailureKind::networkFailed));
  EXPECT_FALSE(controller.lastAttempt.editResult.has_value());

  // A failure that arrives after the cancel is dropped whole: none is returned and no failure kind
  // is stored, so a cancelled attempt does not turn into a failed one.
  Controller cancelled;
  cancelled.attempt.cancelSession();
  EXPECT_FALSE(cancelled.books().transcriptFailed(failure, "network", platform::steadyNow()).has_value());
  EXPECT_FALSE(cancelled.lastAttempt.lastFailureKind.has_value());
}

// Two questions are answered independently. Released before the start goes by the arming, either
// the phase now or what the input met; discarding goes by the length, or by a capture that had not
// started when the input came.
TEST(AttemptBooks, AStopSaysWhetherTheKeyWasReleasedBeforeTheCaptureAndWhetherTheRecordingIsTooShort) {
  using namespace std::chrono_literals;
  const SessionId armed = kRunning;
  struct Case {
    const char* name;
    ControllerPhase phase;
    std::optional<SessionId> armedAtInput;
    bool armedCaptureStarted;
    std::chrono::milliseconds held;
    bool releaseBeforeStart;
    bool discard;
  };
  // With 300 ms as the shortest, 200 ms is discarded and 1000 ms is kept. In the fourth row 1000
  // ms is discarded all the same, since the input met this attempt while its capture had not
  // started: the user let go before anything was recorded, however late the stop is handled. While
  // still arming there is no recording to discard, so the first row is false there even at 0 ms.
  const Case cases[] = {
      {"released while arming", ControllerPhase::arming, std::nullopt, false, 0ms, true, false},
      {"a long enough recording is kept", ControllerPhase::recording, std::nullopt, false, 1000ms, false, false},
      {"a recording shorter than the shortest is discarded", ControllerPhase::recording, std::nullopt, false, 200ms,
       false, true},
      {"the input met an armed capture that had not started", ControllerPhase::recording, armed, false, 1000ms, true,
       true},
      {"the input met an armed capture already started", ControllerPhase::recording, armed, true, 1000ms, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.state.phase = c.phase;
    // The hold is the time from startedAt to the stop, so the start is stamped before the clock
    // moves. Advancing first would make every hold 0 ms.
    controller.attempt.session->startedAt = platform::steadyNow();
    controller.clock.advance(c.held);
    // The widget as source has the hold measured on the clock, from startedAt; a hotkey's would be
    // timed by its gesture.
    const AttemptBooks::Stop stop = controller.books().stopRequested(
        StopSource::widget, c.armedAtInput, c.armedCaptureStarted, 300ms, platform::steadyNow());
    EXPECT_EQ(stop.seen.phase, c.phase);
    EXPECT_EQ(stop.releaseBeforeStart, c.releaseBeforeStart);
    EXPECT_EQ(stop.discard, c.discard);
  }
}

// The answer has three values: none when the attempt is not over, true when the offer changed,
// false when it did not. Present but false differs from none, hence the comparison with a whole
// optional and not just a test of has_value().
TEST(AttemptBooks, ACaptureFailureAfterItsAttemptEndedEndsTheWaitForItsRecording) {
  Controller running;
  EXPECT_FALSE(running.books().lateCaptureFailure(kRunning).has_value());

  Controller interrupted;
  interrupted.commit(CancelRequested{CancelReason::escape});
  ASSERT_TRUE(interrupted.recovery.awaitingInterruptedRecording());
  // The user was being told that a recording may still come. The failure settles that none will,
  // so the offer changes and has to be published.
  EXPECT_EQ(interrupted.books().lateCaptureFailure(kRunning), std::optional(true));
  EXPECT_FALSE(interrupted.recovery.awaitingInterruptedRecording());
  EXPECT_TRUE(!interrupted.attempt.capture.awaitsAnyRecording());

  Controller withdrawn;
  withdrawn.commit(CancelRequested{CancelReason::escape});
  withdrawn.recovery.withdrawOffer();
  // The offer was already withdrawn, so nothing on screen changes. The capture's wait still has to
  // end, which the next check reads.
  EXPECT_EQ(withdrawn.books().lateCaptureFailure(kRunning), std::optional(false));
  EXPECT_TRUE(!withdrawn.attempt.capture.awaitsAnyRecording());
}

// Only the ending delivered, and only with practice at 0, makes a dictation worth offering again.
// Text left for copying by hand and failed deliveries leave lastDictation empty.
TEST(AttemptBooks, ADeliveredDictationOutsidePracticeIsOfferedForCopyingAgain) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    DeliveryEnding ending;
    std::int32_t practice;
    bool offered;
  };
  const Case cases[] = {
      {"delivered", DeliveryEnding::delivered, 0, true},
      {"delivered in practice", DeliveryEnding::delivered, 1, false},
      {"kept for copying by hand", DeliveryEnding::manualCopy, 0, false},
      {"failed", DeliveryEnding::failed, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.attempt.session->practice = c.practice;
    // The capture goes through its steps in order: requested, first sound stamped, then adopted by
    // the attempt. The time reported below counts from that stamp, so the stamp has to come before
    // the clock advances and the recorder's stop after it.
    controller.attempt.capture.request(kRunning, platform::steadyNow(), TranscriptionSettings{});
    controller.attempt.capture.stampStart(kRunning, StageFailure{}, platform::steadyNow());
    controller.attempt.capture.adopted(kRunning);
    controller.clock.advance(1234ms);
    controller.attempt.recorder.stopped(platform::steadyNow(), false);
    DeliveryResult result;
    result.sessionId = kRunning;
    DeliveryVerdict verdict;
    verdict.ending = c.ending;
    controller.books().deliveryAnswered(result, verdict, controller.state);
    ASSERT_EQ(controller.lastAttempt.lastDictation.has_value(), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ(controller.lastAttempt.lastDictation->session, kRunning);
    EXPECT_EQ(controller.lastAttempt.lastDictation->interaction, RecordingInteraction::pushToTalk);
    // The stamp and the stop lie exactly 1234 ms apart on the manual clock, which reads as 1.234
    // seconds.
    EXPECT_EQ(controller.lastAttempt.lastDictation->captureToStopSeconds, std::optional(1.234));
  }
}

// The final text has two sources. When the edit was applied it is the text the edit service
// reports; when not, it is the transcript read earlier, so the user's words are not lost. The row
// held for the answer is taken in both cases.
TEST(AttemptBooks, AnEditsAnswerEndsWithTheAppliedTextOrElseTheTranscript) {
  struct Case {
    const char* name;
    bool edit;
    bool applied;
    std::optional<std::string> finalText;
  };
  const Case cases[] = {
      {"applied: the text it put in", true, true, std::string("new words")},
      {"not applied: the transcript's", true, false, std::string("transcribed words")},
      {"a dictation's attempt awaits no edit answer", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    // An attempt counts as an edit here by its intent together with its selection, and the answer
    // returns that selection. The dictation row sets neither, so its edit answer is refused
    // although a row is held for one.
    if (c.edit) {
      controller.attempt.session->intent = RecordingIntent::edit;
      controller.attempt.session->editSelection = SessionEditSelection{};
      controller.attempt.session->editSelection->selectedText = "old words";
    }
    TranscriptionResult transcript;
    transcript.text = "transcribed words";
    controller.lastAttempt.transcriptRead(transcript);
    controller.rows.holdEditRow(HeldHistoryRow{controller.recording(), u"new words", {}});
    EditApplyResult result;
    result.sessionId = kRunning;
    result.applied = c.applied;
    // Filled in even when the edit was not applied, so the second row shows that the applied flag
    // decides and not the mere presence of a text.
    result.appliedText = u"new words";
    const auto answer = controller.books().editAnswered(result);
    ASSERT_EQ(answer.has_value(), c.edit);
    if (!answer) continue;
    EXPECT_EQ(answer->selection.selectedText, "old words");
    EXPECT_EQ(answer->finalText, c.finalText);
    EXPECT_TRUE(answer->heldRow.has_value());
    // Taking again finds nothing: the answer moved the row out, so the same row cannot be written
    // twice.
    EXPECT_FALSE(controller.rows.takeEditRow().has_value());
    EXPECT_TRUE(controller.lastAttempt.editResult.has_value());
  }
}

// Follows a selection that was still being read when the capture's audio came back. Whatever the
// reading finds, the parked audio has to be released, since the transcription cannot go on without
// it.
TEST(AttemptBooks, TheSelectionReadWhileTheCaptureRunsMakesTheAttemptAnEditOrRefusesIt) {
  struct Case {
    const char* name;
    std::optional<std::string> selected;  // none: nothing was selected
    std::int64_t wordLimit;
    bool edit;
    bool tooLong;
  };
  const Case cases[] = {
      {"nothing selected: the dictation goes on", std::nullopt, 10, false, false},
      {"a selection within the limit makes the attempt its edit", std::string("two words"), 10, true, false},
      {"a selection over the limit is refused", std::string("two words"), 1, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.state.phase = ControllerPhase::recording;
    controller.attempt.deferSelection(kRunning);
    CapturedAudio audio = speechOf(kRunning);
    ASSERT_TRUE(controller.attempt.parkAudio(audio));
    // Returns a copy of the running session, from which the rebuilt one is made, so the rebuilt
    // session keeps the attempt's id and settings apart from what the row changes.
    const std::optional<DictationSession> current = controller.books().selectionToRead();
    ASSERT_TRUE(current.has_value());
    std::optional<DictationSession> rebuilt;
    // "two words" counts as 2: under a limit of 10 the attempt becomes the edit, over a limit of 1
    // it is refused. With nothing selected rebuilt stays empty, which tells selectionRead that the
    // attempt is still a dictation.
    if (c.selected) {
      rebuilt = *current;
      rebuilt->intent = RecordingIntent::edit;
      rebuilt->editSelection = SessionEditSelection{};
      rebuilt->editSelection->selectedText = *c.selected;
      rebuilt->settings.editSelectionWordLimit = c.wordLimit;
    }
    const auto read = controller.books().selectionRead(kRunning, rebuilt);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->edit, c.edit);
    EXPECT_EQ(read->tooLong, c.tooLong);
    EXPECT_TRUE(read->parkedAudio.has_value());
    EXPECT_FALSE(controller.attempt.pendingEditSelection.has_value());
    // A refused selection reports edit as true but does not replace the running attempt, whose
    // intent stays a dictation. The refusal shows in the edit result instead, checked next.
    EXPECT_EQ(controller.attempt.session->intent,
              c.edit && !c.tooLong ? RecordingIntent::edit : RecordingIntent::dictation);
    EXPECT_EQ(controller.lastAttempt.editResult.has_value(), c.tooLong);
  }
}

TEST(AttemptBooks, ASelectionWaitingForAnAttemptThatEndedIsDropped) {
  Controller controller;
  EXPECT_FALSE(controller.books().selectionToRead().has_value());
  // The selection waits for session 9 while 7 runs. Asking for it gives none and also clears it,
  // so a stale selection cannot hold up the attempt that is running.
  controller.attempt.deferSelection(testing::taggedSessionId(9));
  EXPECT_FALSE(controller.books().selectionToRead().has_value());
  EXPECT_FALSE(controller.attempt.pendingEditSelection.has_value());
  controller.attempt.deferSelection(kRunning);
  // Without its id in the state the attempt no longer counts as running, even though the attempt
  // object still holds the session. Here selectionRead gives none and leaves the pending selection
  // as it was, unlike selectionToRead above, which drops one that is out of date.
  controller.state.sessionId.reset();
  EXPECT_FALSE(controller.books().selectionRead(kRunning, std::nullopt).has_value());
  EXPECT_TRUE(controller.attempt.pendingEditSelection.has_value());
}

// None has two meanings for the caller: the recording is not this attempt's to process now, or it
// is and has been parked. The parked column tells them apart, since in the second case the audio
// has been taken and comes back through selectionRead.
TEST(AttemptBooks, TheRunningAttemptsRecordingGoesOnUnlessItIsAnothersOrWaitsForTheSelection) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    SessionId recorded;
    bool goesOn;
    bool parked;
  };
  const Case cases[] = {
      {"the processing attempt's recording goes on", [](Controller&) {}, kRunning, true, false},
      {"another session's recording is not the attempt's", [](Controller&) {}, testing::taggedSessionId(9), false,
       false},
      {"a recording before the stop is not taken", [](Controller& c) { c.state.phase = ControllerPhase::recording; },
       kRunning, false, false},
      {"a recording waits for the selection being read", [](Controller& c) { c.attempt.deferSelection(kRunning); },
       kRunning, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    CapturedAudio audio = speechOf(c.recorded);
    const auto arrived = controller.books().recordingArrived(audio, platform::steadyNow());
    ASSERT_EQ(arrived.has_value(), c.goesOn);
    if (arrived) {
      ASSERT_TRUE(arrived->attempt.has_value());
      EXPECT_EQ(arrived->attempt->sessionId, kRunning);
    }
    // Only one row defers a selection, so the first operand guards the rest: without a pending
    // selection there is nowhere to park and the answer is plainly false.
    const bool parked = controller.attempt.pendingEditSelection && controller.attempt.pendingEditSelection->parkedAudio;
    EXPECT_EQ(parked, c.parked);
  }
}

// A fact needs a transcript to have been read, the right intent, no practice and no cancel. The
// facts of dictations need words as well, and the dictionary's also that terms were applied; an
// edit's fact is made even when its transcript is empty, because speech that deletes or reshapes
// text need not leave any.
TEST(AttemptBooks, AGrowthFactIsTheRunningAttemptsByItsTranscript) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    GrowthFactKind kind;
    bool makes;
  };
  // Returns an arrange step that stores a transcript as the last result. It captures by value, as
  // the step runs long after the arguments of this call are gone.
  const auto heard = [](std::string text, bool termsApplied) {
    return [text, termsApplied](Controller& c) {
      TranscriptionResult result;
      result.text = text;
      result.dictionaryTermsApplied = termsApplied;
      c.lastAttempt.transcriptRead(result);
    };
  };
  const Case cases[] = {
      {"a dictation of words", heard("words", false), GrowthFactKind::realDictation, true},
      {"nothing heard makes none", [](Controller&) {}, GrowthFactKind::realDictation, false},
      {"an empty dictation makes none", heard("", false), GrowthFactKind::realDictation, false},
      {"the dictionary's terms applied", heard("words", true), GrowthFactKind::dictionaryApplied, true},
      {"no terms applied makes no dictionary fact", heard("words", false), GrowthFactKind::dictionaryApplied, false},
      {"an edit's transcript makes no dictation fact",
       [&](Controller& c) {
         heard("words", true)(c);
         c.attempt.session->intent = RecordingIntent::edit;
       },
       GrowthFactKind::realDictation, false},
      {"an edit's transcript makes an edit fact",
       [&](Controller& c) {
         heard("", false)(c);
         c.attempt.session->intent = RecordingIntent::edit;
       },
       GrowthFactKind::realEdit, true},
      {"a practice makes none",
       [&](Controller& c) {
         heard("words", false)(c);
         c.attempt.session->practice = 1;
       },
       GrowthFactKind::realDictation, false},
      {"a cancelled attempt makes none",
       [&](Controller& c) {
         heard("words", false)(c);
         c.attempt.recorder.cancelled("user");
       },
       GrowthFactKind::realDictation, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    EXPECT_EQ(controller.books().makesGrowthFact(kRunning, c.kind), c.makes);
    // Asked in every row, including those where the running attempt does make the fact, so a match
    // on everything but the session is shown not to be enough.
    EXPECT_FALSE(controller.books().makesGrowthFact(testing::taggedSessionId(9), c.kind)) << "another session's";
  }
}

// Refuses for two different reasons in turn. First the attempt is still being transcribed, so
// there is no failure, cancel or unapplied edit to recover from. Then the phase is right but no
// recovery has been opened. Neither refusal may consume the lease.
TEST(AttemptBooks, ARecoveryBecomesTheAttemptOnlyWhileItsResultIsShownAndItIsOpen) {
  Controller controller;  // a dictation being transcribed: nothing to recover from
  std::shared_ptr<IRecordingArtifactLease> lease = std::make_shared<IRecordingArtifactLease>();
  std::shared_ptr<IRecordingArtifactLease> dropped;
  EXPECT_FALSE(controller.books().adoptRecovery(*controller.attempt.session, lease, controller.recording(), dropped,
                                                platform::steadyNow()));
  EXPECT_TRUE(lease) << "the lease not taken stays the caller's, to let go outside the lock";
  controller.state.phase = ControllerPhase::failed;
  EXPECT_FALSE(controller.books().adoptRecovery(*controller.attempt.session, lease, controller.recording(), dropped,
                                                platform::steadyNow()))
      << "no recovery is open";
  EXPECT_TRUE(lease);
}

// A user's cancel and the system's part ways once the text is being delivered: Escape then leaves
// the delivery to finish and marks nothing, while a locked session marks the attempt and hands
// back the delivery's stop. Before a delivery both just mark the attempt.
TEST(AttemptBooks, ACancelAskedForNowMarksTheAttemptUnlessItsTextIsBeingDelivered) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    CancelReason reason;
    bool ignored;
    bool cancelled;
    bool deliveryStopped;
  };
  // Only the fact that a delivery is underway matters to these rows, so what startDelivery returns
  // is discarded.
  const auto delivering = [](Controller& c) { (void)c.attempt.startDelivery(kRunning); };
  const Case cases[] = {
      {"a transcribed dictation is cancelled", [](Controller&) {}, CancelReason::escape, false, true, false},
      {"a user's cancel leaves a delivery to finish", delivering, CancelReason::escape, true, false, false},
      {"the system's cancel stops the delivery", delivering, CancelReason::sessionLocked, false, true, true},
      {"a recording is cancelled", [](Controller& c) { c.state.phase = ControllerPhase::recording; },
       CancelReason::widget, false, true, false},
      {"a shown result holds nothing to cancel", [](Controller& c) { c.state.phase = ControllerPhase::failed; },
       CancelReason::escape, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    // Asked before cancelNow, which marks the attempt. It only reads, so it cannot influence the
    // cancel that follows, and both have to give the same verdict.
    EXPECT_EQ(controller.books().deliveryCancelIgnored(c.reason), c.ignored);
    const AttemptBooks::CancelNow now = controller.books().cancelNow(c.reason);
    EXPECT_EQ(now.ignored, c.ignored);
    EXPECT_EQ(now.cancelled.has_value(), c.cancelled);
    // The mark is set at once, not when the cancel reaches the executor, so answers that arrive in
    // between already find the attempt cancelled.
    EXPECT_EQ(controller.attempt.cancelledSession.has_value(), c.cancelled);
    EXPECT_EQ(now.stop.has_value(), c.deliveryStopped);
  }
}

// The same call to dropIdleRecording is made twice and must do different things: nothing while the
// attempt runs, and the drop once it is closed and its failure is shown.
TEST(AttemptBooks, WhatTheLastAttemptLeftIsDismissedAndAnIdleRecordingDropped) {
  Controller controller;
  controller.recovery.keep(controller.recording());
  controller.books().dropIdleRecording();
  EXPECT_TRUE(controller.recovery.recording().has_value()) << "the running attempt still needs its recording";
  controller.attempt.close();
  controller.state.phase = ControllerPhase::failed;
  controller.lastAttempt.editResult = EditResult{};
  const AttemptBooks::Dismissed dismissed = controller.books().resultDismissed();
  EXPECT_EQ(dismissed.seen.phase, ControllerPhase::failed);
  EXPECT_TRUE(dismissed.editForgotten);
  EXPECT_FALSE(controller.lastAttempt.editResult.has_value());
  // The flag says whether the snapshot changed, so a second dismissal, finding nothing to forget,
  // must not ask for another publish.
  EXPECT_FALSE(controller.books().resultDismissed().editForgotten) << "forgotten once";
  controller.books().dropIdleRecording();
  EXPECT_FALSE(controller.recovery.recording().has_value()) << "no attempt needs it any more";
}

// The reads that say what the controller may do now, from controllers arranged as each case says
// (a new controller transcribes `kRunning`, started, online, the system available).
TEST(AttemptBooks, WhatMayRunNowIsReadFromTheStateAsItIs) {
  // Closes the attempt and resets the whole state, so no session id of the fixture's dictation
  // lingers beside the new phase. Setting the phase alone would leave an attempt that could still
  // take a prepared stream.
  const auto atRest = [](Controller& c, ControllerPhase phase) {
    c.attempt.close();
    c.state = SessionState{};
    c.state.phase = phase;
  };
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    bool prewarm;          // outside practice
    bool prewarmPractice;  // in practice
    bool preparedStream;
    bool retryWaits;
  };
  // The four reads are close but not the same, and the rows show where they differ. Being offline
  // stops the prepared stream alone. A capture asked for ahead still allows a prewarm but stops
  // the stream and makes a retry wait. An awaited interrupted recording stops only the prewarm, in
  // practice too.
  const Case cases[] = {
      {"an attempt runs: nothing is prepared, a retry waits", [](Controller&) {}, false, false, false, true},
      {"at rest everything may run", [&](Controller& c) { atRest(c, ControllerPhase::ready); }, true, true, true,
       false},
      {"a result shown may be followed by a prewarm", [&](Controller& c) { atRest(c, ControllerPhase::failed); }, true,
       true, true, false},
      {"an unavailable controller prewarms for practice only",
       [&](Controller& c) { atRest(c, ControllerPhase::unavailable); }, false, true, true, false},
      {"an unavailable system: nothing, and a retry waits",
       [&](Controller& c) {
         atRest(c, ControllerPhase::ready);
         c.availability.systemChanged(false);
       },
       false, false, false, true},
      {"offline: no prepared stream, the rest may run",
       [&](Controller& c) {
         atRest(c, ControllerPhase::ready);
         c.availability.connectivityChanged(false);
       },
       true, true, false, false},
      {"a capture asked for ahead: no prepared stream, a retry waits",
       [&](Controller& c) {
         atRest(c, ControllerPhase::ready);
         c.attempt.capture.request(kRunning, {}, {});
       },
       true, true, false, true},
      {"an interrupted recording awaited: no prewarm",
       [&](Controller& c) {
         c.commit(CancelRequested{CancelReason::escape});
         ASSERT_TRUE(c.recovery.awaitingInterruptedRecording());
       },
       false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    // Started before the row's own arrangement, so that a row can take the system or the network
    // away from a controller that already runs.
    controller.availability.start();
    c.arrange(controller);
    EXPECT_EQ(controller.books().prewarmAllowed(false), c.prewarm);
    EXPECT_EQ(controller.books().prewarmAllowed(true), c.prewarmPractice);
    EXPECT_EQ(controller.books().preparedStreamMayOpen(), c.preparedStream);
    EXPECT_EQ(controller.books().retryMustWait(), c.retryWaits);
    const StartRequestSeen seen = controller.books().startRequestSeen();
    EXPECT_TRUE(seen.running);
    EXPECT_EQ(seen.systemAvailable, controller.availability.systemAvailable());
    EXPECT_EQ(seen.state.phase, controller.state.phase);
  }
}

// What counts as started turns on whose sound was stamped. With no stamp the input is told that
// the capture has started; a stamp of another session's requested capture turns that to false; the
// attempt's own stamp turns it back to true.
TEST(AttemptBooks, TheInputMeetsTheArmingAttemptAndLevelsShowOnlyWhileItRecords) {
  Controller controller;
  EXPECT_FALSE(controller.books().armingAtInput().hasArmedSession) << "transcribing, not arming";
  controller.state.phase = ControllerPhase::arming;
  ArmingAtInput arming = controller.books().armingAtInput();
  EXPECT_TRUE(arming.hasArmedSession);
  EXPECT_EQ(arming.armedSession, kRunning);
  EXPECT_TRUE(arming.armedCaptureStarted) << "no capture stamped: nothing to wait for";
  // Nothing was requested for session 9 and it is not the running attempt, so this sound is
  // ignored and the answer stays as it was.
  controller.books().captureStamped(testing::taggedSessionId(9), {}, platform::steadyNow());
  EXPECT_TRUE(controller.books().armingAtInput().armedCaptureStarted) << "another session's sound is not stamped";
  // Now the same sound is accepted, because session 9 is the capture asked for. The stamp is
  // therefore real but belongs to a session that is not arming.
  controller.attempt.capture.request(testing::taggedSessionId(9), {}, {});
  controller.books().captureStamped(testing::taggedSessionId(9), {}, platform::steadyNow());
  EXPECT_FALSE(controller.books().armingAtInput().armedCaptureStarted) << "the capture asked for started, not ours";
  controller.books().captureStamped(kRunning, {}, platform::steadyNow());
  EXPECT_TRUE(controller.books().armingAtInput().armedCaptureStarted);

  EXPECT_FALSE(controller.books().showsLevelOf(kRunning)) << "arming, not recording";
  controller.state.phase = ControllerPhase::recording;
  EXPECT_TRUE(controller.books().showsLevelOf(kRunning));
  EXPECT_FALSE(controller.books().showsLevelOf(testing::taggedSessionId(9)));
  controller.availability.end();
  EXPECT_FALSE(controller.books().showsLevelOf(kRunning)) << "a controller gone shows nothing";
}

// Both steps depend on more than the phase. Edit progress needs an edit and a running controller,
// and is reported a single time, so repeated progress from the service does not publish again. The
// stream needs an attempt whose selection is settled, because the answer decides whether it is a
// dictation or an edit.
TEST(AttemptBooks, TheEditsProgressIsNotedOnceAndTheStreamStartsForARunningAttempt) {
  Controller controller;
  controller.availability.start();
  TranscriptionProgress progress;
  progress.sessionId = kRunning;
  progress.kind = TranscriptionProgressKind::transcribing;
  EXPECT_FALSE(controller.books().editProgressNoted(progress)) << "a dictation has no edit progress";
  controller.attempt.session->intent = RecordingIntent::edit;
  EXPECT_TRUE(controller.books().editProgressNoted(progress));
  EXPECT_FALSE(controller.books().editProgressNoted(progress)) << "once";

  controller.attempt.deferSelection(kRunning);
  EXPECT_FALSE(controller.books().streamStarts().has_value()) << "its selection is still read";
  // The refusal leaves the record alone. Stamping it here would date the transcription from a
  // stream that did not start.
  EXPECT_FALSE(controller.attempt.recorder.record().transcriptionStarted);
  controller.attempt.endSelectionStep();
  const std::optional<DictationSession> streamed = controller.books().streamStarts();
  ASSERT_TRUE(streamed.has_value());
  EXPECT_EQ(streamed->sessionId, kRunning);
  EXPECT_TRUE(controller.attempt.recorder.record().transcriptionStarted) << "its record says the stream started";
  controller.attempt.close();
  EXPECT_FALSE(controller.books().streamStarts().has_value()) << "no attempt runs";
}

// Dropping takes two conditions at once: no attempt needs the recording, and there is no field or
// no system. Each part first meets one condition without the other to show that the recording
// survives, and then both.
TEST(AttemptBooks, TheSystemAndTheForegroundDropARecordingNoAttemptNeeds) {
  Controller controller;
  controller.availability.start();
  controller.recovery.keep(controller.recording());
  EXPECT_TRUE(controller.books().foregroundChanged(std::nullopt).has_value());
  EXPECT_TRUE(controller.recovery.recording().has_value()) << "the running attempt still needs it";
  controller.attempt.close();
  controller.state.phase = ControllerPhase::failed;
  EXPECT_TRUE(controller.books().foregroundChanged(ForegroundContext{}).has_value());
  EXPECT_TRUE(controller.recovery.recording().has_value()) << "a field keeps it on offer";
  EXPECT_EQ(controller.books().foregroundChanged(std::nullopt)->phase, ControllerPhase::failed);
  EXPECT_FALSE(controller.recovery.recording().has_value()) << "no field: dropped";

  controller.recovery.keep(controller.recording());
  EXPECT_EQ(controller.books().systemChanged(true).phase, ControllerPhase::failed);
  EXPECT_TRUE(controller.recovery.recording().has_value());
  controller.books().systemChanged(false);
  EXPECT_FALSE(controller.availability.systemAvailable());
  EXPECT_FALSE(controller.recovery.recording().has_value()) << "the system went: dropped";
  EXPECT_FALSE(controller.books().foregroundChanged(ForegroundContext{}).has_value()) << "ignored while unavailable";
}

TEST(AttemptBooks, TheSystemsInterruptionAndTheShutdownAreNamedInTheRunningRecord) {
  Controller controller;
  controller.books().systemInterrupted("session_locked");
  EXPECT_EQ(controller.attempt.recorder.record().cancelReason, std::optional<std::string>("session_locked"));
  // The state handed back is the one the shutdown met, still processing. The record's reason is
  // replaced: it said session_locked after the first step and says shutdown after this one.
  const SessionState seen = controller.books().shutDown();
  EXPECT_EQ(seen.phase, ControllerPhase::processing);
  EXPECT_TRUE(controller.attempt.recorder.record().cancelled);
  EXPECT_EQ(controller.attempt.recorder.record().cancelReason, std::optional<std::string>("shutdown"));
  EXPECT_FALSE(controller.availability.foreground().has_value());
}

TEST(AttemptBooks, ASuspendWaitsForWhatRuns) {
  struct Case {
    const char* name;
    ControllerPhase phase;
    bool captureRequested;
    bool busy;
  };
  // The fixture's attempt keeps its session in every row, also in those that are not busy, so the
  // phase and the requested capture decide and not the session held. The last row has the ready
  // phase of the one before it and differs only in the request.
  const Case cases[] = {
      {"a transcription runs", ControllerPhase::processing, false, true},
      {"a recording runs", ControllerPhase::recording, false, true},
      {"the microphone is starting", ControllerPhase::arming, false, true},
      {"a shut down controller stays so", ControllerPhase::shutDown, false, true},
      {"a shown result holds nothing", ControllerPhase::failed, false, false},
      {"a ready controller holds nothing", ControllerPhase::ready, false, false},
      {"a capture asked for ahead runs", ControllerPhase::ready, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.state.phase = c.phase;
    if (c.captureRequested) controller.attempt.capture.request(kRunning, platform::steadyNow(), {});
    EXPECT_EQ(controller.books().busy(), c.busy);
  }
}

// Start and failure are judged differently: a start counts only while the attempt is arming, a
// failure at any point of the running attempt's capture. Both are sent to one controller in turn,
// so the first row also shows that a failure is taken after the start was.
TEST(AttemptBooks, TheCapturesAnswersAreTheRunningAttemptsOnly) {
  struct Case {
    const char* name;
    ControllerPhase phase;
    SessionId answered;
    bool started;
    bool failed;
  };
  const Case cases[] = {
      {"the arming attempt's capture starts", ControllerPhase::arming, kRunning, true, true},
      {"a recording's capture started already", ControllerPhase::recording, kRunning, false, true},
      {"another session's answers are not the attempt's", ControllerPhase::arming, testing::taggedSessionId(9), false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    controller.state.phase = c.phase;
    const auto started = controller.books().captureStarted(c.answered, platform::steadyNow());
    EXPECT_EQ(started.has_value(), c.started);
    if (started) EXPECT_EQ(started->phase, c.phase);
    AudioCaptureFailure failure;
    failure.sessionId = c.answered;
    const auto failed = controller.books().captureFailed(failure, "device_lost");
    EXPECT_EQ(failed.has_value(), c.failed);
    // Compared as a truth value, so one line covers both directions: the reason is recorded when
    // the failure is the attempt's, and is absent when it belongs to another session.
    EXPECT_EQ(controller.attempt.recorder.record().failureReason == std::optional<std::string>("device_lost"),
              c.failed);
  }
}

TEST(AttemptBooks, ADeliveryStartsUnlessItsAttemptWasCancelled) {
  Controller controller;
  const auto start = controller.books().deliveryStarts(kRunning);
  ASSERT_TRUE(start.has_value());
  EXPECT_TRUE(start->progress);
  EXPECT_EQ(controller.attempt.deliverySession, kRunning);
  ASSERT_TRUE(controller.books().stateUnlessCancelled(kRunning).has_value());
  // The stop source returned here shares its state with the token given out at the start, which is
  // why requesting a stop on this copy reaches the delivery. The cancel itself does not request
  // it; that is left to the caller, outside the lock.
  const std::optional<std::stop_source> stop = controller.attempt.cancelSession();
  ASSERT_TRUE(stop.has_value()) << "the started delivery's stop is the cancel's";
  stop->request_stop();
  EXPECT_TRUE(start->stopToken.stop_requested());
  EXPECT_FALSE(controller.books().deliveryStarts(kRunning).has_value());
  EXPECT_FALSE(controller.books().stateUnlessCancelled(kRunning).has_value());
}

// Stricter than asking whether the attempt was cancelled: the last row's attempt is running and
// not cancelled, yet its answer is dropped because the phase has left processing.
TEST(AttemptBooks, ADeliverysAnswerIsJudgedOnlyWhileItsAttemptAwaitsIt) {
  struct Case {
    const char* name;
    std::function<void(Controller&)> arrange;
    SessionId answered;
    bool awaited;
  };
  const Case cases[] = {
      {"the attempt being transcribed awaits it", [](Controller&) {}, kRunning, true},
      {"another session's answer is dropped", [](Controller&) {}, testing::taggedSessionId(9), false},
      {"a cancelled attempt's answer is dropped", [](Controller& c) { c.attempt.cancelSession(); }, kRunning, false},
      {"an attempt no longer processing drops it", [](Controller& c) { c.state.phase = ControllerPhase::recording; },
       kRunning, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.arrange(controller);
    const std::optional<SessionState> seen = controller.books().deliveryAnswerAwaited(c.answered);
    ASSERT_EQ(seen.has_value(), c.awaited);
    if (seen) EXPECT_EQ(seen->sessionId, std::optional(kRunning));
  }
}

// Runs all four combinations, because the two flags act on different objects and must not
// influence each other: the release chooses the failure reason in the record, and the deletion
// marks the capture. The status is start_aborted in each of them.
TEST(AttemptBooks, AStopThatDiscardsAbortsTheStartAndMarksTheRecordingWhenAsked) {
  for (const bool deleteRecording : {false, true}) {
    for (const bool released : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "delete " << deleteRecording << " released " << released);
      Controller controller;
      controller.books().stopDiscards(kRunning, released, deleteRecording);
      EXPECT_EQ(controller.attempt.recorder.record().statusOverride, std::optional<std::string>("start_aborted"));
      EXPECT_EQ(controller.attempt.recorder.record().failureReason,
                std::optional<std::string>(released ? "release_before_service_started" : "short_recording_ignored"));
      // Takes the mark as it reads it. When deletion was not asked for there must be no mark, or a
      // recording meant to be kept would be deleted once the capture hands it back.
      EXPECT_EQ(controller.attempt.capture.takeDeletionMark(kRunning), deleteRecording);
    }
  }
}

TEST(AttemptBooks, AControllerGoneAdmitsNoAttemptAndAdoptsNoRecovery) {
  for (const bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "gone" : "alive");
    Controller controller;
    // Empties the fixture first, so a session found after begin() can only be the new one, and its
    // absence shows that a gone controller changed nothing.
    controller.attempt.close();
    controller.state = SessionState{};
    if (gone) controller.availability.end();
    DictationSession next;
    next.sessionId = testing::taggedSessionId(9);
    EXPECT_EQ(controller.books().begin(next, false, nullptr).has_value(), !gone);
    EXPECT_EQ(controller.attempt.session.has_value(), !gone) << "nothing changed once gone";
    // Closed again between the halves, so that the check after the adoption is not satisfied by
    // the session begin() left behind.
    controller.attempt.close();

    // A failed attempt shown, its recovery open.
    controller.state.phase = ControllerPhase::failed;
    OpenedAttempt opened;
    // The opened recovery, the session and the recording all carry the same id, so whether the
    // controller is gone is the only thing that differs between the two passes.
    opened.context.sessionId = next.sessionId;
    controller.recovery.openRecovery(opened, std::nullopt);
    std::shared_ptr<IRecordingArtifactLease> lease = std::make_shared<IRecordingArtifactLease>();
    std::shared_ptr<IRecordingArtifactLease> dropped;
    const AttemptRecording recording =
        sessionRecording(next, buildTranscriptionRequest(next, speechOf(next.sessionId)));
    EXPECT_EQ(controller.books().adoptRecovery(next, lease, recording, dropped, platform::steadyNow()), !gone);
    EXPECT_EQ(controller.attempt.session.has_value(), !gone);
    // The lease is passed by reference and moved out when the recovery is adopted, so an empty
    // pointer means taken. When refused it must still be here for the caller to let go outside the
    // lock.
    EXPECT_EQ(lease != nullptr, gone) << "a lease not taken is left to the caller";
  }
}

TEST(AttemptBooks, TheSystemsCancelLeavesItUnavailableAndTheTranscriptionKnowsTheNetwork) {
  for (const bool bySystem : {false, true}) {
    SCOPED_TRACE(bySystem);
    Controller controller;
    // The request writes the reason into the record but does not change the phase itself: the
    // state it returns still says processing. Only the system's cancel also takes the availability
    // away.
    const SessionState seen = controller.books().cancelRequested("escape", bySystem);
    EXPECT_EQ(seen.phase, ControllerPhase::processing);
    EXPECT_TRUE(controller.attempt.recorder.record().cancelled);
    EXPECT_EQ(controller.availability.systemAvailable(), !bySystem);
  }
  Controller controller;
  // The result is the network's state and not a success flag: it is true while connected and false
  // after connectivityChanged(false), with the same recording handed over both times.
  EXPECT_TRUE(controller.books().transcriptionBegins(controller.recording(), platform::steadyNow()));
  EXPECT_TRUE(controller.recovery.recording().has_value()) << "kept for a recovery";
  controller.availability.connectivityChanged(false);
  EXPECT_FALSE(controller.books().transcriptionBegins(controller.recording(), platform::steadyNow()));
  EXPECT_EQ(controller.commit(AttemptFailed{kRunning, "Transcription.NetworkFailed"}).phase, ControllerPhase::failed)
      << "a commit says the phase it left";
}

TEST(AttemptBooks, AnEditNotAppliedIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    // Takes the books by value, which still acts on the row's controller because the copy holds
    // references to its objects.
    std::function<void(AttemptBooks)> step;
    EditFailureKind refused;
  };
  const Case cases[] = {
      {"skipped", [](AttemptBooks b) { b.editSkipped(kRunning, "no_op", EditFailureKind::notApplicable); },
       EditFailureKind::notApplicable},
      {"no edit service", [](AttemptBooks b) { b.editUnavailable(kRunning, platform::steadyNow()); },
       EditFailureKind::applyFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Controller controller;
    c.step(controller.books());
    ASSERT_TRUE(controller.lastAttempt.editResult.has_value());
    EXPECT_EQ(controller.lastAttempt.editResult->session, kRunning);
    // The kind tells the two apart: an edit skipped keeps the kind its caller gave, while one
    // without a service to apply it is always a failure to apply.
    EXPECT_EQ(controller.lastAttempt.editResult->failure, c.refused);
  }
}

}  // namespace
}  // namespace murmurquill
