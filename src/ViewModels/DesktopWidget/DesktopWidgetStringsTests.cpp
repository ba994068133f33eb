// Every text the widget's view model can ask for is in the catalogue the application ships, with
// the placeholders the view model fills, so no key or bare "{0}" reaches the screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {
namespace {

// The widget's keys and the placeholders the view model replaces in each.
const std::map<std::string, std::set<std::u16string>>& widgetKeys() {
  static const std::map<std::string, std::set<std::u16string>> keys{
      // Texts the widget shares with the pages, and its cards' texts kept with their features'.
      {"Clipboard_Accept", {}},
      {"Clipboard_Image", {}},
      {"Clipboard_IntroDetail", {}},
      {"Clipboard_IntroTitle", {}},
      {"Clipboard_Mute", {}},
      {"Clipboard_Open", {}},
      {"Clipboard_Pinned", {}},
      {"Clipboard_Received", {u"{device}"}},
      {"Clipboard_Recent", {}},
      {"Clipboard_Settings", {}},
      {"Common_Close", {}},
      {"Common_Copy", {}},
      {"Common_Or", {}},
      {"Common_QuotedTranscription", {u"{0}"}},
      {"Common_Recover", {}},
      {"Common_Retry", {}},
      {"DictationLanguage_ReminderBody", {u"{0}"}},
      {"DictationLanguage_ReminderTitle", {u"{0}"}},
      {"DictationLanguage_RemoveFailed", {u"{0}"}},
      {"Dictionary_DontShowAgain", {}},
      {"Dictionary_LearningFailed", {}},
      {"Dictionary_NewWord", {}},
      {"Dictionary_OffPromptBody", {u"{0}"}},
      {"Dictionary_OffPromptCount", {u"{0}"}},
      {"Dictionary_OffPromptCountOne", {}},
      {"Dictionary_SelfLearningOff", {}},
      {"Dictionary_TurnOn", {}},
      {"Dictionary_Undo", {}},
      {"Dictionary_UndoFailed", {}},
      {"Hotkey_RightFormat", {u"{0}"}},
      {"Main_SettingsAction", {}},
      {"Settings_BuiltInMicrophoneRecommended", {}},
      {"Settings_ClipboardSection", {}},
      {"Settings_FollowSystem", {}},
      {"Settings_FollowSystemDevice", {u"{0}"}},
      {"Settings_MicrophoneTitle", {}},
      {"DesktopWidget_AccessibleCancelled", {}},
      {"DesktopWidget_AccessibleEditFeedback", {}},
      {"DesktopWidget_AccessibleEditing", {}},
      {"DesktopWidget_AccessibleErrorGeneric", {}},
      {"DesktopWidget_AccessibleEscapeHeldElsewhere", {}},
      {"DesktopWidget_AccessibleLastDictation", {}},
      {"DesktopWidget_AccessibleListening", {}},
      {"DesktopWidget_AccessibleListeningToggle", {}},
      {"DesktopWidget_AccessibleNoVoice", {}},
      {"DesktopWidget_AccessibleProcessing", {}},
      {"DesktopWidget_AccessibleReady", {u"{0}"}},
      {"DesktopWidget_AppToneMenu", {u"{0}"}},
      {"DesktopWidget_ApplyingTone", {u"{0}"}},
      {"DesktopWidget_BluetoothWarningBody", {}},
      {"DesktopWidget_BluetoothWarningDontShowAgain", {}},
      {"DesktopWidget_BluetoothWarningSwitch", {}},
      {"DesktopWidget_BluetoothWarningTitle", {}},
      {"DesktopWidget_BuiltInMicShort", {}},
      {"DesktopWidget_ClickToRecord", {}},
      {"DesktopWidget_CurrentMicrophone", {}},
      {"DesktopWidget_CurrentTone", {u"{0}", u"{1}"}},
      {"DesktopWidget_DismissButtonAccessible", {}},
      {"DesktopWidget_EditApplyFailedBody", {}},
      {"DesktopWidget_EditApplyFailedTitle", {}},
      {"DesktopWidget_EditChangesCount", {u"{0}"}},
      {"DesktopWidget_EditChangesCountPlural", {u"{0}"}},
      {"DesktopWidget_EditChangesTitle", {}},
      {"DesktopWidget_EditCouldNotProcessBody", {}},
      {"DesktopWidget_EditCouldNotProcessTitle", {}},
      {"DesktopWidget_EditDone", {}},
      {"DesktopWidget_EditHelpfulAccessible", {}},
      {"DesktopWidget_EditNotApplicableTitle", {}},
      {"DesktopWidget_EditNotHelpfulAccessible", {}},
      {"DesktopWidget_EditNotUnderstoodTitle", {}},
      {"DesktopWidget_EditSelectionTooLongAction", {}},
      {"DesktopWidget_EditSelectionTooLongCompact", {}},
      {"DesktopWidget_EditTargetChangedBody", {}},
      {"DesktopWidget_EditTargetChangedTitle", {}},
      {"DesktopWidget_EditTargetTooltip", {u"{0}"}},
      {"DesktopWidget_EditUndo", {}},
      {"DesktopWidget_EditViewChanges", {}},
      {"DesktopWidget_EndRecordingButtonAccessible", {}},
      {"DesktopWidget_ErrorOffline", {}},
      {"DesktopWidget_ErrorRequestFailed", {}},
      {"DesktopWidget_FallbackApplicationName", {}},
      {"DesktopWidget_FallbackCloseAccessible", {}},
      {"DesktopWidget_EscapeHeldElsewhere", {}},
      {"DesktopWidget_FallbackCopied", {}},
      {"DesktopWidget_FallbackRestartApplication", {u"{0}"}},
      {"DesktopWidget_FallbackTitle", {}},
      {"DesktopWidget_FinishOnboarding", {}},
      {"DesktopWidget_HandsFreeHintBody", {u"{0}"}},
      {"DesktopWidget_HandsFreeHintTitle", {}},
      {"DesktopWidget_HideTemporarily", {}},
      {"DesktopWidget_KeepCurrentMicrophone", {u"{0}"}},
      {"DesktopWidget_MicInUse", {}},
      {"DesktopWidget_MicrophoneInUseAccessible", {u"{0}"}},
      {"DesktopWidget_MicrophoneKeeping", {u"{0}"}},
      {"DesktopWidget_MicrophoneSwitched", {u"{0}"}},
      {"DesktopWidget_NewMicrophoneBody", {}},
      {"DesktopWidget_NewMicrophoneTitle", {}},
      {"DesktopWidget_NoMicrophoneFound", {}},
      {"DesktopWidget_NoMicrophones", {}},
      {"DesktopWidget_OpenHistory", {}},
      {"DesktopWidget_PasteLastTranscript", {}},
      {"DesktopWidget_PracticeShortcut", {u"{0}"}},
      {"DesktopWidget_RecordingSaved", {}},
      {"DesktopWidget_StatusCancelled", {}},
      {"DesktopWidget_StatusEditing", {}},
      {"DesktopWidget_StatusListening", {}},
      {"DesktopWidget_StatusNoVoice", {}},
      {"DesktopWidget_StatusProcessing", {}},
      {"DesktopWidget_StatusStillWorking", {}},
      {"DesktopWidget_TooltipTemplate", {u"{0}"}},
      {"DesktopWidget_TranscriptHistory", {}},
      {"DesktopWidget_UseNewMicrophone", {u"{0}"}},
  };
  return keys;
}

TEST(DesktopWidgetStrings, EveryKeyTheWidgetAsksForIsInTheShippedCatalogueWithItsPlaceholders) {
  const JsonStringLocalizer catalogue(MQ_STRINGS_CATALOG);
  for (const auto& [key, placeholders] : widgetKeys()) {
    const std::u16string text = catalogue.localize(key);
    ASSERT_NE(text, std::u16string(key.begin(), key.end())) << key << " is missing";
    EXPECT_FALSE(text.empty()) << key;
    for (const std::u16string& placeholder : placeholders) {
      EXPECT_NE(text.find(placeholder), std::u16string::npos) << key << " lacks a placeholder the widget fills";
    }
    // A brace the widget does not replace would be shown as it stands.
    std::size_t braces = 0;
    for (const char16_t c : text) braces += c == u'{';
    EXPECT_EQ(braces, placeholders.size()) << key << " has a placeholder the widget never fills";
  }
}

// The table above follows the code: a key the widget's view model names but the table lacks
// would escape the check, so a new text fails here until it is listed (and written).
TEST(DesktopWidgetStrings, TheTableNamesEveryKeyInTheWidgetViewModelsCode) {
  // Every literal shaped as a key, wherever it is named: texts are asked for through helpers and
  // in either arm of a choice, not only in a call of the localizer.
  const std::regex literal("\"([A-Z][A-Za-z]*_[A-Z][A-Za-z0-9]*)\"");
  std::set<std::string> named;
  for (const auto& entry : std::filesystem::directory_iterator(MQ_WIDGET_VIEW_MODEL_SOURCES)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".cpp" || name.find("Tests") != std::string::npos) continue;
    std::ifstream in(entry.path());
    std::stringstream source;
    source << in.rdbuf();
    const std::string code = source.str();
    for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator(); ++it) {
      named.insert((*it)[1].str());
    }
  }
  EXPECT_GT(named.size(), 60u) << "the widget's sources were not found at " << MQ_WIDGET_VIEW_MODEL_SOURCES;
  for (const std::string& key : named) EXPECT_TRUE(widgetKeys().count(key)) << key << " is not in the table";
}

}  // namespace
}  // namespace murmurquill
