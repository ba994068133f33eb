#include "App/Composition/RuntimeAdapters.h"

#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Authentication/SecretJson.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"

#include <nlohmann/json.hpp>

#include <any>
#include <utility>

namespace murmurquill {

namespace {

constexpr std::int32_t welcomeBackPhase = 2;
constexpr std::int32_t onboardingStepsPhase = 3;
constexpr std::int32_t onboardingCompletedPhase = 4;
constexpr std::int32_t dictationPracticeStep = 2;
constexpr std::int32_t editingPracticeStep = 3;

bool isPracticeStep(const OnboardingState& state) {
  return state.step == dictationPracticeStep || state.step == editingPracticeStep;
}

class ControllerCommands final : public IHotkeyDictationCommands {
 public:
  explicit ControllerCommands(DictationController& controller) : controller_(controller) {}
  ControllerSnapshot snapshot() const override { return controller_.snapshot(); }
  ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) override {
    return controller_.addObserver(std::move(observer));
  }
  void setOnboardingActive(bool active) override { controller_.setOnboardingActive(active); }
  void captureEditSelection() override { controller_.captureEditSelection(); }
  void startRecordingFromHotkey(ActivationSource source, RecordingInteraction interaction,
                                std::shared_ptr<RecordingGestureTelemetry> telemetry) override {
    controller_.startRecordingFromHotkey(source, interaction, std::move(telemetry));
  }
  void stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry> telemetry) override {
    controller_.stopRecording(source, std::move(telemetry));
  }
  void cancel(CancelReason reason) override { controller_.cancel(reason); }
  void prewarmCapture(bool practiceContext) override { controller_.prewarmCapture(practiceContext); }
  void releasePrewarmedCapture() override { controller_.releasePrewarmedCapture(); }

 private:
  DictationController& controller_;
};

}  // namespace

std::string dictationLanguageSetting(const DictationLanguagePreference& preference) {
  if (preference.automatic) return "auto-detect";
  std::string joined;
  for (const auto& code : preference.languages) {
    if (!joined.empty()) joined += ',';
    joined += code;
  }
  return joined;
}

std::unique_ptr<IHotkeyDictationCommands> hotkeyCommandsOf(DictationController& controller) {
  return std::make_unique<ControllerCommands>(controller);
}

RecordingHotkeyRuntimeAdapter::RecordingHotkeyRuntimeAdapter(IRecordingHotkeyService& hotkeys,
                                                             IHotkeyDictationCommands& dictation,
                                                             IOnboardingStateSource& onboarding)
    : hotkeys_(hotkeys), dictation_(dictation), onboarding_(onboarding) {}

std::shared_ptr<RecordingHotkeyRuntimeAdapter> RecordingHotkeyRuntimeAdapter::create(
    IRecordingHotkeyService& hotkeys, IHotkeyDictationCommands& dictation, IOnboardingStateSource& onboarding) {
  auto adapter = std::make_shared<RecordingHotkeyRuntimeAdapter>(hotkeys, dictation, onboarding);
  adapter->hotkeyConnection_ = hotkeys.addObserver(std::weak_ptr<IRecordingHotkeyObserver>(adapter));
  adapter->dictationConnection_ = dictation.addObserver(std::weak_ptr<IDictationStateObserver>(adapter));
  adapter->onboardingConnection_ = onboarding.addObserver(std::weak_ptr<IOnboardingStateObserver>(adapter));
  adapter->onOnboardingStateChanged(onboarding.state());
  return adapter;
}

RecordingHotkeyRuntimeAdapter::~RecordingHotkeyRuntimeAdapter() {
  onboardingConnection_.reset();
  dictationConnection_.reset();
  hotkeyConnection_.reset();
  try {
    hotkeys_.setActivationEnabled(false);
    hotkeys_.setRecordingActive(false);
    hotkeys_.setHandsFreeSession(false);
  } catch (...) {
    // A destructor must not throw; the stopped service ignores the switches anyway.
  }
}

void RecordingHotkeyRuntimeAdapter::onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) {
  const OnboardingState onboarding = onboarding_.state();
  const auto kind = event.kind;
  if (kind == RecordingHotkeyEventKind::pushToTalkStart || kind == RecordingHotkeyEventKind::recordingStop ||
      kind == RecordingHotkeyEventKind::handsFreeStart) {
    HotkeyDiagnosticEvent routed = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::commandRouted);
    routed.flags = onboarding.phase == onboardingStepsPhase ? 1u : 0u;
    routed.detail = static_cast<std::uint32_t>(kind);
    routed.record();
  }
  if (kind == RecordingHotkeyEventKind::prewarmRelease) {
    dictation_.releasePrewarmedCapture();
    return;
  }
  if (kind == RecordingHotkeyEventKind::prewarm) {
    if (onboarding.phase != onboardingStepsPhase || isPracticeStep(onboarding)) {
      dictation_.prewarmCapture(onboarding.phase == onboardingStepsPhase);
    }
    return;
  }
  // The onboarding page listens to the hotkey service itself while its steps show.
  if (onboarding.phase == onboardingStepsPhase) return;
  switch (kind) {
    case RecordingHotkeyEventKind::inputsReleased:
      dictation_.captureEditSelection();
      break;
    case RecordingHotkeyEventKind::pushToTalkStart:
      dictation_.startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::pushToTalk,
                                          event.gestureTelemetry);
      break;
    case RecordingHotkeyEventKind::recordingStop:
      dictation_.stopRecording(StopSource::hotkey, event.gestureTelemetry);
      break;
    case RecordingHotkeyEventKind::handsFreeStart:
      dictation_.startRecordingFromHotkey(ActivationSource::hotkey, RecordingInteraction::handsFree,
                                          event.gestureTelemetry);
      break;
    case RecordingHotkeyEventKind::recordingCancel:
      dictation_.cancel(CancelReason::shortcutChord);
      break;
    default:
      break;
  }
}

// The controller reports on its own thread and the onboarding source on the UI thread, and each
// report may reach the adapter while the other source is being read. So the switches come from the
// latest report of each source, and are set under one lock: a reading taken before the other
// source's newer report cannot be posted after it and leave the hotkey switched off.
void RecordingHotkeyRuntimeAdapter::onDictationStateChanged(const ControllerSnapshot& snapshot) {
  const OnboardingState current = onboarding_.state();
  std::lock_guard lock(switchesMutex_);
  latestDictation_ = snapshot;
  applySwitches(snapshot, latestOnboarding_.value_or(current));
}

void RecordingHotkeyRuntimeAdapter::onOnboardingStateChanged(const OnboardingState& state) {
  // True on the welcome-back page and after completion, false during the steps: the controller
  // reads it as "the onboarding flow no longer owns the hotkey" (it gates the practice routing).
  dictation_.setOnboardingActive(state.phase == welcomeBackPhase || state.phase == onboardingCompletedPhase);
  const ControllerSnapshot current = dictation_.snapshot();
  std::lock_guard lock(switchesMutex_);
  latestOnboarding_ = state;
  applySwitches(latestDictation_.value_or(current), state);
}

void RecordingHotkeyRuntimeAdapter::applySwitches(const ControllerSnapshot& snapshot,
                                                  const OnboardingState& onboarding) {
  const auto phase = snapshot.phase;
  const bool recording = phase == ControllerPhase::arming || phase == ControllerPhase::recording;
  const bool handsFree = recording && snapshot.activationSource == ActivationSource::hotkey &&
                         snapshot.interaction == RecordingInteraction::handsFree;
  const bool engaged = recording || phase == ControllerPhase::ready ||
                       (phase >= ControllerPhase::noVoice && phase <= ControllerPhase::failed);
  hotkeys_.setRecordingActive(recording);
  hotkeys_.setHandsFreeSession(handsFree);
  const bool practice = onboarding.phase == onboardingStepsPhase && isPracticeStep(onboarding);
  hotkeys_.setActivationEnabled(engaged || practice);
}

EscapeCancellationRuntimeAdapter::EscapeCancellationRuntimeAdapter(IEscapeCancellationService& escape,
                                                                   IHotkeyDictationCommands& dictation)
    : escape_(escape), dictation_(dictation) {}

std::shared_ptr<EscapeCancellationRuntimeAdapter> EscapeCancellationRuntimeAdapter::create(
    IEscapeCancellationService& escape, IHotkeyDictationCommands& dictation) {
  auto adapter = std::make_shared<EscapeCancellationRuntimeAdapter>(escape, dictation);
  adapter->escapeConnection_ = escape.addObserver(std::weak_ptr<IEscapeCancellationObserver>(adapter));
  adapter->dictationConnection_ = dictation.addObserver(std::weak_ptr<IDictationStateObserver>(adapter));
  return adapter;
}

EscapeCancellationRuntimeAdapter::~EscapeCancellationRuntimeAdapter() {
  dictationConnection_.reset();
  escapeConnection_.reset();
  try {
    escape_.setArmed(false);
  } catch (...) {
    // A destructor must not throw; a stopped service ignores the switch anyway.
  }
}

void EscapeCancellationRuntimeAdapter::onDictationStateChanged(const ControllerSnapshot& snapshot) {
  const auto phase = snapshot.phase;
  escape_.setArmed(phase == ControllerPhase::arming || phase == ControllerPhase::recording ||
                   phase == ControllerPhase::processing);
}

void EscapeCancellationRuntimeAdapter::onEscapePressed() { dictation_.cancel(CancelReason::escape); }

RecordingPreferenceRuntimeAdapter::RecordingPreferenceRuntimeAdapter(ILocalPreferencesSource& preferences,
                                                                     IRecordingHotkeyService& hotkeys,
                                                                     IDictationLanguagePreferenceApplier& languages)
    : preferences_(preferences), hotkeys_(hotkeys), languages_(languages) {}

std::shared_ptr<RecordingPreferenceRuntimeAdapter> RecordingPreferenceRuntimeAdapter::create(
    ILocalPreferencesSource& preferences, IRecordingHotkeyService& hotkeys,
    IDictationLanguagePreferenceApplier& languages) {
  auto adapter = std::make_shared<RecordingPreferenceRuntimeAdapter>(preferences, hotkeys, languages);
  adapter->connection_ =
      preferences.addObserver({std::string(recordingHotkeysPreferenceKey), std::string(dictationLanguagePreferenceKey)},
                              std::weak_ptr<ILocalPreferencesObserver>(adapter));
  LocalPreferencesChange reload;
  reload.status = preferences.status();
  reload.everyKey = true;
  adapter->onLocalPreferencesChanged(reload);
  return adapter;
}

void RecordingPreferenceRuntimeAdapter::onLocalPreferencesChanged(const LocalPreferencesChange& change) {
  if (change.status.state != LocalPreferencesState::ready) return;
  const auto touched = [&change](std::string_view key) {
    return change.everyKey || change.changedKeys.contains(std::string(key));
  };
  if (touched(dictationLanguagePreferenceKey)) {
    const auto value = preferences_.value(std::string(dictationLanguagePreferenceKey));
    if (value) {
      if (const auto* language = std::any_cast<DictationLanguagePreference>(&*value)) {
        languages_.applyDictationLanguagePreference(*language);
      }
    }
  }
  if (touched(recordingHotkeysPreferenceKey)) {
    const auto value = preferences_.value(std::string(recordingHotkeysPreferenceKey));
    if (value) {
      if (const auto* hotkeys = std::any_cast<RecordingHotkeyConfiguration>(&*value)) {
        RecordingHotkeyConfiguration configuration;
        configuration.dictation = hotkeys->dictation;
        configuration.handsFreeSingleTap = hotkeys->handsFreeSingleTap;
        hotkeys_.setConfiguration(std::move(configuration));
      }
    }
  }
}

CancellableClerkJsBridge::CancellableClerkJsBridge(IClerkJsBridge& inner) : inner_(inner) {}

std::optional<nlohmann::json> CancellableClerkJsBridge::call(std::string_view method, const nlohmann::json& params,
                                                             std::stop_token stopToken) {
  std::stop_source local;
  auto stopLocal = [&local] { local.request_stop(); };
  std::optional<nlohmann::json> reply;
  {
    // Both callbacks are unregistered when this scope ends; that waits for one running elsewhere.
    std::stop_callback fromCaller(stopToken, stopLocal);
    std::stop_callback fromRuntime(stop_.get_token(), stopLocal);
    if (local.stop_requested()) return std::nullopt;
    reply = inner_.call(method, params, local.get_token());
    // A reply that comes too late is dropped; it may hold a token, so it is wiped first.
    if (local.stop_requested() && reply) {
      wipeJsonSecrets(*reply);
      reply.reset();
    }
  }
  return reply;
}

std::optional<nlohmann::json> CancellableClerkJsBridge::readyToken() {
  if (stop_.stop_requested()) return std::nullopt;
  return inner_.readyToken();
}

void CancellableClerkJsBridge::cancelAll() noexcept { stop_.request_stop(); }

std::stop_token CancellableClerkJsBridge::stopToken() const noexcept { return stop_.get_token(); }

void PairDictionaryFeedAdapter::setText(const std::string& dictationId) {
  if (const auto session = session_.lock()) session->setLearningSessionId(dictationId);
}

void PairDictionaryFeedAdapter::restartBackoff() {
  if (const auto session = session_.lock()) session->scheduleLearningFollowUp();
}

}  // namespace murmurquill
