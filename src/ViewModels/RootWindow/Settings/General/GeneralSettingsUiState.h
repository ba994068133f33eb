#pragma once
// The General settings page's published record: the recording shortcuts, the dictation
// languages, the microphones and the self-learning switch, every text already localized.
// Plain values, copied whole to every observer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

enum class SettingsHotkeyFeature : std::int32_t { dictation = 0, handsFree = 1 };

enum class HotkeyPreset : std::int32_t {
  leftCtrl = 0,
  leftAlt = 1,
  leftShift = 2,
  rightCtrl = 3,
  rightAlt = 4,
  custom = 5
};

enum class RecordingShortcutRowStatus : std::int32_t { normal = 0, capturing = 1, rejected = 2 };

// Option ids of a row's preset menu: 1, 3 and 4 are the presets of those values, 5 the row's own
// custom shortcut (display only), 6 the entry that captures a new one.
inline constexpr std::int32_t hotkeyOwnShortcutOption = 5;
inline constexpr std::int32_t hotkeyCustomOption = 6;

struct HotkeyPresetOptionUiState {
  std::int32_t id = 0;
  std::u16string label;
  bool selected = false;
  bool separatorBefore = false;
  friend bool operator==(const HotkeyPresetOptionUiState&, const HotkeyPresetOptionUiState&) = default;
};

struct RecordingShortcutRowMessage {
  std::uint64_t id = 0;  // changes at every render, so the page shows a repeated text again
  std::int32_t kind = 0;
  std::u16string text;
  friend bool operator==(const RecordingShortcutRowMessage&, const RecordingShortcutRowMessage&) = default;
};

struct RecordingShortcutRowUiState {
  std::uint64_t renderKey = 0;  // the same for the same row across renders
  std::string id;               // "shortcut:<code>,<extended>,<mouse>:…" or "draft:<n>"
  std::u16string displayText;
  std::u16string accessibleName;
  std::vector<HotkeyPresetOptionUiState> options;
  RecordingShortcutRowStatus status = RecordingShortcutRowStatus::normal;
  bool removable = false;
  std::optional<std::uint64_t> captureId;
  std::u16string captureLabel;
  std::u16string clearAccessibleName;
  std::optional<RecordingShortcutRowMessage> message;
  friend bool operator==(const RecordingShortcutRowUiState&, const RecordingShortcutRowUiState&) = default;
};

struct HotkeySettingsUiState {
  std::u16string title, help, dictationTitle, dictationDescription, handsFreeTitle, handsFreeDescription,
      doubleTapLabel, addLabel, resetLabel;
  std::vector<RecordingShortcutRowUiState> dictationRows;
  std::u16string dictationShortcutText;
  std::vector<RecordingShortcutRowUiState> handsFreeRows;
  bool canAddDictation = false;
  bool canAddHandsFree = false;
  bool preferencesReady = false;
  std::optional<std::u16string> errorMessage;
  // What the recording shortcut can and cannot do on this desktop, in plain words; empty where
  // nothing needs saying.
  std::u16string desktopNotice;
  friend bool operator==(const HotkeySettingsUiState&, const HotkeySettingsUiState&) = default;
};

struct LanguageOptionUiState {
  std::string id;  // "language-<index>"
  std::u16string name;
  std::u16string nativeName;
  bool selected = false;
  bool enabled = false;
  friend bool operator==(const LanguageOptionUiState&, const LanguageOptionUiState&) = default;
};

struct LanguageSelectorUiState {
  bool open = false;
  bool canApply = false;
  std::u16string title, description, searchPlaceholder, selectionStatus, saveLabel, cancelLabel;
  // Shown when a search matches no language; "{0}" stands for the search text.
  std::u16string noMatchFormat;
  std::vector<LanguageOptionUiState> options;
  std::vector<std::string> selectedOptionIds;
  bool busy = false;
  std::u16string errorMessage;
  friend bool operator==(const LanguageSelectorUiState&, const LanguageSelectorUiState&) = default;
};

struct MicrophoneRowUiState {
  std::string id;
  std::u16string label;
  bool selected = false;
  bool enabled = false;
  bool canMoveUp = false;
  bool canMoveDown = false;
  bool canRemove = false;
  std::u16string caption;
  friend bool operator==(const MicrophoneRowUiState&, const MicrophoneRowUiState&) = default;
};

struct MicrophoneDialogUiState {
  bool open = false;
  bool ranking = false;
  std::u16string title, description, inUseLabel, doneLabel, editRankingLabel, closeLabel, moveUpLabel, moveDownLabel,
      reorderLabel, removeLabel;
  std::vector<MicrophoneRowUiState> rows;
  friend bool operator==(const MicrophoneDialogUiState&, const MicrophoneDialogUiState&) = default;
};

struct AudioSettingsUiState {
  std::u16string title, languagesTitle, languagesDescription, languagesSummary, microphoneTitle, microphoneDescription,
      microphoneSummary, changeLabel;
  bool preferencesReady = false;
  LanguageSelectorUiState languageSelector;
  MicrophoneDialogUiState microphoneDialog;
  friend bool operator==(const AudioSettingsUiState&, const AudioSettingsUiState&) = default;
};

struct SelfLearningUiState {
  std::u16string dictionaryTitle, learningTitle, learningDescription, learningPendingText, learningFailedMessage;
  bool learningAvailable = false;
  bool learningEnabled = true;
  bool learningBusy = false;
  std::uint64_t learningFailureCount = 0;
  friend bool operator==(const SelfLearningUiState&, const SelfLearningUiState&) = default;
};

// The tone-learning switch, as the account's tone data last answered.
struct ToneLearningUiState {
  std::u16string title, learningTitle, learningDescription, retryLabel, pendingText;
  bool available = false;  // the account has tone data: the section shows
  bool enabled = true;     // the switch: the stored value, on until the first answer
  bool canToggle = false;  // the last answer arrived and none is awaited
  bool failed = false;     // the last read or write failed: Retry shows
  friend bool operator==(const ToneLearningUiState&, const ToneLearningUiState&) = default;
};

struct GeneralSettingsUiState {
  std::uint64_t revision = 0;            // raised by every render
  std::uint64_t preferenceRevision = 0;  // handed back with every gated command
  std::u16string title;
  HotkeySettingsUiState hotkeys;
  AudioSettingsUiState audio;
  SelfLearningUiState selfLearning;
  ToneLearningUiState toneLearning;
  friend bool operator==(const GeneralSettingsUiState&, const GeneralSettingsUiState&) = default;
};

class IGeneralSettingsUiStateObserver {
 public:
  virtual ~IGeneralSettingsUiStateObserver() = default;
  virtual void onGeneralSettingsUiStateChanged(const GeneralSettingsUiState& state) = 0;
};

}  // namespace murmurquill
