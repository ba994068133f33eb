#pragma once
// What the onboarding page renders: one complete record per publication, built from scratch, so a
// field the current step does not use is empty, zero or false. Texts are localized already.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

// One dictation language as the page lists it.
struct OnboardingLanguageOption {
  std::string code;            // as the catalogue spells it
  std::u16string name;         // display name; a chosen one carries " (native name)" when that differs
  std::u16string nativeName;   // the language's own name, or the code
  std::u16string removeLabel;  // accessible label of a chosen language's remove action
  bool added = false;          // among the chosen languages
  friend bool operator==(const OnboardingLanguageOption&, const OnboardingLanguageOption&) = default;
};

enum class StyledRunKind : std::int32_t { text = 0, hotkey = 1, emphasis = 2, lineBreak = 3 };

// One run of a headline or instruction; hotkey runs and line breaks carry no text.
struct StyledRun {
  StyledRunKind kind = StyledRunKind::text;
  std::u16string text;
  friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

struct OnboardingUiState {
  std::int32_t step = 0;
  std::u16string headline;
  std::u16string instruction;
  std::vector<StyledRun> headlineRuns;
  std::vector<StyledRun> instructionRuns;
  std::u16string backText;
  std::u16string primaryText;
  std::u16string secondaryText;
  std::u16string hotkeyText;
  std::u16string capturedShortcutText;
  std::vector<std::u16string> keyLabels;
  std::vector<bool> pressedKeys;
  std::u16string message;
  std::u16string practiceText;
  std::uint64_t practiceSelectionStart = 0;
  std::uint64_t practiceSelectionEnd = 0;
  // The page replaces its practice box's text only when this changes.
  std::uint64_t practiceRevision = 0;
  // Non-zero: the page is asked to report its practice box with this token.
  std::uint64_t practiceReportRequest = 0;
  std::u16string recipientDetail;
  std::u16string recipientText;
  std::u16string successBadgeText;
  std::u16string languageLimitText;
  std::u16string addLanguageDialogTitle;
  std::u16string languageSearchPlaceholder;
  std::u16string addLanguageText;
  std::u16string cancelText;
  std::u16string addedLanguageText;
  std::u16string languagesTitleText;
  std::u16string captureShortcutText;
  std::u16string completeTypingText;
  std::u16string completeTypingSpeedText;
  std::u16string brandText;
  std::u16string completeVoiceSpeedText;
  std::u16string completeFasterText;
  std::vector<OnboardingLanguageOption> availableLanguages;
  std::vector<OnboardingLanguageOption> selectedLanguages;
  std::optional<std::string> pendingLanguage;
  bool usesDefaultAltKey = false;
  bool changingHotkey = false;
  bool capturingShortcut = false;
  bool languageDialogOpen = false;
  bool practiceSucceeded = false;
  bool editingSpeakStage = false;
  bool editingPractice = false;
  bool showPrimary = false;
  bool primaryEnabled = false;
  bool busy = false;
  friend bool operator==(const OnboardingUiState&, const OnboardingUiState&) = default;
};

class IOnboardingUiStateObserver {
 public:
  virtual ~IOnboardingUiStateObserver() = default;
  // On the UI thread.
  virtual void onOnboardingUiStateChanged(const OnboardingUiState& state) = 0;
};

}  // namespace murmurquill
