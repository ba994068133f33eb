#pragma once
// The onboarding page's model: what it renders, one complete record per publication, built from
// scratch, so a field the current step does not use is empty, zero or false (texts localized
// already); and the commands the page sends. Service-free; the view model behind it is made by
// the composition root.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

// The steps as the record's `step` numbers them (the onboarding flow's own numbers).
namespace onboardingpage {
inline constexpr std::int32_t shortcutStep = 0;
inline constexpr std::int32_t languagesStep = 1;
inline constexpr std::int32_t dictationPracticeStep = 2;
inline constexpr std::int32_t editingPracticeStep = 3;
inline constexpr std::int32_t completionStep = 4;
}  // namespace onboardingpage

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
  // Under the list when the search matches no language the user could still add.
  std::u16string noLanguageMatchText;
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

class IOnboardingPageModel {
 public:
  virtual ~IOnboardingPageModel() = default;
  virtual OnboardingUiState uiState() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IOnboardingUiStateObserver> observer) = 0;

  // The page's commands; UI thread.
  virtual void goBack() = 0;
  virtual void primaryAction() = 0;
  virtual void changeHotkey() = 0;
  virtual void startShortcutCapture() = 0;
  virtual void openLanguageDialog() = 0;
  virtual void chooseDialogLanguage(const std::string& code) = 0;
  virtual void addChosenLanguage() = 0;
  virtual void closeLanguageDialog() = 0;
  virtual void removeLanguage(const std::string& code) = 0;
  // The practice box's text and selection (UTF-16 offsets); `token` answers a report request, 0
  // for a report the page makes on its own after an edit or a selection change.
  virtual void updatePracticeText(std::uint64_t revision, std::u16string text, std::uint64_t selectionStart,
                                  std::uint64_t selectionEnd, std::uint64_t token) = 0;
};

}  // namespace murmurquill
