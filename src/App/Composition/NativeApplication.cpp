/*
 * Builds the application's services in one constructor, lends them out through accessors and takes
 * them down in shutdown. Later services hold references to earlier ones, so both the building and
 * the teardown order carry meaning. Start-up has two phases: the constructor only wires things up,
 * and startBackgroundServices sets them going, ending with the flag service, whose callback begins
 * the session restore. Services of the signed-in account come and go with its runtime, so a
 * pointer from their accessors is to be fetched again rather than kept. The state lives in Impl,
 * where the shutDown flag turns late calls to start or refresh into no-ops.
 */
#include "App/Composition/NativeApplication.h"
#include "App/Composition/NativeApplicationImpl.h"

namespace murmurquill {

namespace {

// "en-US" for ".../en-US.json".
std::string uiLanguageOfCatalog(const std::filesystem::path& catalog) { return catalog.stem().string(); }

// The language codes are taken from the catalogue once, at this call. The layout question is
// passed on as a function that captures nothing, so it depends on no object's lifetime.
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
  // Keeps a bare reference, so the controller has to outlive the flag service's use of this
  // callback. Shutdown keeps to that by stopping the flags long before it destroys the controller.
  StartAuthenticationAfterFlags(AuthenticationController& controller, Trace trace)
      : controller_(controller), trace_(std::move(trace)) {}
  void onFeatureFlagsPrepared(FeatureFlagPreparation) override {
    controller_.restoreSession();
    // The trace is optional and is tested before each use here.
    if (trace_) trace_("restoreSession");
  }

 private:
  AuthenticationController& controller_;
  Trace trace_;
};

// The analytics host over HTTPS; on a local run, the flag stand-in on the loopback port that
// MURMURQUILL_FLAGS_PORT names.
std::unique_ptr<IRemoteFlagProvider> makeRemoteFlagProvider(const FlagProjectConfiguration& project) {
  // A variable that is set but empty counts as not set and leads to the HTTPS provider.
  if (const auto port = platform::environmentVariable("MURMURQUILL_FLAGS_PORT"); port && !port->empty()) {
    std::uint16_t value = 0;
    // The whole text has to be a number that fits 16 bits. "8080" gives 8080; "8080x" parses but
    // leaves end before the last character, "70000" is out of range and " 80" fails because
    // from_chars skips no blanks, so these three reach the throw.
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (error != std::errc() || end != port->data() + port->size())
      throw std::invalid_argument("Loopback port required");
    return makeLoopbackRemoteFlagProvider(value, project.apiKey, 10000);
  }
  return std::make_unique<PostHogRemoteFlagProvider>(project, httpUserAgent() + u" FeatureFlags");
}

}  // namespace

// When a step throws, the destructor does not run and neither does shutdown; only impl_ is
// destroyed, so the members of Impl must also be declared in an order that suits their references.
// Parts of options are moved out along the way and must not be read again afterwards.
NativeApplication::NativeApplication(ISerialExecutor& uiExecutor, std::uint32_t processId,
                                     const std::filesystem::path& localizationCatalog, std::string environmentName,
                                     NativeApplicationOptions options)
    : impl_(std::make_unique<Impl>(uiExecutor, processId, std::move(options.compositionTrace))) {
  Impl& s = *impl_;
  s.applicationBridge = std::move(options.authenticationBridge);
  // A scripted state is attached before anything can follow it. Without one, nothing is attached
  // until the controller exists further down; exactly one of the two attachments happens.
  if (options.authenticationState != nullptr) s.authenticationState.attach(*options.authenticationState);
  s.dictationWaitLimit = options.dictationWaitLimit;
  s.localizer = std::make_unique<JsonStringLocalizer>(localizationCatalog);
  s.uiLanguage = uiLanguageOfCatalog(localizationCatalog);
  s.note("construct:localizer");
  s.dataDirectory = resolveApplicationDataDirectory(options.dataDirectory);
  // Asked before the stores and the analytics below get the chance to create files in this
  // directory, because those could make a fresh installation look like a used one.
  s.existingApplicationData = murmurquill::hasExistingApplicationData(s.dataDirectory);
  s.note("construct:dataDirectory");
  s.retireExecutor = std::make_unique<PooledSerialExecutor>();
  s.note("construct:retireExecutor");
  s.configuration = std::make_unique<DefaultConfigurationProvider>(environmentName);
  // A copy taken at this moment. A capture device set later through applyMicrophonePreference
  // changes the provider but not this value.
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
  // The services get the address of the state object inside Impl, not of the controller, which is
  // not built yet. That indirection is what lets analytics come first although the controller
  // needs the metrics.
  analyticsSettings.authentication = &s.authenticationState;
  analyticsSettings.sourcePageCollapseDomains = configuration.sourcePageCollapseDomains;
  s.analytics = std::make_unique<ApplicationAnalytics>(analyticsSettings, std::move(options.analytics));
  // Must not be null, since the onboarding controller below takes it by reference. This is a
  // further holder of the analytics member, which shutdown drops before it releases the analytics.
  s.metrics = s.analytics->metrics();
  s.note("construct:analytics");
  // The service receives only a reference to the bridge; the shared pointer kept in Impl is what
  // holds the channel alive for it.
  s.authenticationService =
      std::make_unique<ClerkJsAuthenticationService>(s.applicationBridge ? *s.applicationBridge : unavailableBridge());
  s.note("construct:authenticationService");
  // The project key travels in every flag request; it is never written to a log or a flag file.
  const FlagProjectConfiguration flagProject{configuration.analyticsProjectKey, configuration.analyticsHost};
  std::unique_ptr<IRemoteFlagProvider> flagProvider;
  // Flags are optional for start-up. Whatever is thrown here, the invalid_argument for a malformed
  // port included, ends in a null provider for the flag service instead of a failed construction.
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
  // Filled in here, where the configuration copy and the options are at hand, and used only when
  // startBackgroundServices starts the flag service.
  s.flagStartContext.environmentId = configuration.serviceEnvironment;
  s.flagStartContext.projectFingerprint = projectFingerprint(flagProject);
  s.flagStartContext.appVersion = std::string(applicationVersion());
  s.flagStartContext.writerBuild = s.flagStartContext.appVersion;
  // The analytics switch decides this as well: with analytics off the flags start with
  // remoteEnabled false, even though a provider may have been made above.
  s.flagStartContext.remoteEnabled = options.analyticsEnabled;
  // The store is given flagsExecutor by reference, so the executor is created before the service
  // and destroyed after it.
  s.featureFlags = std::make_unique<FeatureFlagService>(
      s.uiExecutor, knownFeatureFlags(),
      std::make_unique<JsonFeatureFlagStore>(s.dataDirectory / "FeatureFlags", *s.flagsExecutor),
      std::move(flagProvider), options.featureFlagScheduler ? options.featureFlagScheduler() : nullptr);
  s.note("construct:featureFlags");
  s.authenticationFlags = std::make_unique<AuthenticationFlagAdapter>(*s.featureFlags, knownFeatureFlags());
  // Gets bare pointers to the metrics and the flag adapter. Both have to stay until the controller
  // is gone, which fixes their place in shutdown.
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
  // Works on the preferences service and the metrics by reference, so shutdown has to end it
  // before either of them.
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
  // An empty argument asks for any signed-in account. The function holds a bare this and is called
  // from the focus worker, so the worker must be stopped before the object goes away; the
  // destructor sees to it through shutdown.
  focusOptions.isCaptureAllowed = [this] { return isSignedInAccount(std::nullopt); };
  focusOptions.sourcePageCollapseDomains = configuration.sourcePageCollapseDomains;
  s.focusService = std::make_unique<WindowsFocusService>(std::move(focusOptions));
  s.note("construct:focusService");
}

NativeApplication::~NativeApplication() { shutdown(); }

void NativeApplication::startBackgroundServices() {
  Impl& s = *impl_;
  if (s.backgroundServicesStarted || s.shutDown) return;
  // Raised before the first step, so a second call returns at once even when a step of the first
  // one threw.
  s.backgroundServicesStarted = true;
  s.analytics->startBackground();
  // The two hotkey values are constants for the moment of launch; no hotkey service is asked, as
  // that one belongs to the signed-in runtime. The explicit std::string and std::int64_t fix the
  // type in which each value is stored.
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
  // The reset comes first because an assignment alone would build the new monitor before it
  // destroyed an old one, and two would exist for a moment.
  s.powerMonitor = std::make_unique<WindowsSystemPowerMonitor>();
  s.note("start:powerMonitor");
  // Comes last because its callback begins the session restore. That can lead to a sign-in and a
  // runtime, which then find analytics, the focus service and the power monitor already running.
  s.featureFlags->start(s.flagStartContext,
                        std::make_unique<StartAuthenticationAfterFlags>(*s.authenticationController, s.trace));
  s.note("start:featureFlags");
  s.note("startBackgroundServices");
}

void NativeApplication::shutdown() {
  Impl& s = *impl_;
  if (s.shutDown) return;
  // Raised before the teardown begins, so a call that arrives in the middle of it, such as
  // onWindowActivationChanged, returns without touching services that are half gone.
  s.shutDown = true;
  // Nothing the flags do from here on reaches the account binding or the runtime.
  if (s.flagLifecycle) s.flagLifecycle->stop();
  // Stopped but not yet destroyed: the authentication controller still reaches this service
  // through its flag adapter, so the object has to stay until both are gone.
  if (s.featureFlags) s.featureFlags->stop();
  s.note("shutdown:stopFeatureFlags");
  // Has to run before the retire executor is reset, because this step hands the last runtime to
  // that executor.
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
  // The preferences service was built with a reference to this executor, so the service goes
  // first. The flag service and its executor follow the same rule below.
  s.preferencesExecutor.reset();
  s.note("shutdown:preferencesExecutor");
  // Its running service call ends with the stop; nothing it queued on the UI executor acts later.
  if (s.authenticationController) s.authenticationController->stop();
  // The order matters from here: the state lets go of the controller before the controller is
  // destroyed, and the flag adapter and the authentication service go after it because it refers
  // to both.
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
  // The localizer and the language catalogue are not reset here. Their accessors dereference
  // without a check and so keep working after shutdown, until Impl itself is destroyed.
  s.configuration.reset();
  s.note("shutdown:configuration");
}

ObserverConnection NativeApplication::addRuntimeViewLifecycleObserver(
    std::weak_ptr<IRuntimeViewLifecycleObserver> observer) {
  return impl_->runtimeViewObservers.add(observer);
}

// The argument is ignored: losing the focus asks for the same refreshes as gaining it.
void NativeApplication::onWindowActivationChanged(bool) {
  Impl& s = *impl_;
  if (s.shutDown) return;
  if (s.flagLifecycle) s.flagLifecycle->requestRefresh();
  if (s.learnedLanguages) s.learnedLanguages->refresh();
}

std::shared_ptr<DictionaryDataSession> NativeApplication::dictionaryDataSession() const {
  return impl_->accountBound.dictionarySession;
}

// The dictation controller stands for the whole runtime here. A suspended runtime keeps its
// controller, which is why the flag is needed as well.
bool NativeApplication::isAuthenticatedRuntimeActive() const {
  return impl_->dictationController && !impl_->runtimeSuspended;
}

bool NativeApplication::isSignedInAccount(const std::optional<std::string>& accountId) const {
  // One snapshot answers both questions, so the signed-in state and the id belong to the same
  // moment.
  const AuthenticationSnapshot snapshot = impl_->authenticationState.snapshot();
  if (!hasSignedInAccount(snapshot)) return false;
  // The id is dereferenced without a check, which relies on hasSignedInAccount being true only
  // when there is one. No argument means any account, whereas an empty string is compared like any
  // other id.
  return !accountId || *accountId == *snapshot.accountId;
}

void NativeApplication::applyMicrophonePreference(const MicrophonePreference& preference) {
  Impl& s = *impl_;
  const std::optional<std::string> deviceId = captureDeviceIdForMicrophone(preference);
  // The configuration keeps the choice whether or not a runtime runs; the capture exists only with
  // a runtime and is told directly. No chosen device stays empty in the configuration and becomes
  // an empty string for the capture.
  if (s.configuration) s.configuration->setCaptureDeviceId(deviceId);
  if (s.capture) s.capture->setPreferredDevice(deviceId.value_or(std::string()));
}

void NativeApplication::applyDictationLanguagePreference(const DictationLanguagePreference& preference) {
  impl_->applyDictationLanguagePreference(preference);
}

void NativeApplication::setAssistedInputWindow(std::uint64_t window) {
  Impl& s = *impl_;
  // Stored even when there is no hotkey service to tell, since that service is replaced with each
  // runtime while the window stays the same.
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
  // The old service is released at the end of this function, when the member already holds the new
  // one, as in setLoginStartupService.
  std::shared_ptr<ISystemIntegrationService> previous = std::exchange(impl_->systemIntegration, std::move(service));
}

std::shared_ptr<ISystemIntegrationService> NativeApplication::systemIntegrationService() const {
  return impl_->systemIntegration;
}

void NativeApplication::captureEvent(MetricEvent event) {
  Impl& s = *impl_;
  if (event.name == "app_ready") {
    // The mark is not cleared by a change of account, so "app_ready" goes out at most once for
    // each application object. Events with other names are not limited.
    if (s.appReadySent) return;
    s.appReadySent = true;
  }
  if (s.metrics) s.metrics->track(std::move(event));
}

namespace {

const char* endpointTypeName(const AudioInputDevice& device) {
  // Only the built-in flag is known here, so a USB headset, for example, is reported as "Unknown
  // Device".
  return device.isBuiltIn ? "Built-in Microphone" : "Unknown Device";
}

}  // namespace

// Enumerates first and reports second, so the caller gets the endpoints even when there are no
// metrics. Without a capture the list is empty and the event is still sent, with a device_count of
// 0.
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
  // Without a default endpoint the default_ properties are left out altogether rather than sent
  // empty.
  if (byDefault != endpoints.end()) {
    p["default_device_id"] = byDefault->id;
    // A name the system gives that does not convert is reported as an empty one.
    p["default_device_name"] = platform::utf16ToUtf8(byDefault->name).value_or(std::string());
    p["default_device_type"] = std::string(endpointTypeName(*byDefault));
    // A channel count of 0 is treated as not known and leaves the property out.
    if (byDefault->channelCount > 0) p["default_channel_count"] = static_cast<std::int64_t>(byDefault->channelCount);
  }
  std::string selected =
      s.configuration ? s.configuration->configuration().captureDeviceId.value_or(std::string()) : std::string();
  // Points into endpoints, so that vector must not change until the last use below.
  const AudioInputDevice* found = nullptr;
  // The stored value can be a fixed id that means whichever microphone is built in. When such an
  // endpoint exists, selected is replaced by its real id; otherwise the fixed id stays and is
  // reported as unavailable.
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
  // With endpoints "A" and "B", an empty choice gives status "auto", "B" gives "available" with
  // name and type, and "C" gives "unavailable" while selected_device_id still says "C".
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
    // Only an unknown channel is filled in; a value the fact already carries, false included, is
    // kept.
    if (!fact.beta) {
      const AuthenticationSnapshot snapshot = s.authenticationState.snapshot();
      // The profile is used only when it belongs to the account named in the fact. For another
      // account, or before the profile is there, the channel stays unknown and the fact is passed
      // on all the same.
      if (snapshot.accountId && *snapshot.accountId == fact.account && snapshot.profile) {
        fact.beta = snapshot.profile->updateChannel == "beta";
      }
    }
    // Without an analytics object there is nothing that could take the fact, and it counts as
    // accepted.
    return !s.analytics || s.analytics->recordRegistration(fact);
  } catch (...) {
    writeRecordingDiagnostic("registration account classification failed");
    // An exception is turned into the same answer as a refusal, so it does not reach the caller.
    return false;
  }
}

FeatureFlagService* NativeApplication::featureFlagService() const { return impl_->featureFlags.get(); }

ISupportFeedbackService* NativeApplication::supportFeedbackService() const {
  // One backend client stands behind the support feedback, tone, history, clipboard history and
  // privacy accessors, so all of them become null together when the runtime ends.
  return impl_->accountBound.backendClient.get();
}

IToneDataSession* NativeApplication::toneDataSession() const { return impl_->accountBound.backendClient.get(); }

HistoryService* NativeApplication::historyService() const { return impl_->accountBound.backendClient.get(); }

IClipboardService* NativeApplication::clipboardService() const { return impl_->clipboard.get(); }

bool NativeApplication::isFeatureEnabled(const std::string& key) const {
  if (!impl_->featureFlags) return false;
  // Kept in a local variable because the iterator below points into it. An unknown key gives
  // false, the same answer as a flag that is off.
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
  // The pointer is copied while the mutex is held, so the copy cannot overlap a replacement made
  // under the same mutex. The caller then shares ownership and may go on using the object after
  // the member has changed.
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
// The same object as onboardingState returns, seen through its command interface.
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
  // Answers for the account the runtime was built for, not for the authentication state. The two
  // can differ for a while, for example after a sign-in whose runtime has not started yet;
  // isSignedInAccount answers the other question.
  if (!impl_->runtimeAccount) return std::nullopt;
  return impl_->runtimeAccount->accountId;
}

std::optional<LocalPreferencesScopeKey> NativeApplication::authenticatedAccountScopeKey() const {
  if (!impl_->runtimeAccount) return std::nullopt;
  return impl_->runtimeAccount->scopeKey;
}

}  // namespace murmurquill
