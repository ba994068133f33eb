#pragma once
// The application's state (`NativeApplication::Impl`) and the types of its members, shared by the
// files that define the application's members: its construction and accessors, and the signed-in
// runtime's build and retirement. Private to the composition root; nothing else includes it.

#include "App/Composition/NativeApplication.h"

#include "App/Composition/ApplicationAnalytics.h"
#include "App/Composition/AuthenticationAdapters.h"
#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/ApplicationDataDirectory.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/Dictionary/LearnedLanguages/LearnedDictationLanguages.h"
#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/Home/HomeDataSession.h"
#include "Services/History/HistoryEventSink.h"
#include "Services/System/LoginStartupService.h"
#include "Services/System/SystemIntegrationService.h"
#include "App/Composition/RuntimeAdapters.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Audio/AudioCaptureService.h"
#include "Services/Audio/InputDeviceCatalog.h"
#include "Services/Audio/MicrophoneSelection/CaptureSettingsFromPreferences.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionService.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "Services/Audio/RecordingOutputMute.h"
#include "Services/Audio/RecordingOutputMuteControl.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Backend/ClientQueryParameters.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Clipboard/ClipboardService.h"
#include "Services/Dictation/DictationController.h"
#include "Services/FeatureFlags/FeatureFlagLifecycleAdapter.h"
#include "Services/FeatureFlags/FeatureFlagRegistry.h"
#include "Services/FeatureFlags/FeatureFlagScheduler.h"
#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/FeatureFlags/FeatureFlagStore.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "platform/core/Environment.h"
#include "Services/System/WindowsNetworkConnectivityService.h"
#include "App/Composition/DictationPowerObserver.h"
#include "Services/System/ShellIconResolver.h"
#include "Services/System/SystemPowerMonitor.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/History/HistoryRecordingsAdapter.h"
#include "Services/History/HistoryStore.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Pairs/Runtime/PairCaptureRuntime.h"
#include "Services/DesktopWidget/DesktopWidgetTemporaryHide.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"
#include "Services/Hotkeys/Service/EscapeCancellationService.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Hotkeys/Service/RecordingShortcutNotice.h"
#include "Services/Hotkeys/Shortcuts/KeyboardLayoutProbe.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"
#include "Services/TextInjection/Service/TextInjectionService.h"
#include "Services/Transcription/SttV2WebSocketTranscriber.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/wayland/DesktopShortcuts.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Focus/FocusService.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/SwitchPreferences.h"
#include "Services/Onboarding/OnboardingController.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <atomic>
#include <charconv>
#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

namespace murmurquill {

using Trace = std::function<void(std::string_view)>;

// Handed to the dictation controller of each runtime; carries nothing.
struct RuntimeToken {};

struct RuntimeAccount {
  std::string accountId;
  LocalPreferencesScopeKey scopeKey;
};

// The account-bound members of a stopped runtime. `run` destroys them on the retire worker in the
// order below; the destructor frees whatever `run` did not (an item the executor drops unrun), in
// the same order.
struct RetiredRuntime {
  std::unique_ptr<RecordingArtifactStore> recordingArtifacts;
  // Stopped before it is retired; it asks the runtime's token service until then.
  std::shared_ptr<DictionaryDataSession> dictionarySession;
  std::unique_ptr<HistoryRecordingsAdapter> historyRecordings;
  std::unique_ptr<CancellableClerkJsBridge> runtimeBridge;
  std::shared_ptr<ClerkJsAuthenticationService> runtimeAuthentication;
  std::unique_ptr<HistoryService> backendClient;
  std::unique_ptr<PooledSerialExecutor> historyExecutor;
  std::shared_ptr<HistoryStore> historyStore;
  std::shared_ptr<HistoryEventSink> historyEventSink;
  // The only strong reference; it reads the backend client and observes the history store.
  std::shared_ptr<HomeDataSession> homeDataSession;
  std::unique_ptr<SttV2WebSocketTranscriber> transcriber;
};

// The bridge of a runtime whose application has no authentication page: every call answers nothing,
// so the runtime's token requests find no token.
class UnavailableClerkJsBridge final : public IClerkJsBridge {
 public:
  std::optional<nlohmann::json> call(std::string_view, const nlohmann::json&, std::stop_token) override {
    return std::nullopt;
  }
};

// What the dictation controller reads of the device catalogue.
class CatalogDevicePresence final : public IAudioInputDevicePresence {
 public:
  explicit CatalogDevicePresence(IAudioInputDeviceCatalog& catalog) : catalog_(catalog) {}
  AudioInputDevicePresence devicePresence() override {
    const auto snapshot = catalog_.snapshot();
    return {snapshot.revision, !snapshot.devices.empty()};
  }

 private:
  IAudioInputDeviceCatalog& catalog_;
};

inline IClerkJsBridge& unavailableBridge() {
  static UnavailableClerkJsBridge bridge;
  return bridge;
}

// The application's authentication state as its services hold it from construction on: the
// controller's once it is built (or a test's script), and after the controller is gone the last
// state it had. Readers on other threads (the focus worker, the growth store) may call at any time.
class ApplicationAuthenticationState final : public IAuthenticationStateSource {
 public:
  void attach(IAuthenticationStateSource& source) { source_.store(&source); }
  // Keeps the last snapshot for readers after the source is gone.
  void detach() {
    IAuthenticationStateSource* source = source_.load();
    if (source == nullptr) return;
    AuthenticationSnapshot last = source->snapshot();
    {
      std::lock_guard lock(mutex_);
      last_ = std::move(last);
    }
    source_.store(nullptr);
  }
  AuthenticationSnapshot snapshot() const override {
    if (IAuthenticationStateSource* source = source_.load()) return source->snapshot();
    std::lock_guard lock(mutex_);
    return last_;
  }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) override {
    IAuthenticationStateSource* source = source_.load();
    return source ? source->addObserver(std::move(observer)) : ObserverConnection();
  }

 private:
  std::atomic<IAuthenticationStateSource*> source_{nullptr};
  mutable std::mutex mutex_;
  AuthenticationSnapshot last_;
};

// Where the user stands in onboarding, as the hotkey adapter and the views hold it for the
// application's whole life: the onboarding controller's state and commands while it exists, and
// after shut-down released it the last state, whose commands are all refused.
class ApplicationOnboardingState final : public IOnboardingStateSource, public IOnboardingCommands {
 public:
  void attach(std::shared_ptr<OnboardingController> controller) {
    std::lock_guard lock(mutex_);
    controller_ = std::move(controller);
  }
  void detach() {
    std::lock_guard lock(mutex_);
    if (controller_) last_ = FixedOnboardingStateSource(controller_->state());
    controller_.reset();
  }
  OnboardingState state() const override { return current()->state(); }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver> observer) override {
    return current()->addObserver(std::move(observer));
  }
  void returnToWelcomeBack() override { commands()->returnToWelcomeBack(); }
  void leaveWelcomeBack() override { commands()->leaveWelcomeBack(); }
  void advance(std::int32_t step) override { commands()->advance(step); }
  void goBack(std::int32_t step) override { commands()->goBack(step); }
  void selectHotkey(const RecordingShortcut& shortcut) override { commands()->selectHotkey(shortcut); }
  void finishDictationPractice(std::string transcript) override {
    commands()->finishDictationPractice(std::move(transcript));
  }
  void finishEditingPractice(std::string transcript) override {
    commands()->finishEditingPractice(std::move(transcript));
  }
  void complete(std::unique_ptr<IOnboardingCommandCallback> callback) override {
    commands()->complete(std::move(callback));
  }
  void replay(std::unique_ptr<IOnboardingCommandCallback> callback) override {
    commands()->replay(std::move(callback));
  }

 private:
  // The caller keeps the controller alive for its call even if shut-down releases it meanwhile.
  std::shared_ptr<IOnboardingStateSource> current() const {
    std::lock_guard lock(mutex_);
    if (controller_) return controller_;
    return std::shared_ptr<IOnboardingStateSource>(std::shared_ptr<void>(), &last_);
  }
  std::shared_ptr<IOnboardingCommands> commands() {
    std::lock_guard lock(mutex_);
    if (controller_) return controller_;
    return std::shared_ptr<IOnboardingCommands>(std::shared_ptr<void>(), &last_);
  }

  mutable std::mutex mutex_;
  std::shared_ptr<OnboardingController> controller_;
  mutable FixedOnboardingStateSource last_{OnboardingState{}};
};

// On a Wayland desktop the recording shortcut also goes through the desktop (its shortcuts
// service, or the compositor's binding), which has to press the keys of the shortcut the user
// chose: the shortcut follows each change of the service's configuration. Its settings line is
// the one the General settings page shows under the shortcut setting.
inline RecordingShortcutNoticeKind noticeKindOf(platform::wayland::HotkeyNoticeKind kind) {
  using From = platform::wayland::HotkeyNoticeKind;
  using To = RecordingShortcutNoticeKind;
  switch (kind) {
    case From::none:
      return To::none;
    case From::noDisplay:
      return To::noDisplay;
    case From::desktopChoosesKeys:
      return To::desktopChoosesKeys;
    case From::addCompositorBinding:
      return To::addCompositorBinding;
    case From::onlyUnderXWayland:
      return To::onlyUnderXWayland;
    case From::unavailable:
      return To::unavailable;
    case From::desktopBound:
      return To::desktopBound;
    case From::desktopBoundWithoutKeys:
      return To::desktopBoundWithoutKeys;
    case From::desktopRefused:
      return To::desktopRefused;
    case From::desktopAsking:
      return To::desktopAsking;
    case From::compositorBound:
      return To::compositorBound;
  }
  return To::unavailable;
}

class DesktopShortcutFollower final : public IRecordingHotkeyObserver, public IRecordingShortcutNotice {
 public:
  static std::shared_ptr<DesktopShortcutFollower> start(WindowsRecordingHotkeyService& service) {
    const auto choice = platform::wayland::currentDesktopSession();
    if (choice.kind != platform::wayland::SessionKind::wayland) return nullptr;
    auto follower = std::make_shared<DesktopShortcutFollower>(service);
    // The desktop's answer comes on its own thread, so the list it tells is shared with it rather
    // than reached through the follower, which must never end on that thread.
    follower->shortcut_ = platform::wayland::DesktopRecordingShortcut::start(
        choice, follower->keysNow(), [](const std::string& line) { writeRecordingDiagnostic(line); },
        std::chrono::seconds(2),
        [observers = follower->noticeObservers_] {
          observers->notify(&IRecordingShortcutNoticeObserver::onRecordingShortcutNoticeChanged);
        });
    const auto first = follower->shortcut_->settingsNotice();
    writeRecordingDiagnostic("stage=desktop_shortcut_notice kind=", platform::wayland::hotkeyNoticeName(first.kind),
                             " detail=\"", first.detail, "\"");
    follower->connection_ = service.addObserver(follower);
    return follower;
  }
  explicit DesktopShortcutFollower(WindowsRecordingHotkeyService& service) : service_(service) {}

  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override {
    if (event.kind == RecordingHotkeyEventKind::configurationChanged && shortcut_) shortcut_->setKeys(keysNow());
  }
  platform::wayland::DesktopRecordingShortcut* shortcut() const { return shortcut_.get(); }
  RecordingShortcutNotice notice() const override {
    if (!shortcut_) return {};
    const auto said = shortcut_->settingsNotice();
    return {noticeKindOf(said.kind), platform::utf8ToUtf16(said.detail).value_or(std::u16string())};
  }
  ObserverConnection addObserver(std::weak_ptr<IRecordingShortcutNoticeObserver> observer) override {
    return noticeObservers_->add(observer);
  }

 private:
  // The first dictation shortcut's keys (a mouse button has no key the desktop could bind).
  std::vector<platform::input::ShortcutKey> keysNow() const {
    std::vector<platform::input::ShortcutKey> keys;
    const auto effective = service_.effectiveConfiguration();
    if (effective.dictation.empty()) return keys;
    for (const auto& input : effective.dictation.front().inputs) {
      if (input.mouseButton != 0) continue;
      const auto key = platform::wayland::shortcutKeyOfScanCode(input.scanCode, input.extended != 0);
      if (key.vk != 0) keys.push_back(key);
    }
    return keys;
  }

  WindowsRecordingHotkeyService& service_;
  std::shared_ptr<ObserverList<IRecordingShortcutNoticeObserver>> noticeObservers_ =
      std::make_shared<ObserverList<IRecordingShortcutNoticeObserver>>();
  std::unique_ptr<platform::wayland::DesktopRecordingShortcut> shortcut_;
  ObserverConnection connection_;
};

// The account requests of the learned languages, made by the runtime's backend client.
class BackendLearnedLanguagesAccount final : public ILearnedLanguagesAccount {
 public:
  explicit BackendLearnedLanguagesAccount(HistoryService& backend) : backend_(backend) {}
  void syncLearnedLanguages(std::vector<std::string> codes,
                            std::unique_ptr<ILearnedLanguagesResponseCallback> callback) override {
    backend_.syncLearnedLanguages(std::move(codes), std::move(callback));
  }

 private:
  HistoryService& backend_;
};

class NativeApplication::Impl final : public IDictationLanguagePreferenceApplier {
 public:
  Impl(ISerialExecutor& ui, std::uint32_t pid, Trace traceSink)
      : trace(std::move(traceSink)), uiExecutor(ui), processId(pid) {}

  void note(std::string_view step) const {
    if (trace) trace(step);
  }

  void applyDictationLanguagePreference(const DictationLanguagePreference& preference) override {
    if (configuration) configuration->setDictationLanguage(dictationLanguageSetting(preference));
    // Called on the preferences service's thread: the runtime's member is read under its lock.
    std::shared_ptr<LearnedDictationLanguages> learned;
    {
      std::lock_guard lock(learnedLanguagesMutex);
      learned = learnedLanguages;
    }
    if (learned) learned->applyLanguagePreference(preference);
  }

  // The running runtime's learned languages; set and cleared on the UI thread.
  std::mutex learnedLanguagesMutex;
  std::shared_ptr<LearnedDictationLanguages> learnedLanguages;
  std::unique_ptr<BackendLearnedLanguagesAccount> learnedLanguagesAccount;

  // Declaration order is destruction order reversed; shutdown empties the owned members in its own
  // order first.
  const Trace trace;
  ISerialExecutor& uiExecutor;
  ApplicationAuthenticationState authenticationState;
  std::shared_ptr<AuthenticationStateDiagnostics> authenticationDiagnostics;
  ObserverConnection authenticationDiagnosticsConnection;
  ObserverList<IRuntimeViewLifecycleObserver> runtimeViewObservers;
  std::filesystem::path dataDirectory;
  std::unique_ptr<JsonStringLocalizer> localizer;
  std::string uiLanguage;
  std::unique_ptr<DefaultConfigurationProvider> configuration;
  // The analytics client or NullMetrics; `metrics` is its IMetrics, handed to every service.
  std::unique_ptr<ApplicationAnalytics> analytics;
  std::shared_ptr<IMetrics> metrics = std::make_shared<NullMetrics>();
  bool appReadySent = false;
  std::shared_ptr<IClerkJsBridge> applicationBridge;
  std::unique_ptr<ClerkJsAuthenticationService> authenticationService;
  std::unique_ptr<PooledSerialExecutor> flagsExecutor;
  std::unique_ptr<FeatureFlagService> featureFlags;
  std::unique_ptr<AuthenticationFlagAdapter> authenticationFlags;
  std::unique_ptr<AuthenticationController> authenticationController;
  std::shared_ptr<FeatureFlagLifecycleAdapter> flagLifecycle;
  FeatureFlagStartContext flagStartContext;
  bool backgroundServicesStarted = false;
  bool existingApplicationData = true;
  std::unique_ptr<PooledSerialExecutor> retireExecutor;
  // Built with the application and kept for its whole life; the preferences check codes against it.
  std::unique_ptr<WindowsDictationLanguageCatalog> languageCatalog;
  std::unique_ptr<PooledSerialExecutor> preferencesExecutor;
  std::unique_ptr<LocalPreferencesService> localPreferences;
  std::shared_ptr<AccountPreferenceBindingCoordinator> preferenceBinding;
  std::unique_ptr<AuthenticatedRuntimeCoordinator> runtimeCoordinator;
  // Made right after the preference binding, so it hears each sign-in after the binding and
  // before the runtime coordinator; released after the coordinator at shut-down.
  std::shared_ptr<OnboardingController> onboardingController;
  ApplicationOnboardingState onboardingState;
  std::uint64_t assistedInputWindow = 0;
  std::shared_ptr<ILoginStartupService> loginStartup;
  std::shared_ptr<ISystemIntegrationService> systemIntegration;
  std::chrono::milliseconds dictationWaitLimit{5000};

  // The signed-in runtime, in build order.
  std::unique_ptr<RuntimeToken> runtimeToken;
  RetiredRuntime accountBound;
  // The runtime's token service reports a signed-out page to the controller through these.
  std::shared_ptr<RuntimeInvalidationObserver> invalidationObserver;
  ObserverConnection invalidationConnection;
  std::optional<RuntimeAccount> runtimeAccount;
  std::shared_ptr<HistoryAudioPlayback> historyAudioPlayback;
  std::unique_ptr<WasapiAudioCapture> capture;
  std::shared_ptr<IAudioInputDeviceCatalog> deviceCatalog;
  std::unique_ptr<CatalogDevicePresence> devicePresence;
  std::shared_ptr<IMicrophoneSelectionService> microphoneSelection;
  std::unique_ptr<WindowsNetworkConnectivityService> network;
  std::unique_ptr<WindowsClipboardService> clipboard;
  std::shared_ptr<ClipboardRuntimePolicy> clipboardPolicy;
  std::unique_ptr<WindowsTargetInteractionService> targetInteraction;
  std::unique_ptr<TextInjectionService> textInjection;
  // Follows text delivery's insertions for the account; shut down before text delivery goes.
  std::unique_ptr<pairs::PairCaptureRuntime> pairCapture;
  // The uploader's way to the account's dictionary session; it holds the session weakly.
  std::shared_ptr<PairDictionaryFeedAdapter> pairDictionaryFeed;
  std::unique_ptr<IClipboardSyncBackend> clipboardSyncBackend;
  std::unique_ptr<IClipboardSyncAccess> clipboardSyncAccess;
  std::shared_ptr<ClipboardSyncRuntime> clipboardSync;
  std::unique_ptr<ThreadSerialExecutor> dictationExecutor;
  DictationSessionFactory sessionFactory;
  std::unique_ptr<DictationController> dictationController;
  std::shared_ptr<WindowsEscapeCancellationService> escapeService;
  std::shared_ptr<WindowsRecordingHotkeyService> hotkeyService;
  std::shared_ptr<DesktopShortcutFollower> desktopShortcut;
  std::shared_ptr<RecordingPreferenceRuntimeAdapter> preferenceAdapter;
  std::unique_ptr<IHotkeyDictationCommands> hotkeyCommands;
  std::shared_ptr<RecordingHotkeyRuntimeAdapter> hotkeyAdapter;
  std::shared_ptr<EscapeCancellationRuntimeAdapter> escapeAdapter;
  // The floating widget's place on each monitor and its two-hour hide, for the widget session.
  std::unique_ptr<WindowsWidgetPlacementService> widgetPlacement;
  std::shared_ptr<DesktopWidgetTemporaryHideService> widgetTemporaryHide;
  bool runtimeSuspended = false;
  bool shutDown = false;
  bool exitPending = false;
  const std::uint32_t processId;
  // Lives from construction to destruction; stopped in the shutdown, after the runtime that uses it.
  std::unique_ptr<WindowsFocusService> focusService;
  // From the background start to destruction; the runtime's observer comes and goes with it.
  std::unique_ptr<WindowsSystemPowerMonitor> powerMonitor;
  std::shared_ptr<DictationPowerObserver> dictationPowerObserver;
  // For the whole life of the application: the widget asks it for the foreground application's
  // icon, the tone page looks up what the widget already loaded. Idle, it keeps no thread.
  ShellIconResolver iconResolver;
};

}  // namespace murmurquill
