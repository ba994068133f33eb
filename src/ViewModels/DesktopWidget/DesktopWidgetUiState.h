#pragma once
// Everything the floating widget page shows, already localized: which view, which layout, every
// text and accessible name, the context menu and the flags that steer hovering, tooltips and
// auto-dismissal. Plain values; copying copies everything. The view model writes it under its
// mutex and publishes copies; the widget session writes a copy to the page under the member
// names (enumerations by the names of `pageName`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/System/ShellIconResolver.h"

namespace murmurquill {

enum class DesktopWidgetViewKind : std::uint32_t {
  hidden = 0,
  ready = 1,
  microphonePrompt = 2,
  clipboardIntroduction = 3,
  clipboardDelivery = 4,
  microphoneSwitched = 5,
  microphoneKeeping = 6,
  bluetoothWarning = 7,
  handsFreeHint = 8,
  learnedWord = 9,
  learnedLanguage = 10,
  recording = 11,
  processing = 12,
  feedback = 13,
  lastDictationFallback = 14,
  editFeedback = 15,
};

enum class DesktopWidgetLayoutMode : std::uint32_t {
  hidden = 0,
  iconCapsule = 1,
  iconTextCapsule = 2,
  choiceCard = 3,
  waveformCapsule = 4,
  statusCapsule = 5,
  textActionCapsule = 6,
  messageCard = 7,
  detailCard = 8,
};

enum class EditFeedbackPresentation : std::uint32_t { none = 0, complete = 1, failed = 2, changes = 3 };

enum class WidgetFeedbackPrompt : std::uint32_t {
  none = 0,
  retryTranscription = 1,
  recoverTranscription = 2,
  recoverCancelledTranscription = 3,
  dismissSelectionLimit = 4,
};

enum class WidgetActionKind : std::uint32_t { none = 0, openMicrophoneSettings = 1, openMicrophoneSelector = 2 };

// Page names; a value outside the enumeration is written "hidden" (kinds, layouts) or "none".
std::string_view pageName(DesktopWidgetViewKind kind) noexcept;
std::string_view pageName(DesktopWidgetLayoutMode mode) noexcept;
std::string_view pageName(EditFeedbackPresentation presentation) noexcept;
std::string_view pageName(WidgetFeedbackPrompt prompt) noexcept;
std::string_view pageName(WidgetActionKind action) noexcept;
// The kind a page name stands for; nothing for an unknown name.
std::optional<DesktopWidgetViewKind> viewKindFromPageName(std::string_view name) noexcept;

struct EditChangeSegment {
  std::uint32_t kind = 0;  // 0 unchanged, 1 deleted, 2 inserted
  std::u16string text;
  friend bool operator==(const EditChangeSegment&, const EditChangeSegment&) = default;
};
std::string_view pageName(const EditChangeSegment& segment) noexcept;

struct LearnedLanguageReminder {
  std::string id;  // lower-case hyphenated UUID
  bool isRemoving = false;
  bool hasError = false;
  friend bool operator==(const LearnedLanguageReminder&, const LearnedLanguageReminder&) = default;
};

// Kind 0: a learned word, the value its dictionary item id; kind 1: self-learning is off, the
// value the number of sentences it could have learned from.
struct LearningPrompt {
  std::uint64_t value = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const LearningPrompt&, const LearningPrompt&) = default;
};
// The page's object for the prompt: {"kind": "learned", "itemId": v} or {"kind":
// "selfLearningOff", "sentences": v}. Parsing back refuses an unknown kind or a value below 1
// with std::invalid_argument "Invalid dictionary learning prompt".
LearningPrompt parseLearningPrompt(std::string_view kind, std::uint64_t value);
std::string_view learningPromptKindName(const LearningPrompt& prompt) noexcept;

struct LearnedSuffixPart {
  std::u16string text;
  bool corrected = false;
  friend bool operator==(const LearnedSuffixPart&, const LearnedSuffixPart&) = default;
};

struct WidgetToneOption {
  std::string id;
  std::string name;
  bool selected = false;
  friend bool operator==(const WidgetToneOption&, const WidgetToneOption&) = default;
};

struct WidgetMicrophoneOption {
  std::string optionId;
  std::u16string labelText;
  std::u16string accessibleName;
  bool isEnabled = false;
  bool isSelected = false;
  friend bool operator==(const WidgetMicrophoneOption&, const WidgetMicrophoneOption&) = default;
};

struct WidgetContextMenuState {
  std::vector<WidgetToneOption> toneOptions;
  std::string toneApp;
  std::u16string toneTitle;
  std::u16string toneTooltip;
  std::uint32_t scene = 0;  // nonzero while onboarding runs: "onboarding", else "regular"
  std::u16string hideTemporarilyText;
  std::u16string settingsText;
  std::u16string microphoneText;
  std::u16string transcriptHistoryText;
  std::u16string pasteLastTranscriptText;
  std::u16string microphoneInUseText;
  std::u16string effectiveMicrophoneText;
  std::u16string effectiveMicrophoneAccessibleName;
  std::vector<WidgetMicrophoneOption> microphoneOptions;
  std::uint64_t bindingGeneration = 0;
  std::uint64_t microphoneRevision = 0;
  bool canHideTemporarily = false;
  friend bool operator==(const WidgetContextMenuState&, const WidgetContextMenuState&) = default;
};

struct DesktopWidgetUiState {
  std::optional<LearnedLanguageReminder> learnedLanguageReminder;
  std::optional<LearningPrompt> learningPrompt;
  std::u16string learnedBody;
  std::u16string learnedAction;
  std::u16string learnedSuppress;
  std::u16string learnedPrefix;
  std::u16string learnedRemoved;
  std::u16string learnedInserted;
  std::u16string learnedSuffix;
  std::vector<LearnedSuffixPart> learnedSuffixParts;
  // Not written to the page: the dictionary navigation request.
  std::uint64_t dictionaryRequestSerial = 0;
  bool focusDictionary = false;
  std::u16string message;
  WidgetContextMenuState contextMenu;
  DesktopWidgetLayoutMode mode = DesktopWidgetLayoutMode::hidden;
  DesktopWidgetViewKind contentKind = DesktopWidgetViewKind::hidden;
  AppIcon appIcon;  // no icon: the resolver's fall-back (no key, no pixels)
  std::u16string applicationName;
  std::optional<std::string> foregroundApplicationKey;  // not written
  bool editing = false;                                 // not written
  EditFeedbackPresentation editFeedbackPresentation = EditFeedbackPresentation::none;
  WidgetFeedbackPrompt feedbackPrompt = WidgetFeedbackPrompt::none;
  std::optional<bool> selectedEditFeedback;
  std::u16string editTargetTooltipText;
  std::u16string editFeedbackTitle;
  std::u16string editFeedbackBody;
  std::u16string editOriginalText;
  std::u16string editResultText;
  std::vector<EditChangeSegment> editChangeSegments;
  std::u16string editChangesText;
  std::u16string editViewChangesText;
  std::u16string editCopyText;
  std::u16string editUndoText;
  std::u16string editHelpfulAccessibleName;
  std::u16string editNotHelpfulAccessibleName;
  std::u16string primaryText;
  std::u16string feedbackActionText;
  bool isFeedbackActionEnabled = true;
  std::u16string feedbackBodyText;
  std::u16string openHistoryText;
  bool showsErrorCard = false;
  bool showsOpenHistory = false;
  std::u16string stillWorkingText;
  std::u16string shortcutText;
  std::u16string tooltipPrefix;
  std::u16string tooltipShortcut;
  std::vector<std::vector<std::u16string>> tooltipShortcutKeyGroups;
  std::u16string tooltipShortcutSeparator;
  std::u16string tooltipSuffix;
  std::u16string tooltipText;
  std::u16string accessibleName;
  std::u16string endRecordingButtonAccessibleName;
  std::u16string dismissButtonAccessibleName;
  std::u16string fallbackTitle;
  std::u16string fallbackText;
  std::string fallbackDictationId;
  std::u16string fallbackBodyText;
  std::u16string fallbackCopyText;
  std::u16string fallbackCopiedText;
  std::u16string fallbackCloseAccessibleName;
  std::string newMicrophoneOptionId;
  std::uint64_t newMicrophonePromptRevision = 0;
  std::uint64_t clipboardPromptSerial = 0;
  std::u16string newMicrophoneTitle;
  std::u16string newMicrophoneBody;
  std::u16string useNewMicrophoneText;
  std::u16string keepCurrentMicrophoneText;
  std::uint64_t microphoneNoticeId = 0;
  WidgetActionKind actionKind = WidgetActionKind::none;
  std::u16string actionText;
  bool isVisible = false;
  bool isExpanded = false;
  bool allowsPrimaryAction = false;
  bool isTooltipVisible = false;
  bool followsPointerScreen = false;
  bool expandsToReadyOnHover = false;
  bool pausesTransientDismissOnHover = false;
  bool preservesTransientDismissRemaining = false;
  bool showsEndRecordingButton = false;
  bool isWaveformMuted = false;
  bool showsEditTarget = false;
  bool showsUndoEdit = false;
  bool canUndoEdit = false;
  bool showsNewMicrophonePrompt = false;
  std::uint32_t editUndoRemainingMilliseconds = 0;
  std::uint32_t transientDismissDelayMilliseconds = 0;
  friend bool operator==(const DesktopWidgetUiState&, const DesktopWidgetUiState&) = default;
};

// The page keys derived when the state is written.
inline bool showsRecordingIndicator(const DesktopWidgetUiState& s) {
  return s.contentKind == DesktopWidgetViewKind::recording;
}
inline bool showsFallbackActions(const DesktopWidgetUiState& s) {
  return s.contentKind == DesktopWidgetViewKind::lastDictationFallback;
}

}  // namespace murmurquill
