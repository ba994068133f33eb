/*
 * Drives one controller through whole attempts against fake services and checks the phase it
 * shows, the calls it makes and the history rows it leaves. A test feeds in a command or a service
 * callback, calls `h.run()` so that the work posted to the executor takes effect, and only then
 * looks at the outcome. The order of the inputs matters: start, capture started, stop, captured
 * audio, transcription answer, delivery result. Callbacks are fetched from what the fakes
 * recorded, so a step can only be answered after the one that asked for it has run. Table-driven
 * tests build a new harness for each case, so no state passes from one case to the next.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "Services/Dictation/DictationAttempt.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::Harness;

// A hotkey hold of the whole attempt, from the start to the delivered text.
TEST(DictationAttempt, AHotkeyDictationRunsFromMicrophoneToDeliveredText) {
  Harness h;
  h.makeStarted();
  // The replacement is keyed by the whole transcript. The capitals in the delivered text below
  // therefore prove that the dictionary ran between the transcription's answer and the delivery.
  h.dictionary.replacements["hello murmur quill"] = "Hello MurmurQuill";
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  // The microphone is asked for before the target is read, then the stream listens.
  ASSERT_GE(h.log.indexOf("capture.start"), 0);
  // The guard above is needed because a negative index for a call that never happened would
  // satisfy this comparison. The two later names need no guard: if either were missing, the
  // comparison that has it on the right would fail.
  EXPECT_LT(h.log.indexOf("capture.start"), h.log.indexOf("focus.captureTarget"));
  EXPECT_LT(h.log.indexOf("focus.captureTarget"), h.log.indexOf("stream.start"));
  const SessionId id = h.capture.lastId();
  // The microphone is requested unconfirmed and confirmed in a second step, seen below in
  // `capture.confirmed`. The split lets a capture begin before it is certain that a recording will
  // use it, as the prewarm test does.
  EXPECT_FALSE(h.capture.starts[0].request.confirmed);
  // The stream itself is the capture's audio sink, so samples reach it without passing through the
  // controller's executor. This is also why the stream's start request below has no samples: it
  // brings settings and context only.
  EXPECT_EQ(h.capture.starts[0].request.audioSink, h.transcription.streams[0]);
  EXPECT_EQ(h.phase(), ControllerPhase::arming);
  EXPECT_EQ(h.capture.confirmed, (std::vector<SessionId>{id}));
  ASSERT_TRUE(h.transcription.streams[0]->startRequest);
  const TranscriptionRequest& started = *h.transcription.streams[0]->startRequest;
  EXPECT_EQ(started.sessionId, id);
  EXPECT_EQ(started.language, "en");
  EXPECT_EQ(started.model, "model-a");
  EXPECT_EQ(started.textBeforeCursor, "Dear team, ");
  EXPECT_EQ(started.toneAppId, "editor.exe");
  EXPECT_TRUE(started.audio.samples.empty());

  // Until the capture reports its start the attempt stays in `arming`; asking for the microphone
  // is not enough to show `recording`.
  h.reportCaptureStarted();
  EXPECT_EQ(h.phase(), ControllerPhase::recording);
  // The harness clock moves only when told to. These 2 s keep the attempt above the 300 ms minimum
  // and come back as `captureToStopSeconds` 2.0 at the end.
  h.clock.advance(2s);
  h.controller->stopRecording(StopSource::hotkey, nullptr);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::processing);
  // Stopping only asks the capture to finish. The attempt waits in `processing` until the captured
  // audio is handed over in the next step.
  EXPECT_EQ(h.capture.stopped, (std::vector<SessionId>{id}));

  h.capture.last().onCapturedAudio(h.speech(id));
  h.run();
  // The pending row is written before the stream is finished.
  ASSERT_GE(h.log.indexOf("history.save:transcription_pending"), 0);
  EXPECT_LT(h.log.indexOf("history.save:transcription_pending"), h.log.indexOf("stream.finish"));
  const HistoryItem& pending = h.history.saved.front();
  EXPECT_EQ(pending.id, formatUuid(id));
  // The row starts out pessimistic, "failed" and open to a retry, so that it already tells the
  // truth if no answer ever arrives. It shares its id with the recording artifact, which ties the
  // row to its audio.
  EXPECT_EQ(pending.transcriptionStatus, HistoryTranscriptionStatus::pendingRetry);
  EXPECT_EQ(pending.status, "failed");
  EXPECT_EQ(pending.recordingArtifactId, formatUuid(id));
  EXPECT_EQ(pending.metadata.at("dictation_field_text_before_cursor"), "Dear team, ");
  EXPECT_TRUE(h.transcription.oneShots.empty()) << "a started stream is finished, not replaced by a one-shot";

  h.transcription.answering()->onResult(h.finalText(id, "hello murmur quill"));
  h.run();
  ASSERT_EQ(h.injection.deliveries.size(), 1u);
  const DeliveryRequest& delivery = h.injection.deliveries[0].first;
  EXPECT_EQ(delivery.text, "Hello MurmurQuill");
  EXPECT_EQ(delivery.sessionId, id);
  ASSERT_TRUE(delivery.pairContext);
  EXPECT_EQ(delivery.pairContext->language, "en");
  EXPECT_TRUE(delivery.progress);
  // The transcript is in its row before the delivery starts; until the check answers, the row
  // says the delivery did not.
  ASSERT_EQ(h.history.saved.size(), 2u);
  EXPECT_EQ(h.history.saved[1].text, u"Hello MurmurQuill");
  EXPECT_EQ(h.history.saved[1].status, "failed");
  EXPECT_EQ(h.history.saved[1].metadata.at("delivery_outcome"), "interrupted");

  h.injection.deliveries[0].second->onDeliveryResult(dictationtest::verifiedPaste(id));
  h.run();
  // Three saves for one attempt, under one id: the pending row, the transcript marked
  // "interrupted", and now the delivery's verdict. A later save has to repeat what the earlier
  // ones held, which is why the text before the cursor is checked again here.
  ASSERT_EQ(h.history.saved.size(), 3u);
  EXPECT_EQ(h.history.saved[2].id, formatUuid(id));
  EXPECT_EQ(h.history.saved[2].text, u"Hello MurmurQuill");
  EXPECT_EQ(h.history.saved[2].transcriptionStatus, HistoryTranscriptionStatus::completed);
  EXPECT_EQ(h.history.saved[2].wordCount, 2);
  EXPECT_EQ(h.history.saved[2].status, "success");
  EXPECT_EQ(h.history.saved[2].metadata.at("delivery_outcome"), "delivered");
  EXPECT_EQ(h.history.saved[2].metadata.at("dictation_field_text_before_cursor"), "Dear team, ");
  const ControllerSnapshot s = h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::ready);
  ASSERT_TRUE(s.lastDictation);
  EXPECT_EQ(s.lastDictation->session, id);
  // The duration ends at the stop command. The time spent on transcription and delivery is not
  // part of it.
  EXPECT_EQ(s.lastDictation->captureToStopSeconds, 2.0);
  EXPECT_FALSE(h.controller->isBusy());
  for (const std::string line :
       {"stage=start_request practice=0 interaction=1 state=1 eligible=1 foreground=1",
        "stage=capture_requested session=", "stage=context_ready session=",
        "stage=controller_state state=2 effect=1 practice=0", "stage=controller_state state=4 effect=2 practice=0",
        "stage=controller_state state=1 effect=4 practice=0"}) {
    EXPECT_TRUE(h.diagnostics->contains(line)) << line;
  }
}

// A history row the store cannot take (its writer refused a thread) is not the attempt's end: the
// delivered dictation still comes back to ready, and the next one starts.
TEST(DictationAttempt, ARowTheHistoryCannotTakeStillEndsTheAttempt) {
  Harness h;
  h.makeStarted();
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  const SessionId id = h.capture.lastId();
  h.reportCaptureStarted();
  h.clock.advance(2s);
  h.controller->stopRecording(StopSource::hotkey, nullptr);
  h.run();
  h.capture.last().onCapturedAudio(h.speech(id));
  h.run();
  h.transcription.answering()->onResult(h.finalText(id, "hello there"));
  h.run();
  ASSERT_EQ(h.injection.deliveries.size(), 1u);

  // Refusing only from here on lets the pending row and the transcript's row through, so the one
  // save that fails is the one that records the delivery's verdict.
  h.history.refuseSaves = true;
  h.injection.deliveries[0].second->onDeliveryResult(dictationtest::verifiedPaste(id));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready) << "the attempt ended";
  EXPECT_FALSE(h.controller->isBusy());
  // The refusal ends as a diagnostics line. If the exception left the handler instead, the steps
  // that bring the controller back to rest would be skipped.
  EXPECT_TRUE(h.diagnostics->contains("stage=history_row_not_written reason=system_error"));

  // Starting again shows that nothing of the first attempt was left behind to block the next one.
  h.history.refuseSaves = false;
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::arming) << "the next dictation starts";
}

// A dictionary that fails, or hands back text that is not UTF-8, leaves the transcript as heard.
TEST(DictationAttempt, UnusableDictionaryOutputKeepsTheTranscript) {
  struct Case {
    const char* name;
    bool throws;
    std::string replacement;
  };
  // The byte C3 opens a two-byte UTF-8 sequence, and here the text ends right after it, so the
  // replacement cannot be converted. The throwing case needs no replacement, because the call
  // never returns one.
  const Case cases[] = {{"dictionary throws", true, ""}, {"output not UTF-8", false, "bad \xC3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    h.dictionary.throws = c.throws;
    if (!c.throws) h.dictionary.replacements["hello murmur quill"] = c.replacement;
    const SessionId id = h.startRecordingFor(std::chrono::seconds(2));
    h.controller->stopRecording(StopSource::widget, nullptr);
    h.run();
    h.capture.last().onCapturedAudio(h.speech(id));
    h.run();
    h.transcription.answering()->onResult(h.finalText(id, "hello murmur quill"));
    h.run();
    ASSERT_EQ(h.injection.deliveries.size(), 1u);
    EXPECT_EQ(h.injection.deliveries[0].first.text, "hello murmur quill");
    h.injection.deliveries[0].second->onDeliveryResult(dictationtest::verifiedPaste(id));
    h.run();
    // All three rows are still written: a dictionary problem costs the replacement, not the
    // delivery or the history.
    ASSERT_EQ(h.history.saved.size(), 3u);
    EXPECT_EQ(h.history.saved[2].text, u"hello murmur quill");
  }
}

// The dictionary is a service like any other: the controller calls it with its lock free, so the
// dictionary may ask the controller anything (here, from another thread, as a page would) and the
// controller answers while the terms are being applied.
TEST(DictationAttempt, TheDictionaryIsCalledWithTheControllersLockFree) {
  Harness h;
  h.makeStarted();
  h.dictionary.replacements["hello murmur quill"] = "Hello MurmurQuill";
  int calls = 0;
  bool answeredWhileApplying = false;
  // Outlives the step, so that a question still waiting for the lock is answered once it is let go.
  std::future<ControllerSnapshot> asked;
  // The future is declared after the harness and so is destroyed before it. The destructor of a
  // `std::async` future waits for its task, which keeps the asking thread from outliving the
  // controller it calls.
  h.dictionary.whileApplying = [&] {
    ++calls;
    // `std::launch::async` matters: a deferred task would run only when its result is fetched, on
    // this same thread, and `wait_for` would report it as deferred instead of ready.
    asked = std::async(std::launch::async, [&] { return h.controller->snapshot(); });
    // A real-time bound, only so that a lock held here fails the test instead of hanging it.
    answeredWhileApplying = asked.wait_for(10s) == std::future_status::ready;
    // `get` is called only on a ready future, since it would otherwise block this step for as long
    // as the lock is held. The answer is `processing`, because the attempt is still between
    // transcript and delivery.
    if (answeredWhileApplying) EXPECT_EQ(asked.get().phase, ControllerPhase::processing);
  };
  const SessionId id = h.recordAndTranscribe(std::chrono::seconds(2));
  h.transcription.answering()->onResult(h.finalText(id, "hello murmur quill"));
  h.run();
  // One answer applies the terms once; a second pass could replace text inside an earlier
  // replacement.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(answeredWhileApplying) << "the controller's lock was held while the dictionary applied its terms";
  ASSERT_EQ(h.injection.deliveries.size(), 1u);
  EXPECT_EQ(h.injection.deliveries[0].first.text, "Hello MurmurQuill");
}

// The limit is a strict "less than": 299 ms is thrown away, 300 ms goes on to transcription.
TEST(DictationAttempt, ARecordingShorterThan300MsIsDiscardedWithItsRecording) {
  struct Case {
    const char* name;
    std::chrono::milliseconds held;
    bool discarded;
  };
  const Case cases[] = {{"299 ms", 299ms, true}, {"300 ms", 300ms, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    const SessionId id = h.startRecordingFor(c.held);
    h.controller->stopRecording(StopSource::widget, nullptr);
    h.run();
    // The audio is handed over in both cases. For the discarded attempt it arrives after the
    // decision, and it must neither revive the attempt nor write a row.
    h.capture.last().onCapturedAudio(h.speech(id));
    h.run();
    if (c.discarded) {
      EXPECT_EQ(h.phase(), ControllerPhase::ready);
      // A discard has to undo each thing the start set up: the capture is cancelled, the artifact
      // removed under the session's id, the history told to drop the entry, and the stream left
      // unfinished so that it yields no transcript.
      EXPECT_EQ(h.capture.cancelled, (std::vector<SessionId>{id}));
      EXPECT_EQ(h.artifacts.removed, (std::vector<std::string>{formatUuid(id)}));
      EXPECT_EQ(h.history.discarded, (std::vector<std::string>{formatUuid(id)}));
      EXPECT_TRUE(h.history.saved.empty());
      EXPECT_TRUE(h.transcription.streams[0]->finished == std::nullopt);
    } else {
      EXPECT_EQ(h.phase(), ControllerPhase::processing);
      EXPECT_TRUE(h.artifacts.removed.empty());
      EXPECT_TRUE(h.transcription.streams[0]->finished);
    }
  }
}

// With gesture telemetry, the key's hold time replaces the session's own length. Held 250 ms
// against a session of 1000 ms, the attempt is discarded, because 250 is below 300; held 400 ms,
// it is kept.
TEST(DictationAttempt, APushToTalkStopIsMeasuredByTheHotkeysHoldTime) {
  struct Case {
    const char* name;
    std::int64_t heldMs;
    bool discarded;
  };
  // The session itself ran a full second in both cases; only the key's hold decides.
  const Case cases[] = {{"held 250 ms", 250, true}, {"held 400 ms", 400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    RecordingGestureSnapshot gesture;
    gesture.hotkeyHeldMs = c.heldMs;
    auto telemetry = std::make_shared<RecordingGestureTelemetry>(gesture, h.clock.steadyNow());
    h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, telemetry);
    h.run();
    h.reportCaptureStarted();
    h.clock.advance(1s);
    // This telemetry has the same hold time but belongs to a different press. The stop must be
    // matched to the gesture that started the attempt, or a late key event from one press could
    // end the recording of another.
    auto stranger = std::make_shared<RecordingGestureTelemetry>(gesture, h.clock.steadyNow());
    h.controller->stopRecording(StopSource::hotkey, stranger);
    h.run();
    EXPECT_EQ(h.phase(), ControllerPhase::recording) << "a stop of another gesture leaves the attempt running";
    h.controller->stopRecording(StopSource::hotkey, telemetry);
    h.run();
    EXPECT_EQ(h.phase(), c.discarded ? ControllerPhase::ready : ControllerPhase::processing);
  }
}

// A prewarmed capture has two ways out: the next start takes it over, or a release gives it back.
// The first half follows the adoption, the second the release.
TEST(DictationAttempt, APrewarmedCaptureIsAdoptedByTheNextStartOrReleased) {
  Harness h;
  h.makeStarted();
  h.controller->prewarmCapture(false);
  h.run();
  ASSERT_EQ(h.capture.starts.size(), 1u);
  const SessionId prewarmed = h.capture.lastId();
  // The capture reported its start before any attempt existed: adoption replays it.
  h.capture.last().onCaptureStarted(prewarmed, StageFailure{});
  h.run();
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  EXPECT_EQ(h.capture.starts.size(), 1u) << "no second microphone request";
  // The attempt takes over the prewarmed capture's id instead of making a new one, so callbacks
  // already tied to that id still find their session.
  EXPECT_EQ(h.snapshot().sessionId, prewarmed);
  // The phase is `recording` at once, without waiting in `arming`, because the start that the
  // capture reported earlier counts for the attempt.
  EXPECT_EQ(h.phase(), ControllerPhase::recording);
  EXPECT_EQ(h.capture.confirmed, (std::vector<SessionId>{prewarmed}));
  // The gesture code may still send a release after the start has gone through. By then the
  // capture belongs to the attempt, so cancelling it here would cut off a live recording.
  h.controller->releasePrewarmedCapture();
  h.run();
  EXPECT_TRUE(h.capture.cancelled.empty()) << "a release after the adoption does nothing";

  Harness r;
  r.makeStarted();
  r.controller->prewarmCapture(false);
  r.run();
  const SessionId released = r.capture.lastId();
  // An open prewarmed microphone counts as busy even though no attempt exists yet.
  EXPECT_TRUE(r.controller->isBusy());
  r.controller->releasePrewarmedCapture();
  r.run();
  EXPECT_EQ(r.capture.cancelled, (std::vector<SessionId>{released}));
  // The prewarm opened a stream as well as the microphone, so the release has to close both.
  EXPECT_TRUE(r.transcription.streams[0]->closed);
  EXPECT_FALSE(r.controller->isBusy());
  EXPECT_EQ(r.phase(), ControllerPhase::ready);
}

TEST(DictationAttempt, StartsAreRefusedWithoutMicrophoneOrForAnOverlongSelection) {
  {
    Harness h;
    h.makeStarted();
    // The flag is false in this block and in the next; only the number differs. With 3 the missing
    // microphone is a verdict and the start fails before any capture is requested; with 0 the
    // start goes ahead.
    h.devices.presence = {3, false};
    h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    h.run();
    EXPECT_EQ(h.phase(), ControllerPhase::failed);
    EXPECT_EQ(h.snapshot().errorKey, "Audio.NoMicrophone");
    EXPECT_TRUE(h.capture.starts.empty());
  }
  {
    Harness h;
    h.makeStarted();
    h.devices.presence = {0, false};  // never enumerated: no verdict yet
    h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    h.run();
    EXPECT_EQ(h.phase(), ControllerPhase::arming);
  }
  struct Case {
    const char* name;
    int words;
    bool refused;
  };
  // The limit is inclusive: 4000 words are still edited, 4001 are refused.
  for (const Case& c : {Case{"4000 words", 4000, false}, Case{"4001 words", 4001, true}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    std::string text;
    // Words are counted by spaces alone. For 3 words the loop builds "w w\t\nx w\t\nx": two
    // spaces, hence 3 words, whereas splitting at tabs and breaks too would give 5. At 4000 that
    // difference would turn the accepted case into a refused one.
    for (int i = 0; i < c.words; ++i) text += i == 0 ? "w" : " w\t\nx";  // tabs and breaks join words
    EditSelection selection;
    selection.text = text;
    h.edits.selection = selection;
    h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    h.run();
    const ControllerSnapshot s = h.snapshot();
    if (c.refused) {
      // The refusal is shown as an edit result over a `ready` controller, not as the `failed`
      // phase, so it carries an edit failure kind where the missing microphone above has an error
      // key.
      EXPECT_EQ(s.phase, ControllerPhase::ready);
      ASSERT_TRUE(s.editResult);
      EXPECT_EQ(s.editResult->failure, EditFailureKind::selectionTooLong);
      EXPECT_EQ(h.capture.cancelled.size(), 1u) << "the microphone started for the request is given back";
      EXPECT_FALSE(h.controller->isBusy());
    } else {
      EXPECT_EQ(s.phase, ControllerPhase::arming);
      // Nothing in the start call asks for an edit; finding a selection is what turns the attempt
      // into one.
      EXPECT_EQ(s.intent, RecordingIntent::edit);
    }
  }
}

// Throws in place of building a session, which makes the start fail after the microphone and the
// stream have been requested but before there is an attempt that owns them.
class ThrowingFactory final : public DictationSessionFactory {
 public:
  DictationSession makeDictationSession(SessionId, RecordingIntent, ActivationSource, RecordingInteraction,
                                        TargetSnapshot, TranscriptionSettings,
                                        std::chrono::steady_clock::time_point) const override {
    throw std::invalid_argument("Target and session IDs must match");
  }
};

TEST(DictationAttempt, AStartTheSessionFactoryRefusesLeavesNoCaptureRunning) {
  // Declared before the harness so that it is destroyed after it: the controller, which the
  // harness owns, keeps a reference to this factory.
  ThrowingFactory throwing;
  Harness h;
  // The controller is built by hand because the factory is a reference fixed at construction. The
  // three references are set here; services not assigned below stay null, and the controller skips
  // them.
  DictationControllerServices services{h.executor, h.configuration, throwing};
  services.focus = &h.focus;
  services.capture = &h.capture;
  services.transcription = &h.transcription;
  h.controller = std::make_unique<DictationController>(services);
  h.controller->start();
  h.run();
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  ASSERT_EQ(h.capture.starts.size(), 1u);
  EXPECT_EQ(h.capture.cancelled, (std::vector<SessionId>{h.capture.lastId()}));
  EXPECT_TRUE(h.transcription.streams[0]->closed);
  EXPECT_FALSE(h.controller->isBusy());
  EXPECT_EQ(h.phase(), ControllerPhase::ready);
  // The next start gets a microphone of its own.
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  // The count of 2 shows that the cancelled capture was dropped. Had it been kept like a prewarmed
  // one, this start would have adopted it and made no request.
  EXPECT_EQ(h.capture.starts.size(), 2u);
}

TEST(DictationAttempt, SilenceEndsInNoVoiceAndABlankTranscriptInEmptyResponse) {
  {
    Harness h;
    h.makeStarted();
    const SessionId id = h.startRecordingFor(1s);
    h.controller->stopRecording(StopSource::widget, nullptr);
    h.run();
    // The recording holds a full 16000 samples, all silent. The controller judges this itself: no
    // transcription answer is given here, yet the attempt ends and its stream is closed rather
    // than finished.
    h.capture.last().onCapturedAudio(h.speech(id, 16000, 0));
    h.run();
    EXPECT_EQ(h.phase(), ControllerPhase::noVoice);
    EXPECT_TRUE(h.transcription.streams[0]->closed);
    ASSERT_EQ(h.history.saved.size(), 2u);
    EXPECT_EQ(h.history.saved[1].transcriptionError, "silent_audio");
    // Silence closes the row as `completed`, with the reason kept in the error field. The failures
    // in the next test end as `failedRetryable` instead, since sending a silent recording again
    // would give no text either.
    EXPECT_EQ(h.history.saved[1].transcriptionStatus, HistoryTranscriptionStatus::completed);
    // The shown result is cleared by the next start, which then proceeds.
    h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    h.run();
    EXPECT_EQ(h.phase(), ControllerPhase::arming);
  }
  {
    Harness h;
    h.makeStarted();
    const SessionId id = h.recordAndTranscribe();
    // Two spaces count as no text. The attempt ends before the delivery, so blanks are never typed
    // into the target.
    h.transcription.answering()->onResult(h.finalText(id, "  "));
    h.run();
    EXPECT_EQ(h.phase(), ControllerPhase::emptyResponse);
    EXPECT_TRUE(h.injection.deliveries.empty());
  }
}

// Whatever the kind, the outcome has the same form: the `failed` phase, a row that can be retried,
// and a snapshot pointing to that row by id.
TEST(DictationAttempt, EachTranscriptionFailureKindEndsInItsErrorKey) {
  struct Case {
    TranscriptionFailureKind kind;
    const char* key;
  };
  const Case cases[] = {
      {TranscriptionFailureKind::invalidRequest, "Transcription.InvalidResponse"},
      {TranscriptionFailureKind::authenticationFailed, "Transcription.AuthenticationFailed"},
      {TranscriptionFailureKind::connectionTimeout, "Transcription.ConnectionTimeout"},
      {TranscriptionFailureKind::networkFailed, "Transcription.NetworkFailed"},
      {TranscriptionFailureKind::serverFailed, "Transcription.ServerFailed"},
      {TranscriptionFailureKind::invalidResponse, "Transcription.InvalidResponse"},
      {TranscriptionFailureKind::resultTimeout, "Transcription.ResultTimeout"},
      {TranscriptionFailureKind::internalFailure, "Transcription.Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Harness h;
    h.makeStarted();
    const SessionId id = h.recordAndTranscribe();
    TranscriptionFailure failure;
    failure.sessionId = id;
    failure.kind = c.kind;
    h.transcription.answering()->onFailure(failure);
    h.run();
    const ControllerSnapshot s = h.snapshot();
    EXPECT_EQ(s.phase, ControllerPhase::failed);
    EXPECT_EQ(s.errorKey, c.key);
    // The exact kind is kept beside the key, because the key alone can be ambiguous:
    // `invalidRequest` and `invalidResponse` share one.
    EXPECT_EQ(s.failureKind, c.kind);
    const HistoryItem& row = h.history.saved.back();
    EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::failedRetryable);
    EXPECT_EQ(row.transcriptionErrorKey, c.key);
    EXPECT_EQ(row.transcriptionError, errorReasonName(c.key));
    ASSERT_TRUE(s.failedHistoryEntry);
    EXPECT_EQ(s.failedHistoryEntry->entryId, formatUuid(id));
    EXPECT_TRUE(s.failedHistoryEntry->retryable);
    // Only failures of the connection itself are reported as network failures. `resultTimeout` is
    // not among them, although it is a timeout too.
    const bool network =
        c.kind == TranscriptionFailureKind::connectionTimeout || c.kind == TranscriptionFailureKind::networkFailed;
    EXPECT_EQ(h.eventsNamed("network_failure").size(), network ? 1u : 0u);
  }
}

// `cancelled` arrives through the failure callback but is not an error: the attempt ends as
// cancelled, without an error key, and the history entry is marked to match.
TEST(DictationAttempt, ACancelledTranscriptionCancelsTheAttempt) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  TranscriptionFailure failure;
  failure.sessionId = id;
  failure.kind = TranscriptionFailureKind::cancelled;
  h.transcription.answering()->onFailure(failure);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::cancelled);
  EXPECT_EQ(h.history.cancelledEntries, (std::vector<std::string>{formatUuid(id)}));
}

// Each delivery outcome ends the attempt in its phase, and the transcript's row tells the same
// story: "success" only for a text that reached the field, and what the delivery's check found.
TEST(DictationAttempt, DeliveryOutcomesEndTheAttemptAndTheRowSaysWhatTheCheckFound) {
  // The fields fall into three groups: what the delivery reports, what the controller then shows
  // (`phase`, `shownKey`), and what the final row records (`row...`).
  struct Case {
    const char* name;
    DeliveryOutcome outcome;
    DeliveryVerification verification;
    ClipboardRequestEvidence evidence;
    std::optional<InsertionFailureReason> reason, detail;
    std::optional<std::string> errorKey;
    ControllerPhase phase;
    std::optional<std::string> shownKey;
    const char* rowStatus;
    const char* rowOutcome;
    const char* rowEvidence;  // nullptr: not recorded
    const char* rowFailure;   // nullptr: not recorded
    const char* rowVerification;
  };
  using R = InsertionFailureReason;
  // How the row's words arise: a delivery counts as "delivered" only when read back, otherwise as
  // "delivered_unverified", and only then is the clipboard evidence recorded. A failure names its
  // reason, followed by the detail after a colon if the two differ; equal ones are written once.
  // Without a reason the word comes from the error key, so "Insertion.PasteFailed" gives
  // "paste_failed", and a missing key falls back to "Insertion.Failed", giving "insertion_failed".
  const Case cases[] = {
      {"read back in the field", DeliveryOutcome::delivered, DeliveryVerification::verified,
       ClipboardRequestEvidence::requested, std::nullopt, std::nullopt, std::nullopt, ControllerPhase::ready,
       std::nullopt, "success", "delivered", nullptr, nullptr, "verified"},
      {"pasted, the target took the clipboard, no readback", DeliveryOutcome::delivered,
       DeliveryVerification::unavailable, ClipboardRequestEvidence::requested, std::nullopt, std::nullopt, std::nullopt,
       ControllerPhase::ready, std::nullopt, "success", "delivered_unverified", "clipboard_requested", nullptr,
       "unavailable"},
      {"pasted without any evidence", DeliveryOutcome::delivered, DeliveryVerification::unavailable,
       ClipboardRequestEvidence::probeUnavailable, std::nullopt, std::nullopt, std::nullopt, ControllerPhase::ready,
       std::nullopt, "success", "delivered_unverified", "probe_unavailable", nullptr, "unavailable"},
      {"no field: kept for copying by hand", DeliveryOutcome::manualCopyAvailable, DeliveryVerification::notFound,
       ClipboardRequestEvidence::notRequested, R::manualFieldSelectionRequired, R::manualFieldSelectionRequired,
       "Insertion.ManualCopyAvailable", ControllerPhase::fallback, "Insertion.ManualCopyAvailable", "failed",
       "manual_copy", nullptr, "manual_field_selection_required", "not_found"},
      {"readback mismatch: kept for copying by hand", DeliveryOutcome::manualCopyAvailable,
       DeliveryVerification::unavailable, ClipboardRequestEvidence::requested, R::pasteNotConsumedOrVerified,
       R::textReadOnly, "Insertion.PasteFailed", ControllerPhase::fallback, "Insertion.PasteFailed", "failed",
       "manual_copy", nullptr, "paste_not_consumed_or_verified:text_read_only", "unavailable"},
      {"failed with a key", DeliveryOutcome::failed, DeliveryVerification::notFound,
       ClipboardRequestEvidence::notRequested, std::nullopt, std::nullopt, "Insertion.PasteFailed",
       ControllerPhase::failed, "Insertion.PasteFailed", "failed", "failed", nullptr, "paste_failed", "not_found"},
      {"failed without a key", DeliveryOutcome::failed, DeliveryVerification::notFound,
       ClipboardRequestEvidence::notRequested, std::nullopt, std::nullopt, std::nullopt, ControllerPhase::failed,
       "Insertion.Failed", "failed", "failed", nullptr, "insertion_failed", "not_found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    const SessionId id = h.recordAndTranscribe();
    h.transcription.answering()->onResult(h.finalText(id, "a note"));
    h.run();
    ASSERT_EQ(h.injection.deliveries.size(), 1u);
    DeliveryResult result;
    result.sessionId = id;
    result.outcome = c.outcome;
    result.verification = c.verification;
    result.clipboardRequest = c.evidence;
    result.failureReason = c.reason;
    result.failureDetail = c.detail;
    result.errorKey = c.errorKey;
    result.inputDispatched = c.outcome == DeliveryOutcome::delivered;
    // Only a manual-copy result hands the text back. The `fallback` phase shows exactly this text
    // as its message, so that the user can copy it.
    if (c.outcome == DeliveryOutcome::manualCopyAvailable) result.retainedText = u"a note";
    h.injection.deliveries[0].second->onDeliveryResult(result);
    h.run();
    const ControllerSnapshot s = h.snapshot();
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.errorKey, c.shownKey);
    if (c.phase == ControllerPhase::fallback) {
      EXPECT_EQ(s.errorMessage, u"a note");
      EXPECT_EQ(s.fallbackDictationId, id);
    }
    ASSERT_EQ(h.history.saved.size(), 3u);
    const HistoryItem& row = h.history.saved[2];
    EXPECT_EQ(row.id, formatUuid(id));
    EXPECT_EQ(row.text, u"a note") << "the transcript stays in the row whatever became of it";
    EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::completed);
    EXPECT_EQ(row.status, c.rowStatus);
    // Gives a marker for a missing key, so that "must not be recorded" can be compared like any
    // other value; `at` would throw there.
    const auto word = [&](const char* key) {
      const auto it = row.metadata.find(key);
      return it == row.metadata.end() ? std::string("<absent>") : it->second;
    };
    EXPECT_EQ(word("delivery_outcome"), c.rowOutcome);
    EXPECT_EQ(word("delivery_evidence"), c.rowEvidence ? c.rowEvidence : "<absent>");
    EXPECT_EQ(word("delivery_failure_reason"), c.rowFailure ? c.rowFailure : "<absent>");
    EXPECT_EQ(word("delivery_verification"), c.rowVerification);
  }
}

// A delivery that never reports (the session locked while it ran) still leaves the transcript's
// row, saying so, before the row is marked cancelled; a result that arrives afterwards changes
// nothing.
TEST(DictationAttempt, AnInterruptedDeliveryLeavesItsTranscriptsRowBeforeTheCancellation) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  h.transcription.answering()->onResult(h.finalText(id, "a note"));
  h.run();
  ASSERT_EQ(h.history.saved.size(), 2u);
  h.controller->cancel(CancelReason::sessionLocked);
  h.run();
  // The lock adds a third save before the cancellation, although the second one already held the
  // transcript.
  ASSERT_EQ(h.history.saved.size(), 3u);
  EXPECT_EQ(h.history.saved[2].text, u"a note");
  EXPECT_EQ(h.history.saved[2].status, "failed");
  EXPECT_EQ(h.history.saved[2].metadata.at("delivery_outcome"), "interrupted");
  ASSERT_GE(h.log.indexOf("history.save:"), 0);
  EXPECT_LT(h.log.indexOf("history.save:"), h.log.indexOf("history.cancel:" + formatUuid(id)));
  // The late result reports a verified paste, which would normally write a "success" row. The
  // attempt is over, so the count stays at 3 and the row keeps saying "interrupted".
  h.injection.deliveries[0].second->onDeliveryResult(dictationtest::verifiedPaste(id));
  h.run();
  EXPECT_EQ(h.history.saved.size(), 3u);
}

// A delivery that has not answered when the controller goes (a sign-out, the runtime's stop, the
// process's end): the transcript was written before the delivery began, so the words outlive
// the controller. A practice attempt delivers nothing and writes its row once.
TEST(DictationAttempt, ATranscriptIsInItsRowBeforeTheDeliveryStarts) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  h.transcription.answering()->onResult(h.finalText(id, "keep these words"));
  h.run();
  ASSERT_EQ(h.injection.deliveries.size(), 1u);
  const std::ptrdiff_t delivery = h.log.indexOf("injection.deliver");
  ASSERT_GE(delivery, 0);
  std::ptrdiff_t lastSave = -1;
  // The last save is looked for, not the first: the pending row is saved long before the delivery,
  // so finding that one would prove nothing about the transcript's row.
  for (std::size_t i = 0; i < h.log.calls.size(); ++i) {
    if (h.log.calls[i].starts_with("history.save:")) lastSave = static_cast<std::ptrdiff_t>(i);
  }
  EXPECT_LT(lastSave, delivery) << "the transcript's row is queued before the delivery is asked";
  // Destroyed with the delivery still unanswered, so the row read next holds only what was written
  // before the delivery was asked.
  h.controller.reset();
  const auto row = h.history.findEntry(formatUuid(id));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text, u"keep these words");
  EXPECT_EQ(row->transcriptionStatus, HistoryTranscriptionStatus::completed);
  EXPECT_FALSE(row->transcriptionError) << "not a row the next start would take for an unfinished transcription";
  EXPECT_EQ(row->status, "failed");
  EXPECT_EQ(row->metadata.at("delivery_outcome"), "interrupted");
  EXPECT_EQ(row->metadata.at("dictation_field_text_before_cursor"), "Dear team, ");
}

TEST(DictationAttempt, AUserCancelDoesNotStopATextAlreadyHandedToDelivery) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  h.transcription.answering()->onResult(h.finalText(id, "a note"));
  h.run();
  // A copy of the token is enough: copies of a `std::stop_token` share their state, so a later
  // stop request shows up here.
  const std::stop_token token = h.injection.deliveries[0].first.stopToken;
  // The reason decides. Once the text is with the delivery, an escape changes nothing and the
  // attempt stays in `processing`; a locked session stops the delivery through its token and a
  // hard cancel, and leaves the controller unavailable.
  h.controller->cancel(CancelReason::escape);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::processing);
  EXPECT_FALSE(token.stop_requested());
  h.controller->cancel(CancelReason::sessionLocked);
  h.run();
  EXPECT_TRUE(token.stop_requested());
  EXPECT_EQ(h.injection.hardCancels.front(), id);
  EXPECT_EQ(h.phase(), ControllerPhase::unavailable);
}

// An edit session whose selection is read at the start, up to its applied (or unconfirmed) edit.
struct EditRun {
  Harness h;
  SessionId id;
  // The selection must be in place before the recording starts, because it is read at the start
  // and decides that the attempt is an edit. The constructor returns with the recording handed
  // over and the transcription's answer still due.
  EditRun() {
    h.makeStarted();
    EditSelection selection;
    selection.text = "teh cat";
    selection.textBefore = "the ";
    h.edits.selection = selection;
    id = h.recordAndTranscribe();
  }
  // Makes the plain transcript result into an edit answer. Intent, result kind and action have to
  // agree with the session; a mismatch ends as an invalid response, as a later test shows. Without
  // a `reason` the no-op reason stays empty.
  void answer(TranscriptionEditAction action, std::string text, std::optional<std::string> reason = std::nullopt) {
    TranscriptionResult result = h.finalText(id, std::move(text));
    result.intent = RecordingIntent::edit;
    result.resultKind = 1;
    result.editAction = action;
    result.editNoOpReason = std::move(reason);
    h.transcription.answering()->onResult(result);
    h.run();
  }
};

TEST(DictationAttempt, AnUnconfirmedEditEndsInTheManualCopyFallback) {
  EditRun e;
  ASSERT_EQ(e.h.snapshot().intent, RecordingIntent::edit);
  e.answer(TranscriptionEditAction::applyEdit, "the cat");
  ASSERT_EQ(e.h.edits.plans.size(), 1u);
  const EditPlan& plan = e.h.edits.plans[0].first;
  EXPECT_EQ(plan.replacement, u"the cat");
  EXPECT_EQ(plan.selection.text, "teh cat");
  EditApplyResult result;
  result.sessionId = e.id;
  result.applied = false;
  // Neither applied nor simply failed: nobody could tell whether the text reached the field. The
  // controller therefore offers the replacement for copying and shows no edit result, which would
  // claim one or the other.
  result.unconfirmed = true;
  e.h.edits.plans[0].second->onEditApplied(result);
  e.h.run();
  const ControllerSnapshot s = e.h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::fallback);
  EXPECT_EQ(s.errorKey, "Insertion.ManualCopyAvailable");
  EXPECT_EQ(s.errorMessage, u"the cat");
  EXPECT_FALSE(s.editResult);
  EXPECT_TRUE(e.h.diagnostics->contains("source=edit reason=confirmation_unavailable"));
}

TEST(DictationAttempt, AnAppliedEditKeepsItsPreviewAndUndo) {
  EditRun e;
  e.answer(TranscriptionEditAction::applyEdit, "the cat");
  EditApplyResult result;
  result.sessionId = e.id;
  result.applied = true;
  result.method = EditMethod::paste;
  result.appliedText = u"the cat";
  // An empty record will do, since its presence alone makes the undo available.
  result.undo = EditUndoRecord{};
  e.h.edits.plans[0].second->onEditApplied(result);
  e.h.run();
  ControllerSnapshot s = e.h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::ready);
  ASSERT_TRUE(s.editResult);
  EXPECT_EQ(s.editResult->kind, EditResultKind::applied);
  EXPECT_TRUE(s.editResult->undoAvailable);
  ASSERT_TRUE(s.editResult->preview);
  // The preview joins two sources: "before" is the selection read at the start, "after" is the
  // text the edit reported as applied. The row keeps both as well, with the original in its
  // metadata.
  EXPECT_EQ(s.editResult->preview->before, u"teh cat");
  EXPECT_EQ(s.editResult->preview->after, u"the cat");
  const HistoryItem& row = e.h.history.saved.back();
  EXPECT_EQ(row.text, u"the cat");
  EXPECT_EQ(row.metadata.at("edit_original_text"), "teh cat");

  e.h.controller->undoLastEdit();
  e.h.run();
  ASSERT_EQ(e.h.edits.undos.size(), 1u);
  // The edit result stays until the undo reports back, and its success is what clears it.
  e.h.edits.undos[0]->onUndoFinished(e.id, true);
  e.h.run();
  EXPECT_FALSE(e.h.snapshot().editResult);
}

TEST(DictationAttempt, ASkippedEditIsNotAppliedWithItsReason) {
  EditRun e;
  // No reason is passed, and `notUnderstood` is what the user sees in that case. No plan is made,
  // so the selection stays untouched.
  e.answer(TranscriptionEditAction::noOp, "");
  const ControllerSnapshot s = e.h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::ready);
  ASSERT_TRUE(s.editResult);
  EXPECT_EQ(s.editResult->kind, EditResultKind::notApplied);
  EXPECT_EQ(s.editResult->failure, EditFailureKind::notUnderstood);
  EXPECT_TRUE(e.h.edits.plans.empty());
  EXPECT_EQ(e.h.history.saved.back().transcriptionError, "no_op");
  EXPECT_EQ(e.h.history.saved.back().transcriptionErrorKey, "Editing.CouldNotEdit");
}

TEST(DictationAttempt, AResultForAnotherSessionOrOfTheWrongShapeIsNotDelivered) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  SessionId other = id;
  // Flipping one bit always gives an id different from the session's, whatever the byte held.
  other.bytes[3] ^= 1;
  h.transcription.answering()->onResult(h.finalText(other, "stray"));
  h.run();
  // A stray answer is dropped without ending the attempt, which goes on waiting for its own.
  EXPECT_EQ(h.phase(), ControllerPhase::processing);
  TranscriptionResult asEdit = h.finalText(id, "x");
  // Here the id matches but the result kind is that of an edit, while the session is a dictation.
  // The text "x" is usable in itself, yet the attempt fails rather than deliver it.
  asEdit.resultKind = 1;
  h.transcription.answering()->onResult(asEdit);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::failed);
  EXPECT_EQ(h.snapshot().errorKey, "Transcription.InvalidResponse");
  EXPECT_TRUE(h.injection.deliveries.empty());
}

TEST(DictationAttempt, ATranscriptThatIsNotUtf8IsAnInvalidResponseNotAnEmptyOne) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  // The text breaks off after the first byte of a two-byte character. Treating a failed conversion
  // as empty text would end in `emptyResponse` and hide the broken answer; the row's text stays
  // empty, but its error says why.
  h.transcription.answering()->onResult(h.finalText(id, "caf\xC3"));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::failed);
  EXPECT_EQ(h.snapshot().errorKey, "Transcription.InvalidResponse");
  EXPECT_TRUE(h.injection.deliveries.empty());
  ASSERT_FALSE(h.history.saved.empty());
  EXPECT_EQ(h.history.saved.back().transcriptionError, "invalid_response");
  EXPECT_EQ(h.history.saved.back().text, u"");
}

TEST(DictationAttempt, WithoutAStartedStreamTheRecordingIsTranscribedOnce) {
  Harness h;
  // With no stream to send samples to while recording, the whole recording goes out in one request
  // after the stop: 16000 samples, where a stream's start request has none.
  h.transcription.refuseStreams = true;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  ASSERT_EQ(h.transcription.oneShots.size(), 1u);
  EXPECT_EQ(h.transcription.oneShots[0].first.sessionId, id);
  EXPECT_EQ(h.transcription.oneShots[0].first.audio.samples.size(), 16000u);
}

TEST(DictationAttempt, ALateCaptureFailureOfAFinishedAttemptOnlyClearsItsMark) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.startRecordingFor(1s);
  h.controller->cancel(CancelReason::escape);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::cancelled);
  // The mark says that a cancelled attempt's recording may still arrive. A capture failure settles
  // that none will, so the mark goes, while the phase stays `cancelled` and does not turn into
  // `failed`.
  EXPECT_TRUE(h.snapshot().cancelledRecordingPending);
  AudioCaptureFailure failure;
  failure.sessionId = id;
  failure.kind = AudioCaptureFailureKind::deviceLost;
  h.capture.last().onCaptureFailed(failure);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::cancelled);
  EXPECT_FALSE(h.snapshot().cancelledRecordingPending);
}

TEST(DictationAttempt, ACaptureFailureEndsTheAttempt) {
  struct Case {
    AudioCaptureFailureKind kind;
    ControllerPhase phase;
    std::optional<std::string> key;
  };
  // A missing microphone is something the user can act on, so it is shown with a key. A failed
  // start returns to `ready` without one and is reported as an incident instead.
  for (const Case& c : {Case{AudioCaptureFailureKind::noMicrophone, ControllerPhase::failed, "Audio.NoMicrophone"},
                        Case{AudioCaptureFailureKind::startFailed, ControllerPhase::ready, std::nullopt}}) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Harness h;
    h.makeStarted();
    h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    h.run();
    AudioCaptureFailure failure;
    failure.sessionId = h.capture.lastId();
    failure.kind = c.kind;
    h.capture.last().onCaptureFailed(failure);
    h.run();
    EXPECT_EQ(h.phase(), c.phase);
    EXPECT_EQ(h.snapshot().errorKey, c.key);
    EXPECT_EQ(h.eventsNamed("incident").size(), c.kind == AudioCaptureFailureKind::startFailed ? 1u : 0u);
    // Either way the attempt is reported as a failure from the microphone's start.
    const MetricEvent completed = h.onlyEvent("dictation");
    EXPECT_EQ(std::get<std::string>(completed.properties.at("status")), "failure");
    EXPECT_EQ(std::get<std::string>(completed.properties.at("audio_status")), "capture_failed");
  }
}

// How the microphone started belongs to the attempt's report whichever way the attempt learnt it:
// from the capture's start, from the recording it handed over (which knows best), or from the
// failure that ended it before any start.
TEST(DictationAttempt, TheAttemptReportsHowItsMicrophoneStarted) {
  enum class Ending { cancelWhileRecording, cancelAfterTheRecording, captureFailure };
  struct Case {
    const char* name;
    Ending ending;
    const char* expectedFirstStage;
  };
  // The three stage names differ on purpose, so that the one in the report shows which source it
  // came from.
  for (const Case& c : {Case{"the start's report", Ending::cancelWhileRecording, "activate"},
                        Case{"the recording's own", Ending::cancelAfterTheRecording, "open_endpoint"},
                        Case{"the failure's", Ending::captureFailure, "initialize"}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    h.run();
    const SessionId id = h.capture.lastId();
    if (c.ending == Ending::captureFailure) {
      AudioCaptureFailure failure;
      failure.sessionId = id;
      failure.kind = AudioCaptureFailureKind::startFailed;
      failure.startDiagnostics.firstStage = "initialize";
      h.capture.last().onCaptureFailed(failure);
      h.run();
    } else {
      StageFailure started;
      started.firstStage = "activate";
      h.capture.last().onCaptureStarted(id, started);
      h.run();
      h.clock.advance(1s);
      if (c.ending == Ending::cancelAfterTheRecording) {
        h.controller->stopRecording(StopSource::widget, nullptr);
        h.run();
        CapturedAudio audio = h.speech(id);
        // This attempt has already heard "activate" from the start's report. The recording brings
        // its own "open_endpoint", and the later source has to win.
        audio.startDiagnostics.firstStage = "open_endpoint";
        h.capture.last().onCapturedAudio(audio);
        h.run();
      }
      // The report is made when the attempt ends, so both paths that recorded something are
      // cancelled here. In the failure case the failure itself is the end.
      h.controller->cancel(CancelReason::escape);
      h.run();
    }
    const MetricEvent completed = h.onlyEvent("dictation");
    EXPECT_EQ(dictationtest::text(completed, "audio_start_first_stage"), c.expectedFirstStage);
  }
}

}  // namespace
}  // namespace murmurquill
