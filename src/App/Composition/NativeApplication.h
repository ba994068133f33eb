#pragma once
// The composition root of the main application: creates and owns the application's services,
// hands them to the views through accessors, starts what runs before sign-in, and builds,
// suspends, resumes and retires the signed-in runtime when the runtime coordinator asks.
//
// Lifetime and threads:
//  1. The shell constructs one instance on the UI thread after the main window exists and
//     destroys it at exit. Every operation runs on the UI thread; the object has no lock.
//  2. Construction builds, in order: the localizer, the data directory (and whether earlier runs
//     left data there), the retire executor, the configuration, the analytics member, the
//     authentication service over the authentication bridge, the remote flag provider, the flags
//     executor, the flag service with its store, the authentication controller (over that service,
//     analytics and the flags) and the flag lifecycle adapter over its state, the preferences
//     executor and store, the preference definitions, the preferences service, the account
//     preference binding, the onboarding controller, the runtime coordinator, so the binding and
//     then the controller hear of a sign-in before the runtime reacts to it, and last the focus
//     service. A failure propagates; what was built is
//     destroyed in reverse order.
//  3. `startBackgroundServices` runs once, and not after shutdown: it records the application's
//     launch with analytics ("app_first_launch" once per installation, "app_opened"), starts the
//     focus service (whose failure to install its hooks propagates), then the flag service, whose
//     preparation starts the authentication controller's session restore.
//  4. `shutdown` runs once (the destructor calls it too): it stops the flag lifecycle adapter and
//     the flag service, stops the signed-in runtime, waits
//     for every retired runtime on the retire executor, stops the focus service, then tears the
//     services down in reverse dependency order: runtime coordinator, onboarding controller,
//     preference binding,
//     preferences service and its executor, authentication controller (stopped: its running
//     service call ends), flag service, flags executor, authentication service, analytics member
//     (flushed for at most 2000 ms), configuration. It blocks the UI thread while executors drain, the focus worker
//     ends and analytics flush. Afterwards the accessors of destroyed services return null.
//  5. The signed-in runtime belongs to one account. A start for another account than the running
//     one releases the running runtime first; the runtime's account-bound members are moved to
//     the retire executor and destroyed there, in posting order, so one account's runtime is gone
//     before the next account's could touch the same files.
//  6. Each run of the signed-in runtime takes its tokens from a token service of its own over a
//     cancellable wrapper of the authentication bridge; the service's session invalidations reach
//     the authentication controller. Stopping the runtime cuts that relay first, then ends every
//     token call still waiting on the page without a reply.
//
// The authentication controller's state is what the coordinator, the preference binding, the flag
// lifecycle adapter and the growth store follow, and what `isSignedInAccount` reads.

#include "App/Composition/AuthenticatedRuntimeHost.h"
#include "App/Composition/RuntimeViewLifecycle.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Growth/Records/GrowthRecords.h"
#include "Services/Notes/NoteRecords.h"
#include "Services/Preferences/LocalPreferencesTypes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

class AuthenticatedRuntimeCoordinator;
class ClipboardSyncRuntime;
class IClipboardHistoryService;
class IPrivacySettingsService;
class IOnboardingStateSource;
class IOnboardingCommands;
class OnboardingController;
class DictationController;
class DictionaryDataSession;
class FeatureFlagService;
class IFeatureFlagScheduler;
class IRemoteFlagProvider;
struct FlagProjectConfiguration;
class IMetrics;
struct AudioInputDevice;
struct MetricEvent;
class AuthenticationController;
class IAuthenticationStateSource;
class IClerkJsBridge;
class IEscapeCancellationService;
class ISupportFeedbackService;
class IToneDataSession;
class HistoryService;
class IClipboardService;
class IHistoryStore;
class IHistoryMutationService;
class IHistoryAudioPlayback;
class IHomeDataSession;
class ITextInjectionService;
class IDictationLanguageCatalog;
class ILoginStartupService;
class ISystemIntegrationService;
class IRecordingHotkeyService;
class IRecordingShortcutNotice;
class IMicrophoneSelectionService;
class IAudioInputDeviceCatalog;
class ILearnedDictationLanguages;
struct DictationLanguagePreference;
struct MicrophonePreference;
class ILocalPreferencesCommands;
class IStringLocalizer;
class LocalPreferencesService;
class WindowsFocusService;
class WindowsSystemPowerMonitor;
class ShellIconResolver;
class IWidgetPlacementService;
class IDesktopWidgetTemporaryHideService;
class IMicrophoneSelectionService;
class ILearnedDictationLanguages;

struct NativeApplicationOptions {
  // Root of every per-installation and per-account file; must be absolute. Empty: the local
  // application data folder followed by "Murmur Quill".
  std::filesystem::path dataDirectory;
  // False: no analytics and no attribution clients.
  bool analyticsEnabled = true;
  // Told the name of each composition step once it is done ("construct:localizer",
  // "shutdown:retireExecutor", "runtime:start", ...). Called on the UI thread, except
  // "runtime:retired", which the retire executor's worker reports. For diagnostics and tests.
  std::function<void(std::string_view step)> compositionTrace;
  // The application's authentication page as a call channel: the authentication controller's
  // service runs over it, and each signed-in runtime takes its tokens through it. Empty: a channel
  // that never answers (every operation fails as without network, and no token is found).
  std::shared_ptr<IClerkJsBridge> authenticationBridge;
  // For tests that script sign-ins without a page: the state the application's services follow
  // instead of the controller's (the controller is still composed and still restores). Null in
  // every real run. Must outlive the application.
  IAuthenticationStateSource* authenticationState = nullptr;
  // How long suspension and exit preparation wait for the dictation controller and its executor
  // before they give up (and report the overrun) rather than freeze the window.
  std::chrono::milliseconds dictationWaitLimit{5000};
  // The analytics member to use instead of the analytics client (tests supply a recorder); empty:
  // the client from the configuration's analytics settings, or NullMetrics when analytics are
  // off or the client cannot be made.
  std::shared_ptr<IMetrics> analytics;
  // Makes the remote flag provider for the analytics project. Empty: the analytics host over
  // HTTPS, or, when MURMURQUILL_FLAGS_PORT names a port, the plain-HTTP flag service on 127.0.0.1
  // (local runs with the stand-in). It may throw or give none: flags then come from their cache
  // and the registry only.
  std::function<std::unique_ptr<IRemoteFlagProvider>(const FlagProjectConfiguration&)> featureFlagProvider;
  // The flag service's clock and timers; empty: the steady clock.
  std::function<std::unique_ptr<IFeatureFlagScheduler>()> featureFlagScheduler;
  // Where the analytics client keeps its event outbox; empty: its default location.
  std::filesystem::path analyticsOutboxPath;
};

class NativeApplication final : public IAuthenticatedRuntimeHost {
 public:
  // Throws std::invalid_argument "Application data directory must be absolute" for a relative
  // directory, std::bad_optional_access when the default one cannot be resolved, and whatever the
  // localizer (catalogue missing or malformed), the configuration (environment other than
  // "production" or "test"), the executors or the services throw.
  NativeApplication(ISerialExecutor& uiExecutor, std::uint32_t processId,
                    const std::filesystem::path& localizationCatalog, std::string environmentName,
                    NativeApplicationOptions options);
  // Runs `shutdown` (nothing when it already ran), then releases what is left.
  ~NativeApplication() override;
  NativeApplication(const NativeApplication&) = delete;
  NativeApplication& operator=(const NativeApplication&) = delete;

  // Once, after the main window is shown; nothing after shutdown.
  void startBackgroundServices();
  // Once-only ordered teardown; see 4 above.
  void shutdown();

  ObserverConnection addRuntimeViewLifecycleObserver(std::weak_ptr<IRuntimeViewLifecycleObserver> observer);
  // Nothing after shutdown.
  void onWindowActivationChanged(bool active);

  // True while a signed-in runtime exists and is not suspended.
  bool isAuthenticatedRuntimeActive() const;
  // True when the authentication state says signed in with an account id and, when `accountId` is
  // given, that id equals it byte for byte.
  bool isSignedInAccount(const std::optional<std::string>& accountId) const;

  // Quiesces the runtime before an exit or an update installation; true when it may go on (also
  // without a runtime). False leaves the runtime running.
  bool prepareForExit();
  // Resumes after a prepared exit that does not happen; true without one.
  bool cancelExitPreparation();
  // Blocks until the dictation executor ran everything posted before, at most the dictation wait
  // limit. Throws std::future_error when there is no dictation executor or it dropped the wait,
  // std::runtime_error when the limit passed first (a diagnostic line reports the overrun).
  void waitForDictationExecutor();
  // Pair capture for the signed-in account: a failed start leaves the runtime running without it.
  void startPairCapture(const std::string& account, const std::string& accountKey, const std::string& environment,
                        const std::string& apiBaseUrl);
  // "mq_terminating" while the application goes down, "account_changed" otherwise.
  std::string pairCaptureStopReason() const;

  // The stored microphone choice to the configuration and, while a runtime runs, to its capture.
  void applyMicrophonePreference(const MicrophonePreference& preference);
  void applyDictationLanguagePreference(const DictationLanguagePreference& preference);
  // The application's own window whose keys the hotkey service must leave alone; kept for every
  // later runtime.
  void setAssistedInputWindow(std::uint64_t window);
  std::uint64_t assistedInputWindow() const;
  // The start-at-login service the shell created; replaces (and releases) one held before. The
  // shell asks the held service to refresh whenever the main window becomes active.
  void setLoginStartupService(std::shared_ptr<ILoginStartupService> service);
  std::shared_ptr<ILoginStartupService> loginStartupService() const;
  // The desktop services the shell created for the views (profile picture, allowed links); the
  // shell shuts it down at exit.
  void setSystemIntegrationService(std::shared_ptr<ISystemIntegrationService> service);
  std::shared_ptr<ISystemIntegrationService> systemIntegrationService() const;

  // Hands an event of the shell or the views to analytics; "app_ready" goes through once only.
  void captureEvent(MetricEvent event);
  // Sends one "audio_device_discovery" event describing the default capture endpoint and the
  // configured microphone (friendly names go to analytics only, never to a log); returns the
  // endpoints (empty without a runtime).
  std::vector<AudioInputDevice> reportAudioDeviceDiscovery(const std::string& reason);
  // A sign-up as the authentication page reports it: completes the fact's update channel from the
  // signed-in account when it is unknown and answers whether the services that record sign-ups
  // (the install attribution client, the growth store) took it.
  bool acceptRegistrationFact(RegistrationFact fact);
  // The growth store as the sink of product facts; null without one.
  IGrowthEventSink* growthEvents() const;

  ISerialExecutor& uiExecutor() const;
  const IStringLocalizer& localizer() const;
  // The 99 dictation languages with their names; built with the application, lives as long.
  const IDictationLanguageCatalog& dictationLanguageCatalog() const;
  const std::string& uiLanguage() const;
  const std::filesystem::path& dataDirectory() const;
  // The analytics client or NullMetrics; null after shutdown.
  IMetrics* metrics() const;
  bool hasExistingApplicationData() const;
  // "production" or "test"; empty after shutdown.
  std::string serviceEnvironment() const;
  AuthenticatedRuntimeCoordinator* authenticatedRuntimeCoordinator() const;
  // The one onboarding controller, made right after the preference binding; null after shutdown.
  OnboardingController* onboardingController() const;
  // Where the user stands in onboarding: the controller's state and commands, valid for the
  // application's whole life (after shutdown the last state, every command refused).
  IOnboardingStateSource& onboardingState() const;
  IOnboardingCommands& onboardingCommands() const;
  // The signed-in runtime's clipboard sync; null while no runtime runs.
  ClipboardSyncRuntime* clipboardSync() const;
  // The same runtime for pages that may outlive it (the Clipboard settings page).
  std::weak_ptr<ClipboardSyncRuntime> clipboardSyncRuntime() const;
  // The running runtime's backend client as the clipboard history and the privacy switches; null
  // while no runtime runs.
  IClipboardHistoryService* clipboardHistoryService() const;
  IPrivacySettingsService* privacySettingsService() const;
  // The application's single authority on the signed-in account; null after shutdown.
  AuthenticationController* authenticationController() const;
  // The state the application's services follow: the controller's (or a test's script); valid
  // for the application's whole life, answering the last state after shutdown.
  IAuthenticationStateSource& authenticationState() const;
  // Null after shutdown.
  FeatureFlagService* featureFlagService() const;
  LocalPreferencesService* localPreferencesService() const;
  // The focus service exists from construction to destruction (stopped, not destroyed, by shutdown).
  WindowsFocusService* focusService() const;
  // Made by startBackgroundServices; null before.
  WindowsSystemPowerMonitor* systemPowerMonitor() const;
  // Application icons for the widget and the tone page; lives as long as the application.
  ShellIconResolver& iconResolver() const;
  ILocalPreferencesCommands* localPreferencesCommands() const;
  // The running runtime's account and the key that names its folders under the data directory;
  // nothing while no runtime runs.
  std::optional<std::string> authenticatedAccountId() const;
  std::optional<LocalPreferencesScopeKey> authenticatedAccountScopeKey() const;
  // The running runtime's services; null while no runtime runs.
  DictationController* dictationController() const;
  ISerialExecutor* dictationExecutor() const;
  IHistoryStore* historyStore() const;
  // The account's personal dictionary; shared so a page may outlive a call into the runtime.
  std::shared_ptr<DictionaryDataSession> dictionaryDataSession() const;
  // The same store's side that changes backend entries (feedback, deletes).
  IHistoryMutationService* historyStoreMutations() const;
  IHistoryAudioPlayback* historyAudioPlayback() const;
  ITextInjectionService* textInjectionService() const;
  // The home page's data, made after the history store and the backend client, retired with them.
  IHomeDataSession* homeDataSession() const;
  IRecordingHotkeyService* recordingHotkeyService() const;
  IEscapeCancellationService* escapeCancellationService() const;
  // The running runtime's backend client as the support-feedback channel; null without a runtime.
  ISupportFeedbackService* supportFeedbackService() const;
  // The running runtime's backend client as the account's tone data; null without a runtime.
  IToneDataSession* toneDataSession() const;
  // The running runtime's backend client (the notes page's synchronisation); null without a runtime.
  HistoryService* historyService() const;
  // The running runtime's clipboard (the user's explicit copies); null without a runtime.
  IClipboardService* clipboardService() const;
  // Whether the flag `key` is on (the signed-in account's value for account flags).
  bool isFeatureEnabled(const std::string& key) const;

  // An edit of the notes page whose commit failed while the page was discarded: the stored note
  // and the edited one. Kept per account in memory only, until a later notes page takes it.
  struct NotesHandoff {
    notes::StoredNote stored;
    notes::StoredNote edited;
  };
  std::map<std::string, NotesHandoff> notesHandoffs;
  // The floating widget's services, made with the runtime and released when it stops; null while
  // no runtime runs (the hide service also when its window could not be made).
  IWidgetPlacementService* widgetPlacementService() const;
  IDesktopWidgetTemporaryHideService* widgetTemporaryHideService() const;
  // The signed-in runtime's microphone pieces and learned languages for the settings pages; empty
  // while no account's runtime runs. UI thread.
  std::shared_ptr<IMicrophoneSelectionService> microphoneSelectionService() const;
  std::shared_ptr<IAudioInputDeviceCatalog> audioInputDeviceCatalog() const;
  // What the recording shortcut cannot do on this desktop, for its setting; null where the
  // desktop needs no word on it (not a Wayland session) or no runtime runs. UI thread.
  std::shared_ptr<IRecordingShortcutNotice> recordingShortcutNotice() const;
  std::shared_ptr<ILearnedDictationLanguages> learnedDictationLanguages() const;

  class Impl;

 private:
  // Reached through IAuthenticatedRuntimeHost only (the runtime coordinator).
  bool startAuthenticatedRuntime(std::string_view accountId) override;
  bool suspendAuthenticatedRuntime() override;
  bool resumeAuthenticatedRuntime() override;
  void stopAuthenticatedRuntime() override;

  // False when the limit passed before the future was ready.
  template <class Result>
  bool waitBounded(std::future<Result>& future, std::string_view what) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
