/*
 * Folds input from the dictation controller, foreground watcher, hotkeys, onboarding, microphones,
 * preferences, dictionary and tones into one DesktopWidgetUiState for the floating widget. A
 * typical callback stores its input under mutex_, calls rebuildUiState while still holding it,
 * leaves the locked block and then calls publishUiState, which locks again to hand over the
 * current state. Audio levels bypass that state and go straight to their own observers. Instances
 * have to come from create, because the publisher and the observer connections are set up there,
 * after a shared_ptr owns the object. close ends all of this and may run more than once.
 */
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

#include <stdexcept>
#include <utility>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/History/HistoryStore.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

const std::string hintHistoryKey(handsFreeHintHistoryPreferenceKey);
const std::string showAlwaysKey = "widget.showAlways";

// The write result is ignored: the merged flags in memory stay in use for this run whether or not
// the write succeeds.
class HintHistoryWriteCallback final : public ILocalPreferenceWriteCallback {
 public:
  void onWriteCompleted(LocalPreferenceWriteResult) override {}
};

// Text that cannot be converted from UTF-8 becomes an empty string, so a bad tone name leaves the
// field blank instead of failing the snapshot.
std::u16string widen(std::string_view text) { return platform::utf8ToUtf16(text).value_or(std::u16string()); }

}  // namespace

// Carries one icon request's serial and key back to applyIcon, which compares them with the
// current request. The weak owner means that a slow icon load does not keep the view model alive.
class DesktopWidgetViewModel::IconCallbackAdapter final : public IAppIconCallback {
 public:
  IconCallbackAdapter(std::weak_ptr<DesktopWidgetViewModel> owner, std::uint64_t serial, std::string key)
      : owner_(std::move(owner)), serial_(serial), key_(std::move(key)) {}
  void onIconResolved(AppIcon icon) override {
    // The locked pointer keeps the view model alive until applyIcon returns; after its destruction
    // the icon is simply dropped.
    if (auto owner = owner_.lock()) owner->applyIcon(serial_, key_, std::move(icon));
  }

 private:
  std::weak_ptr<DesktopWidgetViewModel> owner_;
  std::uint64_t serial_;
  std::string key_;
};

// Takes first readings only and registers no observer, since no shared_ptr owns the object yet and
// weak pointers to it would be empty. The services held as nullable pointers start as null here
// and are filled in by create.
DesktopWidgetViewModel::DesktopWidgetViewModel(DesktopWidgetServices s)
    : iconResolver_(s.iconResolver),
      localizer_(s.localizer),
      dictationCommands_(s.dictationCommands),
      dictationState_(s.dictationState),
      audioLevels_(s.audioLevels),
      focus_(s.focus),
      escape_(s.escape),
      hotkeys_(s.hotkeys),
      textInjection_(s.textInjection),
      placement_(s.placement),
      onboarding_(s.onboarding),
      microphones_(s.microphones),
      preferences_(nullptr),
      preferenceCommands_(nullptr),
      temporaryHide_(nullptr),
      dictionary_(nullptr),
      metrics_(nullptr),
      history_(nullptr),
      tones_(nullptr),
      languageName_(std::move(s.languageName)) {
  const OnboardingState onboarding = onboarding_.state();
  onboardingPhase_ = onboarding.phase;
  onboardingStep_ = onboarding.step;
  hotkeyLayoutFlag_ = hotkeys_.keyboardLayoutState().altGrLayout;
  shortcuts_ = readShortcuts();
  // rebuildUiState is called with mutex_ held throughout this file, and the constructor keeps to
  // that rule.
  std::lock_guard lock(mutex_);
  rebuildUiState();
}

std::shared_ptr<DesktopWidgetViewModel> DesktopWidgetViewModel::create(DesktopWidgetServices services,
                                                                       ISerialExecutor& uiExecutor) {
  auto vm = std::make_shared<DesktopWidgetViewModel>(services);
  DesktopWidgetViewModel& m = *vm;
  // Has to come before the first publishUiState, which uses publisher_ without a null test. The
  // state built by the constructor is its starting value.
  m.publisher_ = PageStatePublisher<DesktopWidgetUiState, IDesktopWidgetUiStateObserver>::create(
      uiExecutor, &IDesktopWidgetUiStateObserver::onUiStateChanged, m.uiState());
  m.preferences_ = services.preferences;
  m.history_ = services.history;
  m.tones_ = services.tones;
  if (m.tones_ != nullptr) {
    m.toneConnection_ = m.tones_->addObserver(std::weak_ptr<IToneObserver>(vm));
    ToneCatalog catalog = m.tones_->toneState();
    {
      std::lock_guard lock(m.mutex_);
      if (!m.stopped_) {
        m.toneCatalog_ = std::move(catalog);
        m.rebuildUiState();
      }
    }
    m.publishUiState();
    // Sent once the observer is registered and the present catalog is stored, so whatever the
    // refresh changes can arrive through onToneCatalogChanged.
    m.tones_->submitToneChange(ToneChange{ToneChangeKind::refresh, {}, {}, {}});
  }
  m.preferenceCommands_ = services.preferenceCommands;
  m.temporaryHide_ = services.temporaryHide;
  m.dictionary_ = services.dictionary;
  m.metrics_ = services.metrics;
  if (m.dictionary_ != nullptr) {
    // Read before mutex_ is taken, so the dictionary is not called with the lock held.
    DictionarySnapshot snapshot = m.dictionary_->snapshot();
    {
      std::lock_guard lock(m.mutex_);
      m.dictionaryCache_ = std::move(snapshot);
    }
    m.dictionaryConnection_ = m.dictionary_->addObserver(std::weak_ptr<IDictionaryObserver>(vm));
  }
  if (m.temporaryHide_ != nullptr) {
    const DesktopWidgetTemporaryHideState hide = m.temporaryHide_->state();
    {
      std::lock_guard lock(m.mutex_);
      m.temporaryHideState_ = hide;
    }
    m.temporaryHideConnection_ = m.temporaryHide_->addObserver(std::weak_ptr<IDesktopWidgetTemporaryHideObserver>(vm));
  }
  if (m.preferences_ != nullptr) {
    // evaluateHandsFreeHint merges stored flags only while this revision equals the store's, and
    // writeHandsFreeHintHistory passes it along with its change.
    const std::uint64_t revision = m.preferences_->status().revision;
    {
      std::lock_guard lock(m.mutex_);
      m.hintHistoryRevision_ = revision;
    }
    m.preferencesConnection_ =
        m.preferences_->addObserver({hintHistoryKey, showAlwaysKey}, std::weak_ptr<ILocalPreferencesObserver>(vm));
  }
  // Seeds the state from the present snapshot. Calling this instead of onDictationStateChanged
  // leaves out arming Escape, evaluating the hint and publishing.
  m.applyControllerSnapshot(m.dictationState_.snapshot());
  m.dictationConnection_ = m.dictationState_.addObserver(std::weak_ptr<IDictationStateObserver>(vm));
  m.audioLevelConnection_ = m.audioLevels_.addObserver(std::weak_ptr<IAudioLevelObserver>(vm));
  m.escapeConnection_ = m.escape_.addObserver(std::weak_ptr<IEscapeCancellationObserver>(vm));
  m.hotkeyConnection_ = m.hotkeys_.addObserver(std::weak_ptr<IRecordingHotkeyObserver>(vm));
  m.foregroundConnection_ = m.focus_.addObserver(std::weak_ptr<IForegroundObserver>(vm));
  m.onboardingConnection_ = m.onboarding_.addObserver(std::weak_ptr<IOnboardingStateObserver>(vm));
  if (m.microphones_ != nullptr) {
    {
      auto state = m.microphones_->state();
      std::lock_guard lock(m.mutex_);
      m.microphoneState_ = std::move(state);
    }
    m.microphoneConnection_ = m.microphones_->addObserver(std::weak_ptr<IMicrophoneSelectionObserver>(vm));
  }
  // Also starts the first icon request. Its callback takes weak_from_this, which works here
  // because vm already owns the object.
  m.applyForeground(m.focus_.currentForeground(), 1.0f);
  return vm;
}

DesktopWidgetViewModel::~DesktopWidgetViewModel() { close(); }

void DesktopWidgetViewModel::close() {
  {
    // stopped_ is set first, so callbacks that test it return early from here on, and a second
    // close, such as the destructor's, does nothing. Raising the serial makes any icon request
    // still under way stale.
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    ++iconRequestSerial_;
  }
  // The connections are dropped with mutex_ released, so a callback that is waiting for the lock
  // can still get it and finish.
  preferencesConnection_.reset();
  dictionaryConnection_.reset();
  learnedLanguagesConnection_.reset();
  toneConnection_.reset();
  temporaryHideConnection_.reset();
  audioLevelConnection_.reset();
  dictationConnection_.reset();
  escapeConnection_.reset();
  hotkeyConnection_.reset();
  foregroundConnection_.reset();
  onboardingConnection_.reset();
  microphoneConnection_.reset();
  escape_.setArmed(false);
  // publisher_ is null if the object was constructed but create never got as far as setting it.
  if (publisher_) publisher_->close();
  audioLevelObservers_.close();
}

DesktopWidgetUiState DesktopWidgetViewModel::uiState() const {
  std::lock_guard lock(mutex_);
  return uiState_;
}

ObserverConnection DesktopWidgetViewModel::addUiStateObserver(std::weak_ptr<IDesktopWidgetUiStateObserver> observer) {
  return publisher_->addObserver(std::move(observer));
}

void DesktopWidgetViewModel::relayUiState() { publisher_->resend(); }

DesktopWidgetUiState DesktopWidgetViewModel::takeUpUiState() { return publisher_->takeUp(); }

ObserverConnection DesktopWidgetViewModel::addAudioLevelObserver(
    std::weak_ptr<IDesktopWidgetAudioLevelObserver> observer) {
  return audioLevelObservers_.add(observer);
}

// May be called again to swap the source, or with null to detach it. The old connection goes
// first, so the object is not registered with two sources at once. It needs an owning shared_ptr
// because of shared_from_this.
void DesktopWidgetViewModel::setLearnedLanguages(std::shared_ptr<ILearnedDictationLanguages> languages) {
  learnedLanguagesConnection_.reset();
  learnedLanguages_ = std::move(languages);
  if (!learnedLanguages_) return;
  learnedLanguagesConnection_ = learnedLanguages_->addObserver(
      std::weak_ptr<ILearnedLanguageObserver>(std::static_pointer_cast<ILearnedLanguageObserver>(shared_from_this())));
  std::optional<LearnedLanguagePrompt> prompt = learnedLanguages_->promptState();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    learnedLanguagePrompt_ = std::move(prompt);
    rebuildUiState();
  }
  publishUiState();
}

WidgetPlacement DesktopWidgetViewModel::placementForSize(WidgetSize size) { return placement_.restorePlacement(size); }

// Published under the lock: inputs arrive on several threads (the controller's, the foreground
// watcher's, the icon loader's, the dictionary's), and a copy taken under the lock but published
// after it could land after a newer one, leaving the page on an older state until the next change.
// The publisher only stores the record and posts its delivery; it never calls back in here.
void DesktopWidgetViewModel::publishUiState() {
  std::lock_guard lock(mutex_);
  // Once close has set stopped_, nothing more goes out, even from a callback that had already
  // changed uiState_.
  if (stopped_) return;
  publisher_->publish(uiState_);
}

std::u16string DesktopWidgetViewModel::text(std::string_view key) const { return localizer_.localize(key); }

// Builds one display text per label by joining the key names of the binding at the same index:
// keys "Ctrl" and "Space" become "Ctrl + Space". It calls hotkeys_, so callers run it before
// taking mutex_.
DesktopWidgetViewModel::Shortcuts DesktopWidgetViewModel::readShortcuts() const {
  const EffectiveRecordingHotkeys configuration = hotkeys_.effectiveConfiguration();
  Shortcuts out;
  out.revision = configuration.revision;
  out.labels = configuration.dictationLabels;
  for (std::size_t i = 0; i < out.labels.size(); ++i) {
    std::u16string display;
    if (i < configuration.dictation.size()) {
      for (const std::u16string& key : hotkeys_.shortcutLabels(configuration.dictation[i])) {
        if (!display.empty()) display += u" + ";
        display += key;
      }
    }
    // A label without a binding at its index, or whose binding yields no key names, is shown as it
    // is. displayTexts therefore always has as many entries as labels.
    out.displayTexts.push_back(display.empty() ? out.labels[i] : display);
  }
  return out;
}

// ---- Controller ----

void DesktopWidgetViewModel::onDictationStateChanged(const ControllerSnapshot& snapshot) {
  const auto phase = snapshot.phase;
  // Set anew on each snapshot, so a phase other than these three also disarms Escape again.
  escape_.setArmed(phase == ControllerPhase::arming || phase == ControllerPhase::recording ||
                   phase == ControllerPhase::processing);
  applyControllerSnapshot(snapshot);
  // Runs after the snapshot has been applied, because the hint depends on the view and layout now
  // in uiState_. One publish afterwards covers both steps.
  evaluateHandsFreeHint(snapshot);
  publishUiState();
}

// Works in three stages. Under the lock it copies the snapshot into members and notes which
// outside calls are due; with the lock released it applies the phase and makes those calls; then
// it locks again to let an edit result take over the view and to rebuild. Publishing is left to
// the caller.
void DesktopWidgetViewModel::applyControllerSnapshot(const ControllerSnapshot& snapshot) {
  const auto phase = snapshot.phase;
  bool pollDictionary = false;
  std::uint64_t noticeToDismiss = 0;
  {
    std::lock_guard lock(mutex_);
    // Snapshots repeat the last dictation, so only a session id not seen last time counts as a new
    // one. Otherwise every later snapshot would push the five-second deadline further out.
    if (snapshot.lastDictation &&
        (!lastCompletedDictationId_ || !(*lastCompletedDictationId_ == snapshot.lastDictation->session))) {
      lastCompletedDictationId_ = snapshot.lastDictation->session;
      learningCheckPending_ = true;
      learningPromptDeadline_ = platform::steadyNow() + std::chrono::seconds(5);
      pollDictionary = true;
    }
    // Set only while the phase is recording. onAudioLevel relies on this: with no id here it drops
    // every sample.
    recordingSessionId_.reset();
    if (phase == ControllerPhase::recording) recordingSessionId_ = snapshot.sessionId;
    editSessionKind_.reset();
    if (snapshot.intent) editSessionKind_ = *snapshot.intent == RecordingIntent::edit ? 1 : 0;
    uiState_.fallbackDictationId = snapshot.fallbackDictationId ? formatUuid(*snapshot.fallbackDictationId) : "";
    // The edit outcome; its undo window runs from the first snapshot that reports it.
    std::optional<EditOutcome> outcome;
    // A dismissed result is treated like none at all, so the assignment to editResult_ below
    // clears the earlier outcome.
    if (snapshot.editResult && snapshot.editResult->kind != EditResultKind::dismissed) {
      const EditResult& r = *snapshot.editResult;
      EditOutcome o;
      o.session = r.session;
      if (r.kind == EditResultKind::applied) {
        // The codes set here are 1 for an applied edit with a preview, 0 for an applied edit
        // without one, and 3 for the other kinds, with the failure reason if there is one.
        o.outcome = r.preview ? 1 : 0;
      } else {
        o.outcome = 3;
        if (r.failure) o.failureReason = static_cast<std::int32_t>(*r.failure);
      }
      if (r.preview) {
        o.hasDiff = true;
        o.originalText = r.preview->before;
        o.resultText = r.preview->after;
        o.changes = r.preview->segments;
        o.changeCount = r.preview->changeCount;
      }
      o.undoAvailable = r.undoAvailable;
      if (r.feedbackSet) o.feedback = r.feedback;
      if (snapshot.foreground && !snapshot.foreground->appKey.empty()) o.targetKey = snapshot.foreground->appKey;
      if (r.kind == EditResultKind::applied) {
        // For a session already held in editResult_ the first time is carried over. If an edit is
        // first reported at second 10 and again at second 12, appliedAt stays 10. That is why
        // editResult_ must not be replaced before this point.
        o.appliedAt = editResult_ && editResult_->session == r.session && editResult_->appliedAt
                          ? editResult_->appliedAt
                          : std::optional(platform::steadyNow());
        // An applied edit keeps the application it was first reported with, so moving to another
        // window does not change its target.
        if (editResult_ && editResult_->session == r.session) o.targetKey = editResult_->targetKey;
      }
      outcome = std::move(o);
    }
    editResult_ = std::move(outcome);
    recoveryOfferKind_ = snapshot.recoveryKind;
    failureCategory_ = snapshot.failureKind;
    savedRecording_.reset();
    if (snapshot.failedHistoryEntry) {
      const FailedHistoryEntry& e = *snapshot.failedHistoryEntry;
      savedRecording_ = SavedRecording{e.entryId, e.audioId, e.recordingAvailable, e.recordingAvailable};
    }
    // With no failed history entry, recovery counts as available; only an entry whose recording is
    // gone turns it off.
    recoveryAvailable_ = !snapshot.failedHistoryEntry || snapshot.failedHistoryEntry->recordingAvailable;
    recoveryRunning_ = snapshot.recovering;
    appliedToneName_ = widen(snapshot.toneName);
    errorKey_ = snapshot.errorKey;
    // Cleared first, so the tooltip of an earlier edit does not outlast its session or a
    // foreground application without a display name.
    uiState_.editTargetTooltipText.clear();
    if (editSessionKind_ == 1 && snapshot.foreground && !snapshot.foreground->displayName.empty()) {
      uiState_.editTargetTooltipText =
          fillTemplate(text("DesktopWidget_EditTargetTooltip"), snapshot.foreground->displayName);
    }
    // Only the id is taken under the lock; the service is called after the lock is released. Zero
    // stands for no notice.
    if ((phase == ControllerPhase::arming || phase == ControllerPhase::recording) && microphoneState_.notice) {
      noticeToDismiss = microphoneState_.notice->id;
    }
  }
  applyControllerPhase(snapshot);
  // A notice disappears as soon as the user records.
  if (noticeToDismiss != 0 && microphones_ != nullptr) microphones_->dismissNotice(noticeToDismiss);
  if (pollDictionary && dictionary_ != nullptr) dictionary_->scheduleLearningFollowUp();
  std::lock_guard lock(mutex_);
  // Has to follow applyControllerPhase, so that in the ready phase an edit result has the last
  // word on layout and view.
  if (editResult_ && phase == ControllerPhase::ready) {
    uiState_.mode = DesktopWidgetLayoutMode::textActionCapsule;
    uiState_.contentKind = DesktopWidgetViewKind::editFeedback;
  }
  rebuildUiState();
}

void DesktopWidgetViewModel::evaluateHandsFreeHint(const ControllerSnapshot& snapshot) {
  if (preferences_ == nullptr || preferenceCommands_ == nullptr || !snapshot.lastDictation) return;
  const LocalPreferencesStatus status = preferences_->status();
  // Leaves before the dictation is marked as considered, so a later snapshot can evaluate the same
  // one once the preferences are ready.
  if (status.state != LocalPreferencesState::ready) return;
  std::optional<HandsFreeHintHistory> stored;
  if (auto value = preferences_->value(hintHistoryKey)) {
    // The pointer form of any_cast gives null for a value of another type, which then counts as no
    // stored history instead of throwing.
    if (const auto* history = std::any_cast<HandsFreeHintHistory>(&*value)) stored = *history;
  }
  const LastDeliveredDictation& dictation = *snapshot.lastDictation;
  {
    std::lock_guard lock(mutex_);
    // Each dictation is considered once. The id is recorded before the checks below, so one that
    // fails them is not tried again on the next snapshot.
    if (lastHintDictationId_ && *lastHintDictationId_ == dictation.session) return;
    lastHintDictationId_ = dictation.session;
    if (hintHistoryRevision_ != status.revision) return;
    if (stored) {
      // Merging with "or" can only set flags: a stored false does not undo a true already in
      // memory.
      handsFreeHintHistory_.seen |= stored->seen;
      handsFreeHintHistory_.used |= stored->used;
    }
    // Dictations started from the widget are not counted.
    if (dictation.activationSource != ActivationSource::hotkey) return;
    if (dictation.interaction == RecordingInteraction::pushToTalk) {
      // A push-to-talk dictation of exactly 15.0 seconds qualifies and one of 14.9 does not, nor
      // does one without a measured time. Either flag rules the hint out, and so does any view
      // other than ready, so it does not cover feedback that is being shown.
      if (dictation.captureToStopSeconds && *dictation.captureToStopSeconds >= 15.0 && !handsFreeHintHistory_.seen &&
          !handsFreeHintHistory_.used && uiState_.contentKind == DesktopWidgetViewKind::ready &&
          uiState_.mode != DesktopWidgetLayoutMode::hidden && onboardingPhase_ == 4) {
        handsFreeHintPending_ = true;
        rebuildUiState();
      }
      return;
    }
    // Any other interaction started by hotkey shows that hands-free use is known, which rules the
    // hint out from now on. Only this path goes on to the write below; the push-to-talk branch
    // returns before it.
    handsFreeHintHistory_.used = true;
  }
  // Called after the locked block because it takes mutex_ itself.
  writeHandsFreeHintHistory();
}

void DesktopWidgetViewModel::writeHandsFreeHintHistory() {
  HandsFreeHintHistory history;
  std::uint64_t revision = 0;
  {
    // Flags and revision are copied together under one lock, so the write pairs the flags with the
    // revision they belong to, even if a preference change arrives just afterwards.
    std::lock_guard lock(mutex_);
    history = handsFreeHintHistory_;
    revision = hintHistoryRevision_;
  }
  if (preferenceCommands_ == nullptr) return;
  preferenceCommands_->apply(revision, PendingMutation{hintHistoryKey, history},
                             std::make_unique<HintHistoryWriteCallback>());
}

void DesktopWidgetViewModel::onAudioLevel(const AudioLevelSample& level) {
  {
    std::lock_guard lock(mutex_);
    // Late samples from an earlier recording carry another session id and are dropped, so they
    // cannot move the waveform of the current one.
    if (!recordingSessionId_ || !(*recordingSessionId_ == level.sessionId)) return;
  }
  // Observers are called with mutex_ released, so they can call back into methods that lock it,
  // such as uiState.
  audioLevelObservers_.notify(&IDesktopWidgetAudioLevelObserver::onAudioLevel, level);
}

void DesktopWidgetViewModel::onTemporaryHideChanged(const DesktopWidgetTemporaryHideState& state) {
  {
    std::lock_guard lock(mutex_);
    temporaryHideState_ = state;
    rebuildUiState();
  }
  publishUiState();
}

// ---- Other observers ----

void DesktopWidgetViewModel::onEscapePressed() { dictationCommands_.cancel(CancelReason::escape); }

void DesktopWidgetViewModel::onEscapeHoldRefused(bool refused) {
  {
    std::lock_guard lock(mutex_);
    // A repeated report of the same value ends here, without a rebuild or a publish.
    if (stopped_ || escapeHoldRefused_ == refused) return;
    escapeHoldRefused_ = refused;
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) {
  Shortcuts shortcuts = readShortcuts();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Events that change neither the layout flag nor the configuration revision end here, so the
    // state is rebuilt only when the shortcut texts may differ.
    if (event.keyboardLayout.altGrLayout == hotkeyLayoutFlag_ && shortcuts.revision == shortcuts_.revision) return;
    hotkeyLayoutFlag_ = event.keyboardLayout.altGrLayout;
    shortcuts_ = std::move(shortcuts);
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onForegroundChanged(std::optional<ForegroundContext> context) {
  float scale = 1.0f;
  {
    std::lock_guard lock(mutex_);
    scale = displayScale_;
  }
  applyForeground(context, scale);
  publishUiState();
}

// Updates name, keys and icon for the new foreground application and requests its icon. It does
// not publish; onForegroundChanged does that afterwards, and applyIcon publishes again when the
// icon arrives.
void DesktopWidgetViewModel::applyForeground(const std::optional<ForegroundContext>& context, float scale) {
  std::uint64_t serial = 0;
  std::string key;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Raised on every change, also when there is no foreground application. If request 7 is under
    // way and the user switches, the serial becomes 8 and the icon for 7 is refused in applyIcon.
    ++iconRequestSerial_;
    serial = iconRequestSerial_;
    // Emptied at once, so the previous application's icon is not shown beside the new name while
    // the next one loads.
    uiState_.appIcon = AppIcon{};
    if (!context) {
      uiState_.applicationName.clear();
      toneAppKey_.clear();
      uiState_.foregroundApplicationKey.reset();
      rebuildUiState();
      return;
    }
    // Only the two resting capsules are reset to the ready view; a recording, card or feedback
    // layout stays as it is when the user changes windows.
    if (uiState_.mode == DesktopWidgetLayoutMode::iconCapsule ||
        uiState_.mode == DesktopWidgetLayoutMode::iconTextCapsule) {
      uiState_.mode =
          pointerExpanded_ ? DesktopWidgetLayoutMode::iconTextCapsule : DesktopWidgetLayoutMode::iconCapsule;
      uiState_.contentKind = DesktopWidgetViewKind::ready;
    }
    uiState_.applicationName = context->displayName;
    // The key derived from the identity stands in when the context has none. Tones use the
    // canonical form of the key, while icon matching uses it unchanged.
    const std::string appKey = context->appKey.empty() ? appIdentityKey(context->identity()) : context->appKey;
    toneAppKey_ = canonicalApplicationName(appKey);
    key = appKey;
    uiState_.foregroundApplicationKey = key;
    rebuildUiState();
  }
  // Requested with mutex_ released, because a resolver that answers at once would enter applyIcon,
  // which takes the same lock.
  iconResolver_.resolveIcon(*context, {20.0f, 20.0f}, scale,
                            std::make_unique<IconCallbackAdapter>(weak_from_this(), serial, key));
}

void DesktopWidgetViewModel::applyIcon(std::uint64_t serial, const std::string& key, AppIcon icon) {
  {
    std::lock_guard lock(mutex_);
    // A late icon for an earlier foreground application never replaces the current one.
    if (stopped_ || serial != iconRequestSerial_ || uiState_.foregroundApplicationKey != key) return;
    uiState_.appIcon = std::move(icon);
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onOnboardingStateChanged(const OnboardingState& state) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    onboardingPhase_ = state.phase;
    onboardingStep_ = state.step;
    // pointerExpanded_ is cleared along with the layout; otherwise the next foreground change
    // would expand the capsule again in applyForeground.
    if (state.phase == 3 && uiState_.mode == DesktopWidgetLayoutMode::iconTextCapsule) {
      pointerExpanded_ = false;
      uiState_.mode = DesktopWidgetLayoutMode::iconCapsule;
    }
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // Keeps the whole state, including the notice that applyControllerSnapshot looks up when a
    // recording starts.
    microphoneState_ = state;
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onLocalPreferencesChanged(const LocalPreferencesChange& change) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    // When every key may have changed, the flags in memory may no longer match the store. They are
    // reset and the new revision is taken up, so the next evaluation merges what is stored now. A
    // change to single keys only causes a rebuild.
    if (change.everyKey) {
      hintHistoryRevision_ = change.status.revision;
      handsFreeHintHistory_ = HandsFreeHintHistory{};
      handsFreeHintPending_ = false;
    }
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onDictionaryChanged(const DictionarySnapshot& snapshot) {
  if (dictionary_ == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    dictionaryCache_ = snapshot;
    if (snapshot.learningLoaded && snapshot.learning.enabled) selfLearningPromptShown_ = false;
    // Zero means that no undo is awaited. The result is read only once the completed id matches
    // and no mutation is pending, so another request's outcome is not mistaken for this one.
    if (pendingUndoRequest_ != 0 && snapshot.completedRequestId == pendingUndoRequest_ && !snapshot.mutationPending) {
      if (snapshot.mutationFailure.error != 0) {
        // The serial rises with each request, so the state differs from the previous one even if
        // the same message is set twice in a row.
        ++uiState_.dictionaryRequestSerial;
        uiState_.focusDictionary = false;
        uiState_.message = text("Dictionary_UndoFailed");
      }
      pendingUndoRequest_ = 0;
    }
    // The request ends in one of two ways once no update is running. With a mark of 2, a failure
    // count of 3 means failure and opens the dictionary with a message; a count still at 2 with
    // learning loaded and enabled means success and ends silently.
    if (selfLearningRequestPending_ && !snapshot.learningUpdating &&
        ((snapshot.learning.enabled && snapshot.learningLoaded) ||
         snapshot.learningUpdateFailures != selfLearningRequestMark_)) {
      if (snapshot.learningUpdateFailures != selfLearningRequestMark_) {
        ++uiState_.dictionaryRequestSerial;
        uiState_.focusDictionary = true;
        uiState_.message = text("Dictionary_LearningFailed");
      }
      selfLearningRequestPending_ = false;
    }
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onLearnedLanguagesChanged() {
  // The languages notify on their own executor, the only thread that sets and reads them here.
  if (!learnedLanguages_) return;
  std::optional<LearnedLanguagePrompt> prompt = learnedLanguages_->promptState();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    learnedLanguagePrompt_ = std::move(prompt);
    rebuildUiState();
  }
  publishUiState();
}

void DesktopWidgetViewModel::onToneCatalogChanged() {
  if (tones_ == nullptr) return;
  // The notification carries no data, so the catalog is fetched here, before mutex_ is taken.
  ToneCatalog catalog = tones_->toneState();
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    toneCatalog_ = std::move(catalog);
    rebuildUiState();
  }
  publishUiState();
}

}  // namespace murmurquill
