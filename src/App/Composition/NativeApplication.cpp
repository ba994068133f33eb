#include "App/Composition/NativeApplication.h"

#include "App/Composition/ApplicationDataDirectory.h"
#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Focus/FocusService.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Preferences/AccountPreferenceBindingCoordinator.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/SwitchPreferences.h"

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

// The account-bound members of a stopped runtime, destroyed on the retire worker in this order:
// the history executor (its destructor drains and joins the history worker). An item the executor
// drops unrun frees the same members on the dropping thread.
class RetireRuntimeWorkItem final : public ISerialWorkItem {
 public:
  RetireRuntimeWorkItem(std::unique_ptr<ThreadSerialExecutor> historyExecutor, Trace trace)
      : historyExecutor_(std::move(historyExecutor)), trace_(std::move(trace)) {}

  void run() override {
    historyExecutor_.reset();
    if (trace_) trace_("runtime:retired");
  }

 private:
  std::unique_ptr<ThreadSerialExecutor> historyExecutor_;
  Trace trace_;
};

class CompletionWorkItem final : public ISerialWorkItem {
 public:
  explicit CompletionWorkItem(std::shared_ptr<std::promise<void>> promise) : promise_(std::move(promise)) {}
  void run() override { promise_->set_value(); }

 private:
  std::shared_ptr<std::promise<void>> promise_;
};

// "en-US" for ".../en-US.json".
std::string uiLanguageOfCatalog(const std::filesystem::path& catalog) { return catalog.stem().string(); }

std::vector<std::shared_ptr<ILocalPreferenceDefinition>> preferenceDefinitions() {
  // Still missing here: "recording.hotkeys", whose default follows the foreground keyboard layout
  // (no input module yet), and "dictation.language", whose valid codes come from the dictation
  // language catalogue (not built yet). Their stored entries are left in the file untouched until
  // the definitions join, instead of being judged against a guess and dropped.
  return {
      std::make_shared<MicrophonePreferenceDefinition>(),
      std::make_shared<MicrophonePriorityPreferenceDefinition>(),
      std::make_shared<AppearancePreferenceDefinition>(),
      std::make_shared<ShowToolkitBarAlwaysPreferenceDefinition>(),
      std::make_shared<EnabledByDefaultPreferenceDefinition>(std::string(muteWhileDictatingPreferenceKey)),
      std::make_shared<OnboardingCompletedPreferenceDefinition>(),
      std::make_shared<HandsFreeHintPreferenceDefinition>(),
  };
}

}  // namespace

class NativeApplication::Impl {
 public:
  Impl(ISerialExecutor& ui, IAuthenticationStateSource& authentication, std::uint32_t pid, Trace traceSink)
      : trace(std::move(traceSink)), uiExecutor(ui), authenticationState(authentication), processId(pid) {}

  void note(std::string_view step) const {
    if (trace) trace(step);
  }

  // Declaration order is destruction order reversed; shutdown empties the owned members in its own
  // order first.
  const Trace trace;
  ISerialExecutor& uiExecutor;
  IAuthenticationStateSource& authenticationState;
  ObserverList<IRuntimeViewLifecycleObserver> runtimeViewObservers;
  std::filesystem::path dataDirectory;
  std::unique_ptr<JsonStringLocalizer> localizer;
  std::string uiLanguage;
  std::unique_ptr<DefaultConfigurationProvider> configuration;
  std::unique_ptr<ThreadSerialExecutor> flagsExecutor;
  bool backgroundServicesStarted = false;
  bool existingApplicationData = true;
  std::unique_ptr<ThreadSerialExecutor> retireExecutor;
  std::unique_ptr<ThreadSerialExecutor> preferencesExecutor;
  std::unique_ptr<LocalPreferencesService> localPreferences;
  std::shared_ptr<AccountPreferenceBindingCoordinator> preferenceBinding;
  std::unique_ptr<AuthenticatedRuntimeCoordinator> runtimeCoordinator;
  std::unique_ptr<RuntimeToken> runtimeToken;
  std::unique_ptr<ThreadSerialExecutor> historyExecutor;
  std::unique_ptr<ThreadSerialExecutor> dictationExecutor;
  std::optional<RuntimeAccount> runtimeAccount;
  bool runtimeSuspended = false;
  bool shutDown = false;
  bool exitPending = false;
  const std::uint32_t processId;
  // Lives from construction to destruction; stopped in the shutdown, after the runtime that uses it.
  std::unique_ptr<WindowsFocusService> focusService;
};

NativeApplication::NativeApplication(ISerialExecutor& uiExecutor, std::uint32_t processId,
                                     const std::filesystem::path& localizationCatalog,
                                     IAuthenticationStateSource& authenticationState, std::string environmentName,
                                     NativeApplicationOptions options)
    : impl_(std::make_unique<Impl>(uiExecutor, authenticationState, processId, std::move(options.compositionTrace))) {
  Impl& s = *impl_;
  s.localizer = std::make_unique<JsonStringLocalizer>(localizationCatalog);
  s.uiLanguage = uiLanguageOfCatalog(localizationCatalog);
  s.note("construct:localizer");
  s.dataDirectory = resolveApplicationDataDirectory(options.dataDirectory);
  s.existingApplicationData = murmurquill::hasExistingApplicationData(s.dataDirectory);
  s.note("construct:dataDirectory");
  s.retireExecutor = std::make_unique<ThreadSerialExecutor>();
  s.note("construct:retireExecutor");
  s.configuration = std::make_unique<DefaultConfigurationProvider>(environmentName);
  const ServiceConfiguration configuration = s.configuration->configuration();
  s.note("construct:configuration");
  s.flagsExecutor = std::make_unique<ThreadSerialExecutor>();
  s.note("construct:flagsExecutor");
  s.preferencesExecutor = std::make_unique<ThreadSerialExecutor>();
  auto store = std::make_unique<JsonLocalPreferencesStore>(s.dataDirectory / "Preferences");
  s.note("construct:preferencesExecutor");
  s.localPreferences = std::make_unique<LocalPreferencesService>(s.uiExecutor, *s.preferencesExecutor,
                                                                 std::move(store), preferenceDefinitions());
  s.note("construct:localPreferences");
  // Registered with the authentication state before the runtime coordinator, so a sign-in starts
  // loading the account's preferences before the signed-in runtime is built.
  s.preferenceBinding = AccountPreferenceBindingCoordinator::create(s.authenticationState, *s.localPreferences,
                                                                     configuration.serviceEnvironment);
  s.note("construct:preferenceBinding");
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
  s.focusService = std::make_unique<WindowsFocusService>(std::move(focusOptions));
  s.note("construct:focusService");
}

NativeApplication::~NativeApplication() { shutdown(); }

void NativeApplication::startBackgroundServices() {
  Impl& s = *impl_;
  if (s.backgroundServicesStarted || s.shutDown) return;
  s.backgroundServicesStarted = true;
  s.focusService->start();
  s.note("start:focusService");
  s.note("startBackgroundServices");
}

void NativeApplication::shutdown() {
  Impl& s = *impl_;
  if (s.shutDown) return;
  s.shutDown = true;
  stopAuthenticatedRuntime();
  s.note("shutdown:stopRuntime");
  // Its destructor runs what is queued: every retired runtime is gone when this returns.
  s.retireExecutor.reset();
  s.note("shutdown:retireExecutor");
  if (s.focusService) s.focusService->stop();
  s.note("shutdown:focusService");
  s.runtimeCoordinator.reset();
  s.note("shutdown:runtimeCoordinator");
  s.preferenceBinding.reset();
  s.note("shutdown:preferenceBinding");
  s.localPreferences.reset();
  s.note("shutdown:localPreferences");
  s.preferencesExecutor.reset();
  s.note("shutdown:preferencesExecutor");
  s.flagsExecutor.reset();
  s.note("shutdown:flagsExecutor");
  s.configuration.reset();
  s.note("shutdown:configuration");
}

ObserverConnection NativeApplication::addRuntimeViewLifecycleObserver(
    std::weak_ptr<IRuntimeViewLifecycleObserver> observer) {
  return impl_->runtimeViewObservers.add(observer);
}

void NativeApplication::onWindowActivationChanged(bool) {
  // Refreshes feature flags and learned languages once those services are composed here.
}

bool NativeApplication::isAuthenticatedRuntimeActive() const {
  return impl_->dictationExecutor && !impl_->runtimeSuspended;
}

bool NativeApplication::isSignedInAccount(const std::optional<std::string>& accountId) const {
  const AuthenticationSnapshot snapshot = impl_->authenticationState.snapshot();
  if (!hasSignedInAccount(snapshot)) return false;
  return !accountId || *accountId == *snapshot.accountId;
}

bool NativeApplication::startAuthenticatedRuntime(std::string_view accountId) {
  Impl& s = *impl_;
  if (s.shutDown) return false;
  if (s.dictationExecutor) {
    if (s.runtimeAccount && s.runtimeAccount->accountId == accountId) return true;
    // Never hand one account's runtime to another: release it before building the new one.
    stopAuthenticatedRuntime();
  }
  try {
    // The account's stored preferences read here (the microphone choice, once capture is composed)
    // are never the previous account's: the binding, told of the sign-in first, has already
    // switched the preference service to this account, which is loading its file until it is
    // ready; the runtime's adapters then follow the service's changes.
    const ServiceConfiguration configuration = s.configuration->configuration();
    s.runtimeToken = std::make_unique<RuntimeToken>();
    // The runtime is built only for the account the authentication state names right now.
    if (accountId.empty() || !isSignedInAccount(std::string(accountId))) {
      throw std::runtime_error("Authenticated account scope is unavailable");
    }
    LocalPreferencesScopeKey scopeKey =
        localPreferencesFileStem(AccountPreferenceScope{configuration.serviceEnvironment, std::string(accountId)});
    s.runtimeAccount = RuntimeAccount{std::string(accountId), std::move(scopeKey)};
    s.historyExecutor = std::make_unique<ThreadSerialExecutor>();
    s.dictationExecutor = std::make_unique<ThreadSerialExecutor>();
    s.runtimeSuspended = false;
    s.note("runtime:start");
    return true;
  } catch (...) {
    stopAuthenticatedRuntime();
    return false;
  }
}

void NativeApplication::stopAuthenticatedRuntime() {
  Impl& s = *impl_;
  s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsClosing);
  // Drains what the runtime still queued for dictation, then joins its worker.
  s.dictationExecutor.reset();
  if (s.historyExecutor) {
    auto retire = std::make_unique<RetireRuntimeWorkItem>(std::move(s.historyExecutor), s.trace);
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
  if (!s.dictationExecutor) return false;
  if (s.runtimeSuspended) return true;
  try {
    s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsClosing);
    if (!s.exitPending) waitForDictationExecutor();
  } catch (...) {
    if (s.exitPending) s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsReopened);
    return false;
  }
  s.runtimeSuspended = true;
  s.note("runtime:suspend");
  return true;
}

bool NativeApplication::resumeAuthenticatedRuntime() {
  Impl& s = *impl_;
  if (!s.dictationExecutor) return false;
  if (!s.runtimeSuspended) return true;
  try {
    waitForDictationExecutor();
    s.runtimeSuspended = false;
    s.exitPending = false;
    s.runtimeViewObservers.notify(&IRuntimeViewLifecycleObserver::onRuntimeViewsReopened);
    s.note("runtime:resume");
    return true;
  } catch (...) {
    return false;
  }
}

bool NativeApplication::prepareForExit() {
  Impl& s = *impl_;
  if (!s.dictationExecutor) return true;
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
  done.get();
}

ISerialExecutor& NativeApplication::uiExecutor() const { return impl_->uiExecutor; }
const IStringLocalizer& NativeApplication::localizer() const { return *impl_->localizer; }
const std::string& NativeApplication::uiLanguage() const { return impl_->uiLanguage; }
const std::filesystem::path& NativeApplication::dataDirectory() const { return impl_->dataDirectory; }
bool NativeApplication::hasExistingApplicationData() const { return impl_->existingApplicationData; }

std::string NativeApplication::serviceEnvironment() const {
  return impl_->configuration ? impl_->configuration->configuration().serviceEnvironment : std::string();
}

AuthenticatedRuntimeCoordinator* NativeApplication::authenticatedRuntimeCoordinator() const {
  return impl_->runtimeCoordinator.get();
}
LocalPreferencesService* NativeApplication::localPreferencesService() const { return impl_->localPreferences.get(); }
WindowsFocusService* NativeApplication::focusService() const { return impl_->focusService.get(); }
ILocalPreferencesCommands* NativeApplication::localPreferencesCommands() const {
  return impl_->localPreferences.get();
}

std::optional<std::string> NativeApplication::authenticatedAccountId() const {
  if (!impl_->runtimeAccount) return std::nullopt;
  return impl_->runtimeAccount->accountId;
}

std::optional<LocalPreferencesScopeKey> NativeApplication::authenticatedAccountScopeKey() const {
  if (!impl_->runtimeAccount) return std::nullopt;
  return impl_->runtimeAccount->scopeKey;
}

}  // namespace murmurquill
