/*
 * Checks the onboarding view model step by step: shortcut, languages, dictation practice, editing
 * practice and completion. Most tests open a rig, move the controller to a step, play hotkey
 * events or practice reports, and compare the UI state, the controller state and the recorded
 * calls. A practice has a fixed order that many tests repeat: gesture, page report, start, session
 * report, result, second page report. Tests about passing states read the model directly, because
 * the rig's own reader settles first and would let the pending work finish.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "App/Composition/RuntimeAdapters.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "ViewModels/Onboarding/OnboardingViewModelTestSupport.h"

namespace murmurquill {
namespace {

using testing::OnboardingPageRig;
using testing::rightAltInput;

std::vector<std::string> codes(const std::vector<OnboardingLanguageOption>& options) {
  std::vector<std::string> out;
  for (const auto& option : options) out.push_back(option.code);
  return out;
}

// Makes a new object with the same contents at each call. The tests depend on that, since a
// release belongs to a hold only when both carry the same pointer.
std::shared_ptr<RecordingGestureTelemetry> gestureTelemetry() {
  return std::make_shared<RecordingGestureTelemetry>(RecordingGestureSnapshot{},
                                                     RecordingGestureTelemetry::TimePoint{});
}

// Ids differ in their first byte alone, so session(7) called twice names the same session and
// session(8) another.
SessionId session(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  return id;
}

TEST(OnboardingViewModel, TheDefaultLanguageFollowsTheUiLanguage) {
  // The region is dropped, so "pt_BR" gives "pt", except for Traditional Chinese, where "zh_TW"
  // and "ZH-tw" both give "zh-TW" whatever the separator or case. An unknown or empty UI language
  // falls back to "en".
  const std::pair<std::string, std::string> cases[] = {
      {"en-US", "en"},   {"pt_BR", "pt"}, {"zh_TW", "zh-TW"}, {"ZH-tw", "zh-TW"},
      {"zh-Hans", "zh"}, {"fr", "fr"},    {"xx_YY", "en"},    {"", "en"},
  };
  for (const auto& [uiLanguage, expected] : cases) {
    SCOPED_TRACE(uiLanguage);
    OnboardingPageRig rig;
    rig.open(uiLanguage);
    rig.moveTo(1);
    EXPECT_EQ(codes(rig.ui_state().selectedLanguages), (std::vector<std::string>{expected}));
  }
}

TEST(OnboardingViewModel, StoredLanguagesAreTakenInOrderWhenTheCatalogueOffersThem) {
  OnboardingPageRig rig;
  StoredLocalPreferencesDocument document;
  document.entries["dictation.language"] = R"({"automatic":true,"languages":["de","fr","ja"]})";
  // Queued before the sign-in so that the account's preferences load with this document in place.
  rig.stored->loads.push_back({LocalPreferencesLoadStatus::Loaded, document, {}});
  rig.create();
  rig.signIn("user_a");
  auto catalogue = testing::onboardingCatalogue();
  // Japanese stays valid for the preference definition, which uses the full catalogue, and is
  // missing only from the list the model gets. Its absence below is therefore the model's own
  // filtering.
  std::erase_if(catalogue, [](const OnboardingLanguageOption& o) { return o.code == "ja"; });
  rig.makeModel("en-US", catalogue);
  rig.moveTo(1);
  const auto state = rig.ui_state();
  EXPECT_EQ(codes(state.selectedLanguages), (std::vector<std::string>{"de", "fr"}));
  // Chosen first with their native names, then the preferred languages, then catalogue order.
  const auto available = codes(state.availableLanguages);
  // The slice of eight below would run past the end of a shorter list, so this check must stop the
  // test.
  ASSERT_GE(available.size(), 10u);
  // "de" and "fr" lead because they are chosen and are not repeated further on. "en", "zh", "es",
  // "ko" and "pt" are the preferred ones left, and "af" is the first in plain catalogue order.
  EXPECT_EQ(std::vector<std::string>(available.begin(), available.begin() + 8),
            (std::vector<std::string>{"de", "fr", "en", "zh", "es", "ko", "pt", "af"}));
  // A chosen language shows its localized name with the native name in brackets, while the remove
  // label uses the localized name alone.
  EXPECT_EQ(state.selectedLanguages[1].name, u"French (français)");
  EXPECT_EQ(state.selectedLanguages[1].removeLabel, u"Remove French");
  EXPECT_TRUE(state.selectedLanguages[1].added);
  // German has neither a template nor a native name here, so the key stands for the name and the
  // code for the native name.
  EXPECT_EQ(state.selectedLanguages[0].name, u"Settings_LanguageGerman (de)");
  const auto english = std::find_if(state.availableLanguages.begin(), state.availableLanguages.end(),
                                    [](const OnboardingLanguageOption& o) { return o.code == "en"; });
  // The list compared above already holds "en", so the iterator can be dereferenced.
  EXPECT_EQ(english->name, u"English") << "an unchosen language keeps its plain name";
  EXPECT_FALSE(english->added);
}

TEST(OnboardingViewModel, TheDictationSampleNamesTheUser) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> names;
    std::u16string expected;
  };
  // Names are trimmed of spaces, tabs and line ends before the test for blank, so " Ada \t" gives
  // "Ada" and " \n" passes the turn to the last name.
  const Case cases[] = {
      {"first name", std::pair<std::string, std::string>{" Ada \t", "Lovelace"}, u"From Ada"},
      {"blank first name", std::pair<std::string, std::string>{" \n", " Lovelace "}, u"From Lovelace"},
      {"both blank", std::pair<std::string, std::string>{" ", ""}, u"Onboarding_DictationSampleAnonymous"},
      {"no profile", std::nullopt, u"Onboarding_DictationSampleAnonymous"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingPageRig rig;
    rig.create();
    auto snapshot = testing::signedInSnapshot("user_a");
    // Clears whatever profile the helper provides, so that the last case really runs without one.
    snapshot.profile.reset();
    if (c.names) {
      snapshot.profile = AccountProfile{};
      snapshot.profile->firstName = c.names->first;
      snapshot.profile->lastName = c.names->second;
    }
    // Published directly in place of signIn, because the snapshot has to carry the names of the
    // case.
    rig.authentication.publish(snapshot);
    rig.settle();
    rig.makeModel();
    rig.moveTo(2);
    EXPECT_EQ(rig.ui_state().recipientDetail, c.expected);
  }
}

TEST(OnboardingViewModel, TheShortcutIsConfirmedOnlyOnceItsKeysAreHeldInFront) {
  OnboardingPageRig rig;
  // Set before open so that the model meets this two-key shortcut from the start.
  rig.hotkeys.configuration.dictation = {RecordingShortcut{{{0x1D, 1, 0}, {0x39, 0, 0}}}};
  rig.hotkeys.configuration.dictationLabels = {u"Ctrl + Space"};
  rig.open();
  auto state = rig.ui_state();
  // Built from the two inputs and not from the label "Ctrl + Space" set above: {0x1D, 1, 0} reads
  // "Right Ctrl", and the other input asks for a key that has no template.
  EXPECT_EQ(state.hotkeyText, u"Right Ctrl + Hotkey_Space");
  EXPECT_EQ(state.headline, u"Hold Right Ctrl + Hotkey_Space to talk");
  // The hotkey run carries no text of its own, and the spaces of "Hold {0} to talk" around it are
  // gone from the neighbouring runs.
  EXPECT_EQ(state.headlineRuns,
            (std::vector<StyledRun>{
                {StyledRunKind::text, u"Hold"}, {StyledRunKind::hotkey, {}}, {StyledRunKind::text, u"to talk"}}));
  EXPECT_EQ(state.keyLabels, (std::vector<std::u16string>{u"Right Ctrl", u"Hotkey_Space"}));
  EXPECT_FALSE(state.usesDefaultAltKey);
  EXPECT_TRUE(state.showPrimary);
  EXPECT_FALSE(state.primaryEnabled);
  // The action has to check the condition itself; a disabled button on the page is not what holds
  // the step.
  rig.model->primaryAction();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 0})) << "not verified yet";

  // The first key goes down in front, the second while another window is in front. The second
  // event clears both marks, so a hold cannot be pieced together across windows.
  rig.hotkeys.key({0x1D, 1, 0}, true);
  rig.hotkeys.key({0x39, 0, 0}, true, false);  // another window came to the front
  state = rig.ui_state();
  EXPECT_EQ(state.pressedKeys, (std::vector<bool>{false, false}));
  EXPECT_FALSE(state.primaryEnabled);
  rig.hotkeys.key({0x1D, 1, 0}, true);
  EXPECT_EQ(rig.ui_state().pressedKeys, (std::vector<bool>{true, false}));
  rig.hotkeys.key({0x39, 0, 0}, true);
  // Releasing one key clears its own mark only. The confirmation stays once both were down
  // together, so the user can let go and then press the button.
  rig.hotkeys.key({0x39, 0, 0}, false);
  state = rig.ui_state();
  EXPECT_EQ(state.pressedKeys, (std::vector<bool>{true, false}));
  EXPECT_TRUE(state.primaryEnabled) << "both keys were held together once";
  rig.model->primaryAction();
  rig.settle();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 1}));
  EXPECT_EQ(rig.eventNames().back(), "onboarding_hotkey_selected");

  // Without any dictation shortcut the step cannot be confirmed.
  OnboardingPageRig none;
  // Both lists are emptied so that no dictation shortcut is left to show or to hold.
  none.hotkeys.configuration.dictation.clear();
  none.hotkeys.configuration.dictationLabels.clear();
  none.open();
  none.hotkeys.key(rightAltInput, true);
  state = none.ui_state();
  // The text falls back to "Right Alt", but with no key labels there is nothing to verify, and
  // pressing right Alt does not enable the button.
  EXPECT_EQ(state.hotkeyText, u"Right Alt");
  EXPECT_TRUE(state.keyLabels.empty());
  EXPECT_FALSE(state.primaryEnabled);
}

TEST(OnboardingViewModel, ACapturedShortcutIsCheckedThenSavedAndMustBeHeldAgain) {
  struct Case {
    const char* name;
    bool systemConflict;
    std::optional<RecordingShortcut> handsFree;
  };
  const RecordingShortcut captured{{{0x1D, 0, 0}, {0x2A, 0, 0}}};
  // A captured shortcut is refused when the system probe reports it, or when its inputs and those
  // of a hands-free shortcut contain one another in either direction.
  const Case cases[] = {
      {"refused by the system probe", true, std::nullopt},
      {"contained in a hands-free shortcut", false, RecordingShortcut{{{0x1D, 0, 0}, {0x2A, 0, 0}, {0x39, 0, 0}}}},
      {"containing a hands-free shortcut", false, RecordingShortcut{{{0x2A, 0, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnboardingPageRig rig;
    rig.open();
    // Scripted after open and before the capture ends, so the check has to use the configuration
    // as it is at the time of the result.
    if (c.systemConflict) rig.hotkeys.conflicting = captured;
    if (c.handsFree) rig.hotkeys.configuration.handsFreeSingleTap = {*c.handsFree};
    // Begins capture 1 by itself; the refused result then begins capture 2, which is the count
    // expected below.
    rig.model->changeHotkey();
    auto state = rig.ui_state();
    EXPECT_TRUE(state.changingHotkey);
    EXPECT_TRUE(state.capturingShortcut);
    EXPECT_FALSE(state.showPrimary);
    EXPECT_EQ(state.headline, u"Onboarding_ChangeHotkeyHeadline");
    rig.hotkeys.finishCapture(RecordingHotkeyCaptureStatus::captured, captured);
    state = rig.ui_state();
    EXPECT_EQ(state.message, u"Settings_HotkeySystemConflict");
    EXPECT_EQ(rig.hotkeys.captures, 2u) << "a new capture runs at once";
    EXPECT_TRUE(state.capturingShortcut);
    // The check comes before the save, so a refused shortcut leaves nothing stored.
    EXPECT_TRUE(rig.stored->saved.empty());
  }

  OnboardingPageRig rig;
  rig.open();
  // Shares the code 0x1D with the captured shortcut, but the second number differs, 1 against 0.
  // Whole inputs are compared, so neither contains the other and the capture is accepted.
  rig.hotkeys.configuration.handsFreeSingleTap = {RecordingShortcut{{{0x1D, 1, 0}, {0x39, 0, 0}}}};
  rig.model->changeHotkey();
  // Unlike a conflict, an invalid combination does not begin a new capture. The change view stays
  // open with its message, and the test has to start the next capture itself.
  rig.hotkeys.finishCapture(RecordingHotkeyCaptureStatus::rejectedSinglePlainKey, std::nullopt);
  auto state = rig.ui_state();
  EXPECT_EQ(state.message, u"Onboarding_HotkeyInvalid");
  EXPECT_FALSE(state.capturingShortcut);
  EXPECT_TRUE(state.changingHotkey);
  rig.model->startShortcutCapture();
  rig.hotkeys.finishCapture(RecordingHotkeyCaptureStatus::captured, captured);
  rig.settle();
  state = rig.ui_state();
  EXPECT_FALSE(state.changingHotkey) << "saved";
  EXPECT_TRUE(state.message.empty());
  const auto stored = rig.preferences.value("recording.hotkeys");
  // Stops the test before the empty optional would be dereferenced.
  ASSERT_TRUE(stored);
  const auto configuration = std::any_cast<RecordingHotkeyConfiguration>(*stored);
  EXPECT_EQ(configuration.dictation, (std::vector<RecordingShortcut>{captured}));
  // The stored value is the whole configuration, so saving a dictation shortcut must carry the
  // hands-free ones along or they would be lost.
  EXPECT_EQ(configuration.handsFreeSingleTap, rig.hotkeys.configuration.handsFreeSingleTap);
  // Holding the old shortcut proves nothing about the new one, so the verification starts over.
  EXPECT_FALSE(state.primaryEnabled) << "the new shortcut is to be pressed first";
}

TEST(OnboardingViewModel, BackFromTheShortcutChangeEndsTheCaptureAndThenLeadsToWelcomeBack) {
  OnboardingPageRig rig;
  rig.open();
  rig.model->changeHotkey();
  // The first step back only closes the change view and cancels capture 1. Leaving the shortcut
  // step takes the second one.
  rig.model->goBack();
  auto state = rig.ui_state();
  EXPECT_FALSE(state.changingHotkey);
  EXPECT_FALSE(state.capturingShortcut);
  EXPECT_EQ(rig.hotkeys.cancelledCaptures, (std::vector<std::uint64_t>{1}));
  rig.model->goBack();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{2, 0}));
}

TEST(OnboardingViewModel, ChosenLanguagesAreStoredAppliedAndLeadToTheNextStep) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(1);
  // Counted before the refused removal, so an equal count afterwards shows that it published
  // nothing.
  const auto published = rig.uiLog->count();
  rig.model->removeLanguage("en");
  EXPECT_EQ(rig.uiLog->count(), published) << "the last language cannot go";
  rig.model->openLanguageDialog();
  rig.model->chooseDialogLanguage("en");  // chosen already
  rig.model->chooseDialogLanguage("xx");  // not offered
  // Neither call leaves a pending choice: "en" is chosen already and "xx" is not in the catalogue.
  EXPECT_FALSE(rig.ui_state().pendingLanguage);
  rig.model->chooseDialogLanguage("fr");
  EXPECT_EQ(rig.ui_state().pendingLanguage, std::optional<std::string>("fr"));
  // Adding also closes the dialog, which is why it is opened again for the next language.
  rig.model->addChosenLanguage();
  rig.model->openLanguageDialog();
  rig.model->chooseDialogLanguage("de");
  rig.model->addChosenLanguage();
  auto state = rig.ui_state();
  EXPECT_EQ(codes(state.selectedLanguages), (std::vector<std::string>{"en", "fr", "de"}));
  EXPECT_FALSE(state.languageDialogOpen);
  rig.model->openLanguageDialog();
  EXPECT_FALSE(rig.ui_state().languageDialogOpen) << "three is the limit";
  // Removing the middle one leaves "en" and "de" in the order they were chosen, and that order is
  // what gets stored.
  rig.model->removeLanguage("fr");
  rig.model->primaryAction();
  // Read without settling, because the rig's ui_state() would let the save finish and the busy
  // mark would be gone.
  EXPECT_TRUE(rig.model->uiState().busy);
  rig.settle();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 2}));
  // The first field is false: languages picked by hand are stored as not automatic.
  const DictationLanguagePreference expected{false, {"en", "de"}};
  EXPECT_EQ(rig.applier.applied, (std::vector<DictationLanguagePreference>{expected}));
  EXPECT_EQ(std::any_cast<DictationLanguagePreference>(*rig.preferences.value("dictation.language")), expected);
  EXPECT_FALSE(rig.ui_state().busy);
}

TEST(OnboardingViewModel, ASaveThatCannotBeMadeShowsTheFailureAndKeepsTheStep) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(1);
  rig.model->openLanguageDialog();
  rig.model->chooseDialogLanguage("fr");
  rig.model->addChosenLanguage();
  // Scripts the outcome of the save that primaryAction is about to make, so it must be queued
  // first.
  rig.stored->saves.push_back(LocalPreferencesSaveStatus::Failed);
  rig.model->primaryAction();
  rig.settle();
  EXPECT_EQ(rig.ui_state().message, u"Onboarding_SaveFailed");
  EXPECT_FALSE(rig.ui_state().busy);
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 1}));
  // The applier runs only after a successful save, so running dictation never uses languages that
  // were not stored.
  EXPECT_TRUE(rig.applier.applied.empty());
  // With the file loading again nothing is even tried.
  rig.preferences.unbindAccount();
  // Binding again starts a new load, and the test does not settle before the action. The failure
  // must therefore show at once, and it is read from the model directly so that the load is still
  // open.
  rig.preferences.bindAccount({"test", "user_a"});
  rig.model->primaryAction();
  EXPECT_EQ(rig.model->uiState().message, u"Onboarding_SaveFailed");
  EXPECT_FALSE(rig.model->uiState().busy);
}

// The practice protocol of step 2: a gesture asks the page for its box, the report starts the
// practice, the result waits for another report and is then written at the selection.
TEST(OnboardingViewModel, ADictationPracticeWritesItsResultIntoTheBoxAfterTheReport) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(2);
  auto state = rig.ui_state();
  EXPECT_EQ(state.instruction, u"Hold Right Alt, then speak");
  EXPECT_TRUE(state.usesDefaultAltKey);
  EXPECT_FALSE(state.showPrimary);
  // Kept in a variable because the same pointer must come back in the recorded start and serve for
  // the release.
  const auto telemetry = gestureTelemetry();
  rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart, telemetry);
  state = rig.ui_state();
  // A request token other than 0 asks the page for the text and selection of its box.
  ASSERT_NE(state.practiceReportRequest, 0u);
  EXPECT_EQ(rig.starts(), 0u) << "nothing starts before the page reported";
  rig.report(u"", 0, 0);
  ASSERT_EQ(rig.starts(), 1u);
  EXPECT_EQ(rig.practice.starts[0].interaction, RecordingInteraction::pushToTalk);
  // The reported box has start and end at the same place, so the practice is a dictation without a
  // selection.
  EXPECT_FALSE(rig.practice.starts[0].selection);
  EXPECT_EQ(rig.practice.starts[0].telemetry, telemetry);
  EXPECT_EQ(rig.ui_state().practiceReportRequest, 0u);

  // Ties the practice to session 7, which is how the result for session 8 can be told apart and
  // dropped.
  rig.practice.report(session(7));
  rig.practice.result(session(8), RecordingIntent::dictation, "other", "other");
  EXPECT_EQ(rig.ui_state().practiceReportRequest, 0u) << "another session's result is dropped";
  rig.hotkeys.gesture(RecordingHotkeyEventKind::recordingStop, telemetry);
  rig.settle();
  EXPECT_EQ(rig.practice.stops, (std::vector<StopSource>{StopSource::hotkey})) << "the release stops the practice";
  // Holds "\r\n" and a lone "\r" so that both kinds of line end are covered. The result comes
  // before the report that the session has ended, and has to outlast that report.
  rig.practice.result(session(7), RecordingIntent::dictation, "one\r\ntwo\rthree", "one two three");
  rig.practice.report(std::nullopt);
  state = rig.ui_state();
  ASSERT_NE(state.practiceReportRequest, 0u);
  // The waiting result still needs its place in the box; a new practice now could change the text
  // under it.
  rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
  EXPECT_EQ(rig.starts(), 1u) << "a start while a result waits is ignored";
  rig.report(u"", 0, 0);
  state = rig.ui_state();
  // Both line ends become "\n", which gives 3 + 1 + 3 + 1 + 5 = 13 units, and the caret lands
  // behind the last of them.
  EXPECT_EQ(state.practiceText, u"one\ntwo\nthree");
  EXPECT_EQ(state.practiceSelectionStart, 13u);
  EXPECT_EQ(state.practiceSelectionEnd, 13u);
  EXPECT_TRUE(state.practiceSucceeded);
  EXPECT_EQ(state.headline, u"Onboarding_DictationSuccessHeadline");
  EXPECT_TRUE(state.primaryEnabled);
  rig.model->primaryAction();
  rig.settle();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 3}));
  const auto events = rig.metrics.events();
  // For a dictation the event carries the result text with its line ends untouched, and not the
  // separate transcript "one two three".
  EXPECT_EQ(std::get<std::string>(events.back().properties.at("transcript")), "one\r\ntwo\rthree");
  state = rig.ui_state();
  // The box of the dictation step is not carried over; the editing step fills in its own sample.
  EXPECT_EQ(state.practiceText, u"Edit me") << "the editing practice starts from its sample";
  EXPECT_TRUE(state.editingPractice);
  EXPECT_EQ(state.instruction, u"Onboarding_EditingSelectInstruction");
}

TEST(OnboardingViewModel, AWithdrawnOrInterruptedPracticeReturnsToIdle) {
  // Goes through ui_state(), so the gesture played just before has been handled when the request
  // is looked at.
  const auto pending = [](OnboardingPageRig& rig) { return rig.ui_state().practiceReportRequest != 0; };
  {
    SCOPED_TRACE("a second hands-free tap withdraws the request");
    OnboardingPageRig rig;
    rig.open();
    rig.moveTo(2);
    rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
    ASSERT_TRUE(pending(rig));
    // Nothing has started yet, so the second tap takes the request back and no practice call is
    // made.
    rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
    EXPECT_FALSE(pending(rig));
    EXPECT_EQ(rig.starts(), 0u);
  }
  {
    SCOPED_TRACE("releasing the hold withdraws it; another gesture's release does not");
    OnboardingPageRig rig;
    rig.open();
    rig.moveTo(2);
    const auto telemetry = gestureTelemetry();
    rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart, telemetry);
    // Fresh telemetry stands for a different gesture, so this release must leave the request
    // alone; the one below carries the pointer of the hold.
    rig.hotkeys.gesture(RecordingHotkeyEventKind::recordingStop, gestureTelemetry());
    EXPECT_TRUE(pending(rig));
    rig.hotkeys.gesture(RecordingHotkeyEventKind::recordingStop, telemetry);
    EXPECT_FALSE(pending(rig));
    // A withdrawn request never became a practice, so there is nothing to stop.
    EXPECT_TRUE(rig.practice.stops.empty());
  }
  {
    SCOPED_TRACE("losing the foreground cancels a running practice");
    OnboardingPageRig rig;
    rig.open();
    rig.moveTo(2);
    rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart);
    rig.report(u"", 0, 0);
    rig.practice.report(session(1));
    // A key event is enough to tell the model that the application is no longer in front; no
    // separate focus signal is played.
    rig.hotkeys.key(rightAltInput, true, false);
    rig.settle();
    EXPECT_EQ(rig.practice.cancels, (std::vector<CancelReason>{CancelReason::automaticInterruption}));
    // The controller may still deliver a result after the cancel. It must not ask the page for a
    // report, or the late text would end up in the box.
    rig.practice.result(session(1), RecordingIntent::dictation, "late", "late");
    EXPECT_FALSE(pending(rig)) << "the cancelled practice's result is dropped";
  }
  {
    SCOPED_TRACE("the cancel chord");
    OnboardingPageRig rig;
    rig.open();
    rig.moveTo(2);
    rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart);
    rig.report(u"", 0, 0);
    // No session has been reported yet, and the cancel must reach the controller all the same.
    rig.hotkeys.gesture(RecordingHotkeyEventKind::recordingCancel);
    rig.settle();
    EXPECT_EQ(rig.practice.cancels, (std::vector<CancelReason>{CancelReason::shortcutChord}));
  }
  {
    SCOPED_TRACE("a missing microphone ends the requested practice");
    OnboardingPageRig rig;
    rig.open();
    rig.moveTo(2);
    rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
    rig.report(u"", 0, 0);
    // The requested practice fails before it has a session. Without a return to idle the model
    // would ignore the next gesture.
    rig.practice.report(std::nullopt, "Audio.NoMicrophone");
    rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
    EXPECT_TRUE(pending(rig)) << "idle again: a new gesture asks for a new report";
    EXPECT_TRUE(rig.ui_state().message.empty());
  }
}

TEST(OnboardingViewModel, ReportsMayOnlyDeleteTextAndMustMatchTheRequest) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(2);
  rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart);
  rig.report(u"", 0, 0);
  rig.practice.report(session(2));
  rig.practice.result(session(2), RecordingIntent::dictation, "hello world", "hello world");
  rig.report(u"", 0, 0);
  auto state = rig.ui_state();
  ASSERT_EQ(state.practiceText, u"hello world");
  const auto revision = state.practiceRevision;
  // Each row breaks one rule, and "hello" would otherwise be accepted as a plain deletion from
  // "hello world". An end of 9 lies past its 5 characters, and token 99 answers a request that was
  // never made.
  const struct {
    const char* name;
    std::uint64_t revision;
    std::u16string text;
    std::uint64_t start, end, token;
  } ignored[] = {
      {"typed text", revision, u"hello world!", 0, 0, 0},
      {"stale revision", revision - 1, u"hello", 0, 0, 0},
      {"selection reversed", revision, u"hello", 3, 2, 0},
      {"selection past the end", revision, u"hello", 0, 9, 0},
      {"token without a request", revision, u"hello", 0, 0, 99},
  };
  for (const auto& c : ignored) {
    rig.model->updatePracticeText(c.revision, c.text, c.start, c.end, c.token);
    // Refused reports leave the text as it was, so the revision taken before the loop is still
    // valid for the next row and after it.
    EXPECT_EQ(rig.ui_state().practiceText, u"hello world") << c.name;
  }
  // A selection on step 2 makes the practice an edit: its result replaces the selection but is no
  // dictation practice of its own.
  rig.model->updatePracticeText(revision, u"hello world", 6, 11, 0);
  rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
  rig.report(u"hello world", 6, 11);
  ASSERT_EQ(rig.starts(), 2u);
  ASSERT_TRUE(rig.practice.starts[1].selection);
  // Start 6 and end 11 cut "hello world" into "hello ", "world" and an empty rest; the space stays
  // with the text before.
  EXPECT_EQ(rig.practice.starts[1].selection->selectedText, "world");
  EXPECT_EQ(rig.practice.starts[1].selection->textBeforeCursor, "hello ");
  EXPECT_EQ(rig.practice.starts[1].selection->textAfterCursor, "");
  rig.practice.report(session(3));
  // Deleting text cancels the running practice; its result no longer fits.
  rig.model->updatePracticeText(rig.ui_state().practiceRevision, u"hell world", 0, 0, 0);
  // Going from "hello world" to "hell world" is an allowed deletion, so the text is taken over,
  // but the selection sent with the practice is no longer what the box holds.
  rig.settle();
  EXPECT_EQ(rig.practice.cancels, (std::vector<CancelReason>{CancelReason::automaticInterruption}));
  EXPECT_EQ(rig.ui_state().practiceText, u"hell world");
}

TEST(OnboardingViewModel, TheEditingPracticeCountsOnlyAnEditOfASelection) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(3);
  // Without a selection the practice is a dictation at the caret, which does not complete the step.
  rig.model->updatePracticeText(rig.ui_state().practiceRevision, u"Edit me", 7, 7, 0);
  // The caret stands at 7, behind the last character of "Edit me", so this gesture begins a
  // dictation even on the editing step.
  rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart);
  rig.report(u"Edit me", 7, 7);
  EXPECT_FALSE(rig.practice.starts[0].selection);
  rig.practice.report(session(4));
  rig.practice.result(session(4), RecordingIntent::dictation, " now", " now");
  // The result waits for this report and goes in at 7, which makes "Edit me now" with 11
  // characters. The selection further down uses that length.
  rig.report(u"Edit me", 7, 7);
  auto state = rig.ui_state();
  EXPECT_EQ(state.practiceText, u"Edit me now");
  EXPECT_FALSE(state.practiceSucceeded);
  // Select everything and speak the edit.
  rig.model->updatePracticeText(state.practiceRevision, u"Edit me now", 0, 11, 0);
  state = rig.ui_state();
  // A selection moves the step from asking the user to select to asking the user to speak.
  EXPECT_TRUE(state.editingSpeakStage);
  EXPECT_EQ(state.instruction, u"Hold Right Alt and say Onboarding_EditingSpeech");
  // Spaces are cut only next to the hotkey run. "and say " keeps its last one, because the
  // emphasised words follow on the same line.
  EXPECT_EQ(state.instructionRuns, (std::vector<StyledRun>{{StyledRunKind::text, u"Hold"},
                                                           {StyledRunKind::hotkey, {}},
                                                           {StyledRunKind::text, u"and say "},
                                                           {StyledRunKind::emphasis, u"Onboarding_EditingSpeech"}}));
  rig.hotkeys.gesture(RecordingHotkeyEventKind::handsFreeStart);
  rig.report(u"Edit me now", 0, 11);
  rig.practice.report(session(5));
  // With the edit intent the result text replaces the selection, while the transcript is what the
  // user said.
  rig.practice.result(session(5), RecordingIntent::edit, "Please edit me now.", "make it polite");
  rig.report(u"Edit me now", 0, 11);
  state = rig.ui_state();
  EXPECT_EQ(state.practiceText, u"Please edit me now.");
  EXPECT_TRUE(state.practiceSucceeded);
  rig.model->primaryAction();
  rig.settle();
  EXPECT_EQ(rig.controller->state(), (OnboardingState{3, 4}));
  // For an edit the event carries the spoken words, where the dictation practice sends the result
  // text.
  EXPECT_EQ(std::get<std::string>(rig.metrics.events().back().properties.at("transcript")), "make it polite");
  // Back from the completion keeps the edited text; coming again from the dictation practice
  // starts the editing practice afresh.
  rig.model->goBack();
  rig.settle();
  EXPECT_EQ(rig.ui_state().practiceText, u"Please edit me now.");
  EXPECT_TRUE(rig.ui_state().practiceSucceeded);
  rig.model->goBack();
  rig.settle();
  // moveTo(3) passed the dictation step without a practice, so its box was empty when it was left
  // and is empty again now.
  EXPECT_EQ(rig.ui_state().practiceText, u"") << "the dictation box as it was";
  rig.moveTo(3);
  EXPECT_EQ(rig.ui_state().practiceText, u"Edit me");
  EXPECT_FALSE(rig.ui_state().practiceSucceeded);
}

TEST(OnboardingViewModel, TheCompletionStepCompletesOnboarding) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(4);
  auto state = rig.ui_state();
  EXPECT_EQ(state.brandText, u"Murmur Quill");
  EXPECT_TRUE(state.primaryEnabled);
  rig.model->primaryAction();
  rig.settle();
  // The step number stays at 4 and the first number moves from 3 to 4, which marks the end of
  // onboarding.
  EXPECT_EQ(rig.controller->state(), (OnboardingState{4, 4}));
  EXPECT_FALSE(rig.ui_state().busy);
  EXPECT_TRUE(readBooleanPreference(rig.preferences, "onboarding.completed"));
}

TEST(OnboardingViewModel, ARefusedCompletionLeavesTheButtonUsable) {
  OnboardingPageRig rig;
  rig.create();
  FixedOnboardingStateSource stale({3, 4});  // shows the completion step, refuses every command
  // Built by hand and not through makeModel, because the stale source has to take both controller
  // roles. No state log is attached here.
  rig.model =
      OnboardingViewModel::create({stale, stale, rig.authentication, rig.hotkeys, rig.practice, rig.practice,
                                   rig.practice, rig.preferences, rig.preferences, rig.localizer, rig.ui, rig.applier},
                                  "en-US", testing::onboardingCatalogue());
  // The refusal reaches the caller as an exception, so the busy mark has to be undone on that path
  // too, or the button would stay blocked.
  EXPECT_THROW(rig.model->primaryAction(), std::runtime_error);
  EXPECT_FALSE(rig.model->uiState().busy);
  EXPECT_TRUE(rig.model->uiState().primaryEnabled);
  // The stale source is declared after the rig and so is destroyed before it. Dropping the model
  // here keeps it from outliving a source it was given by reference.
  rig.model.reset();
}

// Hotkeys, the dictation controller and capture results report from their own threads; the page
// still hears every state on the UI thread.
TEST(OnboardingViewModel, EveryPublicationHappensOnTheUiThread) {
  OnboardingPageRig rig;
  rig.open();
  rig.moveTo(2);
  const auto fromAnotherThread = [&](const std::function<void()>& work) {
    // Joined before settling, so the notification has been made by the time queued UI work runs
    // and the rounds do not depend on timing.
    std::thread(work).join();
    rig.settle();
  };
  for (std::uint8_t round = 1; round <= 3; ++round) {
    fromAnotherThread([&] { rig.hotkeys.key(rightAltInput, true); });
    fromAnotherThread([&] { rig.hotkeys.gesture(RecordingHotkeyEventKind::pushToTalkStart); });
    // Answers the request raised by the gesture; without it no practice would start for the
    // session reported next.
    rig.report(rig.ui_state().practiceText, 0, 0);
    fromAnotherThread([&] { rig.practice.report(session(round)); });
    fromAnotherThread([&] { rig.practice.result(session(round), RecordingIntent::dictation, "x", "x"); });
    fromAnotherThread([&] { rig.practice.report(std::nullopt); });
    const auto state = rig.ui_state();
    rig.report(state.practiceText, state.practiceSelectionStart, state.practiceSelectionEnd);
  }
  // Three letters show that all three rounds ran to the end; the place where each "x" went in
  // makes no difference to this check.
  EXPECT_EQ(rig.ui_state().practiceText, u"xxx");
  // The step is already past 0, so this only settles and lets outstanding publications reach the
  // log before it is checked.
  rig.moveTo(0);
  EXPECT_EQ(rig.uiLog->offThread, 0);
}

TEST(OnboardingViewModel, StyledRunsSplitTheTemplateAtItsPlaceholders) {
  // {0} becomes the hotkey run without text and {1} the emphasis run with "go". The spaces beside
  // the hotkey disappear, the line end turns into a run of its own, and "then " keeps its space
  // before the emphasis.
  EXPECT_EQ(buildStyledRuns(u"Press {0} now\nthen {1}.", u"go"),
            (std::vector<StyledRun>{{StyledRunKind::text, u"Press"},
                                    {StyledRunKind::hotkey, {}},
                                    {StyledRunKind::text, u"now"},
                                    {StyledRunKind::lineBreak, {}},
                                    {StyledRunKind::text, u"then "},
                                    {StyledRunKind::emphasis, u"go"},
                                    {StyledRunKind::text, u"."}}));
  // A template of nothing but the placeholder gives a single run, with no empty text runs around
  // it.
  EXPECT_EQ(buildStyledRuns(u"{0}", u""), (std::vector<StyledRun>{{StyledRunKind::hotkey, {}}}));
  EXPECT_TRUE(buildStyledRuns(u"", u"").empty());
  // Only the first placeholder is replaced; a second one stays in the text.
  EXPECT_EQ(formatFirst(u"{0} {0}", u"x"), u"x {0}");
}

// The practice box sits under the sample message on the dictation step and holds the text to
// edit on the editing step: each instruction, as the shipped catalogue words it, points the way
// the page lays it out.
TEST(OnboardingViewModel, ThePracticeInstructionsPointWhereThePageShowsTheirText) {
  // Declared before the rig, so it is destroyed after the model that uses it.
  const JsonStringLocalizer catalogue(MQ_STRINGS_CATALOG);
  OnboardingPageRig rig;
  rig.create();
  rig.signIn("user_a");
  rig.makeModel("en-US", testing::onboardingCatalogue(), &catalogue);
  struct Case {
    int step;
    const char16_t* points;
    const char16_t* never;
  };
  // Both directions are checked: a wording that names the right place and also the opposite one
  // would still mislead the user. The steps go upwards because moveTo cannot go back.
  for (const auto& c : {Case{2, u"message above", u"below"}, Case{3, u"text below", u"above"}}) {
    rig.moveTo(c.step);
    const std::u16string instruction = rig.ui_state().instruction;
    EXPECT_NE(instruction.find(c.points), std::u16string::npos) << c.step;
    EXPECT_EQ(instruction.find(c.never), std::u16string::npos) << c.step;
  }
}

// Every text any step asks for is in the catalogue the application ships.
TEST(OnboardingViewModel, EveryKeyTheStepsAskForIsInTheShippedCatalogue) {
  // Passes each key on to the wrapped localizer and remembers it. The set and the mutex are
  // mutable because localize is const.
  struct AskedKeys final : IStringLocalizer {
    explicit AskedKeys(const IStringLocalizer& inner) : inner_(inner) {}
    std::u16string localize(std::string_view key) const override {
      std::lock_guard lock(mutex);
      asked.insert(std::string(key));
      return inner_.localize(key);
    }
    const IStringLocalizer& inner_;
    mutable std::mutex mutex;
    mutable std::set<std::string> asked;
  };
  const JsonStringLocalizer catalogue(MQ_STRINGS_CATALOG);
  const AskedKeys keys(catalogue);
  OnboardingPageRig rig;
  rig.create();
  rig.signIn("user_a");
  rig.makeModel("en-US", testing::onboardingCatalogue(), &keys);
  rig.model->changeHotkey();
  // From here on the test visits the states with texts of their own, starting with the message for
  // an invalid capture.
  rig.hotkeys.finishCapture(RecordingHotkeyCaptureStatus::tooManyInputs, std::nullopt);
  rig.settle();
  // The same shortcut is scripted as the conflict and then delivered as the capture, which brings
  // up the conflict message.
  rig.hotkeys.conflicting = RecordingShortcut{{{0x1D, 0, 0}, {0x39, 0, 0}}};
  rig.model->startShortcutCapture();
  rig.hotkeys.finishCapture(RecordingHotkeyCaptureStatus::captured, rig.hotkeys.conflicting);
  rig.settle();
  // Closes the change view, so that the walk goes on from the plain shortcut step.
  rig.model->goBack();
  rig.settle();
  rig.moveTo(1);
  // With no account bound the languages cannot be saved, so the action asks for the failure text.
  // The account is bound again before the walk goes on.
  rig.preferences.unbindAccount();
  rig.model->primaryAction();
  rig.preferences.bindAccount({"test", "user_a"});
  rig.settle();
  rig.moveTo(2);
  rig.moveTo(3);
  // Selects the first two characters of the sample, which brings up the instruction to speak the
  // edit.
  rig.model->updatePracticeText(rig.ui_state().practiceRevision, rig.ui_state().practiceText, 0, 2, 0);
  rig.moveTo(4);
  rig.ui_state();
  for (const auto& asked : keys.asked) {
    // A text equal to its own key counts as missing from the catalogue.
    EXPECT_NE(catalogue.localize(asked), std::u16string(asked.begin(), asked.end())) << asked;
  }
  // These two keys appear only in the speaking stage and after a conflict, so they prove that the
  // walk got there and the loop did not pass on a shorter list.
  EXPECT_TRUE(keys.asked.count("Onboarding_EditingSpeakInstruction"));
  EXPECT_TRUE(keys.asked.count("Settings_HotkeySystemConflict"));
}

}  // namespace
}  // namespace murmurquill
