#pragma once
// The state and command object behind the floating desktop widget. It follows the signed-in
// runtime's services (dictation controller and its levels, Escape, hotkeys, foreground
// application, onboarding, microphones, preferences, dictionary, learned languages, tones and the
// temporary hide), turns what it learns into one `DesktopWidgetUiState` and carries out the
// page's commands. The widget session is its only client.
//
// Threads and locking:
// 1. Service callbacks arrive on the services' threads, page commands on the UI thread. Each
//    input locks the one mutex, changes members, rebuilds the whole state, unlocks and publishes a
//    complete copy through the page state publisher: the UI-state observers hear it on the UI
//    executor, the newest of a burst, only when it changed (PageStatePublisher.h).
// 2. With the mutex held only read-only calls are made: the localizer, preference reads, the tone
//    session's availability and the learning-evidence helper. Every other service call (and every
//    observer) runs unlocked, so a service that calls back cannot deadlock with a command.
// 3. Levels of the recording session (phase recording only) go unchanged to the audio-level
//    observers; others are dropped.
// 4. `close` (idempotent; the destructor calls it) stops publication before it returns: it
//    disconnects every service, disarms Escape and closes both observer lists, waiting for
//    notifications in flight on other threads.
//
// Widget texts are never stored: each rebuild asks the localizer, so a language change shows at
// the next rebuild. Commands that act on a menu carry the preferences revision the menu was built
// at ("binding generation") and are ignored when it moved on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionRecords.h"
#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/ToneDataSession.h"
#include "Services/DesktopWidget/DesktopWidgetTemporaryHide.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictionary/DictionarySessionInterface.h"
#include "Services/Dictionary/LearnedLanguages/LearnedDictationLanguages.h"
#include "Services/Focus/FocusService.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Hotkeys/Service/EscapeCancellationService.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Onboarding/OnboardingState.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/System/ShellIconResolver.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "ViewModels/DesktopWidget/DesktopWidgetUiState.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {

class IMetrics;
class IHistoryStore;

class IDesktopWidgetUiStateObserver {
 public:
  virtual ~IDesktopWidgetUiStateObserver() = default;
  virtual void onUiStateChanged(const DesktopWidgetUiState& state) = 0;
};

class IDesktopWidgetAudioLevelObserver {
 public:
  virtual ~IDesktopWidgetAudioLevelObserver() = default;
  virtual void onAudioLevel(const AudioLevelSample& level) = 0;
};

// The services the view model follows and drives; the mandatory ones by reference, the optional
// ones may be null. All outlive the view model (the widget session closes it first).
struct DesktopWidgetServices {
  IAppIconResolver& iconResolver;
  const IStringLocalizer& localizer;
  IDictationCommands& dictationCommands;
  IDictationStateSource& dictationState;
  IAudioLevelSource& audioLevels;
  IFocusService& focus;
  IEscapeCancellationService& escape;
  IRecordingHotkeyService& hotkeys;
  ITextInjectionService& textInjection;
  IWidgetPlacementService& placement;
  IOnboardingStateSource& onboarding;
  IMicrophoneSelectionService* microphones = nullptr;
  ILocalPreferencesSource* preferences = nullptr;
  ILocalPreferencesCommands* preferenceCommands = nullptr;
  IDesktopWidgetTemporaryHideService* temporaryHide = nullptr;
  IDictionaryDataSession* dictionary = nullptr;
  IMetrics* metrics = nullptr;
  IHistoryStore* history = nullptr;
  IToneDataSession* tones = nullptr;
  // The localized name of a dictation language code; empty: the code itself.
  std::function<std::u16string(std::string_view code)> languageName;
};

// One item of the clipboard card.
enum class ClipboardPreviewKind : std::uint32_t { none = 0, text = 1, link = 2, image = 3 };
struct ClipboardCardItem {
  std::string id;
  std::u16string labelText;
  bool isSectionHeading = false;
  bool hasSeparatorBefore = false;
  ClipboardPreviewKind previewKind = ClipboardPreviewKind::none;
  friend bool operator==(const ClipboardCardItem&, const ClipboardCardItem&) = default;
};
struct ClipboardCardModel {
  std::u16string title;
  std::vector<ClipboardCardItem> items;
};
using ClipboardCardItemMap = std::map<std::string, ClipboardHistoryEntry>;

// The card of up to 6 pinned and 6 recent entries, then "clip:open"; fills `items` (cleared
// first) with a fresh "clip:<uuid>" id per entry.
ClipboardCardModel buildClipboardCard(const ClipboardHistorySnapshot& snapshot, const IStringLocalizer& localizer,
                                      ClipboardCardItemMap& items);
// The entry an item stands for, when it is still in `snapshot` unchanged.
std::optional<ClipboardHistoryEntry> findClipboardCardEntry(const ClipboardCardItemMap& items, std::string_view id,
                                                            const ClipboardHistorySnapshot& snapshot);

// Template filling: the first "{0}" of a template of at least 3 characters replaced by `value`.
std::u16string fillTemplate(std::u16string_view templateText, std::u16string_view value);
// The text before and after the first "{0}"; the whole template and "" without one.
std::pair<std::u16string, std::u16string> splitTemplate(std::u16string_view templateText);
// The first `limit` grapheme clusters and "...", or "..." and the last `limit` when `keepEnd`.
std::u16string truncateGraphemes(std::u16string_view text, std::size_t limit, bool keepEnd);
// The display segments of an edit's word diff (a space between a deleted and an inserted word,
// long unchanged runs shortened).
std::vector<EditChangeSegment> editDisplaySegments(const std::vector<WordDiffSegment>& changes);

class DesktopWidgetViewModel final : public IDictationStateObserver,
                                     public IAudioLevelObserver,
                                     public IEscapeCancellationObserver,
                                     public IRecordingHotkeyObserver,
                                     public IForegroundObserver,
                                     public IOnboardingStateObserver,
                                     public IMicrophoneSelectionObserver,
                                     public ILocalPreferencesObserver,
                                     public IDictionaryObserver,
                                     public ILearnedLanguageObserver,
                                     public IToneObserver,
                                     public IDesktopWidgetTemporaryHideObserver,
                                     public std::enable_shared_from_this<DesktopWidgetViewModel> {
 public:
  // `uiExecutor` outlives the view model; UI states reach their observers there.
  static std::shared_ptr<DesktopWidgetViewModel> create(DesktopWidgetServices services, ISerialExecutor& uiExecutor);
  ~DesktopWidgetViewModel() override;
  DesktopWidgetViewModel(const DesktopWidgetViewModel&) = delete;
  DesktopWidgetViewModel& operator=(const DesktopWidgetViewModel&) = delete;

  // For the session.
  DesktopWidgetUiState uiState() const;
  ObserverConnection addUiStateObserver(std::weak_ptr<IDesktopWidgetUiStateObserver> observer);
  // The current state once more to the UI-state observers, changed or not (after a command whose
  // answer the page waits to see even when nothing changed); nothing after close.
  void relayUiState();
  // The state a page renders itself (its view's opening, or a page started anew taking the view
  // up): the observers hear the newest state after it, changed or not (PageStatePublisher.h 2).
  DesktopWidgetUiState takeUpUiState();
  ObserverConnection addAudioLevelObserver(std::weak_ptr<IDesktopWidgetAudioLevelObserver> observer);
  // The learned languages live on the UI executor; call on it.
  void setLearnedLanguages(std::shared_ptr<ILearnedDictationLanguages> languages);
  WidgetPlacement placementForSize(WidgetSize size);
  void close();

  // Dictation commands.
  void activatePrimaryAction();
  void endRecording();
  void cancelProcessing();
  void copyEditResult();
  void activateFeedbackAction();
  // `timedOut`: the page's own countdown ended the view rather than the user. The card of a text
  // that could not be inserted then only lets the dictation come back to ready: the card stays
  // until the user copies or closes it or the next dictation starts.
  void dismissTransientState(DesktopWidgetViewKind kind, bool timedOut = false);
  // 0 nothing for the session to do, 1 open the settings, 2 open the transcript history.
  // Actions: 0 hide temporarily, 1 open settings, 2 open the history, 3 paste the last transcript.
  std::int32_t activateContextMenuAction(std::int32_t action, std::uint64_t bindingGeneration);
  WidgetActionKind activateWidgetAction(std::uint64_t noticeId);

  // Microphones, tones, expansion and placement.
  void keepCurrentMicrophone(const std::string& optionId, std::uint64_t promptRevision);
  void useNewMicrophone(const std::string& optionId, std::uint64_t promptRevision);
  void dismissMicrophoneNotice(std::uint64_t noticeId);
  void suppressBluetoothWarning(std::uint64_t noticeId);
  void selectMicrophone(const std::string& optionId, std::uint64_t bindingGeneration, std::uint64_t microphoneRevision);
  void selectTone(const std::string& appId, const std::string& toneId, std::uint64_t bindingGeneration);
  DesktopWidgetUiState setExpanded(bool expanded);
  void setDisplayScale(float scale);
  WidgetPlacement restorePlacement(WidgetSize size);
  void rememberPlacement(WidgetBounds bounds);

  // Hints and prompts.
  void handsFreeHintDidAppear();
  void learningPromptDidAppear(const LearningPrompt& prompt);
  void finishLearningPrompt(const LearningPrompt& prompt, bool act, bool suppress);
  // Actions: 0 shown, 1 undo, 2 dismiss.
  void answerLearnedLanguageReminder(const std::string& id, std::int32_t action);
  bool offerClipboardPrompt(std::optional<std::string> sourcePlatform);
  bool answerClipboardPrompt(std::uint64_t serial);
  void clearClipboardPrompt();

  // Edit feedback.
  void showEditChanges();
  void submitEditFeedback(bool helpful);
  void undoEdit();

  // Clipboard card and fallback.
  void prepareContextMenuPaste();
  bool pasteContextMenuText(const std::u16string& text, std::uint64_t bindingGeneration);
  std::optional<std::string> openSavedRecording();
  bool requestFallbackCopy(const std::string& dictationId);

  // Observer callbacks.
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onAudioLevel(const AudioLevelSample& level) override;
  void onEscapePressed() override;
  void onEscapeHoldRefused(bool refused) override;
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override;
  void onForegroundChanged(std::optional<ForegroundContext> context) override;
  void onOnboardingStateChanged(const OnboardingState& state) override;
  void onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) override;
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;
  void onDictionaryChanged(const DictionarySnapshot& snapshot) override;
  void onLearnedLanguagesChanged() override;
  void onToneCatalogChanged() override;
  void onTemporaryHideChanged(const DesktopWidgetTemporaryHideState& state) override;

  explicit DesktopWidgetViewModel(DesktopWidgetServices services);

  // The shortcut display texts of the hotkey service's configuration.
  struct Shortcuts {
    std::vector<std::u16string> labels;
    std::vector<std::u16string> displayTexts;  // one per label: its key names joined by " + "
    std::uint64_t revision = 1;
  };
  // The edit outcome as the view model keeps it.
  struct EditOutcome {
    std::int32_t outcome = 3;  // 0 applied, 1 applied with changes to show, other values failed
    std::optional<std::int32_t> failureReason;
    std::u16string originalText;
    std::u16string resultText;
    std::vector<WordDiffSegment> changes;
    std::int64_t changeCount = 0;
    bool hasDiff = false;
    bool undoAvailable = false;
    std::optional<bool> feedback;
    std::optional<std::string> targetKey;
    std::optional<std::chrono::steady_clock::time_point> appliedAt;
    SessionId session;
  };
  struct SavedRecording {
    std::string reference;
    std::string audioId;
    bool showsSavedText = false;
    bool offersAction = false;
  };

 private:
  class IconCallbackAdapter;
  class FallbackCopyCallbackAdapter;

  // Callers hold mutex_.
  void rebuildUiState();
  void buildMicrophonePrompt();
  void buildMenuAndStaticTexts();
  void buildTooltip();
  void buildEditFeedback();
  void buildSavedRecordingCard(bool retryable);
  void buildOverlaysAndVisibility();
  void buildStatusTexts();
  void buildHandsFreeHint();
  void buildLearningPrompt();
  void buildLearnedLanguageReminder();
  void buildClipboardPrompts();
  std::u16string text(std::string_view key) const;

  void applyControllerSnapshot(const ControllerSnapshot& snapshot);
  void applyControllerPhase(const ControllerSnapshot& snapshot);
  void evaluateHandsFreeHint(const ControllerSnapshot& snapshot);
  void applyForeground(const std::optional<ForegroundContext>& context, float scale);
  void writeHandsFreeHintHistory();
  void publishUiState();
  void applyIcon(std::uint64_t serial, const std::string& key, AppIcon icon);
  void markFallbackCopied(const std::u16string& copied, const std::string& dictationId);
  Shortcuts readShortcuts() const;

  IAppIconResolver& iconResolver_;
  const IStringLocalizer& localizer_;
  IDictationCommands& dictationCommands_;
  IDictationStateSource& dictationState_;
  IAudioLevelSource& audioLevels_;
  IFocusService& focus_;
  IEscapeCancellationService& escape_;
  IRecordingHotkeyService& hotkeys_;
  ITextInjectionService& textInjection_;
  IWidgetPlacementService& placement_;
  IOnboardingStateSource& onboarding_;
  IMicrophoneSelectionService* microphones_;
  ILocalPreferencesSource* preferences_;
  ILocalPreferencesCommands* preferenceCommands_;
  IDesktopWidgetTemporaryHideService* temporaryHide_;
  IDictionaryDataSession* dictionary_;
  IMetrics* metrics_;
  IHistoryStore* history_;
  IToneDataSession* tones_;
  std::function<std::u16string(std::string_view)> languageName_;

  std::shared_ptr<ILearnedDictationLanguages> learnedLanguages_;
  ObserverConnection learnedLanguagesConnection_;
  ObserverConnection dictationConnection_;
  ObserverConnection audioLevelConnection_;
  ObserverConnection escapeConnection_;
  ObserverConnection hotkeyConnection_;
  ObserverConnection foregroundConnection_;
  ObserverConnection toneConnection_;
  ObserverConnection onboardingConnection_;
  ObserverConnection microphoneConnection_;
  ObserverConnection preferencesConnection_;
  ObserverConnection dictionaryConnection_;
  ObserverConnection temporaryHideConnection_;
  std::shared_ptr<PageStatePublisher<DesktopWidgetUiState, IDesktopWidgetUiStateObserver>> publisher_;
  ObserverList<IDesktopWidgetAudioLevelObserver> audioLevelObservers_;

  mutable std::mutex mutex_;
  DesktopWidgetUiState uiState_;
  bool stopped_ = false;
  std::uint64_t iconRequestSerial_ = 0;
  ControllerPhase controllerPhase_ = ControllerPhase::unavailable;
  std::int32_t onboardingPhase_ = 0;
  std::int32_t onboardingStep_ = 0;
  std::optional<LearnedLanguagePrompt> learnedLanguagePrompt_;
  ToneCatalog toneCatalog_;
  std::string toneAppKey_;
  std::u16string appliedToneName_;
  std::optional<std::string> clipboardOffer_;
  std::uint64_t clipboardPromptCounter_ = 0;
  std::optional<SessionId> recordingSessionId_;
  std::optional<std::int32_t> editSessionKind_;
  std::optional<EditOutcome> editResult_;
  std::optional<RecoveryOffer> recoveryOfferKind_;
  std::optional<TranscriptionFailureKind> failureCategory_;
  std::optional<SavedRecording> savedRecording_;
  bool recoveryAvailable_ = true;
  bool recoveryRunning_ = false;
  std::optional<std::string> errorKey_;
  bool pointerExpanded_ = false;
  DesktopWidgetTemporaryHideState temporaryHideState_;
  // The desktop would not hold Escape back for this armed time: the recording says so.
  bool escapeHoldRefused_ = false;
  bool fallbackCopied_ = false;
  // The text a dictation could not insert, kept on its card after the dictation came back to
  // ready, until the user copies or closes the card or the next dictation starts.
  struct KeptFallback {
    std::u16string text;
    std::string dictationId;
  };
  std::optional<KeptFallback> keptFallback_;
  std::uint32_t hotkeyLayoutFlag_ = 0;
  Shortcuts shortcuts_;
  float displayScale_ = 1.0f;
  MicrophoneSelectionState microphoneState_;
  HandsFreeHintHistory handsFreeHintHistory_;
  std::uint64_t hintHistoryRevision_ = 0;
  std::optional<SessionId> lastHintDictationId_;
  bool handsFreeHintPending_ = false;
  DictionarySnapshot dictionaryCache_;
  std::chrono::steady_clock::time_point learningPromptDeadline_{};
  std::int64_t pendingUndoRequest_ = 0;
  std::int64_t selfLearningRequestMark_ = 0;
  bool selfLearningRequestPending_ = false;
  bool learningCheckPending_ = false;
  std::optional<SessionId> lastCompletedDictationId_;
  std::optional<LearningPrompt> selectedLearningPrompt_;
  struct PasteTarget {
    std::optional<TargetSnapshot> target;
    std::uint64_t generation = 0;
    SessionId captureId;
    std::string request;
  };
  std::optional<PasteTarget> pasteTarget_;
  std::set<std::int64_t> shownLearnedPrompts_;
  bool selfLearningPromptShown_ = false;
};

}  // namespace murmurquill
