/*
 * Drives the dictation controller through its start paths and checks whether a start is held back,
 * refused, adopted or failed. Each test builds a Harness, lets the controller start, makes a
 * request and then drains the executor with run(), since the effects of a request are expected
 * only after that. The test next plays the part of a service by calling the capture or
 * transcription callback the fake kept, drains again, and reads the outcome from a snapshot, the
 * call log or the fakes' lists. Traits, limits and selections have to be set before the step that
 * reads them.
 */
#include <gtest/gtest.h>

#include "Services/Dictation/DictationControllerTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::Harness;

// A field that cannot tell its selection leaves the selection to the hotkey's later point.
void makeSelectionDeferred(Harness& h) { h.focus.target->traits.canReadSelection = false; }

TEST(DictationStart, ADeferredSelectionHoldsTheStreamAndReplaysAudioThatCameFirst) {
  Harness h;
  // The focus fake copies its template target on each capture, so the trait has to change before
  // the hotkey start asks for the target.
  makeSelectionDeferred(h);
  h.makeStarted();
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  const SessionId id = h.capture.lastId();
  EXPECT_EQ(h.log.count("edits.captureSelection"), 0);
  EXPECT_FALSE(h.transcription.streams[0]->startRequest) << "the stream waits for the selection";
  // The attempt's event already exists at this point, and exactly once, or onlyEvent would fail;
  // only its property is still missing.
  EXPECT_EQ(dictationtest::text(h.onlyEvent("dictation_attempt"), "recording_mode"), "<absent>")
      << "the attempt's intent is open until the selection arrives";
  h.reportCaptureStarted();
  h.clock.advance(1s);
  h.controller->stopRecording(StopSource::hotkey, nullptr);
  h.run();
  h.capture.last().onCapturedAudio(h.speech(id));
  h.run();
  EXPECT_FALSE(h.transcription.streams[0]->finished) << "the audio is parked until the selection is known";

  EditSelection selection;
  selection.text = "old words";
  // The edits fake answers with whatever it holds when asked, so the selection must be in place
  // before captureEditSelection().
  h.edits.selection = selection;
  h.controller->captureEditSelection();
  h.run();
  const ControllerSnapshot s = h.snapshot();
  EXPECT_EQ(s.intent, RecordingIntent::edit);
  EXPECT_EQ(s.editSelectionText, u"old words");
  auto& stream = *h.transcription.streams[0];
  ASSERT_TRUE(stream.startRequest);
  ASSERT_TRUE(stream.startRequest->editContext);
  EXPECT_EQ(stream.startRequest->editContext->selectedText, "old words");
  // A missing start would have index -1 and pass this comparison too. The assert on startRequest
  // rules that out, because the fake logs and stores a start together.
  EXPECT_LT(h.log.indexOf("stream.start"), h.log.indexOf("stream.finish"));
  EXPECT_TRUE(stream.finished);
}

TEST(DictationStart, ADeferredSelectionTooLongFailsTheRunningAttempt) {
  Harness h;
  makeSelectionDeferred(h);
  // With a limit of 3, the four words of "one two three four" are one too many.
  h.configuration.value.timeLimit4Ms = 3;  // the edit word limit
  h.makeStarted();
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  EditSelection selection;
  selection.text = "one two three four";
  h.edits.selection = selection;
  h.controller->captureEditSelection();
  h.run();
  const ControllerSnapshot s = h.snapshot();
  EXPECT_EQ(s.phase, ControllerPhase::failed);
  EXPECT_EQ(s.errorKey, "DesktopWidget_EditSelectionTooLongCompact");
  ASSERT_TRUE(s.editResult);
  EXPECT_EQ(s.editResult->failure, EditFailureKind::selectionTooLong);
  // The capture was requested by the hotkey before the selection was known, so failing the attempt
  // also has to cancel it, once.
  EXPECT_EQ(h.capture.cancelled.size(), 1u);
}

TEST(DictationStart, AHotkeyStartDuringAHandsFreeArmingStopsItAPushToTalkOneIsRefused) {
  struct Case {
    const char* name;
    RecordingInteraction armed;
    ControllerPhase after;
  };
  for (const Case& c : {Case{"hands-free", RecordingInteraction::handsFree, ControllerPhase::ready},
                        Case{"push-to-talk", RecordingInteraction::pushToTalk, ControllerPhase::arming}}) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.makeStarted();
    h.controller->startRecordingFromHotkey(ActivationSource::hotkey, c.armed, nullptr);
    h.run();
    // The second press is hands-free in both cases; what differs is the interaction that armed the
    // first one, and that decides the outcome.
    h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::handsFree, nullptr);
    h.run();
    EXPECT_EQ(h.phase(), c.after);
    EXPECT_EQ(h.capture.starts.size(), 1u);
    if (c.after == ControllerPhase::arming) {
      // A refusal leaves phase and capture count as they were, so this line is what shows that the
      // second press was handled and turned down.
      EXPECT_TRUE(h.diagnostics->contains("stage=start_rejected reason=state state=2 practice=0"));
    }
  }
}

TEST(DictationStart, AToolkitStartWhileRecordingLeavesTheRecording) {
  Harness h;
  h.makeStarted();
  h.startRecordingFor(1s);
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::recording);
  // The phase alone could hide a stop that was requested but not yet answered; the empty list
  // shows none was sent.
  EXPECT_TRUE(h.capture.stopped.empty());
}

class PracticeRecorder final : public IOnboardingPracticeObserver {
 public:
  std::vector<std::string> texts;
  void onPracticeResult(SessionId, RecordingIntent, std::string finalText, std::string rawText) override {
    // Final and raw text are joined so that one comparison checks both.
    texts.push_back(finalText + "|" + rawText);
  }
};

TEST(DictationStart, StartsWaitForAvailabilityAndAPracticeIsAnsweredButNeverDelivered) {
  Harness h;
  h.makeStarted();
  h.controller->setSystemAvailability(SystemAvailability::unavailable);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::unavailable);
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  EXPECT_TRUE(h.capture.starts.empty()) << "ordinary dictation waits for availability";

  Harness p;
  p.makeStarted();
  auto practice = std::make_shared<PracticeRecorder>();
  // The controller receives a weak pointer, so the test's own shared pointer has to keep the
  // recorder alive until the result arrives.
  ObserverConnection connection = p.controller->addObserver(std::weak_ptr<IOnboardingPracticeObserver>(practice));
  p.controller->startPractice(RecordingInteraction::handsFree, std::nullopt, nullptr);
  p.run();
  EXPECT_TRUE(p.snapshot().practice);
  EXPECT_EQ(p.log.count("focus.captureTarget"), 0) << "a practice writes into the practice area, not the focused field";
  const SessionId id = p.capture.lastId();
  p.reportCaptureStarted();
  p.clock.advance(1s);
  p.controller->stopRecording(StopSource::widget, nullptr);
  p.run();
  p.capture.last().onCapturedAudio(p.speech(id));
  p.run();
  ASSERT_TRUE(p.transcription.streams[0]->startRequest);
  EXPECT_EQ(p.transcription.streams[0]->startRequest->invocationContext, InvocationContext::onboardingPractice);
  // answering() picks the stream only once it has its audio, so this must follow onCapturedAudio
  // and its drain.
  p.transcription.answering()->onResult(p.finalText(id, "practice words"));
  p.run();
  EXPECT_EQ(practice->texts, (std::vector<std::string>{"practice words|practice words"}));
  EXPECT_TRUE(p.injection.deliveries.empty());
  EXPECT_EQ(p.phase(), ControllerPhase::ready);
}

TEST(DictationStart, AnEarlyCaptureFailureOfAPrewarmIsReplayedWhenAStartAdoptsIt) {
  Harness h;
  h.makeStarted();
  h.controller->prewarmCapture(false);
  h.run();
  AudioCaptureFailure failure;
  // The prewarm has already opened a capture, so lastId() is valid here although no attempt
  // exists. The later start must take over this same capture to learn of its failure.
  failure.sessionId = h.capture.lastId();
  failure.kind = AudioCaptureFailureKind::noMicrophone;
  h.capture.last().onCaptureFailed(failure);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready) << "no attempt exists yet";
  h.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk, nullptr);
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::failed);
  EXPECT_EQ(h.snapshot().errorKey, "Audio.NoMicrophone");
}

}  // namespace
}  // namespace murmurquill
