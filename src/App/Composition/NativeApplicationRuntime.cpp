// The signed-in runtime of the application: built over the account's folders at sign-in, suspended,
// resumed and retired in order on the retire worker when the runtime coordinator asks.

#include "App/Composition/NativeApplicationImpl.h"

namespace murmurquill {

namespace {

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

class CompletionWorkItem final : public ISerialWorkItem {
 public:
  explicit CompletionWorkItem(std::shared_ptr<std::promise<void>> promise) : promise_(std::move(promise)) {}
  void run() override { promise_->set_value(); }

 private:
  std::shared_ptr<std::promise<void>> promise_;
};

}  // namespace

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

}  // namespace murmurquill
