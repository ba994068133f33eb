/*
 * Checks a DesktopWidgetViewModel built by WidgetRig around scripted services, through the
 * DesktopWidgetUiState it builds, the calls it makes to those services and the states its observer
 * receives. State enters either as a hand-made ControllerSnapshot passed to
 * onDictationStateChanged, or through the rig's own controller, microphones, dictionary,
 * onboarding and foreground observers. uiState() shows a change at once, while the observer hears
 * of it when the UI executor runs, so tests that count published states drain that executor first.
 * Services the view model reads at construction are set up before rig.make(). Answers and menu
 * actions carry an id, serial or generation taken from the state on show, and many tests pass a
 * wrong one first to prove that it is refused.
 */
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <nlohmann/json.hpp>

#include "ViewModels/DesktopWidget/DesktopWidgetViewModelTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using widgettest::WidgetRig;
using Kind = DesktopWidgetViewKind;
using Mode = DesktopWidgetLayoutMode;

// Equal arguments give equal contexts, which the undo test needs when it compares the edit's
// application with the one in front. The pid goes into targetId, so application("mail.exe",
// u"Mail", 77) has targetId "77:10" and the path C:\Apps\mail.exe.
ForegroundContext application(std::string key, std::u16string name, std::uint32_t pid) {
  ForegroundContext context;
  context.processId = pid;
  context.displayName = std::move(name);
  context.appKey = std::move(key);
  // Built from context.appKey, since key was moved from on the line above. The key is widened one
  // char at a time, which is right for ASCII keys only.
  context.executablePath = u"C:\\Apps\\" + std::u16string(context.appKey.begin(), context.appKey.end());
  context.targetId = std::to_string(pid) + ":10";
  context.window = 0x10;
  return context;
}

// The JSON in learnFrom carries the sentence before and after the correction; the learning test
// expects the corrected one, "hello Quill", as the card's body. The id is what the prompt, its
// acknowledgement and its dismissal refer to.
DictionaryEntry learnedWord(std::int64_t id) {
  DictionaryEntry entry;
  entry.id = id;
  entry.source = "learned";
  entry.value = u"Quill";
  entry.learnFrom = nlohmann::json{{"originalText", "hello quil"}, {"correctedText", "hello Quill"}}.dump();
  return entry;
}

TEST(DesktopWidgetViewModelTest, PhasesChooseTheViewLayoutAndStatusText) {
  // Expected texts are resource keys rather than wording, so a row holds in any display language.
  struct Case {
    ControllerPhase phase;
    Kind kind;
    Mode mode;
    const char* primary;
    bool visible;
  };
  const std::vector<Case> cases{
      {ControllerPhase::unavailable, Kind::hidden, Mode::hidden, "DesktopWidget_ClickToRecord", false},
      {ControllerPhase::ready, Kind::ready, Mode::iconCapsule, "DesktopWidget_ClickToRecord", true},
      {ControllerPhase::arming, Kind::recording, Mode::waveformCapsule, "DesktopWidget_StatusListening", true},
      {ControllerPhase::recording, Kind::recording, Mode::waveformCapsule, "DesktopWidget_StatusListening", true},
      {ControllerPhase::processing, Kind::processing, Mode::statusCapsule, "DesktopWidget_StatusProcessing", true},
      {ControllerPhase::noVoice, Kind::feedback, Mode::statusCapsule, "DesktopWidget_StatusNoVoice", true},
      {ControllerPhase::emptyResponse, Kind::feedback, Mode::statusCapsule, "DesktopWidget_StatusNoVoice", true},
      {ControllerPhase::fallback, Kind::lastDictationFallback, Mode::messageCard, "DesktopWidget_FallbackTitle", true},
      {ControllerPhase::cancelled, Kind::feedback, Mode::statusCapsule, "DesktopWidget_StatusCancelled", true},
      {ControllerPhase::failed, Kind::feedback, Mode::statusCapsule, "DesktopWidget_ErrorOffline", true},
      {ControllerPhase::shutDown, Kind::hidden, Mode::hidden, "DesktopWidget_ClickToRecord", false},
  };
  // One view model goes through all the rows in turn, so each row also proves that nothing of the
  // phase before it lingers: the muted waveform of arming has to be gone again at recording.
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    ControllerSnapshot snapshot;
    snapshot.phase = c.phase;
    // The failure kind picks the text: connectionTimeout gives the offline message here, while
    // authenticationFailed gives the general one in the test of the failure cards.
    if (c.phase == ControllerPhase::failed) snapshot.failureKind = TranscriptionFailureKind::connectionTimeout;
    vm.onDictationStateChanged(snapshot);
    const DesktopWidgetUiState s = vm.uiState();
    EXPECT_EQ(s.contentKind, c.kind);
    EXPECT_EQ(s.mode, c.mode);
    // Widens the narrow key char by char from its begin and end pointers, which works because the
    // keys are ASCII.
    EXPECT_EQ(s.primaryText, std::u16string(c.primary, c.primary + std::strlen(c.primary)));
    EXPECT_EQ(s.isVisible, c.visible);
    // Arming and recording share their view, layout and text; the muted waveform is the only
    // difference between them that this table checks.
    EXPECT_EQ(s.isWaveformMuted, c.phase == ControllerPhase::arming);
    // The Escape key is held just in the three phases that have a dictation to cancel, and must be
    // let go in all the others, ready and feedback included.
    EXPECT_EQ(rig.escape.lastArmed(), c.phase == ControllerPhase::arming || c.phase == ControllerPhase::recording ||
                                          c.phase == ControllerPhase::processing);
  }
}

// A refused Escape hold is told in the recording's own text while the refusal lasts; the other
// views keep theirs, and a granted hold gives the recording its usual text back.
TEST(DesktopWidgetViewModelTest, ARefusedEscapeHoldIsToldWhileRecording) {
  enum Step { record, process, refuse, grant };
  struct Expect {
    Step step;
    const char* primary;
  };
  // The second refuse row proves that a repeated refusal changes nothing. The later record row has
  // no refusal of its own: the one given before processing still holds, so the view model has to
  // remember it through a phase that doesn't show it.
  const std::vector<Expect> steps{
      {record, "DesktopWidget_StatusListening"},     {refuse, "DesktopWidget_EscapeHeldElsewhere"},
      {refuse, "DesktopWidget_EscapeHeldElsewhere"}, {process, "DesktopWidget_StatusProcessing"},
      {record, "DesktopWidget_EscapeHeldElsewhere"}, {grant, "DesktopWidget_StatusListening"},
  };
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  int index = 0;
  for (const Expect& e : steps) {
    SCOPED_TRACE(index++);
    ControllerSnapshot snapshot;
    switch (e.step) {
      case record:
      case process:
        snapshot.phase = e.step == record ? ControllerPhase::recording : ControllerPhase::processing;
        vm.onDictationStateChanged(snapshot);
        break;
      case refuse:
      case grant:
        // No snapshot goes with a refusal or a grant, so the view model has to rebuild its text
        // from this notification alone.
        rig.escape.holdRefused(e.step == refuse);
        break;
    }
    const DesktopWidgetUiState s = vm.uiState();
    const std::u16string primary(e.primary, e.primary + std::strlen(e.primary));
    EXPECT_EQ(s.primaryText, primary);
    // The accessible name must carry the refusal in exactly the steps where the visible text does,
    // so it is compared in both directions.
    const bool told = primary == u"DesktopWidget_EscapeHeldElsewhere";
    EXPECT_EQ(s.accessibleName == u"DesktopWidget_AccessibleEscapeHeldElsewhere", told)
        << "a screen reader hears it too";
  }
}

TEST(DesktopWidgetViewModelTest, FailedAttemptsShowTheirCards) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  // The error key alone, without a failure kind, leads to the microphone capsule and its settings
  // action.
  ControllerSnapshot noMicrophone;
  noMicrophone.phase = ControllerPhase::failed;
  noMicrophone.errorKey = "Audio.NoMicrophone";
  vm.onDictationStateChanged(noMicrophone);
  DesktopWidgetUiState s = vm.uiState();
  EXPECT_EQ(s.mode, Mode::textActionCapsule);
  EXPECT_EQ(s.primaryText, u"DesktopWidget_NoMicrophoneFound");
  EXPECT_EQ(s.actionKind, WidgetActionKind::openMicrophoneSettings);
  EXPECT_FALSE(s.showsErrorCard);
  EXPECT_EQ(vm.activateWidgetAction(0), WidgetActionKind::openMicrophoneSettings);

  ControllerSnapshot retry;
  retry.phase = ControllerPhase::failed;
  retry.failureKind = TranscriptionFailureKind::connectionTimeout;
  // The recovery offer is what adds the retry button: the same connectionTimeout without it is a
  // plain status capsule in the table of phases.
  retry.recoveryKind = RecoveryOffer::retryAfterNetworkFailure;
  vm.onDictationStateChanged(retry);
  s = vm.uiState();
  EXPECT_EQ(s.mode, Mode::textActionCapsule);
  EXPECT_EQ(s.primaryText, u"DesktopWidget_ErrorOffline");
  EXPECT_EQ(s.feedbackActionText, u"Common_Retry");
  EXPECT_EQ(s.feedbackPrompt, WidgetFeedbackPrompt::retryTranscription);

  ControllerSnapshot saved;
  saved.phase = ControllerPhase::failed;
  saved.failureKind = TranscriptionFailureKind::authenticationFailed;
  // A failed attempt that left a history entry gets the full error card in place of a capsule. The
  // second value, "audio-1", is what openSavedRecording() hands back.
  saved.failedHistoryEntry = FailedHistoryEntry{"entry-1", "audio-1", true, false};
  // The card must look the same before and during a recovery, except that the button is disabled
  // and the 5000 ms countdown becomes 0, so that the card can't vanish while the recovery runs.
  for (const bool recovering : {false, true}) {
    saved.recovering = recovering;
    vm.onDictationStateChanged(saved);
    s = vm.uiState();
    EXPECT_EQ(s.mode, Mode::messageCard);
    EXPECT_TRUE(s.showsErrorCard);
    EXPECT_TRUE(s.showsOpenHistory);
    EXPECT_EQ(s.primaryText, u"DesktopWidget_ErrorRequestFailed");
    EXPECT_EQ(s.feedbackActionText, u"Common_Recover");
    EXPECT_EQ(s.feedbackBodyText, u"DesktopWidget_RecordingSaved");
    EXPECT_EQ(s.isFeedbackActionEnabled, !recovering);
    EXPECT_EQ(s.transientDismissDelayMilliseconds, recovering ? 0u : 5000u);
  }
  // The loop ended with recovering set, so this also shows that the saved recording can be opened
  // during a recovery.
  EXPECT_EQ(vm.openSavedRecording(), "audio-1");
}

// Walks one dictation through the rig's controller instead of hand-made snapshots: arming,
// recording, processing, cancelled and back to ready. The scripted capture moves only when the
// test reports its start or hands over its audio, which is why each stage can be looked at by
// itself, with settle() before each look.
TEST(DesktopWidgetViewModelTest, TheRealControllerDrivesRecordingWithItsLevelsThenReady) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  EXPECT_EQ(vm.uiState().contentKind, Kind::ready);
  EXPECT_TRUE(vm.uiState().allowsPrimaryAction);

  vm.activatePrimaryAction();
  rig.settle();
  EXPECT_EQ(vm.uiState().contentKind, Kind::recording);
  EXPECT_TRUE(vm.uiState().isWaveformMuted) << "arming";
  // Levels are matched by session, so the sample below has to carry the id of this capture; with a
  // foreign id it would be dropped for that reason and prove nothing about arming.
  const SessionId session = rig.dictation.capture.lastId();
  rig.dictation.capture.levels.notify(&IAudioLevelObserver::onAudioLevel, AudioLevelSample{session, 0.1f, 0.2f, 0.3f});
  EXPECT_TRUE(rig.observer->levels.empty()) << "no levels while arming";

  rig.dictation.reportCaptureStarted();
  rig.settle();
  const DesktopWidgetUiState recording = vm.uiState();
  EXPECT_EQ(recording.contentKind, Kind::recording);
  EXPECT_FALSE(recording.isWaveformMuted);
  EXPECT_TRUE(recording.showsEndRecordingButton) << "a widget start is hands-free";
  // The first sample belongs to the running session and the second to a random one, so just one
  // may reach the observer. Of the values 0.1, 0.2 and 0.3 it is the last that becomes the level.
  rig.dictation.capture.levels.notify(&IAudioLevelObserver::onAudioLevel, AudioLevelSample{session, 0.1f, 0.2f, 0.3f});
  rig.dictation.capture.levels.notify(&IAudioLevelObserver::onAudioLevel,
                                      AudioLevelSample{randomUuid(), 0.9f, 0.9f, 0.9f});
  ASSERT_EQ(rig.observer->levels.size(), 1u);
  EXPECT_EQ(rig.observer->levels[0].level, 0.3f);

  // Gives the recording a length of two seconds on the rig's clock before it is ended.
  rig.dictation.clock.advance(2s);
  vm.endRecording();
  rig.settle();
  // Ending the recording only asks the capture to finish; the audio is delivered here by hand.
  rig.dictation.capture.last().onCapturedAudio(rig.dictation.speech(session));
  rig.settle();
  EXPECT_EQ(vm.uiState().contentKind, Kind::processing);
  vm.cancelProcessing();
  rig.settle();
  EXPECT_EQ(vm.uiState().contentKind, Kind::feedback);
  EXPECT_EQ(vm.uiState().primaryText, u"DesktopWidget_StatusCancelled");
  // The dismissal names the view it is meant for. It takes the controller itself out of its
  // cancelled phase, and the ready view follows from that.
  vm.dismissTransientState(Kind::feedback);
  rig.settle();
  EXPECT_EQ(vm.uiState().contentKind, Kind::ready);
  EXPECT_FALSE(rig.escape.lastArmed());
}

TEST(DesktopWidgetViewModelTest, ThePrimaryActionStartsOnlyFromTheReadyViewOutsideOnboarding) {
  WidgetRig rig;
  // Set before make() so that the view model starts within the onboarding steps. {3, 1} lies
  // inside them and {4, 0} past them.
  rig.onboarding.current = {3, 1};
  DesktopWidgetViewModel& vm = rig.make();
  vm.activatePrimaryAction();
  rig.settle();
  EXPECT_EQ(rig.dictation.phase(), ControllerPhase::ready);
  EXPECT_FALSE(vm.uiState().allowsPrimaryAction);

  rig.onboarding.set({4, 0});
  // Only the view model is given this snapshot; the controller is still ready and could start. So
  // it is the view on show that has to block the action, now that onboarding no longer does.
  ControllerSnapshot processing;
  processing.phase = ControllerPhase::processing;
  vm.onDictationStateChanged(processing);
  vm.activatePrimaryAction();
  rig.settle();
  EXPECT_TRUE(rig.dictation.capture.starts.empty());
}

TEST(DesktopWidgetViewModelTest, TheHandsFreeHintFollowsLongPushToTalkDictationsOnce) {
  struct Case {
    std::chrono::milliseconds held;
    RecordingInteraction interaction;
    bool hint;
    HandsFreeHintHistory stored;
  };
  // The first two rows bracket the threshold: a push-to-talk hold of 15000 ms earns the hint and
  // one of 14900 ms doesn't. The third is longer than both but hands-free, so the user needs no
  // hint, and the second flag of the history records that use.
  for (const Case& c : {Case{15000ms, RecordingInteraction::pushToTalk, true, {false, false}},
                        Case{14900ms, RecordingInteraction::pushToTalk, false, {false, false}},
                        Case{20000ms, RecordingInteraction::handsFree, false, {false, true}}}) {
    SCOPED_TRACE(c.held.count());
    // A new rig for each row, because the stored history would otherwise carry over and decide the
    // next row.
    WidgetRig rig;
    DesktopWidgetViewModel& vm = rig.make();
    rig.dictate(c.held, c.interaction);
    const DesktopWidgetUiState s = vm.uiState();
    EXPECT_EQ(s.contentKind == Kind::handsFreeHint, c.hint);
    if (c.hint) {
      EXPECT_EQ(s.mode, Mode::messageCard);
      EXPECT_EQ(s.accessibleName, u"Tap Right Alt for hands-free");
      EXPECT_EQ(s.transientDismissDelayMilliseconds, 5000u);
      // The hint counts as shown only once the view reports that it appeared, so without this call
      // the first flag of the history would not be set.
      vm.handsFreeHintDidAppear();
      rig.settle();
    }
    const auto stored = rig.preferences.service.value(std::string(handsFreeHintHistoryPreferenceKey));
    ASSERT_TRUE(stored);
    // The row with the hint expects {true, false}, the history after the report above; the other
    // rows expect what the dictation alone stored.
    const HandsFreeHintHistory expected = c.hint ? HandsFreeHintHistory{true, false} : c.stored;
    EXPECT_EQ(std::any_cast<HandsFreeHintHistory>(*stored), expected);

    // The controller posts the same completed dictation to a new observer: nothing runs twice.
    vm.dismissTransientState(Kind::handsFreeHint);
    EXPECT_EQ(rig.dictionary.followUps, 1);
    // Repeats the snapshot of the finished dictation. Were it taken for a new one, the dismissed
    // hint would come back and the dictionary would be polled a second time.
    vm.onDictationStateChanged(rig.dictation.snapshot());
    EXPECT_EQ(vm.uiState().contentKind, Kind::ready);
    EXPECT_EQ(rig.dictionary.followUps, 1) << "the dictionary is polled once per dictation";
  }
}

TEST(DesktopWidgetViewModelTest, EditUndoStaysPossibleForThirtySecondsInTheSameApplication) {
  WidgetRig rig;
  // The undo is allowed only while the application in front is the one that was edited, so both
  // are built from the same values.
  rig.dictation.focus.foreground = application("editor.exe", u"Editor", 4242);
  DesktopWidgetViewModel& vm = rig.make();
  ControllerSnapshot edited;
  edited.phase = ControllerPhase::ready;
  edited.intent = RecordingIntent::edit;
  edited.foreground = application("editor.exe", u"Editor", 4242);
  EditResult result;
  result.kind = EditResultKind::applied;
  // The session identifies the edit. Sending the same session again keeps the time already used
  // up, while a new session starts a new thirty seconds, as the last part of this test shows.
  result.session = randomUuid();
  result.undoAvailable = true;
  // One word differs, "cat" against "dog", hence the text "1 change".
  result.preview = diffWords(u"the cat sat", u"the dog sat");
  edited.editResult = result;
  vm.onDictationStateChanged(edited);
  DesktopWidgetUiState s = vm.uiState();
  EXPECT_EQ(s.contentKind, Kind::editFeedback);
  EXPECT_EQ(s.mode, Mode::detailCard);
  EXPECT_EQ(s.editFeedbackPresentation, EditFeedbackPresentation::changes);
  EXPECT_EQ(s.editChangesText, u"1 change");
  EXPECT_EQ(s.editUndoRemainingMilliseconds, 30000u);

  rig.dictation.clock.advance(29500ms);
  // The remaining time is worked out when a state is built, so the same snapshot is sent again
  // after the clock moved: 30000 - 29500 leaves 500 ms, and the 500 ms advanced below bring it to
  // 0.
  vm.onDictationStateChanged(edited);
  s = vm.uiState();
  EXPECT_EQ(s.editUndoRemainingMilliseconds, 500u);
  EXPECT_TRUE(s.canUndoEdit);
  vm.undoEdit();

  rig.dictation.clock.advance(500ms);
  vm.onDictationStateChanged(edited);
  s = vm.uiState();
  EXPECT_EQ(s.editUndoRemainingMilliseconds, 0u);
  EXPECT_FALSE(s.canUndoEdit);
  // At the end of the time the undo stays on the card but can't be used, so the two flags have to
  // be read separately.
  EXPECT_TRUE(s.showsUndoEdit);

  // Another application in front never allows the undo.
  result.session = randomUuid();
  edited.editResult = result;
  vm.onDictationStateChanged(edited);
  EXPECT_TRUE(vm.uiState().canUndoEdit);
  // No snapshot is sent and the clock doesn't move, so the change of application alone withdraws
  // an undo that still had its full time.
  rig.dictation.focus.observers.notify(&IForegroundObserver::onForegroundChanged,
                                       std::optional(application("mail.exe", u"Mail", 77)));
  EXPECT_FALSE(vm.uiState().canUndoEdit);
}

// A text kept because its application started before the desktop's accessibility was on: the card
// names the application to restart (the one in front, else a general name) and a reader of the
// screen hears the same; any other kept text keeps the card's plain title.
TEST(DesktopWidgetViewModelTest, AKeptTextOfAnApplicationToRestartNamesIt) {
  // Rows one and three have the same application in front and differ in the error key alone, which
  // shows that the key decides whether the application is named. Row two has no application in
  // front and so falls back to the general name.
  struct Case {
    const char* errorKey;
    std::optional<ForegroundContext> foreground;
    std::u16string primary;
    std::u16string accessible;
  };
  const std::vector<Case> cases{
      {"Insertion.RestartApplication", application("featherpad", u"FeatherPad", 4300), u"Restart FeatherPad",
       u"Restart FeatherPad"},
      {"Insertion.RestartApplication", std::nullopt, u"Restart DesktopWidget_FallbackApplicationName",
       u"Restart DesktopWidget_FallbackApplicationName"},
      {"Insertion.ManualCopyAvailable", application("featherpad", u"FeatherPad", 4300), u"DesktopWidget_FallbackTitle",
       u"DesktopWidget_AccessibleLastDictation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errorKey);
    WidgetRig rig;
    DesktopWidgetViewModel& vm = rig.make();
    // The name on the card comes from this notification, so it has to arrive before the snapshot
    // that shows the card.
    rig.dictation.focus.observers.notify(&IForegroundObserver::onForegroundChanged, c.foreground);
    ControllerSnapshot snapshot;
    snapshot.phase = ControllerPhase::fallback;
    snapshot.errorKey = c.errorKey;
    vm.onDictationStateChanged(snapshot);
    const DesktopWidgetUiState s = vm.uiState();
    EXPECT_EQ(s.contentKind, Kind::lastDictationFallback);
    EXPECT_EQ(s.primaryText, c.primary);
    EXPECT_EQ(s.accessibleName, c.accessible);
  }
}

TEST(DesktopWidgetViewModelTest, EditFailuresShowTheirCards) {
  struct Case {
    EditFailureKind failure;
    Mode mode;
    const char* title;
    WidgetFeedbackPrompt prompt;
  };
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  // The kind of failure picks the size of the card as well as its title: from a short status
  // capsule, over a capsule with a dismiss action for a selection that is too long, to a message
  // card.
  for (const Case& c : {Case{EditFailureKind::notUnderstood, Mode::statusCapsule,
                             "DesktopWidget_EditNotUnderstoodTitle", WidgetFeedbackPrompt::none},
                        Case{EditFailureKind::selectionTooLong, Mode::textActionCapsule,
                             "DesktopWidget_EditSelectionTooLongCompact", WidgetFeedbackPrompt::dismissSelectionLimit},
                        Case{EditFailureKind::processingFailed, Mode::messageCard, "DesktopWidget_ErrorRequestFailed",
                             WidgetFeedbackPrompt::none},
                        Case{EditFailureKind::targetChanged, Mode::messageCard, "DesktopWidget_EditTargetChangedTitle",
                             WidgetFeedbackPrompt::none}}) {
    SCOPED_TRACE(c.title);
    ControllerSnapshot snapshot;
    // An edit's outcome is told in the ready phase, so it is the edit result and not the phase
    // that brings up the card.
    snapshot.phase = ControllerPhase::ready;
    EditResult result;
    result.kind = EditResultKind::notApplied;
    result.failure = c.failure;
    snapshot.editResult = result;
    vm.onDictationStateChanged(snapshot);
    const DesktopWidgetUiState s = vm.uiState();
    EXPECT_EQ(s.contentKind, Kind::editFeedback);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.editFeedbackTitle, std::u16string(c.title, c.title + std::strlen(c.title)));
    EXPECT_EQ(s.feedbackPrompt, c.prompt);
  }
  // The last result was not applied, so there is nothing to undo and the call must not reach the
  // edit service.
  vm.undoEdit();
  EXPECT_TRUE(rig.dictation.edits.undos.empty());
}

TEST(DesktopWidgetViewModelTest, ForegroundApplicationsNameTheToneMenuAndLateIconsAreDropped) {
  WidgetRig rig;
  ToneCatalog catalog;
  // The catalog's own id for the application differs from the key the foreground reports,
  // "notepad++.exe". The view model has to match the two, and the menu then uses the catalog's id.
  catalog.apps.push_back(ToneApp{"windows.notepad-plus-plus",
                                 "Notepad++",
                                 {TonePreset{"default", "Plain", "", "", "", true, true, {}},
                                  TonePreset{"t2", "Formal", "", "", "", false, false, {}}},
                                 {},
                                 {},
                                 {}});
  rig.tones.catalog = catalog;
  DesktopWidgetViewModel& vm = rig.make();
  rig.runIconJobs();
  // This first change comes from building the view model, so the counts below start at one and the
  // user's own choice is changes[1].
  EXPECT_EQ(rig.tones.changes.size(), 1u) << "the session is asked to load its tones";

  rig.dictation.focus.observers.notify(&IForegroundObserver::onForegroundChanged,
                                       std::optional(application("notepad++.exe", u"Notepad++", 5)));
  DesktopWidgetUiState s = vm.uiState();
  EXPECT_EQ(s.contextMenu.toneApp, "windows.notepad-plus-plus");
  EXPECT_EQ(s.contextMenu.toneTitle, u"Tone for Notepad++");
  // The tooltip joins the application's name with the name of its selected tone, here the default
  // preset "Plain".
  EXPECT_EQ(s.contextMenu.toneTooltip, u"Notepad++: Plain");
  ASSERT_EQ(s.contextMenu.toneOptions.size(), 2u);
  EXPECT_TRUE(s.contextMenu.toneOptions[0].selected);

  // Each of these calls has one thing wrong: the first a generation the menu never had, the second
  // an application that is not the menu's. The third call is right in both and is the only one to
  // reach the tones.
  vm.selectTone("windows.notepad-plus-plus", "t2", s.contextMenu.bindingGeneration + 1);
  vm.selectTone("other.exe", "t2", s.contextMenu.bindingGeneration);
  EXPECT_EQ(rig.tones.changes.size(), 1u) << "a stale menu or another application changes nothing";
  vm.selectTone("windows.notepad-plus-plus", "t2", s.contextMenu.bindingGeneration);
  ASSERT_EQ(rig.tones.changes.size(), 2u);
  EXPECT_EQ(rig.tones.changes[1].kind, ToneChangeKind::select);
  EXPECT_EQ(rig.tones.changes[1].preset.id, "t2");

  // The icon asked for Notepad++ is still being made when the user moves on.
  const std::size_t before = rig.observer->stateCount();
  // The icon jobs haven't run since Notepad++ came to the front, so its icon is still outstanding
  // when Mail takes over. An icon must be shown only for the application now in front, or Mail
  // would carry the wrong one.
  rig.dictation.focus.observers.notify(&IForegroundObserver::onForegroundChanged,
                                       std::optional(application("mail.exe", u"Mail", 6)));
  EXPECT_TRUE(vm.uiState().appIcon.key.empty()) << "the superseded answer was dropped";
  rig.ui.runUntilIdle();
  // Changes made before the executor runs arrive as one state, hence one more here; the icon that
  // arrives below adds the second.
  EXPECT_EQ(rig.observer->stateCount(), before + 1);
  rig.runIconJobs();
  EXPECT_FALSE(vm.uiState().appIcon.key.empty()) << "the current application's icon arrived";
  rig.ui.runUntilIdle();
  EXPECT_EQ(rig.observer->stateCount(), before + 2);
  EXPECT_EQ(vm.uiState().applicationName, u"Mail");
}

TEST(DesktopWidgetViewModelTest, CloseStopsPublishingAndAnswersStill) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  const std::size_t published = rig.observer->stateCount();
  vm.close();
  // Closing twice must do no harm, so that an owner needn't keep track of whether it already
  // closed the view model.
  vm.close();
  EXPECT_FALSE(rig.escape.lastArmed());
  ControllerSnapshot recording;
  recording.phase = ControllerPhase::recording;
  // The level sample below carries this same session, so it is the closing, and not a mismatched
  // id, that keeps it from the observer.
  recording.sessionId = randomUuid();
  vm.onDictationStateChanged(recording);
  rig.dictation.capture.levels.notify(&IAudioLevelObserver::onAudioLevel, AudioLevelSample{*recording.sessionId});
  rig.dictation.focus.observers.notify(&IForegroundObserver::onForegroundChanged,
                                       std::optional(application("mail.exe", u"Mail", 6)));
  rig.runIconJobs();
  rig.ui.runUntilIdle();
  // The snapshot, the change of application and the icon jobs have all run and the executor is
  // drained, so a state that was merely delayed would show up in this count.
  EXPECT_EQ(rig.observer->stateCount(), published);
  EXPECT_TRUE(rig.observer->levels.empty());
  EXPECT_EQ(vm.uiState().contentKind, Kind::recording) << "callbacks under way still update the members";
  EXPECT_FALSE(vm.answerClipboardPrompt(vm.uiState().clipboardPromptSerial));
}

TEST(DesktopWidgetViewModelTest, ContextMenuActionsNeedTheCurrentBindingGeneration) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  // The menu remembers the generation it was built with and hands it back with each action, so an
  // action from a menu built for an older state can be told apart and ignored.
  const std::uint64_t generation = vm.uiState().contextMenu.bindingGeneration;
  EXPECT_EQ(generation, rig.revision());
  EXPECT_TRUE(vm.uiState().contextMenu.canHideTemporarily);
  for (const std::int32_t action : {0, 1, 2, 3}) EXPECT_EQ(vm.activateContextMenuAction(action, generation + 1), 0);
  EXPECT_FALSE(rig.hide->state().hiddenUntil);
  EXPECT_EQ(vm.activateContextMenuAction(1, generation), 1);
  EXPECT_EQ(vm.activateContextMenuAction(2, generation), 2);

  // Hiding returns 0, which is also the answer to a refused action, so only the hide state tells
  // whether it worked. Actions 1 and 2 return their own number instead.
  EXPECT_EQ(vm.activateContextMenuAction(0, generation), 0);
  EXPECT_TRUE(rig.hide->state().hiddenNow);
  EXPECT_FALSE(vm.uiState().isVisible) << "the ready widget is hidden for a while";
  // Switching show-always off also ends the temporary hiding: a widget that no longer shows when
  // idle has nothing left to hide for a while.
  rig.preferences.set("widget.showAlways", false);
  rig.settle();
  EXPECT_FALSE(rig.hide->state().hiddenUntil);
  const DesktopWidgetUiState s = vm.uiState();
  EXPECT_FALSE(s.isVisible) << "show-always off hides the plain ready widget";
  EXPECT_FALSE(s.contextMenu.canHideTemporarily);
  // Takes the current revision rather than the one saved at the start, so that the refusal comes
  // from the setting and not from an outdated menu.
  EXPECT_EQ(vm.activateContextMenuAction(0, rig.revision()), 0);
  EXPECT_FALSE(rig.hide->state().hiddenUntil);
}

TEST(DesktopWidgetViewModelTest, TheHandsFreeHintStillShowsWithShowAlwaysOff) {
  WidgetRig rig;
  // Changed and settled before make(), so the view model is built with the setting already off and
  // starts hidden.
  rig.preferences.set("widget.showAlways", false);
  rig.preferences.settle();
  DesktopWidgetViewModel& vm = rig.make();
  EXPECT_FALSE(vm.uiState().isVisible);
  // Fifteen seconds is just enough for the hint, as the test of the hint's threshold shows.
  rig.dictate(15000ms);
  EXPECT_EQ(vm.uiState().contentKind, Kind::handsFreeHint) << "chosen before the show-always rule";
}

TEST(DesktopWidgetViewModelTest, MicrophonePromptsNoticesAndOptions) {
  WidgetRig rig;
  MicrophoneSelectionState state;
  state.options = {MicrophoneOption{"default-input", "windows", "default-input", u"", true, false, true, false, false}};
  rig.microphones.current = state;
  DesktopWidgetViewModel& vm = rig.make();
  auto options = vm.uiState().contextMenu.microphoneOptions;
  // The default input is no real device, so the menu lists it as following the system and adds a
  // disabled entry saying that there are no microphones.
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].labelText, u"Settings_FollowSystem");
  EXPECT_EQ(options[1].optionId, "no-microphones");
  EXPECT_FALSE(options[1].isEnabled);

  state.options.push_back(MicrophoneOption{"usb", "windows", "usb-1", u"USB Mic", true, false, false, true, false});
  state.activeEndpointId = "usb-1";
  state.activeDisplayName = u"USB Mic";
  state.prompt = MicrophonePrompt{"usb", u"USB Mic"};
  // Hands the view model a whole new state, not a difference, which is why the prompt has to be
  // cleared by hand further down before the notice is published.
  rig.microphones.publish(state);
  DesktopWidgetUiState s = vm.uiState();
  EXPECT_EQ(s.contentKind, Kind::microphonePrompt);
  EXPECT_EQ(s.mode, Mode::choiceCard);
  // "Use" names the microphone of the prompt and "Keep" the active one. Both read USB Mic here
  // because usb-1 is already the active endpoint.
  EXPECT_EQ(s.useNewMicrophoneText, u"Use USB Mic");
  EXPECT_EQ(s.keepCurrentMicrophoneText, u"Keep USB Mic");
  EXPECT_EQ(s.contextMenu.effectiveMicrophoneText, u"USB Mic");
  // An answer counts only if both the option and the revision of the prompt on show match; each of
  // these two gets one of them wrong.
  vm.useNewMicrophone("usb", s.newMicrophonePromptRevision + 1);
  vm.keepCurrentMicrophone("other", s.newMicrophonePromptRevision);
  EXPECT_TRUE(rig.microphones.answers.empty());
  vm.useNewMicrophone("usb", s.newMicrophonePromptRevision);
  EXPECT_EQ(rig.microphones.answers,
            (std::vector<widgettest::ScriptedMicrophones::Answer>{{"usb", s.newMicrophonePromptRevision, true}}));

  // Choosing from the menu is guarded twice, by the menu's generation and by the revision of the
  // microphone list. Here only the second is wrong, and that is enough for a refusal.
  vm.selectMicrophone("usb", s.contextMenu.bindingGeneration, s.contextMenu.microphoneRevision + 1);
  EXPECT_TRUE(rig.microphones.selected.empty());
  vm.selectMicrophone("usb", s.contextMenu.bindingGeneration, s.contextMenu.microphoneRevision);
  EXPECT_EQ(rig.microphones.selected, std::vector<std::string>{"usb"});

  // A switch notice, dismissed as soon as the user records.
  state.prompt.reset();
  state.notice = MicrophoneNotice{7, MicrophoneNoticeKind::switched, u"USB Mic", false, "usb-1"};
  rig.microphones.publish(state);
  s = vm.uiState();
  EXPECT_EQ(s.contentKind, Kind::microphoneSwitched);
  EXPECT_EQ(s.primaryText, u"Switched to USB Mic");
  EXPECT_FALSE(s.allowsPrimaryAction);
  // The notice on show has id 7, so an action that names 8 does nothing.
  EXPECT_EQ(vm.activateWidgetAction(8), WidgetActionKind::none);
  // Starts through the controller, as the hotkey does, and not through the widget, whose primary
  // action is blocked while the notice shows. The view model must still tell the microphone
  // service to dismiss notice 7.
  rig.dictation.controller->startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk,
                                                     nullptr);
  rig.settle();
  EXPECT_EQ(rig.microphones.dismissed, std::vector<std::uint64_t>{7});
}

TEST(DesktopWidgetViewModelTest, LearningPromptsAppearAfterFiveSecondsAndAnswerTheDictionary) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  DictionarySnapshot dictionary;
  // The queue is published before the dictation, so the prompt is already waiting and only the
  // time since the dictation holds it back.
  dictionary.learningLoaded = true;
  dictionary.learning.enabled = true;
  dictionary.learnedQueue = {learnedWord(41)};
  rig.dictionary.publish(dictionary);
  rig.dictate(2000ms);
  EXPECT_EQ(rig.dictionary.followUps, 1);
  EXPECT_EQ(vm.uiState().contentKind, Kind::ready) << "not before five seconds";
  rig.dictation.clock.advance(5s);
  // Publishes the same dictionary state again so that the view model looks at the queue anew, now
  // that the five seconds have passed.
  rig.dictionary.publish(dictionary);
  DesktopWidgetUiState s = vm.uiState();
  ASSERT_EQ(s.contentKind, Kind::learnedWord);
  ASSERT_TRUE(s.learningPrompt);
  EXPECT_EQ(*s.learningPrompt, (LearningPrompt{41, 0}));
  EXPECT_EQ(s.learnedBody, u"hello Quill");
  EXPECT_EQ(s.learnedAction, u"Dictionary_Undo");

  vm.learningPromptDidAppear(*s.learningPrompt);
  // The view may report the same prompt twice, for example after being rebuilt; it must be
  // acknowledged and logged once.
  vm.learningPromptDidAppear(*s.learningPrompt);
  EXPECT_EQ(rig.dictionary.acknowledged, std::vector<std::int64_t>{41});
  EXPECT_EQ(rig.dictation.eventsNamed("dictionary_learning_prompt_shown").size(), 1u);

  // The dictionary refuses the undo: the user is sent to the dictionary with the failure.
  rig.dictionary.acceptDeletes = false;
  const std::uint64_t serial = s.dictionaryRequestSerial;
  vm.finishLearningPrompt(LearningPrompt{42, 0}, true, false);
  EXPECT_TRUE(rig.dictionary.deletes.empty()) << "another prompt than the shown one";
  vm.finishLearningPrompt(*s.learningPrompt, true, false);
  ASSERT_EQ(rig.dictionary.deletes.size(), 1u);
  s = vm.uiState();
  // The serial grows by one for each request to open the dictionary, so a view can tell a new
  // request from one it has already followed.
  EXPECT_EQ(s.dictionaryRequestSerial, serial + 1);
  EXPECT_FALSE(s.focusDictionary);
  EXPECT_EQ(s.message, u"Dictionary_UndoFailed");
  ASSERT_EQ(rig.dictionary.dismissals.size(), 1u);
  EXPECT_EQ(rig.dictionary.dismissals[0].prompt.entryId, 41);

  // An accepted undo that the dictionary later reports failed raises the request once more.
  rig.dictionary.acceptDeletes = true;
  // Nothing was published since the refusal, so entry 41 is still in the queue and the same prompt
  // can be answered again.
  vm.finishLearningPrompt(*s.learningPrompt, true, false);
  ASSERT_EQ(rig.dictionary.deletes.size(), 2u);
  // Two undos were tried, but only one cancelled event may be logged between them.
  EXPECT_EQ(rig.dictation.eventsNamed("dictionary_learning_cancelled").size(), 1u);
  // The id of the finished request ties the failure to the deletion made above; the failure is
  // then raised as a second request to open the dictionary, which makes the serial two higher than
  // at the start.
  dictionary.completedRequestId = rig.dictionary.deletes.back().second;
  dictionary.mutationFailure.error = 3;
  // With the queue empty there is no further prompt to show, so the view goes back to ready even
  // though the deletion failed.
  dictionary.learnedQueue.clear();
  rig.dictionary.publish(dictionary);
  s = vm.uiState();
  EXPECT_EQ(s.dictionaryRequestSerial, serial + 2);
  EXPECT_EQ(s.contentKind, Kind::ready);
}

TEST(DesktopWidgetViewModelTest, ClipboardPromptsKeepTheirSerialUntilAnswered) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  EXPECT_TRUE(vm.offerClipboardPrompt(std::string("ios")));
  DesktopWidgetUiState s = vm.uiState();
  EXPECT_EQ(s.contentKind, Kind::clipboardDelivery);
  EXPECT_EQ(s.primaryText, u"Text from iOS");
  // The serial names this one offer, so an answer meant for an earlier prompt can't close a later
  // one.
  const std::uint64_t serial = s.clipboardPromptSerial;
  EXPECT_NE(serial, 0u);
  // Any change makes the view model build its state again; expanding the widget is a simple way to
  // cause one. A new serial at each rebuild would make the user's answer look outdated.
  vm.setExpanded(true);
  EXPECT_EQ(vm.uiState().clipboardPromptSerial, serial) << "kept across rebuilds";
  EXPECT_FALSE(vm.answerClipboardPrompt(serial + 1));
  EXPECT_TRUE(vm.answerClipboardPrompt(serial));
  EXPECT_EQ(vm.uiState().contentKind, Kind::ready);

  ControllerSnapshot recording;
  recording.phase = ControllerPhase::recording;
  vm.onDictationStateChanged(recording);
  EXPECT_FALSE(vm.offerClipboardPrompt(std::nullopt)) << "no introduction while recording";
}

TEST(DesktopWidgetViewModelTest, PasteNeedsAPreparedTargetOnceAtTheSameGeneration) {
  WidgetRig rig;
  // The paste target is captured from the application in front, so there has to be one before
  // prepareContextMenuPaste() is called.
  rig.dictation.focus.foreground = application("editor.exe", u"Editor", 4242);
  DesktopWidgetViewModel& vm = rig.make();
  const std::uint64_t generation = rig.revision();
  EXPECT_FALSE(vm.pasteContextMenuText(u"hello", generation)) << "nothing prepared";
  vm.prepareContextMenuPaste();
  // The wrong generation is refused, but it still uses up the prepared target. That is why the
  // next call fails although its generation is right.
  EXPECT_FALSE(vm.pasteContextMenuText(u"hello", generation + 1));
  EXPECT_FALSE(vm.pasteContextMenuText(u"hello", generation)) << "a capture is used once";
  // Taken just before the one paste that should succeed, so that the count below proves exactly
  // one delivery.
  const std::size_t deliveries = rig.dictation.injection.deliveries.size();
  vm.prepareContextMenuPaste();
  EXPECT_TRUE(vm.pasteContextMenuText(u"hello", generation));
  ASSERT_EQ(rig.dictation.injection.deliveries.size(), deliveries + 1);
  EXPECT_EQ(rig.dictation.injection.deliveries.back().first.text, "hello");
  EXPECT_EQ(rig.dictation.injection.deliveries.back().first.mode, 1) << "a keyboard field, checked again";
  EXPECT_FALSE(vm.pasteContextMenuText(u"hello", generation));
}

TEST(DesktopWidgetViewModelTest, TheFallbackTextIsCopiedOnlyForItsDictation) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  ControllerSnapshot fallback;
  fallback.phase = ControllerPhase::fallback;
  // In the fallback phase the error message holds the dictated text itself.
  fallback.errorMessage = u"lost words";
  fallback.fallbackDictationId = randomUuid();
  vm.onDictationStateChanged(fallback);
  DesktopWidgetUiState s = vm.uiState();
  // The card shows the text in curly quotes, but what is copied below is the bare text without
  // them.
  EXPECT_EQ(s.fallbackBodyText, u"\u201clost words\u201d");
  EXPECT_EQ(s.fallbackCopyText, u"Common_Copy");
  EXPECT_FALSE(vm.requestFallbackCopy(formatUuid(randomUuid())));
  EXPECT_TRUE(rig.dictation.injection.copies.empty());
  // The id comes from the state on show, so a click on an older card can't copy the text of a
  // newer dictation.
  EXPECT_TRUE(vm.requestFallbackCopy(s.fallbackDictationId));
  EXPECT_EQ(rig.dictation.injection.copies, std::vector<std::u16string>{u"lost words"});
  EXPECT_EQ(vm.uiState().fallbackCopyText, u"DesktopWidget_FallbackCopied");
}

// A dictation that found no field to insert into: the controller keeps its text for copying.
void dictateWithoutAField(WidgetRig& rig, const std::u16string& text) {
  auto& h = rig.dictation;
  const SessionId id = h.recordAndTranscribe();
  // The transcribed words don't matter: the text that is kept comes from retainedText in the
  // delivery result below.
  h.transcription.answering()->onResult(h.finalText(id, "unused"));
  // Has to run before the delivery is answered, since deliveries.back() must find the delivery
  // that the transcription leads to.
  h.run();
  DeliveryResult result;
  result.sessionId = id;
  result.outcome = DeliveryOutcome::manualCopyAvailable;
  result.verification = DeliveryVerification::notFound;
  result.failureReason = InsertionFailureReason::manualFieldSelectionRequired;
  result.errorKey = "Insertion.ManualCopyAvailable";
  result.retainedText = text;
  h.injection.deliveries.back().second->onDeliveryResult(result);
  rig.settle();
}

// The card of a text that could not be inserted lives apart from the controller's fallback: its
// countdown brings the dictation back to ready, and the card stays until the user copies or
// closes it or the next dictation starts. Gone on its own, a click meant for its Copy landed in
// the window beneath.
TEST(DesktopWidgetViewModelTest, TheUninsertedTextsCardStaysUntilTheUserActsWhileTheDictationIsReady) {
  // The countdown and the close button dismiss the same view and differ only in the second
  // argument of dismissTransientState. The countdown leaves an uncopied card standing, while
  // closing removes it.
  enum class Act { countdown, close, copy, dictate };
  struct Step {
    Act act;
    bool cardShown;
    std::uint32_t delay;  // the card's countdown, when it shows
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // The delay tells whether the card is still timed. After the first countdown it is 0, so the
  // card stays without limit. Copying sets it to 5000 again, and the countdown that follows takes
  // the card away, because the text is then on the clipboard.
  const Case cases[] = {
      {"the countdown, then the user closes it",
       {{Act::countdown, true, 0}, {Act::close, false, 0}}},
      {"closed before its countdown", {{Act::close, false, 0}}},
      {"the countdown, then the next dictation", {{Act::countdown, true, 0}, {Act::dictate, false, 0}}},
      {"the countdown, copied, the countdown again",
       {{Act::countdown, true, 0}, {Act::copy, true, 5000}, {Act::countdown, false, 0}}},
      {"copied at once: one countdown ends card and fallback", {{Act::copy, true, 5000}, {Act::countdown, false, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WidgetRig rig;
    DesktopWidgetViewModel& vm = rig.make();
    dictateWithoutAField(rig, u"lost words");
    ASSERT_EQ(rig.dictation.phase(), ControllerPhase::fallback);
    ASSERT_EQ(vm.uiState().contentKind, Kind::lastDictationFallback);
    EXPECT_EQ(vm.uiState().transientDismissDelayMilliseconds, 5000u) << "the fallback's own time";
    int index = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(index++);
      switch (step.act) {
        case Act::countdown:
          vm.dismissTransientState(Kind::lastDictationFallback, true);
          break;
        case Act::close:
          vm.dismissTransientState(Kind::lastDictationFallback);
          break;
        case Act::copy:
          // Reads the id from the current state, so in the row where the countdown came first this
          // also proves that the card can still be copied after the controller has left its
          // fallback.
          EXPECT_TRUE(vm.requestFallbackCopy(vm.uiState().fallbackDictationId));
          break;
        case Act::dictate:
          // One second is far below the fifteen of the hands-free hint, so the view after this
          // dictation is ready and not the hint.
          rig.dictate(1s);
          break;
      }
      rig.settle();
      const DesktopWidgetUiState s = vm.uiState();
      // Copying doesn't end the fallback by itself, so a copy made at once leaves the controller
      // there until the countdown. The phase is checked only after the other acts.
      if (step.act != Act::copy) {
        EXPECT_EQ(rig.dictation.phase(), ControllerPhase::ready) << "the card holds no dictation back";
      }
      EXPECT_EQ(s.contentKind == Kind::lastDictationFallback, step.cardShown);
      if (!step.cardShown) {
        EXPECT_EQ(s.contentKind, Kind::ready);
        continue;
      }
      EXPECT_EQ(s.mode, Mode::messageCard);
      EXPECT_EQ(s.fallbackText, u"lost words");
      EXPECT_EQ(s.fallbackBodyText, u"\u201clost words\u201d");
      EXPECT_EQ(s.transientDismissDelayMilliseconds, step.delay);
      EXPECT_FALSE(s.fallbackDictationId.empty()) << "the copy still names its dictation";
    }
    // Each copy step must lead to exactly one copy, and dismissing a card to none.
    EXPECT_EQ(rig.dictation.injection.copies.size(),
              std::count_if(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.act == Act::copy; }));
  }
}

TEST(DesktopWidgetViewModelTest, PlacementGoesThroughThePlacementService) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  // Nothing is remembered yet, so this is the service's default place for a widget of that size.
  // Once bounds have been remembered, restoring for the same size gives them back unchanged.
  EXPECT_EQ(vm.placementForSize({153, 48}).bounds, (WidgetBounds{883, 968, 153, 48}));
  vm.rememberPlacement({100, 200, 153, 48});
  EXPECT_EQ(vm.restorePlacement({153, 48}).bounds, (WidgetBounds{100, 200, 153, 48}));
}

// Stands in for the service of learned languages. It keeps one prompt, records the answers it gets
// and does not act on them, so a test moves the prompt on itself with change().
class ScriptedLearnedLanguages final : public ILearnedDictationLanguages {
 public:
  ObserverConnection addObserver(std::weak_ptr<ILearnedLanguageObserver> observer) override {
    return observers.add(observer);
  }
  const std::vector<LearnedDictationLanguage>& languages() const override { return none; }
  // Returns a reference to the member, so what a caller reads changes with the next change(); it
  // has to copy what it wants to keep.
  const std::optional<LearnedLanguagePrompt>& promptState() const override { return prompt; }
  void refresh() override {}
  bool removeLanguages(std::vector<std::string>, std::unique_ptr<ILearnedLanguageRemovalCallback>) override {
    return false;
  }
  void answerPrompt(SessionId id, LearnedLanguagePromptAnswer answer) override { answers.emplace_back(id, answer); }
  void change(std::optional<LearnedLanguagePrompt> next) {
    // The prompt is replaced before the observers are told, because the notification carries no
    // data and they have to read promptState() to learn what changed.
    prompt = std::move(next);
    observers.notify(&ILearnedLanguageObserver::onLearnedLanguagesChanged);
  }
  std::vector<LearnedDictationLanguage> none;
  std::optional<LearnedLanguagePrompt> prompt;
  std::vector<std::pair<SessionId, LearnedLanguagePromptAnswer>> answers;
  ObserverList<ILearnedLanguageObserver> observers;
};

TEST(DesktopWidgetViewModelTest, TheLearnedLanguageReminderAnswersOnlyItsOwnPrompt) {
  WidgetRig rig;
  // The services are taken from the rig and altered before make(), so that the language's name is
  // fixed by the test and doesn't depend on the platform.
  auto services = rig.services();
  services.languageName = [](std::string_view code) { return code == "de" ? u"German" : u"?"; };
  DesktopWidgetViewModel& vm = rig.make(services);
  auto languages = std::make_shared<ScriptedLearnedLanguages>();
  const SessionId id = randomUuid();
  // Set directly, without a notification, so the view model has to read the waiting prompt when
  // setLearnedLanguages() connects it.
  languages->prompt = LearnedLanguagePrompt{id, "de", LearnedLanguagePromptStatus::offered};
  vm.setLearnedLanguages(languages);
  DesktopWidgetUiState s = vm.uiState();
  ASSERT_EQ(s.contentKind, Kind::learnedLanguage);
  ASSERT_TRUE(s.learnedLanguageReminder);
  EXPECT_EQ(s.learnedLanguageReminder->id, formatUuid(id));
  EXPECT_EQ(s.primaryText, u"DictationLanguage_ReminderTitle");
  EXPECT_EQ(s.feedbackActionText, u"Dictionary_Undo");
  EXPECT_EQ(s.transientDismissDelayMilliseconds, 5000u);

  // The id of another reminder is ignored, just like an outdated serial. In the call below with
  // the right id, answer 1 stands for undo.
  vm.answerLearnedLanguageReminder(formatUuid(randomUuid()), 1);
  EXPECT_TRUE(languages->answers.empty());
  vm.answerLearnedLanguageReminder(formatUuid(id), 1);
  ASSERT_EQ(languages->answers.size(), 1u);
  EXPECT_EQ(languages->answers[0].second, LearnedLanguagePromptAnswer::undo);

  // The same reminder returns with a failed removal: its button turns from undo into retry, and
  // the delay of 0 keeps it on show until it is answered, where the first offer would go after
  // 5000 ms.
  languages->change(LearnedLanguagePrompt{id, "de", LearnedLanguagePromptStatus::removalFailed});
  s = vm.uiState();
  EXPECT_TRUE(s.learnedLanguageReminder->hasError);
  EXPECT_EQ(s.feedbackActionText, u"Common_Retry");
  EXPECT_EQ(s.transientDismissDelayMilliseconds, 0u);
  languages->change(std::nullopt);
  EXPECT_EQ(vm.uiState().contentKind, Kind::ready);
  EXPECT_FALSE(vm.uiState().learnedLanguageReminder);
}

TEST(DesktopWidgetViewModelTest, OnboardingKeepsTheWidgetCollapsedAndShowsThePracticeText) {
  WidgetRig rig;
  rig.onboarding.current = {2, 0};
  DesktopWidgetViewModel& vm = rig.make();
  EXPECT_FALSE(vm.uiState().isVisible) << "hidden before the onboarding steps";
  // Expanding works before the onboarding steps, even for a hidden widget. This sets up the next
  // check, where entering the steps has to undo it.
  vm.setExpanded(true);
  EXPECT_EQ(vm.uiState().mode, Mode::iconTextCapsule);
  rig.onboarding.set({3, 2});
  DesktopWidgetUiState s = vm.uiState();
  EXPECT_EQ(s.mode, Mode::iconCapsule) << "the onboarding steps collapse the widget";
  EXPECT_TRUE(s.isVisible);
  EXPECT_FALSE(s.allowsPrimaryAction);
  EXPECT_EQ(s.contextMenu.scene, 1u);
  EXPECT_FALSE(s.contextMenu.canHideTemporarily);
  EXPECT_EQ(s.primaryText, u"Press " + s.shortcutText);
  // setExpanded() returns the state it leads to, so the refused expansion can be seen in its
  // result.
  EXPECT_EQ(vm.setExpanded(true).mode, Mode::iconCapsule) << "no expansion while onboarding runs";
  rig.onboarding.set({3, 4});
  EXPECT_EQ(vm.uiState().primaryText, u"DesktopWidget_FinishOnboarding");
}

TEST(DesktopWidgetClipboardCardTest, PinnedThenRecentEntriesThenTheOpenItem) {
  widgettest::TemplateLocalizer localizer;
  ClipboardHistorySnapshot history;
  // Ten pinned entries are more than the card takes: six are shown. The twelve items are the
  // pinned heading, six pinned entries, the recent heading, three recent entries and the item that
  // opens the history.
  for (int i = 0; i < 10; ++i) {
    ClipboardHistoryEntry entry;
    entry.id = "p" + std::to_string(i);
    entry.text = u"pinned";
    entry.pinned = true;
    history.entries.push_back(entry);
  }
  const std::u16string longLine(200, u'x');
  // One text for each rule of the label. The 200 characters are cut to 60 and an ellipsis, the
  // text of two lines keeps its first line and an ellipsis, and the upper-case scheme is not taken
  // for a link.
  for (const std::u16string& text : {longLine, std::u16string(u"abc\ndef"), std::u16string(u"HTTPS://x.example")}) {
    ClipboardHistoryEntry entry;
    entry.id = "r" + std::to_string(history.entries.size());
    entry.text = text;
    history.entries.push_back(entry);
  }
  ClipboardCardItemMap items;
  const ClipboardCardModel card = buildClipboardCard(history, localizer, items);
  ASSERT_EQ(card.items.size(), 12u);
  EXPECT_EQ(card.items[0].id, "pinned");
  EXPECT_FALSE(card.items[0].hasSeparatorBefore);
  EXPECT_EQ(card.items[7].id, "recent");
  EXPECT_TRUE(card.items[7].hasSeparatorBefore);
  EXPECT_EQ(card.items[8].labelText, std::u16string(60, u'x') + u"\u2026");
  EXPECT_EQ(card.items[9].labelText, u"abc\u2026");
  EXPECT_EQ(card.items[10].previewKind, ClipboardPreviewKind::text) << "the scheme compares case-sensitively";
  EXPECT_EQ(card.items[11].id, "clip:open");
  EXPECT_TRUE(card.items[11].hasSeparatorBefore);
  // Only entries that can be chosen are in the map, six pinned and three recent; the two headings
  // and the open item are not.
  EXPECT_EQ(items.size(), 9u);

  const std::string chosen = card.items[8].id;
  EXPECT_TRUE(findClipboardCardEntry(items, chosen, history));
  ClipboardCardItemMap again;
  EXPECT_NE(buildClipboardCard(history, localizer, again).items[8].id, chosen) << "fresh ids for every card";
  // entries[10] is the first one after the ten pinned entries, the long line that items[8] stands
  // for. An id leads to its entry only while the text is the one the card was built from, so a
  // changed entry is not pasted in place of what the user saw.
  history.entries[10].text = u"changed";
  EXPECT_FALSE(findClipboardCardEntry(items, chosen, history));

  ClipboardCardItemMap none;
  const ClipboardCardModel empty = buildClipboardCard(ClipboardHistorySnapshot{}, localizer, none);
  ASSERT_EQ(empty.items.size(), 1u);
  // With no entries there are no headings either, and a separator before the only item would
  // divide nothing.
  EXPECT_FALSE(empty.items[0].hasSeparatorBefore);
}

TEST(DesktopWidgetViewModelTest, StatesFromInputThreadsReachTheUiExecutorOnceAsTheNewest) {
  WidgetRig rig;
  DesktopWidgetViewModel& vm = rig.make();
  const std::size_t before = rig.observer->stateCount();
  // Three changes published off the UI thread before it runs.
  std::thread inputs([&] {
    for (const ControllerPhase phase :
         {ControllerPhase::arming, ControllerPhase::recording, ControllerPhase::processing}) {
      ControllerSnapshot snapshot;
      snapshot.phase = phase;
      vm.onDictationStateChanged(snapshot);
    }
  });
  // Joined before the checks, so the three changes are complete and the count can't race with the
  // thread.
  inputs.join();
  EXPECT_EQ(rig.observer->stateCount(), before) << "nothing reaches the session off the UI executor";
  rig.ui.runUntilIdle();
  // The three changes made one new state, built from the newest phase; arming and recording are
  // never told to the observer.
  ASSERT_EQ(rig.observer->stateCount(), before + 1);
  EXPECT_EQ(rig.observer->states.back().contentKind, Kind::processing);

  // The three changes above show that pending states are merged; a relay still has to get through
  // when nothing has changed, for a receiver that needs the state again.
  vm.relayUiState();
  rig.ui.runUntilIdle();
  EXPECT_EQ(rig.observer->stateCount(), before + 2) << "a relay tells the unchanged state once more";
  vm.close();
  vm.relayUiState();
  rig.ui.runUntilIdle();
  EXPECT_EQ(rig.observer->stateCount(), before + 2) << "a closed view model tells nothing";
}

}  // namespace
}  // namespace murmurquill
