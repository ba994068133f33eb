#pragma once
// The General settings page: recording shortcuts, dictation languages with the account's learned
// languages, the microphone and its priority list, and the dictionary's self-learning switch.
//
// 1. UI thread only, without a lock of its own. The preferences, the device catalogue, the
//    microphone selection, the learned languages and the hotkey service all call back on the UI
//    thread (the hotkey service delivers on the thread that started it, which is the UI thread);
//    the dictionary session calls from its worker and the shortcut's desktop notice from the
//    desktop's answer, and those notifications are re-posted to the UI executor as weak work
//    items.
// 2. Every change publishes the whole `GeneralSettingsUiState` through the page state
//    publisher: observers hear it on the UI executor, the newest of a burst, never inline from
//    the command or notification that changed it. Nothing is delivered before `create` returns;
//    the first record is `uiState()`, and after `close` nothing is delivered at all.
// 3. Commands that touch the account's preferences carry the `preferenceRevision` the page
//    rendered; unless the preferences are ready with that revision they throw std::runtime_error
//    "Stale preference account" and change nothing. The revision moves only when the
//    preferences are bound to another account, unbound or shut down.
// 4. Writes are optimistic: the page shows the new value at once, each write has an id and only
//    the completion of the still-pending write acts; a failed write falls back to the stored
//    value. A settings change is reported as one "dashboard" event after its write succeeded.
// 5. Registrations, write callbacks and posted work hold only a weak reference; completions that
//    arrive after the view model is gone do nothing (a successful write still runs its applier).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Services/Audio/InputDeviceCatalog.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionRecords.h"
#include "Services/Backend/ToneDataSession.h"
#include "Services/Dictionary/LearnedLanguages/LearnedDictationLanguages.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Hotkeys/Service/RecordingShortcutNotice.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"  // hotkeyDisplayText
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsPageModel.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {

class IMetrics;
class IStringLocalizer;
class ISerialExecutor;

struct DictationLanguageOption {
  std::string code;
  std::u16string name;
  std::u16string nativeName;
};

// The view model's copy of one catalogue endpoint.
struct MicrophoneDevice {
  std::string id;
  std::u16string name;
  bool isDefault = false;
  bool isMicrophoneArray = false;  // taken as the built-in microphone
  bool isPresent = false;
  bool isBluetooth = false;
};

struct HotkeyRowTarget {
  SettingsHotkeyFeature feature = SettingsHotkeyFeature::dictation;
  std::string rowId;
  friend bool operator==(const HotkeyRowTarget&, const HotkeyRowTarget&) = default;
};

// What the page needs to build its view model. The references must outlive it; the catalogue,
// the selection service, the shortcut's desktop notice and the metrics may be absent.
struct GeneralSettingsDependencies {
  IRecordingHotkeyService& hotkeys;
  ILocalPreferencesSource& preferences;
  ILocalPreferencesCommands& preferenceCommands;
  const IStringLocalizer& localizer;
  std::vector<DictationLanguageOption> languageOptions = {};  // empty: the eight built-in languages
  std::vector<MicrophoneDevice> devices = {};
  std::function<void(const DictationLanguagePreference&)> languageApplier = {};
  std::function<void(const MicrophonePreference&)> microphoneApplier = {};
  IMetrics* metrics = nullptr;
  IAudioInputDeviceCatalog* deviceCatalog = nullptr;
  IMicrophoneSelectionService* microphoneSelection = nullptr;
  IRecordingShortcutNotice* shortcutNotice = nullptr;  // read at every rebuild and followed
};

// "shortcut" followed by ":<code>,<extended>,<mouse>" per input.
std::string shortcutRowId(const RecordingShortcut& shortcut);
// The line under the dictation shortcuts for what the desktop said of the recording shortcut, in
// the user's language; the notice's detail (a trigger, a command, the desktop's reason) stands in
// its "{0}" as it came. Empty for kind none.
std::u16string recordingShortcutNoticeText(const RecordingShortcutNotice& notice, const IStringLocalizer& localizer);

class GeneralSettingsViewModel final : public IGeneralSettingsPageModel,
                                       public IRecordingHotkeyObserver,
                                       public IRecordingHotkeyCaptureObserver,
                                       public ILocalPreferencesObserver,
                                       public IAudioInputDeviceCatalogObserver,
                                       public IMicrophoneSelectionObserver,
                                       public IDictionaryObserver,
                                       public ILearnedLanguageObserver,
                                       public IRecordingShortcutNoticeObserver,
                                       public std::enable_shared_from_this<GeneralSettingsViewModel> {
 public:
  // `uiExecutor` outlives the view model: every service here calls back on it, and records reach
  // observers there (PageStatePublisher).
  static std::shared_ptr<GeneralSettingsViewModel> create(GeneralSettingsDependencies services,
                                                          ISerialExecutor& uiExecutor);
  ~GeneralSettingsViewModel() override;
  GeneralSettingsViewModel(const GeneralSettingsViewModel&) = delete;
  GeneralSettingsViewModel& operator=(const GeneralSettingsViewModel&) = delete;

  // The newest record published; any thread.
  GeneralSettingsUiState uiState() const override;
  // Not called at registration; read `uiState` first.
  ObserverConnection addObserver(std::weak_ptr<IGeneralSettingsUiStateObserver> observer) override;
  // Stops the services' notifications and the deliveries; the page closes it when it goes.
  void close() override;
  void reportRefusedCommand(const char* what, std::string_view message) noexcept override;
  std::u16string foldForSearch(std::u16string_view text) const override;
  // Owners of services the view model uses, kept as long as it lives.
  void keepAlive(std::vector<std::shared_ptr<void>> owners) { keepAlive_ = std::move(owners); }
  void attachDictionary(IDictionaryDataSession& session);
  void attachLearnedLanguages(std::shared_ptr<ILearnedDictationLanguages> learned);
  // Reads the tone-learning switch once when the account has tone data. The session must outlive
  // the view model; its answers come on its worker and are taken back to the UI executor.
  void attachToneSession(IToneDataSession& session);

  // Shortcuts. Misuse throws std::runtime_error ("Cannot add another hotkey", "Invalid hotkey
  // preset", "Unknown hotkey row", "The last effective hotkey cannot be removed", "Stale hotkey
  // capture") before anything is written.
  void addHotkeyPreset(SettingsHotkeyFeature feature, HotkeyPreset preset, std::uint64_t preferenceRevision) override;
  void applyHotkeyPreset(SettingsHotkeyFeature feature, const std::string& rowId, HotkeyPreset preset,
                         std::uint64_t preferenceRevision) override;
  void beginHotkeyCapture(SettingsHotkeyFeature feature, const std::optional<std::string>& rowId,
                          std::uint64_t preferenceRevision) override;
  void cancelHotkeyCapture(SettingsHotkeyFeature feature, const std::string& rowId, std::uint64_t captureId) override;
  void removeHotkey(SettingsHotkeyFeature feature, const std::string& rowId, std::uint64_t preferenceRevision) override;
  void resetHotkeys(std::uint64_t preferenceRevision) override;

  // Dictation languages: "Language selector is closed" (runtime error), "Unknown language option"
  // (invalid argument).
  void openLanguageSelector(std::uint64_t preferenceRevision) override;
  void toggleLanguageOption(const std::string& optionId, std::uint64_t preferenceRevision) override;
  void applyLanguageSelection(std::uint64_t preferenceRevision) override;
  void closeLanguageSelector() override;
  void setSelfLearningDictionary(bool enabled) override;
  // Tone learning: one read or write at a time; a change while one is awaited, or to the value
  // shown, is ignored. Retry reads the switch again after a failure.
  void setToneLearning(bool enabled) override;
  void retryToneLearning() override;

  // Microphones: "Microphone ranking is unavailable", "Microphone ranking is not open" (runtime
  // errors), "Invalid microphone move", "Microphone priority is unavailable", "Unknown microphone
  // option" (invalid arguments); the selection service's own errors pass through.
  void openMicrophoneDialog(std::uint64_t preferenceRevision) override;
  void closeMicrophoneDialog() override;
  void openMicrophoneRanking() override;
  void closeMicrophoneRanking() override;
  void moveMicrophone(const std::string& rowId, std::int32_t step, std::uint64_t preferenceRevision) override;
  void removeMicrophone(const std::string& rowId, std::uint64_t preferenceRevision) override;
  void selectMicrophoneSource(const std::string& rowId, std::uint64_t preferenceRevision) override;

  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override;
  void onCaptureProgress(const RecordingHotkeyCaptureProgress& progress) override;
  void onCaptureResult(const RecordingHotkeyCaptureResult& result) override;
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;
  void onCatalogChanged(const AudioInputDeviceCatalogSnapshot& snapshot) override;
  void onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) override;
  void onDictionaryChanged(const DictionarySnapshot& snapshot) override;
  void onLearnedLanguagesChanged() override;
  // Any thread (the desktop's answer): taken to the UI executor.
  void onRecordingShortcutNoticeChanged() override;

  class SaveCallback;
  class AudioSaveCallback;
  class LearnedRemovalCallback;

 private:
  struct DisplayedHotkeys {
    std::vector<RecordingShortcut> dictation;
    std::vector<std::u16string> dictationLabels;
    std::vector<RecordingShortcut> handsFree;
    std::vector<std::u16string> handsFreeLabels;
  };
  struct PendingHotkeyWrite {
    std::uint64_t writeId = 0;
    RecordingHotkeyConfiguration configuration;
    std::vector<std::u16string> dictationLabels;
    std::vector<std::u16string> handsFreeLabels;
    bool reset = false;
  };
  struct PendingLanguageWrite {
    std::uint64_t writeId = 0;
    DictationLanguagePreference preference;
    bool closeSelectorOnSave = false;
  };
  struct PendingMicrophoneWrite {
    std::uint64_t writeId = 0;
    MicrophonePreference preference;
  };

  GeneralSettingsViewModel(GeneralSettingsDependencies services, ISerialExecutor& uiExecutor);
  void start();
  void stop();
  // Builds the record from the services and the editing state; every rebuild moves its revision,
  // so a rebuild always publishes (the other pages' `always` has no other case here).
  void rebuildState();
  void publish(const GeneralSettingsUiState& state);
  void rebuildAndPublish();
  void takeCatalog(const AudioInputDeviceCatalogSnapshot& snapshot);
  void refreshSelfLearning();
  void checkPreferenceAccount(std::uint64_t revision) const;
  void reportSettingChange(std::string key, std::string value);
  void expectOnUiThread(const char* member) const;

  // Shortcuts.
  DisplayedHotkeys currentHotkeys() const;
  DisplayedHotkeys displayedHotkeys() const;
  std::size_t hotkeyRowIndex(const DisplayedHotkeys& lists, const HotkeyRowTarget& target) const;
  HotkeyRowTarget createDraftRow(SettingsHotkeyFeature feature);
  void endHotkeyCapture(bool cancelService);
  void clearHotkeyRejection();
  void startHotkeyCapture(const HotkeyRowTarget& target);
  void applyShortcutToRow(const HotkeyRowTarget& target, const RecordingShortcut& shortcut, std::u16string label);
  void writeHotkeys(RecordingHotkeyConfiguration configuration, std::vector<std::u16string> dictationLabels,
                    std::vector<std::u16string> handsFreeLabels, bool reset);
  void onHotkeysWritten(LocalPreferenceWriteResult status, const RecordingHotkeyConfiguration& written,
                        std::uint64_t writeId);
  bool canRemoveDictationRow(const std::vector<RecordingShortcut>& list, std::size_t index) const;
  std::vector<RecordingShortcutRowUiState> shortcutRows(SettingsHotkeyFeature feature,
                                                        const std::vector<RecordingShortcut>& shortcuts,
                                                        const std::vector<std::u16string>& labels,
                                                        const std::vector<RecordingShortcutRowUiState>& previous);
  std::u16string presetLabel(HotkeyPreset preset) const;
  void renderHotkeys(const LocalPreferencesStatus& status);

  // Languages and self-learning.
  DictationLanguagePreference effectiveLanguagePreference() const;
  std::vector<std::string> effectiveLanguageSelection() const;
  std::u16string languageName(const std::string& code) const;
  void commitDictationLanguages(DictationLanguagePreference preference, std::uint64_t revision);
  void onAudioWriteCompleted(int kind, std::uint64_t writeId, LocalPreferenceWriteResult status);
  void onLearnedLanguagesRemoved(std::uint64_t revision, const DictationLanguagePreference& preference,
                                 const std::u16string& failureText, bool removed);
  void renderLanguages();
  void requestToneLearning(std::optional<bool> value);
  void onToneLearningAnswer(std::uint64_t generation, std::optional<ToneLearningSetting> answer);

  // Microphones.
  MicrophonePreference effectiveMicrophonePreference() const;
  std::u16string followSystemLabel() const;
  std::u16string microphoneOptionLabel(const MicrophoneOption& option) const;
  std::u16string microphoneCaption(const std::string& sourceId) const;
  void renderMicrophones();

  ISerialExecutor& uiExecutor_;
  IDictionaryDataSession* dictionary_ = nullptr;
  IToneDataSession* tone_ = nullptr;
  std::uint64_t toneGeneration_ = 0;  // of the request awaited; older answers are dropped
  bool toneAwaited_ = false;
  std::optional<bool> storedToneEnabled_;  // the backend's last answer
  ObserverConnection dictionaryConnection_;
  IRecordingHotkeyService& hotkeys_;
  ILocalPreferencesSource& preferences_;
  ILocalPreferencesCommands& preferenceCommands_;
  const IStringLocalizer& localizer_;
  IMetrics* metrics_ = nullptr;
  GeneralSettingsUiState state_;  // UI thread only; every change is published
  std::shared_ptr<PageStatePublisher<GeneralSettingsUiState, IGeneralSettingsUiStateObserver>> publisher_;
  ObserverConnection hotkeyConnection_;
  ObserverConnection preferencesConnection_;
  ObserverConnection catalogConnection_;
  ObserverConnection selectionConnection_;

  std::optional<std::uint64_t> captureId_;
  std::uint64_t captureRevision_ = 0;
  std::optional<HotkeyRowTarget> captureRow_;
  std::optional<HotkeyRowTarget> draftRow_;
  std::uint64_t draftCounter_ = 0;
  std::uint64_t rowKeyCounter_ = 0;
  std::optional<std::vector<RecordingShortcutInput>> captureProgressInputs_;
  std::u16string captureProgressText_;
  std::optional<HotkeyRowTarget> rejectedRow_;
  std::optional<std::u16string> rejectedMessage_;
  std::optional<std::vector<RecordingShortcutInput>> rejectedInputs_;
  std::u16string rejectedText_;
  std::optional<std::u16string> hotkeyError_;
  std::optional<PendingHotkeyWrite> pendingHotkeyWrite_;
  std::uint64_t writeCounter_ = 0;
  std::uint64_t writesInFlight_ = 0;

  bool languageSelectorOpen_ = false;
  bool microphoneDialogOpen_ = false;
  bool microphoneRanking_ = false;
  std::vector<std::string> selectedLanguages_;
  std::vector<std::string> initialSelectedLanguages_;
  DictationLanguagePreference initialLanguagePreference_{false, {"en"}};
  std::vector<std::string> deselectedLearnedLanguages_;
  std::shared_ptr<ILearnedDictationLanguages> learnedLanguages_;
  ObserverConnection learnedConnection_;
  std::u16string languageErrorMessage_;
  bool languageApplying_ = false;
  bool closeSelectorOnSave_ = false;
  std::optional<PendingLanguageWrite> pendingLanguageWrite_;
  std::optional<PendingMicrophoneWrite> pendingMicrophoneWrite_;
  std::uint64_t audioWriteCounter_ = 0;

  std::vector<std::pair<std::string, std::string>> languageOptionIds_;
  std::vector<std::pair<std::string, MicrophonePreference>> microphoneOptionTargets_;
  std::vector<MicrophoneDevice> devices_;
  std::vector<DictationLanguageOption> languageOptions_;
  std::function<void(const DictationLanguagePreference&)> languageApplier_;
  std::function<void(const MicrophonePreference&)> microphoneApplier_;
  IAudioInputDeviceCatalog* deviceCatalog_ = nullptr;
  IMicrophoneSelectionService* microphoneSelection_ = nullptr;
  IRecordingShortcutNotice* shortcutNotice_ = nullptr;
  ObserverConnection shortcutNoticeConnection_;
  MicrophoneSelectionState selectionState_;
  std::vector<std::shared_ptr<void>> keepAlive_;
};

}  // namespace murmurquill
