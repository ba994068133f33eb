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

namespace {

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

class RetireRuntimeWorkItem final : public ISerialWorkItem {
 public:
  RetireRuntimeWorkItem(RetiredRuntime members, Trace trace) : members_(std::move(members)), trace_(std::move(trace)) {}
  ~RetireRuntimeWorkItem() override { release(); }

  void run() override {
    release();
    if (trace_) trace_("runtime:retired");
  }

 private:
  void step(std::string_view name) const {
    if (trace_) trace_(name);
  }

  template <class Member>
  void drop(Member& member, std::string_view name) {
    if (!member) return;
    member.reset();
    step(name);
  }

  void release() {
    RetiredRuntime& m = members_;
    // Its destructor joins its worker; it holds the runtime's token service.
    drop(m.dictionarySession, "retire:dictionarySession");
    drop(m.transcriber, "retire:transcriber");
    // Before the store it observes and the client it reads.
    drop(m.homeDataSession, "retire:homeDataSession");
    drop(m.historyEventSink, "retire:historyEventSink");
    drop(m.historyStore, "retire:historyStore");
    // Its destructor drains and joins the history worker.
    drop(m.historyExecutor, "retire:historyExecutor");
    drop(m.backendClient, "retire:backendClient");
    drop(m.runtimeAuthentication, "retire:runtimeAuthentication");
    drop(m.runtimeBridge, "retire:runtimeBridge");
    drop(m.historyRecordings, "retire:historyRecordings");
    drop(m.recordingArtifacts, "retire:recordingArtifacts");
  }

  RetiredRuntime members_;
  Trace trace_;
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

class CompletionWorkItem final : public ISerialWorkItem {
 public:
  explicit CompletionWorkItem(std::shared_ptr<std::promise<void>> promise) : promise_(std::move(promise)) {}
  void run() override { promise_->set_value(); }

 private:
  std::shared_ptr<std::promise<void>> promise_;
};

IClerkJsBridge& unavailableBridge() {
  static UnavailableClerkJsBridge bridge;
  return bridge;
}

// "en-US" for ".../en-US.json".
std::string uiLanguageOfCatalog(const std::filesystem::path& catalog) { return catalog.stem().string(); }

std::vector<std::shared_ptr<ILocalPreferenceDefinition>> preferenceDefinitions(
    const IDictationLanguageCatalog& languages) {
  // The hotkeys' default follows the foreground window's keyboard layout each time it is read.
  return applicationPreferenceDefinitions(dictationLanguageCodes(languages),
                                          [] { return foregroundLayoutUsesAltGr(); });
}

// Begins the session restore once the flags are ready, whatever their preparation found, so the
// restore and the sign-in page see the flags' first values.
class StartAuthenticationAfterFlags final : public IFeatureFlagPreparationCallback {
 public:
  StartAuthenticationAfterFlags(AuthenticationController& controller, Trace trace)
      : controller_(controller), trace_(std::move(trace)) {}
  void onFeatureFlagsPrepared(FeatureFlagPreparation) override {
    controller_.restoreSession();
    if (trace_) trace_("restoreSession");
  }

 private:
  AuthenticationController& controller_;
  Trace trace_;
};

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

// The analytics host over HTTPS; on a local run, the flag stand-in on the loopback port that
// MURMURQUILL_FLAGS_PORT names.
std::unique_ptr<IRemoteFlagProvider> makeRemoteFlagProvider(const FlagProjectConfiguration& project) {
  if (const auto port = platform::environmentVariable("MURMURQUILL_FLAGS_PORT"); port && !port->empty()) {
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc() || end != port->data() + port->size())
      throw std::invalid_argument("Loopback port required");
    return makeLoopbackRemoteFlagProvider(value, project.apiKey, 10000);
  }
  return std::make_unique<PostHogRemoteFlagProvider>(project, httpUserAgent() + u" FeatureFlags");
}

// On a Wayland desktop the recording shortcut also goes through the desktop (its shortcuts
// service, or the compositor's binding), which has to press the keys of the shortcut the user
// chose: the shortcut follows each change of the service's configuration. Its settings line is
// the one the General settings page shows under the shortcut setting.
RecordingShortcutNoticeKind noticeKindOf(platform::wayland::HotkeyNoticeKind kind) {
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

}  // namespace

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

NativeApplication::NativeApplication(ISerialExecutor& uiExecutor, std::uint32_t processId,
                                     const std::filesystem::path& localizationCatalog, std::string environmentName,
                                     NativeApplicationOptions options)
    : impl_(std::make_unique<Impl>(uiExecutor, processId, std::move(options.compositionTrace))) {
  Impl& s = *impl_;
  s.applicationBridge = std::move(options.authenticationBridge);
  if (options.authenticationState != nullptr) s.authenticationState.attach(*options.authenticationState);
  s.dictationWaitLimit = options.dictationWaitLimit;
  s.localizer = std::make_unique<JsonStringLocalizer>(localizationCatalog);
  s.uiLanguage = uiLanguageOfCatalog(localizationCatalog);
  s.note("construct:localizer");
  s.dataDirectory = resolveApplicationDataDirectory(options.dataDirectory);
  s.existingApplicationData = murmurquill::hasExistingApplicationData(s.dataDirectory);
  s.note("construct:dataDirectory");
  s.retireExecutor = std::make_unique<PooledSerialExecutor>();
  s.note("construct:retireExecutor");
  s.configuration = std::make_unique<DefaultConfigurationProvider>(environmentName);
  const ServiceConfiguration configuration = s.configuration->configuration();
  s.note("construct:configuration");
  ApplicationAnalyticsSettings analyticsSettings;
  analyticsSettings.enabled = options.analyticsEnabled;
  analyticsSettings.projectKey = configuration.analyticsProjectKey;
  analyticsSettings.host = configuration.analyticsHost;
  analyticsSettings.serviceEnvironment = configuration.serviceEnvironment;
  analyticsSettings.attributionAppId = configuration.installAttribution.appId;
  analyticsSettings.existingApplicationData = s.existingApplicationData;
  analyticsSettings.outboxPath = options.analyticsOutboxPath;
  analyticsSettings.attributionDeveloperKey = configuration.installAttribution.devKey;
  analyticsSettings.attributionEventHost = configuration.installAttribution.eventHost;
  analyticsSettings.dataDirectory = s.dataDirectory;
  analyticsSettings.authentication = &s.authenticationState;
  analyticsSettings.sourcePageCollapseDomains = configuration.sourcePageCollapseDomains;
  s.analytics = std::make_unique<ApplicationAnalytics>(analyticsSettings, std::move(options.analytics));
  s.metrics = s.analytics->metrics();
  s.note("construct:analytics");
  s.authenticationService =
      std::make_unique<ClerkJsAuthenticationService>(s.applicationBridge ? *s.applicationBridge : unavailableBridge());
  s.note("construct:authenticationService");
  // The project key travels in every flag request; it is never written to a log or a flag file.
  const FlagProjectConfiguration flagProject{configuration.analyticsProjectKey, configuration.analyticsHost};
  std::unique_ptr<IRemoteFlagProvider> flagProvider;
  try {
    flagProvider =
        options.featureFlagProvider ? options.featureFlagProvider(flagProject) : makeRemoteFlagProvider(flagProject);
  } catch (...) {
    flagProvider.reset();
    writeRecordingDiagnostic("feature flag provider unavailable");
    s.note("construct:featureFlagProviderUnavailable");
  }
  s.flagsExecutor = std::make_unique<PooledSerialExecutor>();
  s.note("construct:flagsExecutor");
  s.flagStartContext.environmentId = configuration.serviceEnvironment;
  s.flagStartContext.projectFingerprint = projectFingerprint(flagProject);
  s.flagStartContext.appVersion = std::string(applicationVersion());
  s.flagStartContext.writerBuild = s.flagStartContext.appVersion;
  s.flagStartContext.remoteEnabled = options.analyticsEnabled;
  s.featureFlags = std::make_unique<FeatureFlagService>(
      s.uiExecutor, knownFeatureFlags(),
      std::make_unique<JsonFeatureFlagStore>(s.dataDirectory / "FeatureFlags", *s.flagsExecutor),
      std::move(flagProvider), options.featureFlagScheduler ? options.featureFlagScheduler() : nullptr);
  s.note("construct:featureFlags");
  s.authenticationFlags = std::make_unique<AuthenticationFlagAdapter>(*s.featureFlags, knownFeatureFlags());
  s.authenticationController = std::make_unique<AuthenticationController>(s.uiExecutor, *s.authenticationService,
                                                                          s.metrics.get(), s.authenticationFlags.get());
  if (options.authenticationState == nullptr) s.authenticationState.attach(*s.authenticationController);
  // Registered first: the log shows each state before anything that reacts to it.
  s.authenticationDiagnostics = std::make_shared<AuthenticationStateDiagnostics>();
  s.authenticationDiagnosticsConnection = s.authenticationState.addObserver(s.authenticationDiagnostics);
  s.note("construct:authenticationController");
  s.flagLifecycle = FeatureFlagLifecycleAdapter::create(s.uiExecutor, *s.featureFlags, s.authenticationState);
  s.note("construct:featureFlagLifecycle");
  s.languageCatalog = std::make_unique<WindowsDictationLanguageCatalog>();
  s.note("construct:languageCatalog");
  s.preferencesExecutor = std::make_unique<PooledSerialExecutor>();
  auto store = std::make_unique<JsonLocalPreferencesStore>(s.dataDirectory / "Preferences");
  s.note("construct:preferencesExecutor");
  s.localPreferences = std::make_unique<LocalPreferencesService>(s.uiExecutor, *s.preferencesExecutor, std::move(store),
                                                                 preferenceDefinitions(*s.languageCatalog));
  s.note("construct:localPreferences");
  // Registered with the authentication state before the runtime coordinator, so a sign-in starts
  // loading the account's preferences before the signed-in runtime is built.
  s.preferenceBinding = AccountPreferenceBindingCoordinator::create(s.authenticationState, *s.localPreferences,
                                                                    configuration.serviceEnvironment);
  s.note("construct:preferenceBinding");
  s.onboardingController = OnboardingController::create(s.authenticationState, *s.localPreferences, *s.localPreferences,
                                                        *s.metrics, s.uiExecutor);
  s.onboardingState.attach(s.onboardingController);
  s.note("construct:onboardingController");
  s.runtimeCoordinator = std::make_unique<AuthenticatedRuntimeCoordinator>(s.authenticationState, *this);
  s.note("construct:runtimeCoordinator");
  // The capture predicate runs on the focus worker: it reads only the authentication state's
  // snapshot, which any thread may take. Text around the caret is read only for a signed-in user.
  FocusServiceOptions focusOptions;
  focusOptions.ownProcessId = s.processId;
  focusOptions.excludedExecutables = {};
  focusOptions.captureBudgetMs = 250;
  focusOptions.readBrowserDocuments = true;
  focusOptions.isCaptureAllowed = [this] { return isSignedInAccount(std::nullopt); };
  focusOptions.sourcePageCollapseDomains = configuration.sourcePageCollapseDomains;
  s.focusService = std::make_unique<WindowsFocusService>(std::move(focusOptions));
  s.note("construct:focusService");
}

NativeApplication::~NativeApplication() { shutdown(); }

void NativeApplication::startBackgroundServices() {
  Impl& s = *impl_;
  if (s.backgroundServicesStarted || s.shutDown) return;
  s.backgroundServicesStarted = true;
  s.analytics->startBackground();
  MetricEvent opened{"app_opened",
                     {{"fn_hotkey_bound", false},
                      {"hotkey_configuration_status", std::string("not_active")},
                      {"attempt_telemetry_version", std::int64_t{1}}}};
  opened.occurredAt = platform::systemTimePoint();
  s.metrics->track(std::move(opened));
  s.metrics->flush();
  s.note("start:analytics");
  s.focusService->start();
  s.note("start:focusService");
  // Its window belongs to this (the UI) thread, whose loop delivers suspend and resume.
  s.powerMonitor.reset();
  s.powerMonitor = std::make_unique<WindowsSystemPowerMonitor>();
  s.note("start:powerMonitor");
  s.featureFlags->start(s.flagStartContext,
                        std::make_unique<StartAuthenticationAfterFlags>(*s.authenticationController, s.trace));
  s.note("start:featureFlags");
  s.note("startBackgroundServices");
}

void NativeApplication::shutdown() {
  Impl& s = *impl_;
  if (s.shutDown) return;
  s.shutDown = true;
  // Nothing the flags do from here on reaches the account binding or the runtime.
  if (s.flagLifecycle) s.flagLifecycle->stop();
  if (s.featureFlags) s.featureFlags->stop();
  s.note("shutdown:stopFeatureFlags");
  stopAuthenticatedRuntime();
  s.note("shutdown:stopRuntime");
  // Its destructor runs what is queued: every retired runtime is gone when this returns.
  s.retireExecutor.reset();
  s.note("shutdown:retireExecutor");
  s.flagLifecycle.reset();
  s.note("shutdown:featureFlagLifecycle");
  // The growth store goes before the attribution client it delivers through.
  if (s.analytics) s.analytics->releaseGrowth();
  s.note("shutdown:growth");
  if (s.focusService) s.focusService->stop();
  s.note("shutdown:focusService");
  s.runtimeCoordinator.reset();
  s.note("shutdown:runtimeCoordinator");
  // Its destructor records the end of a running onboarding session while analytics still run.
  s.onboardingState.detach();
  s.onboardingController.reset();
  s.note("shutdown:onboardingController");
  s.preferenceBinding.reset();
  s.note("shutdown:preferenceBinding");
  s.localPreferences.reset();
  s.note("shutdown:localPreferences");
  s.preferencesExecutor.reset();
  s.note("shutdown:preferencesExecutor");
  // Its running service call ends with the stop; nothing it queued on the UI executor acts later.
  if (s.authenticationController) s.authenticationController->stop();
  s.authenticationDiagnosticsConnection.reset();
  s.authenticationState.detach();
  s.authenticationController.reset();
  s.authenticationFlags.reset();
  s.note("shutdown:authenticationController");
  s.featureFlags.reset();
  s.note("shutdown:featureFlags");
  s.flagsExecutor.reset();
  s.note("shutdown:flagsExecutor");
  s.authenticationService.reset();
  s.note("shutdown:authenticationService");
  // Every holder of the analytics member (the retired runtimes included) is gone by now.
  s.metrics.reset();
  if (s.analytics) s.analytics->release();
  s.note("shutdown:analytics");
  s.configuration.reset();
  s.note("shutdown:configuration");
}

ObserverConnection NativeApplication::addRuntimeViewLifecycleObserver(
    std::weak_ptr<IRuntimeViewLifecycleObserver> observer) {
  return impl_->runtimeViewObservers.add(observer);
}

void NativeApplication::onWindowActivationChanged(bool) {
  Impl& s = *impl_;
  if (s.shutDown) return;
  if (s.flagLifecycle) s.flagLifecycle->requestRefresh();
  if (s.learnedLanguages) s.learnedLanguages->refresh();
}

std::shared_ptr<DictionaryDataSession> NativeApplication::dictionaryDataSession() const {
  return impl_->accountBound.dictionarySession;
}

bool NativeApplication::isAuthenticatedRuntimeActive() const {
  return impl_->dictationController && !impl_->runtimeSuspended;
}

bool NativeApplication::isSignedInAccount(const std::optional<std::string>& accountId) const {
  const AuthenticationSnapshot snapshot = impl_->authenticationState.snapshot();
  if (!hasSignedInAccount(snapshot)) return false;
  return !accountId || *accountId == *snapshot.accountId;
}

bool NativeApplication::startAuthenticatedRuntime(std::string_view accountId) {
  Impl& s = *impl_;
  if (s.shutDown) return false;
  if (s.dictationController) {
    if (s.runtimeAccount && s.runtimeAccount->accountId == accountId) return true;
    // Never hand one account's runtime to another: release it before building the new one.
    stopAuthenticatedRuntime();
  }
  try {
    // The account's stored preferences read here are never the previous account's: the binding,
    // told of the sign-in first, has already switched the preference service to this account,
    // which is loading its file until it is ready (nothing is read then); the runtime's adapters
    // then follow the service's changes.
    if (auto stored = s.localPreferences->value(std::string(microphonePreferenceKey))) {
      if (const auto* microphone = std::any_cast<MicrophonePreference>(&*stored))
        applyMicrophonePreference(*microphone);
    }
    const ServiceConfiguration configuration = s.configuration->configuration();
    s.runtimeToken = std::make_unique<RuntimeToken>();
    RetiredRuntime& bound = s.accountBound;
    // Every token request of this runtime goes through its own bridge, so a stop ends them all.
    IClerkJsBridge& applicationBridge = s.applicationBridge ? *s.applicationBridge : unavailableBridge();
    bound.runtimeBridge = std::make_unique<CancellableClerkJsBridge>(applicationBridge);
    bound.runtimeAuthentication = std::make_shared<ClerkJsAuthenticationService>(*bound.runtimeBridge);
    s.note("build:runtimeAuthentication");
    // A page that answers this runtime's token call with "signed out" ends the session.
    s.invalidationObserver = std::make_shared<RuntimeInvalidationObserver>(*s.authenticationController);
    s.invalidationConnection = bound.runtimeAuthentication->addInvalidationObserver(s.invalidationObserver);
    s.note("build:invalidationObserver");
    // The runtime is built only for the account the authentication state names right now.
    if (accountId.empty() || !isSignedInAccount(std::string(accountId))) {
      throw std::runtime_error("Authenticated account scope is unavailable");
    }
    const std::string account(accountId);
    LocalPreferencesScopeKey scopeKey =
        localPreferencesFileStem(AccountPreferenceScope{configuration.serviceEnvironment, account});
    const std::string key = scopeKey.value;
    s.runtimeAccount = RuntimeAccount{account, std::move(scopeKey)};
    const std::filesystem::path& data = s.dataDirectory;

    HistoryServiceOptions backendOptions;
    backendOptions.clipboardDirectory = data / "Clipboard" / key;
    // One policy record per runtime; the clipboard-sync runtime gets the same object.
    s.clipboardPolicy = std::make_shared<ClipboardRuntimePolicy>();
    backendOptions.clipboardPolicy = s.clipboardPolicy;
    backendOptions.toneSelectionsPath = data / "Tone" / key / "selections.json";
    backendOptions.signedInAccountCheck = [this, account] { return isSignedInAccount(account); };
    backendOptions.accountId = account;
    bound.backendClient =
        std::make_unique<HistoryService>(*bound.runtimeAuthentication, configuration.apiBaseUrl, *s.metrics,
                                         bound.runtimeBridge->stopToken(), std::move(backendOptions));
    s.note("build:backendClient");
    s.analytics->setPrivacySource(bound.backendClient.get());
    bound.recordingArtifacts = std::make_unique<RecordingArtifactStore>(data / "Recordings" / "v1" / key);
    bound.historyRecordings = std::make_unique<HistoryRecordingsAdapter>(*bound.recordingArtifacts);
    s.note("build:recordingArtifacts");
    bound.historyExecutor = std::make_unique<PooledSerialExecutor>();
    // The store opens its database on its own worker; a folder that cannot be made fails the start
    // here instead of leaving a runtime whose history never loads.
    const std::filesystem::path historyFolder = data / "History" / "v1" / key;
    std::filesystem::create_directories(historyFolder);
    bound.historyStore =
        HistoryStore::create(*bound.historyExecutor, historyFolder / "history.sqlite3", key, *bound.historyRecordings,
                             *bound.backendClient, AudioRetentionPolicy{1209600, 1000000000});
    s.note("build:historyStore");
    bound.historyEventSink = std::make_shared<HistoryEventSink>(*bound.backendClient, *bound.historyStore);
    bound.homeDataSession = HomeDataSession::create(*bound.backendClient, *bound.historyStore);
    s.note("build:homeDataSession");

    s.historyAudioPlayback = HistoryAudioPlayback::create(*bound.historyStore, *bound.recordingArtifacts);
    s.note("build:historyAudioPlayback");

    AudioCaptureOutputMuting muting;
    muting.muteWhileDictating = muteWhileDictatingFrom(*s.localPreferences);
    // What the mute silenced is listed here before it is silenced, so a start after a crash can give
    // other applications their sound back.
    const std::filesystem::path audioFolder = data / "Audio" / key;
    std::filesystem::create_directories(audioFolder);
    muting.stateFile = audioFolder / recordingOutputMuteStateFileName;
    s.capture =
        std::make_unique<WasapiAudioCapture>(bound.recordingArtifacts.get(), s.historyAudioPlayback, std::move(muting));
    s.capture->setPreferredDevice(configuration.captureDeviceId.value_or(std::string()));
    s.note("build:capture");
    s.deviceCatalog = makeWindowsAudioInputDeviceCatalog(*s.capture, s.uiExecutor);
    s.devicePresence = std::make_unique<CatalogDevicePresence>(*s.deviceCatalog);
    s.note("build:deviceCatalog");
    s.microphoneSelection = makeMicrophoneSelectionService(
        *s.deviceCatalog, *s.localPreferences, *s.localPreferences,
        [this](const MicrophonePreference& microphone) { applyMicrophonePreference(microphone); });
    s.note("build:microphoneSelection");
    reportAudioDeviceDiscovery("init");
    // Before pair capture, whose uploader tells it of every uploaded pair.
    bound.dictionarySession = std::make_shared<DictionaryDataSession>(
        *bound.runtimeAuthentication, configuration.apiBaseUrl, data / "Dictionary" / "v1" / key / "snapshot.json", key,
        s.metrics.get(), s.analytics->growthSink(), account, configuration.serviceEnvironment,
        data / "Dictionary" / "banner-version.txt");
    s.note("build:dictionarySession");

    s.network = std::make_unique<WindowsNetworkConnectivityService>();
    s.note("build:network");
    SttConnectionSettings sttSettings;
    sttSettings.userAgent = httpUserAgent();
    sttSettings.decorateUrl = [](std::string_view url) { return addClientQueryParameters(url); };
    bound.transcriber = std::make_unique<SttV2WebSocketTranscriber>(bound.runtimeAuthentication, bound.historyEventSink,
                                                                    std::move(sttSettings));
    s.note("build:transcriber");
    s.clipboard = std::make_unique<WindowsClipboardService>();
    s.targetInteraction = makeWindowsTargetInteractionService(s.focusService.get());
    s.textInjection = std::make_unique<TextInjectionService>(
        *s.clipboard, *s.targetInteraction,
        TextInjectionTiming{50, 500, 200, 400, 10, 250, 50, 50, 1000, 100, 500, 200});
    s.note("build:textInjection");
    startPairCapture(account, key, configuration.serviceEnvironment, configuration.apiBaseUrl);
    s.clipboardSyncBackend = clipboardSyncBackendOf(*bound.backendClient);
    s.clipboardSyncAccess = clipboardSyncAccessOf(*s.clipboard);
    s.clipboardSync = ClipboardSyncRuntime::create({*s.clipboardSyncBackend, *s.clipboardSyncAccess,
                                                    [injection = s.textInjection.get()] { return injection->busy(); },
                                                    s.clipboardPolicy, *s.metrics});
    s.clipboardSync->start();
    s.note("build:clipboardSync");
    s.dictationExecutor = std::make_unique<ThreadSerialExecutor>();

    DictationControllerServices services{*s.dictationExecutor, *s.configuration, s.sessionFactory};
    services.focus = s.focusService.get();
    services.capture = s.capture.get();
    services.transcription = bound.transcriber.get();
    services.textInjection = s.textInjection.get();
    services.metrics = s.metrics.get();
    services.editApplication = s.textInjection.get();
    services.historyEvents = bound.historyEventSink.get();
    services.history = bound.historyStore.get();
    services.artifacts = bound.recordingArtifacts.get();
    services.network = s.network.get();
    services.growth = s.analytics->growthSink();
    services.accountId = account;
    services.serviceEnvironment = configuration.serviceEnvironment;
    services.inputDevices = s.devicePresence.get();
    s.dictationController = std::make_unique<DictationController>(services);
    s.note("build:dictationController");
    // Every final transcript gets the account's replacements.
    s.dictationController->setDictionaryDataSession(bound.dictionarySession.get());
    // The controller reads each application's selected tone from the client; the account's tone
    // catalog is read once now, so the Tone page and the controller see it without waiting for
    // the page.
    s.dictationController->setToneDataSession(bound.backendClient.get());
    bound.backendClient->submitToneChange(ToneChange{ToneChangeKind::refresh, {}, {}, {}});

    s.escapeService = std::make_shared<WindowsEscapeCancellationService>();
    s.escapeService->start();
    s.note("build:escapeService");
    const ServiceConfiguration fresh = s.configuration->configuration();
    s.hotkeyService = std::make_shared<WindowsRecordingHotkeyService>(
        static_cast<std::int64_t>(fresh.hotkeyHoldThresholdMs), s.metrics.get());
    s.hotkeyService->start();
    s.hotkeyService->setAssistedInputWindow(s.assistedInputWindow);
    s.note("build:hotkeyService");
    // The adapter hands over the saved dictation languages as it is made: the learned languages
    // must exist by then, or their reminders would go by the default until the next change.
    s.learnedLanguagesAccount = std::make_unique<BackendLearnedLanguagesAccount>(*bound.backendClient);
    {
      auto learned = std::make_shared<LearnedDictationLanguages>(
          *s.learnedLanguagesAccount, s.uiExecutor, data / "LearnedDictationLanguages" / key,
          DictationLanguagePreference{false, {"en"}},
          [transcriber = bound.transcriber.get()] { transcriber->invalidateConnections(); });
      std::lock_guard lock(s.learnedLanguagesMutex);
      s.learnedLanguages = learned;
    }
    s.preferenceAdapter = RecordingPreferenceRuntimeAdapter::create(*s.localPreferences, *s.hotkeyService, s);
    s.desktopShortcut = DesktopShortcutFollower::start(*s.hotkeyService);
    s.dictationController->start();
    s.learnedLanguages->start(*s.dictationController, *bound.dictionarySession);
    s.note("build:learnedLanguages");
    if (s.flagLifecycle) s.flagLifecycle->bindDictationOperations(s.dictationController.get());
    s.hotkeyCommands = hotkeyCommandsOf(*s.dictationController);
    s.hotkeyAdapter = RecordingHotkeyRuntimeAdapter::create(*s.hotkeyService, *s.hotkeyCommands, s.onboardingState);
    s.escapeAdapter = EscapeCancellationRuntimeAdapter::create(*s.escapeService, *s.hotkeyCommands);
    s.note("build:adapters");
    // The anchors are read again at every runtime start.
    s.widgetPlacement = std::make_unique<WindowsWidgetPlacementService>();
    try {
      s.widgetTemporaryHide = DesktopWidgetTemporaryHideService::create(*s.localPreferences, s.uiExecutor);
    } catch (const std::exception& error) {
      // The widget then offers no temporary hide; the runtime runs on.
      writeRecordingDiagnostic("stage=widget_hide_setup result=failed reason=", error.what());
    }
    s.note("build:widgetServices");
    if (s.powerMonitor) {
      s.dictationPowerObserver = DictationPowerObserver::attach(
          *s.powerMonitor, {[&s] {
                              if (s.dictationController) s.dictationController->cancel(CancelReason::systemSleep);
                            },
                            [&s](SystemAvailability availability) {
                              if (s.dictationController) s.dictationController->setSystemAvailability(availability);
                            },
                            [&s] { return s.runtimeSuspended; },
                            [&s] { return !s.dictationController || !s.dictationController->isBusy(); }});
      s.note("build:powerObserver");
    }
    s.runtimeSuspended = false;
    {
      // The account's sign-up time and baseline for the growth store, and the release of its
      // waiting sign-ups once its update channel is known.
      const AuthenticationSnapshot snapshot = s.authenticationState.snapshot();
      std::optional<bool> beta;
      if (snapshot.accountId && *snapshot.accountId == account && snapshot.profile) {
        beta = snapshot.profile->updateChannel == "beta";
      }
      s.analytics->accountRuntimeStarted(account, beta);
    }
    s.note("runtime:start");
    return true;
  } catch (const std::exception& error) {
    writeRecordingDiagnostic("stage=runtime_start result=failed reason=", error.what());
    stopAuthenticatedRuntime();
    return false;
  } catch (...) {
    writeRecordingDiagnostic("stage=runtime_start result=failed reason=unknown");
    stopAuthenticatedRuntime();
    return false;
  }
}

namespace {

// One identifier for the whole process, so pairs an earlier run left open are told apart.
const std::string& pairCaptureRunId() {
  static const std::string id = formatUuid(randomUuid());
  return id;
}

std::int64_t processStartUnixMs() {
  if (const auto created = platform::processCreationFileTime()) return platform::fileTimeToUnixMs(*created);
  return platform::systemTimeMs();
}

}  // namespace

std::string NativeApplication::pairCaptureStopReason() const {
  return impl_->shutDown || impl_->exitPending ? "mq_terminating" : "account_changed";
}

void NativeApplication::startPairCapture(const std::string& account, const std::string& accountKey,
                                         const std::string& environment, const std::string& apiBaseUrl) {
  Impl& s = *impl_;
  IPairEventTransport& transport = s.analytics->pairEventTransport();
  pairs::PairCaptureContext context{account, environment, accountKey, pairCaptureRunId(), processStartUnixMs()};
  try {
    s.pairDictionaryFeed = std::make_shared<PairDictionaryFeedAdapter>(
        std::weak_ptr<IDictionaryDataSession>(s.accountBound.dictionarySession));
    s.pairCapture = std::make_unique<pairs::PairCaptureRuntime>(
        *s.textInjection, transport, context,
        s.dataDirectory / "PairCapture" / environment / accountKey / "pairs.sqlite3",
        pairs::PairObservationServiceFactory{}, s.accountBound.runtimeAuthentication.get(), apiBaseUrl,
        std::weak_ptr<pairs::IPairDictionaryFeed>(s.pairDictionaryFeed));
    s.note("build:pairCapture");
  } catch (...) {
    // The signed-in runtime runs on without pair capture.
    writeRecordingDiagnostic("stage=pair_capture_setup result=failed");
    pairs::PairCaptureTelemetry telemetry(transport, std::move(context));
    pairs::PairCaptureDiagnostic failed;
    failed.stage = "runtime";
    failed.status = "failed";
    failed.reason = "component_init";
    telemetry.reportDiagnostic(failed);
  }
}

void NativeApplication::stopAuthenticatedRuntime() {
  Impl& s = *impl_;
  s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsClosing);
  if (s.historyAudioPlayback) {
    s.historyAudioPlayback->shutdown();
    s.note("stop:historyAudioPlayback");
  }
  const auto release = [&s](auto& member, std::string_view step) {
    if (!member) return;
    member.reset();
    s.note(step);
  };
  // The account's privacy settings leave with its backend client.
  if (s.analytics) s.analytics->setPrivacySource(nullptr);
  // The runtime's token service no longer speaks for the session.
  s.invalidationConnection.reset();
  if (s.invalidationObserver) {
    s.invalidationObserver.reset();
    s.note("stop:invalidationObserver");
  }
  // Every authentication call of the runtime, in flight or to come, now answers nothing.
  if (s.accountBound.runtimeBridge) {
    s.accountBound.runtimeBridge->cancelAll();
    s.note("stop:runtimeBridge");
  }
  if (s.learnedLanguages) {
    s.learnedLanguages->stop();
    std::lock_guard lock(s.learnedLanguagesMutex);
    s.learnedLanguages.reset();
    s.note("stop:learnedLanguages");
  }
  s.learnedLanguagesAccount.reset();
  // No request or cache write of the account's dictionary outlives its runtime.
  if (s.accountBound.dictionarySession) {
    s.accountBound.dictionarySession->stop();
    s.note("stop:dictionarySession");
  }
  release(s.dictationPowerObserver, "stop:powerObserver");
  release(s.hotkeyAdapter, "stop:hotkeyAdapter");
  release(s.escapeAdapter, "stop:escapeAdapter");
  release(s.widgetTemporaryHide, "stop:widgetTemporaryHide");
  release(s.widgetPlacement, "stop:widgetPlacement");
  s.hotkeyCommands.reset();
  release(s.preferenceAdapter, "stop:preferenceAdapter");
  release(s.desktopShortcut, "stop:desktopShortcut");
  if (s.hotkeyService) {
    s.hotkeyService->stop();
    s.note("stop:hotkeyService");
  }
  if (s.escapeService) {
    s.escapeService->stop();
    s.note("stop:escapeService");
  }
  if (s.flagLifecycle && s.dictationController) s.flagLifecycle->bindDictationOperations(nullptr);
  // Before the clipboard service whose timer drives it.
  release(s.clipboardSync, "stop:clipboardSync");
  s.clipboardSyncAccess.reset();
  s.clipboardSyncBackend.reset();
  release(s.dictationController, "stop:dictationController");
  // Runs what the runtime still queued for dictation, then joins its worker.
  release(s.dictationExecutor, "stop:dictationExecutor");
  if (s.pairCapture) {
    // Closes every open pair with the reason and drains before the insertions' source goes.
    s.pairCapture->shutdown(pairCaptureStopReason());
    release(s.pairCapture, "stop:pairCapture");
  }
  s.pairDictionaryFeed.reset();
  release(s.textInjection, "stop:textInjection");
  release(s.targetInteraction, "stop:targetInteraction");
  release(s.clipboard, "stop:clipboard");
  release(s.network, "stop:network");
  // Clipboard results still in flight belong to a session that is over.
  if (s.clipboardPolicy) {
    s.clipboardPolicy->sessionEnded = true;
    ++s.clipboardPolicy->generation;
    s.clipboardPolicy.reset();
  }
  release(s.hotkeyService, "release:hotkeyService");
  release(s.escapeService, "release:escapeService");
  release(s.microphoneSelection, "release:microphoneSelection");
  s.devicePresence.reset();
  // An open settings page keeps the catalogue; its scans read the capture service released next.
  if (s.deviceCatalog) s.deviceCatalog->stopScanning();
  release(s.deviceCatalog, "release:deviceCatalog");
  release(s.capture, "stop:capture");
  release(s.historyAudioPlayback, "release:historyAudioPlayback");
  if (s.accountBound.runtimeBridge) {
    auto retire = std::make_unique<RetireRuntimeWorkItem>(std::exchange(s.accountBound, RetiredRuntime{}), s.trace);
    if (s.retireExecutor) {
      s.retireExecutor->post(std::move(retire));
    } else {
      retire->run();
    }
  }
  s.runtimeToken.reset();
  s.runtimeAccount.reset();
  s.runtimeSuspended = false;
  s.note("runtime:stop");
}

bool NativeApplication::suspendAuthenticatedRuntime() {
  Impl& s = *impl_;
  if (!s.dictationController || !s.dictationExecutor) return false;
  if (s.runtimeSuspended) return true;
  try {
    if (s.exitPending) {
      // A dictation still running keeps the application; an answer that does not come in time
      // counts as a refusal rather than freezing the window.
      std::future<bool> quiet = s.dictationController->requestSuspend();
      if (!waitBounded(quiet, "controller_suspend")) {
        // The request still runs once the executor is free and would leave the controller
        // unavailable; the availability queued behind it undoes that for the refused exit.
        s.dictationController->setSystemAvailability(SystemAvailability::available);
        return false;
      }
      if (!quiet.get()) return false;
    }
    if (s.historyAudioPlayback) s.historyAudioPlayback->stop();
    s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsClosing);
    if (!s.exitPending) {
      s.dictationController->setSystemAvailability(SystemAvailability::unavailable);
      waitForDictationExecutor();
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=runtime_views_close_failed reason=", platform::currentExceptionReason());
    if (s.exitPending) {
      try {
        s.dictationController->setSystemAvailability(SystemAvailability::available);
      } catch (...) {
        // Best effort on the way back: the views reopen whatever the controller says.
      }
      s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsReopened);
    }
    return false;
  }
  if (s.pairCapture) s.pairCapture->suspend(pairCaptureStopReason());
  s.runtimeSuspended = true;
  s.note("runtime:suspend");
  return true;
}

bool NativeApplication::resumeAuthenticatedRuntime() {
  Impl& s = *impl_;
  if (!s.dictationController || !s.dictationExecutor) return false;
  if (!s.runtimeSuspended) return true;
  try {
    s.dictationController->setSystemAvailability(SystemAvailability::available);
    waitForDictationExecutor();
    s.runtimeSuspended = false;
    s.exitPending = false;
    if (s.pairCapture) s.pairCapture->resume();
    s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsReopened);
    s.note("runtime:resume");
    return true;
  } catch (...) {
    writeRecordingDiagnostic("stage=runtime_resume_failed reason=", platform::currentExceptionReason());
    return false;
  }
}

bool NativeApplication::prepareForExit() {
  Impl& s = *impl_;
  if (!s.dictationController) return true;
  s.exitPending = true;
  const bool suspended = suspendAuthenticatedRuntime();
  if (!suspended) s.exitPending = false;
  return suspended;
}

bool NativeApplication::cancelExitPreparation() {
  Impl& s = *impl_;
  if (!s.exitPending) return true;
  return resumeAuthenticatedRuntime();
}

void NativeApplication::waitForDictationExecutor() {
  Impl& s = *impl_;
  if (!s.dictationExecutor) throw std::future_error(std::future_errc::broken_promise);
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> done = promise->get_future();
  s.dictationExecutor->post(std::make_unique<CompletionWorkItem>(std::move(promise)));
  if (!waitBounded(done, "dictation_executor")) {
    throw std::runtime_error("Dictation executor did not finish its work in time");
  }
  done.get();
}

template <class Result>
bool NativeApplication::waitBounded(std::future<Result>& future, std::string_view what) const {
  // Slices on the platform clock, so the limit holds on manual time too.
  const auto limit = impl_->dictationWaitLimit;
  const auto deadline = platform::steadyNow() + limit;
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (platform::steadyNow() >= deadline) {
      writeRecordingDiagnostic("stage=runtime_wait_overrun wait=", what, " limit_ms=", limit.count());
      return false;
    }
  }
  return true;
}

void NativeApplication::applyMicrophonePreference(const MicrophonePreference& preference) {
  Impl& s = *impl_;
  const std::optional<std::string> deviceId = captureDeviceIdForMicrophone(preference);
  if (s.configuration) s.configuration->setCaptureDeviceId(deviceId);
  if (s.capture) s.capture->setPreferredDevice(deviceId.value_or(std::string()));
}

void NativeApplication::applyDictationLanguagePreference(const DictationLanguagePreference& preference) {
  impl_->applyDictationLanguagePreference(preference);
}

void NativeApplication::setAssistedInputWindow(std::uint64_t window) {
  Impl& s = *impl_;
  s.assistedInputWindow = window;
  if (s.hotkeyService) s.hotkeyService->setAssistedInputWindow(window);
}

std::uint64_t NativeApplication::assistedInputWindow() const { return impl_->assistedInputWindow; }

void NativeApplication::setLoginStartupService(std::shared_ptr<ILoginStartupService> service) {
  // Released outside the member, so a service whose destructor calls back finds the new one.
  std::shared_ptr<ILoginStartupService> previous = std::exchange(impl_->loginStartup, std::move(service));
}

std::shared_ptr<ILoginStartupService> NativeApplication::loginStartupService() const { return impl_->loginStartup; }

void NativeApplication::setSystemIntegrationService(std::shared_ptr<ISystemIntegrationService> service) {
  std::shared_ptr<ISystemIntegrationService> previous = std::exchange(impl_->systemIntegration, std::move(service));
}

std::shared_ptr<ISystemIntegrationService> NativeApplication::systemIntegrationService() const {
  return impl_->systemIntegration;
}

void NativeApplication::captureEvent(MetricEvent event) {
  Impl& s = *impl_;
  if (event.name == "app_ready") {
    if (s.appReadySent) return;
    s.appReadySent = true;
  }
  if (s.metrics) s.metrics->track(std::move(event));
}

namespace {

const char* endpointTypeName(const AudioInputDevice& device) {
  return device.isBuiltIn ? "Built-in Microphone" : "Unknown Device";
}

}  // namespace

std::vector<AudioInputDevice> NativeApplication::reportAudioDeviceDiscovery(const std::string& reason) {
  Impl& s = *impl_;
  std::vector<AudioInputDevice> endpoints;
  if (s.capture) endpoints = s.capture->enumerateCaptureEndpoints();
  if (!s.metrics) return endpoints;
  MetricEvent event;
  event.name = "audio_device_discovery";
  auto& p = event.properties;
  p["reason"] = reason;
  p["discovery_backend"] = std::string("wasapi");
  p["device_count"] = static_cast<std::int64_t>(endpoints.size());
  const auto byDefault = std::find_if(endpoints.begin(), endpoints.end(), [](const auto& e) { return e.isDefault; });
  if (byDefault != endpoints.end()) {
    p["default_device_id"] = byDefault->id;
    // A name the system gives that does not convert is reported as an empty one.
    p["default_device_name"] = platform::utf16ToUtf8(byDefault->name).value_or(std::string());
    p["default_device_type"] = std::string(endpointTypeName(*byDefault));
    if (byDefault->channelCount > 0) p["default_channel_count"] = static_cast<std::int64_t>(byDefault->channelCount);
  }
  std::string selected =
      s.configuration ? s.configuration->configuration().captureDeviceId.value_or(std::string()) : std::string();
  const AudioInputDevice* found = nullptr;
  if (selected == builtInMicrophoneDeviceId) {
    const auto builtIn = std::find_if(endpoints.begin(), endpoints.end(), [](const auto& e) { return e.isBuiltIn; });
    if (builtIn != endpoints.end()) {
      found = &*builtIn;
      selected = builtIn->id;
    }
  } else if (!selected.empty()) {
    const auto exact =
        std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e.id == selected; });
    if (exact != endpoints.end()) found = &*exact;
  }
  p["selected_device_id"] = selected.empty() ? std::string("auto") : selected;
  if (selected.empty()) {
    p["selected_device_status"] = std::string("auto");
  } else if (!found) {
    p["selected_device_status"] = std::string("unavailable");
  } else {
    p["selected_device_status"] = std::string("available");
    p["selected_device_name"] = platform::utf16ToUtf8(found->name).value_or(std::string());
    p["selected_device_type"] = std::string(endpointTypeName(*found));
    if (found->channelCount > 0) p["selected_channel_count"] = static_cast<std::int64_t>(found->channelCount);
  }
  event.occurredAt = platform::systemTimePoint();
  s.metrics->track(std::move(event));
  return endpoints;
}

bool NativeApplication::acceptRegistrationFact(RegistrationFact fact) {
  Impl& s = *impl_;
  try {
    if (!fact.beta) {
      const AuthenticationSnapshot snapshot = s.authenticationState.snapshot();
      if (snapshot.accountId && *snapshot.accountId == fact.account && snapshot.profile) {
        fact.beta = snapshot.profile->updateChannel == "beta";
      }
    }
    return !s.analytics || s.analytics->recordRegistration(fact);
  } catch (...) {
    writeRecordingDiagnostic("registration account classification failed");
    return false;
  }
}

FeatureFlagService* NativeApplication::featureFlagService() const { return impl_->featureFlags.get(); }

ISupportFeedbackService* NativeApplication::supportFeedbackService() const {
  return impl_->accountBound.backendClient.get();
}

IToneDataSession* NativeApplication::toneDataSession() const { return impl_->accountBound.backendClient.get(); }

HistoryService* NativeApplication::historyService() const { return impl_->accountBound.backendClient.get(); }

IClipboardService* NativeApplication::clipboardService() const { return impl_->clipboard.get(); }

bool NativeApplication::isFeatureEnabled(const std::string& key) const {
  if (!impl_->featureFlags) return false;
  const auto snapshot = impl_->featureFlags->snapshot();
  const auto it = snapshot.flags.find(key);
  return it != snapshot.flags.end() && it->second.enabled;
}

IWidgetPlacementService* NativeApplication::widgetPlacementService() const { return impl_->widgetPlacement.get(); }

IDesktopWidgetTemporaryHideService* NativeApplication::widgetTemporaryHideService() const {
  return impl_->widgetTemporaryHide.get();
}

IGrowthEventSink* NativeApplication::growthEvents() const {
  return impl_->analytics ? impl_->analytics->growthSink() : nullptr;
}

DictationController* NativeApplication::dictationController() const { return impl_->dictationController.get(); }
ISerialExecutor* NativeApplication::dictationExecutor() const { return impl_->dictationExecutor.get(); }
const IDictationLanguageCatalog& NativeApplication::dictationLanguageCatalog() const { return *impl_->languageCatalog; }

IHistoryStore* NativeApplication::historyStore() const { return impl_->accountBound.historyStore.get(); }
IRecordingHotkeyService* NativeApplication::recordingHotkeyService() const { return impl_->hotkeyService.get(); }

std::shared_ptr<IMicrophoneSelectionService> NativeApplication::microphoneSelectionService() const {
  return impl_->microphoneSelection;
}

std::shared_ptr<IRecordingShortcutNotice> NativeApplication::recordingShortcutNotice() const {
  return impl_->desktopShortcut;
}

std::shared_ptr<IAudioInputDeviceCatalog> NativeApplication::audioInputDeviceCatalog() const {
  return impl_->deviceCatalog;
}

std::shared_ptr<ILearnedDictationLanguages> NativeApplication::learnedDictationLanguages() const {
  std::lock_guard lock(impl_->learnedLanguagesMutex);
  return impl_->learnedLanguages;
}
IHomeDataSession* NativeApplication::homeDataSession() const { return impl_->accountBound.homeDataSession.get(); }
IHistoryMutationService* NativeApplication::historyStoreMutations() const {
  return impl_->accountBound.historyStore.get();
}
IHistoryAudioPlayback* NativeApplication::historyAudioPlayback() const { return impl_->historyAudioPlayback.get(); }
ITextInjectionService* NativeApplication::textInjectionService() const { return impl_->textInjection.get(); }
IEscapeCancellationService* NativeApplication::escapeCancellationService() const { return impl_->escapeService.get(); }

ISerialExecutor& NativeApplication::uiExecutor() const { return impl_->uiExecutor; }
const IStringLocalizer& NativeApplication::localizer() const { return *impl_->localizer; }
const std::string& NativeApplication::uiLanguage() const { return impl_->uiLanguage; }
const std::filesystem::path& NativeApplication::dataDirectory() const { return impl_->dataDirectory; }
bool NativeApplication::hasExistingApplicationData() const { return impl_->existingApplicationData; }
IMetrics* NativeApplication::metrics() const { return impl_->metrics.get(); }

std::string NativeApplication::serviceEnvironment() const {
  return impl_->configuration ? impl_->configuration->configuration().serviceEnvironment : std::string();
}

AuthenticatedRuntimeCoordinator* NativeApplication::authenticatedRuntimeCoordinator() const {
  return impl_->runtimeCoordinator.get();
}
OnboardingController* NativeApplication::onboardingController() const { return impl_->onboardingController.get(); }
IOnboardingStateSource& NativeApplication::onboardingState() const { return impl_->onboardingState; }
IOnboardingCommands& NativeApplication::onboardingCommands() const { return impl_->onboardingState; }
ClipboardSyncRuntime* NativeApplication::clipboardSync() const { return impl_->clipboardSync.get(); }
std::weak_ptr<ClipboardSyncRuntime> NativeApplication::clipboardSyncRuntime() const { return impl_->clipboardSync; }
IClipboardHistoryService* NativeApplication::clipboardHistoryService() const {
  return impl_->accountBound.backendClient.get();
}
IPrivacySettingsService* NativeApplication::privacySettingsService() const {
  return impl_->accountBound.backendClient.get();
}
AuthenticationController* NativeApplication::authenticationController() const {
  return impl_->authenticationController.get();
}
IAuthenticationStateSource& NativeApplication::authenticationState() const { return impl_->authenticationState; }
LocalPreferencesService* NativeApplication::localPreferencesService() const { return impl_->localPreferences.get(); }
WindowsFocusService* NativeApplication::focusService() const { return impl_->focusService.get(); }
WindowsSystemPowerMonitor* NativeApplication::systemPowerMonitor() const { return impl_->powerMonitor.get(); }
ShellIconResolver& NativeApplication::iconResolver() const { return impl_->iconResolver; }
ILocalPreferencesCommands* NativeApplication::localPreferencesCommands() const { return impl_->localPreferences.get(); }

std::optional<std::string> NativeApplication::authenticatedAccountId() const {
  if (!impl_->runtimeAccount) return std::nullopt;
  return impl_->runtimeAccount->accountId;
}

std::optional<LocalPreferencesScopeKey> NativeApplication::authenticatedAccountScopeKey() const {
  if (!impl_->runtimeAccount) return std::nullopt;
  return impl_->runtimeAccount->scopeKey;
}

}  // namespace murmurquill
