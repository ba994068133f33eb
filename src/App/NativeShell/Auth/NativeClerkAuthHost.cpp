#include "App/NativeShell/Auth/NativeClerkAuthHost.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "App/NativeShell/Auth/AuthHostWaitSlice.h"
#include "App/NativeShell/Auth/BusinessCredentialStore.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/CredentialStorageCalls.h"
#include "App/NativeShell/Auth/DesktopAttemptCancel.h"
#include "App/NativeShell/Auth/NativeAuthInterception.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/CrashReporting/HandledErrorReports.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/Clock.h"
#include "platform/core/Debugger.h"
#include "platform/core/Thread.h"
#include "platform/core/Uri.h"
#include "platform/crypto/SecureZero.h"
#include "platform/core/Utf.h"
#include "platform/fs/FileAttributes.h"
#include "platform/process/SystemBrowser.h"
#include "platform/webview/WebView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/HresultError.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace webview = platform::webview;
using platform::hresult;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t readinessLimitMs = 35000;
constexpr auto recoveryWindow = 600s;
constexpr std::array<int, 3> recoveryDelaysSeconds = {1, 3, 10};

constexpr char16_t probeScript[] =
    u"({\n            channel: !!window.chrome?.webview, declared: document.scripts.length,\n"
    u"            resources: performance.getEntriesByType(\"resource\").filter(r => r.initiatorType === "
    u"\"script\").length\n        })";

std::u16string buildAuthPageUrl(const fs::path& assets, const std::string& generation) {
  const std::u16string url =
      platform::fileUrlFromPath(assets / "native-auth.html") + u"#" + platform::utf8ToUtf16OrThrow(generation);
  auto parsed = platform::parseUri(url);
  return parsed ? parsed->absoluteUri() : url;
}

// Status files nothing reads back: rewritten in place, any error ignored.
void writeStatusFile(const fs::path& path, const std::string& text) {
  try {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
  } catch (...) {
  }
}

std::int64_t widenedSigned(hresult hr) { return static_cast<std::int64_t>(hr); }
std::int64_t widenedUnsigned(hresult hr) { return static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)); }

}  // namespace

struct PendingRequest {
  std::condition_variable changed;
  std::optional<nlohmann::json> reply;
  bool completed = false;
  bool dispatched = false;
  std::string operation;
  std::string registrationMethod;
  std::stop_token stopToken;
  std::chrono::steady_clock::time_point created;
  std::optional<std::chrono::steady_clock::time_point> redemptionDeadline;
  std::uint64_t requestId = 0;
  std::uint64_t revision = 0;
  std::string desktopStage = "creating";
  std::set<std::string> reportedStages;
};

namespace {

// The browser sign-in request that `requestJs` sent last on this thread: `call` commits the
// page's answer to it once the business token has followed the result.
std::shared_ptr<PendingRequest>& browserRequestOfThisThread() {
  thread_local std::shared_ptr<PendingRequest> request;
  return request;
}

}  // namespace

struct NativeClerkAuthHost::State {
  // Configuration.
  platform::winui::DispatcherQueue uiQueue;
  ISerialExecutor* worker = nullptr;
  fs::path assetsFolder;
  fs::path userDataFolder;
  fs::path credentialFolder;
  std::string environment;
  int instanceLockFile = -1;
  NativeClerkAuthHostOptions options;
  std::chrono::steady_clock::time_point constructed;
  std::int64_t readinessLimitMs = ::murmurquill::readinessLimitMs;

  // Host mutex and what it guards.
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t revision = 0;
  bool ready = false;
  bool restoreRequested = false;
  bool closed = false;
  bool recovering = false;
  bool snapshotRunning = false;
  bool snapshotTaken = false;
  std::weak_ptr<IRegistrationFactSink> registrationSink;
  bool failureDuringSnapshot = false;
  bool recoveryRequested = false;
  std::string generation;
  std::u16string pageUrl;
  std::map<std::uint64_t, std::shared_ptr<PendingRequest>> pending;
  std::map<std::uint64_t, std::string> abandoned;
  std::uint64_t nextRequestId = 1;
  std::stop_source stopSource;

  // UI thread only.
  std::chrono::steady_clock::time_point viewTime{};
  std::shared_ptr<platform::winui::ContentControl> hostElement;
  std::shared_ptr<webview::WebView2Control> control;
  std::shared_ptr<webview::CoreWebView2Environment> webEnvironment;
  std::shared_ptr<webview::DevToolsProtocolEventReceiver> exceptionReceiver;
  platform::winui::DispatcherQueueTimer readinessTimer;
  platform::winui::DispatcherQueueTimer recoveryTimer;
  std::string stage;
  std::deque<std::chrono::steady_clock::time_point> recoveries;

  std::atomic<std::uint64_t> browserRequestId{0};
  // The desktop-browser attempt (host mutex): the account the page prepared, whether the host
  // committed it, how to cancel the attempt at the backend, and the page's calls to the backend
  // still running.
  std::string preparedUserId;
  bool desktopCommitted = false;
  std::optional<NativeAuthHttpRequest> trackedAttempt;
  std::map<std::uint64_t, std::stop_source> forwardedCalls;

  // The open OAuth call (UI thread only): its page call id, its Google request, the "state" the
  // provider must send back when it redirects straight to the application, and its 180 s timer.
  std::uint64_t oauthCallId = 0;
  std::uint64_t oauthRequestId = 0;
  std::optional<std::u16string> oauthState;
  platform::winui::DispatcherQueueTimer oauthTimer;
  std::function<bool(const std::string&)> toneEnabled;
  std::function<bool(const std::string&, const std::string&, const std::string&)> toneShare;

  ObserverList<INativeClerkHostObserver> observers;

  // Destroyed with the host, after `shutdown`: storage calls hold the host while they run.
  std::unique_ptr<ClerkCredentialStore> credentials;
  // Over `credentials` (destroyed before it); only for environments with a token profile.
  std::unique_ptr<BusinessCredentialStore> business;

  fs::path statusFolder() const { return userDataFolder.parent_path(); }
};

NativeClerkAuthHost::NativeClerkAuthHost() : state_(std::make_unique<State>()) {}

std::shared_ptr<NativeClerkAuthHost> NativeClerkAuthHost::create(platform::winui::DispatcherQueue uiQueue,
                                                                 ISerialExecutor& worker, fs::path assetsFolder,
                                                                 fs::path userDataFolder, fs::path credentialFolder,
                                                                 std::string environment, int instanceLockFile,
                                                                 NativeClerkAuthHostOptions options) {
  std::shared_ptr<NativeClerkAuthHost> host(new NativeClerkAuthHost());
  State& s = *host->state_;
  s.uiQueue = std::move(uiQueue);
  s.worker = &worker;
  s.assetsFolder = std::move(assetsFolder);
  s.userDataFolder = std::move(userDataFolder);
  s.credentialFolder = std::move(credentialFolder);
  s.environment = std::move(environment);
  s.instanceLockFile = instanceLockFile;
  s.options = std::move(options);
  s.constructed = platform::steadyNow();
  s.generation = newGenerationToken();
  s.pageUrl = buildAuthPageUrl(s.assetsFolder, s.generation);
  // Refuses any environment but "production" and "test" with the provider's own error.
  DefaultConfigurationProvider check(s.environment);
  (void)check;
  s.credentials = std::make_unique<ClerkCredentialStore>(s.credentialFolder, s.environment, s.instanceLockFile);
  if (auto profile = businessTokenProfile(s.environment)) {
    s.business = std::make_unique<BusinessCredentialStore>(*s.credentials, std::move(*profile));
  }
  return host;
}

NativeClerkAuthHost::~NativeClerkAuthHost() {
  shutdown();
  state_->observers.close();
}

// ---- simple state ----

std::uint64_t NativeClerkAuthHost::revision() const {
  std::lock_guard lock(state_->mutex);
  return state_->revision;
}

bool NativeClerkAuthHost::isClosed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

bool NativeClerkAuthHost::isCurrent(std::uint64_t revision) const {
  std::lock_guard lock(state_->mutex);
  return !state_->closed && state_->revision == revision;
}

bool NativeClerkAuthHost::takeRestoreRequest() {
  std::lock_guard lock(state_->mutex);
  if (!state_->ready || state_->closed) return false;
  const bool requested = state_->restoreRequested;
  state_->restoreRequested = false;
  return requested;
}

std::u16string NativeClerkAuthHost::pageUrl() const {
  std::lock_guard lock(state_->mutex);
  return state_->pageUrl;
}

std::string NativeClerkAuthHost::generation() const {
  std::lock_guard lock(state_->mutex);
  return state_->generation;
}

std::uint64_t NativeClerkAuthHost::requestsMade() const {
  std::lock_guard lock(state_->mutex);
  return state_->nextRequestId - 1;
}

ObserverConnection NativeClerkAuthHost::addObserver(std::weak_ptr<INativeClerkHostObserver> observer) {
  return state_->observers.add(observer);
}

void NativeClerkAuthHost::notifyHostState(std::int32_t hostState) {
  state_->observers.notify(&INativeClerkHostObserver::onHostStateChanged, hostState);
}

bool NativeClerkAuthHost::startupReportsEnabled() const {
  const auto& check = state_->options.startupReportsEnabled;
  return check ? check() : ::murmurquill::startupReportsEnabled();
}

void NativeClerkAuthHost::recordStage(std::string_view stage, std::int64_t detail) {
  State& s = *state_;
  const std::uint64_t rev = revision();
  if (s.options.recordMilestone) {
    s.options.recordMilestone(stage, static_cast<std::int32_t>(static_cast<std::uint32_t>(detail & 0xFFFFFFFF)),
                              static_cast<std::int32_t>(rev));
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - s.viewTime).count();
  writeRecordingDiagnostic("domain=auth_webview stage=", stage, " pid=", platform::currentProcessId(),
                           " tid=", platform::currentThreadId(), " revision=", rev, " detail=", detail,
                           " elapsed_ms=", static_cast<std::int64_t>(elapsed),
                           " debugger=", platform::isDebuggerPresent() ? 1 : 0);
}

void NativeClerkAuthHost::recordAuthDiagnostic(const nlohmann::json& record) {
  State& s = *state_;
  if (!record.is_object()) return;
  if (auto phase = record.find("phase"); phase != record.end() && phase->is_string()) {
    const std::string p = phase->get<std::string>();
    const bool bootstrap = p.size() >= 10 && p.starts_with("bootstrap.");
    const bool initialize = p.size() >= 11 && p.starts_with("initialize.");
    if ((bootstrap || initialize) && s.options.recordMilestone) {
      s.options.recordMilestone(p, 0, static_cast<std::int32_t>(revision()));
    }
  }
  const auto cleaned = cleanAuthDiagnostic(record);
  if (!cleaned) return;
  const std::string text = serializeAuthDiagnostic(*cleaned);
  writeRecordingDiagnostic("domain=auth_webview revision=", revision(), " diagnostic=", text);
  writeStatusFile(s.statusFolder() / "auth-diagnostic.json", text);
  const NativeAuthDiagnostic diagnostic = nativeAuthDiagnosticOf(*cleaned);
  s.observers.notify(&INativeClerkHostObserver::onAuthDiagnostic, diagnostic);
  if (diagnostic.providerCode == "origin_authorization_headers_conflict") {
    notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::authorizationConflict));
  }
}

// ---- entry points ----

void NativeClerkAuthHost::attachHostElement(std::shared_ptr<platform::winui::ContentControl> container) {
  State& s = *state_;
  if (s.hostElement) {
    throw platform::winui::hresult_error(platform::hr::illegalMethodCall,
                                         u"The authentication host is already attached");
  }
  s.hostElement = std::move(container);
  notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::starting));
  createView();
}

void NativeClerkAuthHost::createView() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.recovering = false;
  }
  s.control = std::make_shared<webview::WebView2Control>();
  if (s.hostElement) s.hostElement->setContent(s.control);
  s.viewTime = platform::steadyNow();
  s.stage = "environment";
  recordStage("environment.start", 0);
  const std::uint64_t rev = revision();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.readinessTimer = s.uiQueue.createTimer();
  s.readinessTimer.setInterval(platform::winui::TimeSpan{s.readinessLimitMs * 10000});
  s.readinessTimer.setIsRepeating(false);
  s.readinessTimer.tick([weak, rev] {
    auto host = weak.lock();
    if (host && host->isCurrent(rev))
      host->reportInitializationFailure(rev, host->state_->stage, platform::hr::timeout);
  });
  s.readinessTimer.start();
  initialize();
}

void NativeClerkAuthHost::initialize() {
  State& s = *state_;
  const std::uint64_t rev = revision();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  auto control = s.control;
  try {
    webview::CoreWebView2Environment::createWithOptionsAsync(
        u"", s.userDataFolder.u16string(), webview::CoreWebView2EnvironmentOptions{},
        [weak, rev, control](hresult result, std::shared_ptr<webview::CoreWebView2Environment> environment) {
          if (auto host = weak.lock()) host->onEnvironmentCreated(rev, control, result, std::move(environment));
        });
  } catch (...) {
    failInitialization(rev);
  }
}

// Inside a catch block: the start-up of `rev` ends with the error's HRESULT (E_FAIL for others).
void NativeClerkAuthHost::failInitialization(std::uint64_t rev) {
  hresult hr = platform::hr::fail;
  try {
    throw;
  } catch (const platform::winui::hresult_error& e) {
    hr = e.code();
  } catch (...) {
  }
  reportInitializationFailure(rev, state_->stage, hr);
}

void NativeClerkAuthHost::onEnvironmentCreated(std::uint64_t rev, std::shared_ptr<webview::WebView2Control> control,
                                               hresult result,
                                               std::shared_ptr<webview::CoreWebView2Environment> environment) {
  State& s = *state_;
  if (!isCurrent(rev)) return;
  try {
    if (platform::failed(result)) throw platform::winui::hresult_error(result, u"Environment creation failed");
    if (!environment) throw platform::winui::hresult_error(platform::hr::fail, u"No environment");
    s.webEnvironment = environment;
    recordStage("environment.ready", 0);
    writeRecordingDiagnostic("domain=auth_webview runtime_version=",
                             platform::utf16ToUtf8(environment->browserVersionString()).value_or("(not UTF-16)"));
    s.stage = "controller";
    recordStage("controller.start", 0);
    if (startupReportsEnabled()) inspectControllerProfile(rev);
    std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
    control->coreWebView2Initialized.add([weak, rev](const std::shared_ptr<webview::WebView2Control>&,
                                                     const webview::CoreWebView2InitializedEventArgs& e) {
      auto host = weak.lock();
      if (host && host->isCurrent(rev))
        host->recordStage("controller.initialized_result", widenedUnsigned(e.exception));
    });
    control->ensureCoreWebView2Async(environment,
                                     [weak, rev, control](hresult hr, platform::crash::ErrorInformationPtr info) {
                                       if (auto host = weak.lock())
                                         host->onCoreEnsured(rev, control, hr, std::move(info));
                                     });
  } catch (...) {
    failInitialization(rev);
  }
}

void NativeClerkAuthHost::onCoreEnsured(std::uint64_t rev, std::shared_ptr<webview::WebView2Control> control,
                                        hresult result, platform::crash::ErrorInformationPtr errorInfo) {
  State& s = *state_;
  try {
    if (platform::failed(result)) {
      if (isCurrent(rev)) {
        recordStage("controller.ensure_failed", widenedSigned(result));
        const int frames = reportWebViewControllerError(result, errorInfo, s.options.startupReportsEnabled);
        recordStage("controller.error_frames", frames);
      }
      throw platform::winui::hresult_error(result, u"The browser core could not be created");
    }
    if (!isCurrent(rev)) {
      control->close();
      return;
    }
    auto core = control->coreWebView2();
    if (!core) {
      recordStage("controller.core_missing", widenedSigned(platform::hr::unexpected));
      throw platform::winui::hresult_error(platform::hr::unexpected, u"The browser core is missing");
    }
    recordStage("controller.ready", core->browserProcessId());
    if (startupReportsEnabled()) observeScriptExceptions(rev, core);
    installCoreHandlers(rev, core);
    s.stage = "bridge";
    recordStage("navigation.start", 0);
    core->navigate(pageUrl());
  } catch (...) {
    failInitialization(rev);
  }
}

void NativeClerkAuthHost::installCoreHandlers(std::uint64_t rev, const std::shared_ptr<webview::CoreWebView2>& core) {
  using Core = std::shared_ptr<webview::CoreWebView2>;
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  auto current = [weak, rev]() -> std::shared_ptr<NativeClerkAuthHost> {
    auto host = weak.lock();
    return host && host->isCurrent(rev) ? host : nullptr;
  };
  core->domContentLoaded.add([current](const Core&) {
    if (auto host = current()) host->recordStage("dom.loaded", 0);
  });
  core->navigationCompleted.add([current, rev](const Core&, const webview::NavigationCompletedEventArgs& e) {
    auto host = current();
    if (!host) return;
    host->recordStage(e.isSuccess ? "navigation.completed" : "navigation.failed",
                      static_cast<std::int64_t>(e.webErrorStatus));
    if (e.isSuccess && host->startupReportsEnabled()) host->probePage(rev);
  });

  auto& settings = core->settings();
  settings.userAgent = browserLikeUserAgent(settings.userAgent, httpUserAgent());
  settings.areDevToolsEnabled = false;
  settings.areDefaultContextMenusEnabled = false;
  settings.areHostObjectsAllowed = false;
  settings.isStatusBarEnabled = false;
  settings.isPasswordAutosaveEnabled = false;
  settings.isGeneralAutofillEnabled = false;

  // Only the first navigation to this revision's own page address goes ahead; reloads, links
  // and redirects are cancelled whatever the state of the host.
  auto navigated = std::make_shared<bool>(false);
  core->navigationStarting.add(
      [weak, navigated, url = pageUrl()](const Core&, webview::NavigationStartingEventArgs& e) {
        if (e.uri != url || *navigated) {
          e.cancel = true;
          return;
        }
        *navigated = true;
        if (auto host = weak.lock()) host->recordStage("navigation.starting", 0);
      });
  core->newWindowRequested.add([](const Core&, webview::NewWindowRequestedEventArgs& e) { e.handled = true; });
  core->permissionRequested.add(
      [](const Core&, webview::PermissionRequestedEventArgs& e) { e.state = webview::PermissionState::deny; });
  // The page's requests to the sign-in service leave only through the native proxy.
  std::u16string frontendHost = platform::utf8ToUtf16OrThrow(loadServiceSettings(state_->environment).authFrontendHost);
  for (auto& c : frontendHost) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  installAuthInterception(
      core, AuthInterceptionHooks{state_->environment, std::move(frontendHost), state_->uiQueue, state_->webEnvironment,
                                  [weak] {
                                    auto host = weak.lock();
                                    return host ? host->pageUrl() : std::u16string();
                                  },
                                  [weak, rev] {
                                    auto host = weak.lock();
                                    return host && host->isCurrent(rev);
                                  },
                                  [weak] {
                                    auto host = weak.lock();
                                    if (!host) {
                                      std::stop_source stopped;
                                      stopped.request_stop();
                                      return stopped.get_token();
                                    }
                                    std::lock_guard lock(host->state_->mutex);
                                    return host->state_->stopSource.get_token();
                                  }});
  core->processFailed.add([current, weak, rev](const Core&, const webview::ProcessFailedEventArgs& e) {
    auto host = current();
    if (!host) return;
    host->recordStage("process.failed", static_cast<std::int64_t>(e.kind));
    host->recordStage("process.exit", static_cast<std::int64_t>(e.exitCode));
    const auto kind = static_cast<std::int32_t>(e.kind);
    if (kind < 0 || kind > 3) return;
    host->state_->uiQueue.tryEnqueue([weak, rev] {
      auto h = weak.lock();
      if (h && h->isCurrent(rev)) h->recoverOrStop();
    });
  });
  installBridgeHandlers(rev, core);
}

void NativeClerkAuthHost::inspectControllerProfile(std::uint64_t rev) {
  State& s = *state_;
  if (!s.webEnvironment) return;
  const fs::path reported(s.webEnvironment->userDataFolder());
  const bool configured = reported.u16string() == s.userDataFolder.u16string();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  auto queue = s.uiQueue;
  auto job = [weak, rev, reported, configured, queue] {
    std::vector<fs::path> paths{reported};
    if (configured) paths.push_back(reported / "EBWebView");
    std::optional<std::pair<const char*, std::int64_t>> report;
    for (std::size_t i = 0; i < paths.size() && !report; ++i) {
      const auto attributes = platform::fs::fileAttributes(paths[i]);
      if (attributes.error == platform::win32::fileNotFound || attributes.error == platform::win32::pathNotFound) break;
      if (attributes.error != platform::win32::success) {
        report.emplace("controller.profile_query_error", attributes.error);
      } else if (!attributes.directory) {
        report.emplace("controller.profile_is_file", static_cast<std::int64_t>(i + 1));
      }
    }
    if (!report) return;
    queue.tryEnqueue([weak, rev, report] {
      auto host = weak.lock();
      if (host && host->isCurrent(rev) && host->startupReportsEnabled())
        host->recordStage(report->first, report->second);
    });
  };
  if (s.options.runInBackground) {
    s.options.runInBackground(std::move(job));
  } else {
    std::thread(std::move(job)).detach();
  }
}

void NativeClerkAuthHost::probePage(std::uint64_t rev) {
  State& s = *state_;
  if (!s.control || !s.control->coreWebView2()) return;
  recordStage("page.probe_started", 0);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  auto finish = [weak, rev](hresult hr, const std::u16string& json) {
    auto host = weak.lock();
    if (!host || !host->isCurrent(rev)) return;
    if (platform::failed(hr)) {
      host->recordStage("page.probe_failed", widenedSigned(hr));
      return;
    }
    try {
      // A reply that is not UTF-16 fails like one that is not JSON.
      const auto result = nlohmann::json::parse(platform::utf16ToUtf8OrThrow(json));
      const bool channel = result.at("channel").get<bool>();
      const auto declared = result.at("declared").get<std::int64_t>();
      const auto resources = result.at("resources").get<std::int64_t>();
      host->recordStage("page.channel", channel ? 1 : 0);
      host->recordStage("page.scripts_declared", declared);
      host->recordStage("page.script_resources", resources);
    } catch (...) {
      host->recordStage("page.probe_failed", widenedSigned(platform::hr::fail));
    }
  };
  try {
    s.control->coreWebView2()->executeScriptAsync(probeScript, finish);
  } catch (const platform::winui::hresult_error& e) {
    finish(e.code(), u"");
  } catch (...) {
    finish(platform::hr::fail, u"");
  }
}

void NativeClerkAuthHost::observeScriptExceptions(std::uint64_t rev,
                                                  const std::shared_ptr<webview::CoreWebView2>& core) {
  State& s = *state_;
  const std::u16string url = pageUrl();
  const std::string prefix = platform::utf16ToUtf8OrThrow(url.substr(0, url.rfind(u'/') + 1));
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  try {
    s.exceptionReceiver = core->getDevToolsProtocolEventReceiver(u"Runtime.exceptionThrown");
    auto reported = std::make_shared<bool>(false);
    s.exceptionReceiver->received.add([weak, rev, prefix, reported](const std::u16string& params) {
      if (*reported) return;
      auto host = weak.lock();
      if (!host || !host->isCurrent(rev) || !host->startupReportsEnabled()) return;
      const auto record = readScriptException(params, prefix);
      if (!record) return;
      host->recordStage("page.script_exception", record->line);
      host->recordStage("page.error_column", record->column);
      host->recordStage("page.script_id", record->scriptId);
      host->recordStage("page.exception_kind", record->kind);
      *reported = true;
    });
    core->callDevToolsProtocolMethodAsync(u"Runtime.enable", u"{}", [weak, rev](hresult hr, const std::u16string&) {
      auto host = weak.lock();
      if (platform::failed(hr) && host && host->isCurrent(rev))
        host->recordStage("page.exception_stream", widenedSigned(hr));
    });
  } catch (const platform::winui::hresult_error& e) {
    if (isCurrent(rev)) recordStage("page.exception_stream", widenedSigned(e.code()));
  } catch (...) {
  }
}

// ---- failures and recovery ----

void NativeClerkAuthHost::reportInitializationFailure(std::uint64_t rev, const std::string& stage, hresult hr) {
  State& s = *state_;
  if (!isCurrent(rev)) return;
  {
    std::lock_guard lock(s.mutex);
    if (s.snapshotRunning) {
      s.failureDuringSnapshot = true;
      return;
    }
  }
  recordStage("initialization.failed", widenedUnsigned(hr));
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - s.viewTime).count();
  const nlohmann::json report = {{"debuggerAttached", platform::isDebuggerPresent()},
                                 {"elapsedMs", static_cast<std::int64_t>(elapsed)},
                                 {"hresult", static_cast<std::uint32_t>(hr)},
                                 {"processId", platform::currentProcessId()},
                                 {"revision", rev},
                                 {"stage", stage},
                                 {"surfaceLoaded", s.hostElement && s.hostElement->isLoaded()},
                                 {"threadId", platform::currentThreadId()}};
  writeStatusFile(s.statusFolder() / "auth-host-failure.json", report.dump());
  if (!startFailureSnapshot(rev)) recoverOrStop();
}

// The first failure of a host with a snapshot program runs it before the recovery; the page is
// torn down only after the snapshot has seen it.
bool NativeClerkAuthHost::startFailureSnapshot(std::uint64_t rev) {
  State& s = *state_;
  if (s.options.failureSnapshot.program.empty()) return false;
  {
    std::lock_guard lock(s.mutex);
    if (s.snapshotTaken) return false;
    s.snapshotTaken = true;
    s.snapshotRunning = true;
  }
  if (s.readinessTimer) s.readinessTimer.stop();
  AuthSnapshotRequest request{
      platform::currentProcessId(), s.statusFolder() / "auth-host-failure.json", s.userDataFolder, {}};
  try {
    if (s.webEnvironment) {
      for (const std::uint32_t id : s.webEnvironment->processIds()) {
        request.relatedProcessIds += (request.relatedProcessIds.empty() ? "" : ",") + std::to_string(id);
      }
    }
  } catch (...) {
  }
  recordStage("snapshot.start", 0);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  // Only shutdown stops this token while the snapshot runs: recoveries wait for its end.
  std::stop_token closed = s.stopSource.get_token();
  std::thread([weak, rev, closed, queue = s.uiQueue, settings = s.options.failureSnapshot, request]() mutable {
    const std::int64_t result = runAuthSnapshot(settings, request, [&closed] { return closed.stop_requested(); });
    queue.tryEnqueue([weak, rev, result] {
      if (auto host = weak.lock()) host->finishFailureSnapshot(rev, result);
    });
  }).detach();
  return true;
}

void NativeClerkAuthHost::finishFailureSnapshot(std::uint64_t rev, std::int64_t result) {
  State& s = *state_;
  bool failedMeanwhile = false;
  bool ready = false;
  {
    std::lock_guard lock(s.mutex);
    s.snapshotRunning = false;
    failedMeanwhile = std::exchange(s.failureDuringSnapshot, false);
    ready = s.ready;
  }
  recordStage("snapshot.completed", result);
  if ((isCurrent(rev) && !ready) || failedMeanwhile) recoverOrStop();
}

// A recovery that fails ends the host.
void NativeClerkAuthHost::recoverOrStop() {
  try {
    recover();
  } catch (...) {
    shutdown();
    notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::stopped));
  }
}

void NativeClerkAuthHost::recover() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed || s.recovering) return;
    if (s.snapshotRunning) {
      s.recoveryRequested = true;
      return;
    }
    s.recoveryRequested = false;
  }
  recordStage("recovery.start", 0);
  {
    std::lock_guard lock(s.mutex);
    s.recovering = true;
  }
  if (s.readinessTimer) s.readinessTimer.stop();
  try {
    cancelBrowserAuthentication();
  } catch (...) {
  }
  std::optional<NativeAuthHttpRequest> abandonedAttempt;
  {
    std::lock_guard lock(s.mutex);
    abandonedAttempt = std::exchange(s.trackedAttempt, std::nullopt);
  }
  if (abandonedAttempt) {
    setDesktopAttemptCancelReason(*abandonedAttempt, "runtime_reset");
    sendDesktopAttemptCancel(std::move(*abandonedAttempt));
  }
  // Drawn before the reset so that a failing generator leaves the old page's state whole.
  const std::string generation = newGenerationToken();
  const std::u16string url = buildAuthPageUrl(s.assetsFolder, generation);
  std::uint64_t rev = 0;
  {
    std::lock_guard lock(s.mutex);
    s.ready = false;
    ++s.revision;
    rev = s.revision;
    s.generation = generation;
    for (auto& [id, request] : s.pending) request->changed.notify_all();
    s.abandoned.clear();
    s.pageUrl = url;
  }
  s.changed.notify_all();
  s.stopSource.request_stop();
  s.stopSource = std::stop_source();
  notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::starting));
  if (s.control) {
    if (s.stage != "controller") {
      try {
        s.control->close();
      } catch (...) {
      }
    }
    s.control.reset();
  }
  s.exceptionReceiver.reset();
  s.webEnvironment.reset();
  if (s.hostElement) s.hostElement->setContent(nullptr);

  const auto now = platform::steadyNow();
  while (!s.recoveries.empty() && now - s.recoveries.front() >= recoveryWindow) s.recoveries.pop_front();
  if (s.recoveries.size() >= 3) {
    shutdown();
    notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::stopped));
    return;
  }
  const int delay = recoveryDelaysSeconds[s.recoveries.size()];
  s.recoveries.push_back(now);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.recoveryTimer = s.uiQueue.createTimer();
  s.recoveryTimer.setInterval(std::chrono::duration_cast<platform::winui::TimeSpan>(std::chrono::seconds(delay)));
  s.recoveryTimer.setIsRepeating(false);
  s.recoveryTimer.tick([weak, rev] {
    auto host = weak.lock();
    if (!host || !host->isCurrent(rev)) return;
    try {
      host->createView();
    } catch (...) {
      {
        std::lock_guard lock(host->state_->mutex);
        host->state_->recovering = false;
      }
      host->recoverOrStop();
    }
  });
  s.recoveryTimer.start();
}

void NativeClerkAuthHost::shutdown() {
  State& s = *state_;
  try {
    std::optional<NativeAuthHttpRequest> abandonedAttempt;
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) return;
      s.closed = true;
      s.ready = false;
      for (auto& [id, request] : s.pending) request->changed.notify_all();
      abandonedAttempt = std::exchange(s.trackedAttempt, std::nullopt);
    }
    // Sent with its stored reason; nobody waits for it.
    if (abandonedAttempt) sendDesktopAttemptCancel(std::move(*abandonedAttempt));
    s.changed.notify_all();
    s.stopSource.request_stop();
    if (s.uiQueue && s.uiQueue.hasThreadAccess()) {
      if (s.readinessTimer) s.readinessTimer.stop();
      if (s.recoveryTimer) s.recoveryTimer.stop();
      if (s.oauthTimer) s.oauthTimer.stop();
      if (s.control) {
        if (s.stage != "controller") {
          try {
            s.control->close();
          } catch (...) {
          }
        }
        s.control.reset();
      }
      s.exceptionReceiver.reset();
      if (s.hostElement) s.hostElement->setContent(nullptr);
    }
  } catch (...) {
    // The host stays closed whatever failed here.
  }
}

// ---- the bridge ----

namespace {

constexpr std::size_t maxMessageBytes = 262144;
constexpr std::size_t maxAbandoned = 128;
constexpr std::uint64_t maxCallId = 9007199254740991ULL;

// "version" reads as the integer 1: a fraction is truncated toward zero, a boolean reads as 0 or 1.
// A fraction reads as 1 exactly in [1, 2); converting one outside the integers' range is undefined,
// so a fraction is never converted.
bool versionReadsAsOne(const nlohmann::json& version) {
  if (version.is_boolean()) return version.get<bool>();
  if (version.is_number_float()) {
    const double value = version.get<double>();
    return value >= 1.0 && value < 2.0;
  }
  if (version.is_number_unsigned()) return version.get<std::uint64_t>() == 1;
  return version.get<std::int64_t>() == 1;
}

// An id the page names ("requestId", "httpCallId"): a JSON integer that is not negative. Anything
// else fails the call (a fraction or a negative number names nothing, and converting a large
// fraction is undefined).
std::uint64_t pageId(const nlohmann::json& params, const char* member = "requestId") {
  const nlohmann::json& id = params.at(member);
  if (!id.is_number_unsigned()) throw std::invalid_argument(std::string("Invalid ") + member);
  return id.get<std::uint64_t>();
}

}  // namespace

bool isKnownBridgeOperation(std::string_view operation) {
  static const std::set<std::string, std::less<>> known = {"restoreSession",        "signInWithPassword",
                                                           "signInWithGoogle",      "signInWithBrowser",
                                                           "resolveEmailAuthRoute", "signUpWithEmail",
                                                           "beginEmailCodeSignIn",  "beginPasswordReset",
                                                           "verifyEmailCode",       "resendEmailCode",
                                                           "verifySecondFactor",    "setNewPassword",
                                                           "abandonFlow",           "signOut",
                                                           "updateProfile",         "getToken",
                                                           "recoverRejectedToken",  "confirmRejectedToken",
                                                           "discardSession",        "issueBusinessToken"};
  return known.contains(operation);
}

bool isInteractiveOperation(std::string_view operation) {
  return operation == "signInWithPassword" || operation == "signInWithGoogle" || operation == "signInWithBrowser" ||
         operation == "signUpWithEmail" || operation == "verifyEmailCode" || operation == "verifySecondFactor" ||
         operation == "setNewPassword";
}

void NativeClerkAuthHost::setToneHooks(
    std::function<bool(const std::string&)> toneEnabled,
    std::function<bool(const std::string&, const std::string&, const std::string&)> toneShare) {
  state_->toneEnabled = std::move(toneEnabled);
  state_->toneShare = std::move(toneShare);
}

void NativeClerkAuthHost::installBridgeHandlers(std::uint64_t rev, const std::shared_ptr<webview::CoreWebView2>& core) {
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  core->webMessageReceived.add(
      [weak, rev](const std::shared_ptr<webview::CoreWebView2>&, const webview::WebMessageReceivedEventArgs& e) {
        auto host = weak.lock();
        if (!host || !host->isCurrent(rev)) return;
        try {
          host->receive(e.source, e.webMessageAsJson);
        } catch (...) {
        }
      });
}

void NativeClerkAuthHost::recordMilestone(std::string_view name) {
  if (state_->options.recordMilestone) state_->options.recordMilestone(name, 0, static_cast<std::int32_t>(revision()));
}

void NativeClerkAuthHost::receive(const std::u16string& source, const std::u16string& messageJson) {
  State& s = *state_;
  std::u16string page;
  std::string generation;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    page = s.pageUrl;
    generation = s.generation;
  }
  if (source != page) {
    recordMilestone("message.rejected_source");
    return;
  }
  const auto text = platform::utf16ToUtf8(messageJson);
  if (!text || text->size() > maxMessageBytes) return;
  const nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
  if (message.is_discarded()) return;
  std::uint64_t callId = 0;
  try {
    bool valid = message.is_object();
    if (valid) {
      auto version = message.find("version");
      if (version != message.end() && !version->is_number() && !version->is_boolean()) return;
      valid = version != message.end() && versionReadsAsOne(*version);
    }
    if (valid) {
      auto gen = message.find("generation");
      if (gen != message.end() && !gen->is_string()) return;
      valid = (gen == message.end() ? std::string() : gen->get<std::string>()) == generation;
    }
    if (valid) {
      auto id = message.find("callId");
      valid = id != message.end() &&
              (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0));
      if (valid) callId = id->get<std::uint64_t>();
    }
    if (!valid) {
      recordMilestone("message.rejected_envelope");
      return;
    }
  } catch (...) {
    return;
  }
  if (callId == 0 || callId > maxCallId) return;
  try {
    const std::string method = message.at("method").get<std::string>();
    nlohmann::json params = message.at("params");
    if (!params.is_object()) throw std::invalid_argument("Invalid auth parameters");
    dispatchCall(callId, method, std::move(params));
  } catch (...) {
    try {
      sendCallReply(callId, nullptr, true, "");
    } catch (...) {
      shutdown();
    }
  }
}

void NativeClerkAuthHost::dispatchCall(std::uint64_t callId, const std::string& method, nlohmann::json params) {
  State& s = *state_;
  if (method == "configuration") {
    recordMilestone("configuration.received");
    DefaultConfigurationProvider provider(s.environment);
    nlohmann::json result = {{"publishableKey", provider.configuration().authPublishableKey},
                             {"authPageUrl", platform::utf16ToUtf8OrThrow(pageUrl())}};
    sendCallReply(callId, std::move(result), false, "");
    recordMilestone("configuration.replied");
    return;
  }
  if (method == "ready") {
    bool wasReady = false;
    {
      std::lock_guard lock(s.mutex);
      if (s.closed) return;
      wasReady = s.ready;
      s.ready = true;
    }
    if (s.readinessTimer) s.readinessTimer.stop();
    recordStage("bridge.ready", 0);
    if (!wasReady && s.exceptionReceiver && s.control) {
      try {
        if (auto core = s.control->coreWebView2())
          core->callDevToolsProtocolMethodAsync(u"Runtime.disable", u"{}",
                                                [](platform::hresult, const std::u16string&) {});
      } catch (...) {
      }
      s.exceptionReceiver.reset();
    }
    s.changed.notify_all();
    sendCallReply(callId, nullptr, false, "");
    if (!wasReady) notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::ready));
    return;
  }
  if (method == "response") {
    completeRequest(params);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  if (method.starts_with("cache.") || method.starts_with("desktop.storage.")) {
    if (method == "desktop.storage.commit") throw std::runtime_error("Native commit required");
    // File access and encryption run on the worker; the answer comes back on this thread.
    postWeakMember<NativeClerkAuthHost>(*s.worker, weak_from_this(), &NativeClerkAuthHost::storageCall, revision(),
                                        callId, method, std::move(params));
    return;
  }
  if (method == "desktop.http.cancel") {
    cancelDesktopHttp(params);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  if (method == "desktop.http") {
    forwardDesktopHttp(callId, params);
    return;
  }
  if (method.starts_with("desktop.")) {
    handleDesktopCall(callId, method, params);
    return;
  }
  if (method.starts_with("oauth.")) {
    handleOAuthCall(callId, method, params);
    return;
  }
  if (method == "diagnostic") {
    recordAuthDiagnostic(params);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  if (method == "tone.enabled") {
    bool result = false;
    if (s.toneEnabled) result = s.toneEnabled(params.at("userId").get<std::string>());
    sendCallReply(callId, result, false, "");
    return;
  }
  if (method == "tone.share") {
    bool result = false;
    if (s.toneShare) {
      const std::string ticket = params.at("ticket").get<std::string>();
      const std::string code = params.at("code").get<std::string>();
      const std::string userId = params.at("userId").get<std::string>();
      result = s.toneShare(userId, code, ticket);
    }
    sendCallReply(callId, result, false, "");
    return;
  }
  if (method == "registration") {
    sendCallReply(callId, forwardRegistrationFact(params), false, "");
    return;
  }
  throw std::runtime_error("Unsupported auth method");
}

void NativeClerkAuthHost::setRegistrationFactSink(std::weak_ptr<IRegistrationFactSink> sink) {
  std::lock_guard lock(state_->mutex);
  state_->registrationSink = std::move(sink);
}

// A fact counts only while the request that could have created the account is still waiting.
bool NativeClerkAuthHost::forwardRegistrationFact(const nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t requestId = pageId(params);
  std::string method;
  std::weak_ptr<IRegistrationFactSink> weakSink;
  {
    std::lock_guard lock(s.mutex);
    const auto found = s.pending.find(requestId);
    if (found == s.pending.end() || found->second->completed || found->second->stopToken.stop_requested()) return false;
    method = found->second->registrationMethod;
    weakSink = s.registrationSink;
  }
  if (method.empty()) return false;
  const std::optional<RegistrationFact> fact =
      checkRegistrationFact(params.at("fact"), method, platform::systemTimeMs());
  if (!fact) return false;
  const std::shared_ptr<IRegistrationFactSink> sink = weakSink.lock();
  return sink && sink->recordRegistrationFact(*fact);
}

void NativeClerkAuthHost::storageCall(std::uint64_t rev, std::uint64_t callId, std::string method,
                                      nlohmann::json params) {
  State& s = *state_;
  if (isClosed()) return;
  nlohmann::json result = nullptr;
  bool error = false;
  try {
    result = runCredentialStorageCall(*s.credentials, method, params, s.constructed);
  } catch (...) {
    result = nullptr;
    error = true;
  }
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.uiQueue.tryEnqueue([weak, rev, callId, result = std::move(result), error]() mutable {
    auto host = weak.lock();
    if (host && host->isCurrent(rev)) host->sendCallReplySafely(callId, std::move(result), error, "");
  });
}

ClerkCredentialStore& NativeClerkAuthHost::credentialStore() { return *state_->credentials; }

void NativeClerkAuthHost::completeRequest(const nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t requestId = pageId(params);
  const nlohmann::json result = params.at("result");
  if (!result.is_object() || !result.contains("status") || !result["status"].is_string()) {
    throw std::invalid_argument("Invalid auth result");
  }
  nlohmann::json diagnostic = nlohmann::json::object();
  if (auto d = result.find("_diagnostic"); d != result.end() && d->is_object()) diagnostic = *d;
  diagnostic["outcome"] = result["status"];
  diagnostic["failure"] = result.contains("failure") ? result["failure"] : nlohmann::json("");
  std::shared_ptr<PendingRequest> completed;
  bool late = false;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.pending.find(requestId); it != s.pending.end()) {
      auto& request = it->second;
      const bool browserLate = request->operation == "signInWithBrowser" &&
                               (request->stopToken.stop_requested() ||
                                (request->redemptionDeadline && platform::steadyNow() >= *request->redemptionDeadline));
      if (browserLate) {
        late = true;
      } else if (!request->completed) {
        request->reply = result;
        request->completed = true;
        completed = request;
      }
    } else if (auto ab = s.abandoned.find(requestId); ab != s.abandoned.end()) {
      late = isInteractiveOperation(ab->second);
      s.abandoned.erase(ab);
    }
  }
  if (completed) {
    diagnostic["phase"] = "operation.result";
    diagnostic["operation"] = completed->operation;
    diagnostic["requestId"] = requestId;
    if (completed->operation == "signInWithBrowser") {
      std::lock_guard lock(s.mutex);
      diagnostic["stage"] = completed->desktopStage;
      diagnostic["phase"] = "desktop.sdk_result";
    }
    diagnostic["durationMs"] = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - completed->created).count());
    recordAuthDiagnostic(diagnostic);
  }
  if (late) discardLateSession(result);
  if (completed && completed->operation == "signInWithGoogle" && s.oauthCallId != 0 &&
      s.oauthRequestId == completed->requestId) {
    cancelBrowserAuthentication();
  }
  if (completed) completed->changed.notify_all();
}

// A session that a late answer created is signed out again, without anyone waiting for it.
void NativeClerkAuthHost::discardLateSession(const nlohmann::json& result) {
  State& s = *state_;
  std::string sessionId;
  if (auto it = result.find("sessionId"); it != result.end() && it->is_string()) sessionId = it->get<std::string>();
  if (!sessionId.starts_with("sess_") || sessionId.size() > 256) return;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(s.mutex);
    id = s.nextRequestId++;
  }
  postToPage(
      {{"event", "request"},
       {"request", {{"requestId", id}, {"operation", "discardSession"}, {"params", {{"sessionId", sessionId}}}}}});
}

void NativeClerkAuthHost::postToPage(nlohmann::json message) {
  State& s = *state_;
  std::string generation;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    generation = s.generation;
  }
  message["version"] = 1;
  message["generation"] = generation;
  if (!s.control) return;
  auto core = s.control->coreWebView2();
  if (!core) return;
  const std::string text = message.dump();  // throws on text that is not UTF-8
  const auto wide = platform::utf8ToUtf16(text);
  if (!wide) throw std::runtime_error("Invalid page message");
  core->postWebMessageAsJson(*wide);
}

void NativeClerkAuthHost::sendCallReply(std::uint64_t callId, nlohmann::json result, bool error,
                                        std::string errorCode) {
  postToPage(
      {{"callId", callId}, {"result", std::move(result)}, {"error", error}, {"errorCode", std::move(errorCode)}});
}

// A reply whose post fails leaves a page that cannot be talked to: the host stops.
void NativeClerkAuthHost::sendCallReplySafely(std::uint64_t callId, nlohmann::json result, bool error,
                                              std::string errorCode) {
  try {
    sendCallReply(callId, std::move(result), error, std::move(errorCode));
  } catch (...) {
    shutdown();
  }
}

void NativeClerkAuthHost::reportDesktopProgress(const std::shared_ptr<PendingRequest>& request, std::string stage,
                                                std::string outcome) {
  State& s = *state_;
  nlohmann::json record;
  {
    std::lock_guard lock(s.mutex);
    if (!request->reportedStages.insert(stage).second) return;
    request->desktopStage = stage;
    record = {
        {"phase", "desktop." + stage},
        {"stage", stage},
        {"operation", "signInWithBrowser"},
        {"outcome", outcome},
        {"requestId", request->requestId},
        {"durationMs",
         static_cast<std::int64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - request->created).count())}};
  }
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.uiQueue.tryEnqueue([weak, record] {
    if (auto host = weak.lock()) host->recordAuthDiagnostic(record);
  });
}

void NativeClerkAuthHost::reopenBrowserSignIn() {
  postToPage({{"event", "desktop.reopen"}, {"requestId", state_->browserRequestId.load()}});
}

std::optional<nlohmann::json> NativeClerkAuthHost::call(std::string_view method, const nlohmann::json& params,
                                                        std::stop_token stopToken) {
  if (state_->uiQueue && state_->uiQueue.hasThreadAccess()) {
    throw std::logic_error("Clerk operations require a worker");
  }
  BusinessCredentialStore* business = state_->business.get();
  std::shared_ptr<PendingRequest>& browserRequest = browserRequestOfThisThread();
  browserRequest.reset();
  std::optional<nlohmann::json> reply =
      business ? callWithBusinessToken(*business, method, params, stopToken) : requestJs(method, params, stopToken);
  if (method != "signInWithBrowser") return reply;
  std::shared_ptr<PendingRequest> request = std::exchange(browserRequest, nullptr);
  if (!reply || !request) return reply;
  return finishBrowserSignIn(request, std::move(*reply), std::move(stopToken));
}

// What the page cannot know: the business token answered natively, sessions checked against the
// blocked one, sign-outs revoking the token first.
std::optional<nlohmann::json> NativeClerkAuthHost::callWithBusinessToken(BusinessCredentialStore& business,
                                                                         std::string_view method,
                                                                         const nlohmann::json& params,
                                                                         std::stop_token stopToken) {
  if (method == "getToken" || method == "recoverRejectedToken") {
    const bool forced = method == "recoverRejectedToken";
    std::optional<std::uint64_t> rejected;
    if (forced) rejected = params.at("generation").get<std::uint64_t>();
    const std::optional<nlohmann::json> cached = forced ? std::nullopt : business.tokenReply();
    if (auto issue = business.prepareIssue(rejected, forced)) issueBusinessToken(std::move(*issue));
    if (cached) return cached;
    auto reply = business.waitForToken(stopToken, rejected, forced);
    if (reply) return reply;
    if (business.hasSignedInUser()) return nlohmann::json{{"status", "failed"}, {"failure", "network"}};
    return nlohmann::json{{"status", "signedOut"}};
  }
  if (method == "confirmRejectedToken") return nlohmann::json{{"status", "sessionActive"}};
  nlohmann::json sent = params.is_null() ? nlohmann::json::object() : params;
  try {
    if (method == "signOut") business.blockSession("");
    if (method == "discardSession") {
      const auto id = sent.is_object() ? sent.find("sessionId") : sent.end();
      business.blockSession(id != sent.end() && id->is_string() ? id->get_ref<const std::string&>() : "");
    }
  } catch (...) {
    // The page is asked all the same; the next sign-in then asks for a fresh session.
  }
  static constexpr std::string_view freshSessionOperations[] = {
      "signInWithBrowser", "signInWithGoogle",     "signInWithPassword", "resolveEmailAuthRoute",
      "signUpWithEmail",   "beginEmailCodeSignIn", "beginPasswordReset"};
  if (sent.is_object() && std::find(std::begin(freshSessionOperations), std::end(freshSessionOperations), method) !=
                              std::end(freshSessionOperations)) {
    sent["requireFreshSession"] = business.hasBlockedSession();
  }
  const std::uint64_t epoch = business.epoch();
  std::optional<nlohmann::json> reply = requestJs(method, std::move(sent), std::move(stopToken));
  if (method == "signOut") {
    if (!reply) reply = nlohmann::json{{"status", "outcomeUnknown"}};
    if (reply->is_object()) (*reply)["authorizationBlocked"] = true;
  }
  if (!reply) return reply;
  try {
    business.applySessionResult(*reply, epoch);
  } catch (...) {
    // An unreadable record refuses the session below.
  }
  const auto status = reply->is_object() ? reply->find("status") : reply->end();
  if (status != reply->end() && *status == "signedIn" && !business.hasSignedInUser()) {
    if (method == "restoreSession") return nlohmann::json{{"status", "noSession"}};
    return nlohmann::json{{"status", "failed"}, {"failure", "sessionExpired"}};
  }
  return reply;
}

// On a thread of its own: the caller of `call` never waits for the page here. The thread keeps the
// host alive until the answer is applied, and lets it go on the UI thread.
void NativeClerkAuthHost::issueBusinessToken(nlohmann::json params) {
  std::thread([self = shared_from_this(), params = std::move(params)]() mutable {
    std::optional<nlohmann::json> answer;
    std::stop_token stop;
    {
      std::lock_guard lock(self->state_->mutex);
      stop = self->state_->stopSource.get_token();
    }
    try {
      answer = self->requestJs("issueBusinessToken", params, stop);
    } catch (...) {
      answer.reset();
    }
    self->state_->business->applyIssueReply(params, answer);
    if (answer && answer->is_object()) {
      if (auto token = answer->find("token"); token != answer->end() && token->is_string()) {
        std::string& text = token->get_ref<std::string&>();
        platform::crypto::secureZero(text.data(), text.size());
      }
    }
    platform::winui::DispatcherQueue queue = self->state_->uiQueue;
    queue.tryEnqueue([keep = std::move(self)] {});
  }).detach();
}

std::optional<nlohmann::json> NativeClerkAuthHost::requestJs(std::string_view operation, nlohmann::json params,
                                                             std::stop_token stopToken) {
  State& s = *state_;
  if (s.uiQueue && s.uiQueue.hasThreadAccess()) throw std::logic_error("Clerk operations require a worker");
  if (!isKnownBridgeOperation(operation)) return std::nullopt;
  const bool browser = operation == "signInWithBrowser";
  const auto start = platform::steadyNow();
  auto replyDeadline = start + (operation == "signInWithGoogle" ? 185s : 35s);

  auto request = std::make_shared<PendingRequest>();
  request->operation = std::string(operation);
  request->registrationMethod = registrationMethodOf(request->operation, params);
  request->stopToken = stopToken;
  request->created = start;

  std::unique_lock lock(s.mutex);
  std::uint64_t rev0 = s.revision;
  if (operation == "restoreSession") s.restoreRequested = false;
  const std::optional<std::chrono::steady_clock::time_point> readyDeadline =
      browser ? std::nullopt : std::optional(start + std::chrono::milliseconds(s.readinessLimitMs));
  request->requestId = s.nextRequestId++;
  const nlohmann::json envelope = {{"event", "request"},
                                   {"request",
                                    {{"requestId", request->requestId},
                                     {"operation", request->operation},
                                     {"params", params.is_null() ? nlohmann::json::object() : params}}}};

  auto fail = [&](const char* code) {
    nlohmann::json record = {
        {"phase", "operation.result"},
        {"operation", request->operation},
        {"requestId", request->requestId},
        {"outcome", "failed"},
        {"failure", s.ready ? "network" : "runtime"},
        {"code", code},
        {"durationMs",
         static_cast<std::int64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - request->created).count())}};
    if (browser) record["stage"] = request->desktopStage;
    std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
    const std::string op = request->operation;
    const std::uint64_t id = request->requestId;
    s.uiQueue.tryEnqueue([weak, rev0, record, op, id] {
      auto host = weak.lock();
      if (!host) return;
      host->recordAuthDiagnostic(record);
      if (!host->isCurrent(rev0)) return;
      try {
        if (op == "signInWithGoogle") host->postToPage({{"event", "oauth.cancelled"}, {"requestId", id}});
        if (op == "signInWithBrowser") host->postToPage({{"event", "desktop.cancelled"}, {"requestId", id}});
      } catch (...) {
      }
    });
    return std::optional<nlohmann::json>();
  };

  while (true) {
    // Readiness wait.
    while (!s.ready && !s.closed) {
      if (!browser && s.revision != rev0) break;
      if (stopToken.stop_requested()) break;
      if (readyDeadline && platform::steadyNow() >= *readyDeadline) break;
      s.changed.wait_for(lock, authHostWaitSlice);
    }
    if (browser) {
      rev0 = s.revision;
      replyDeadline = platform::steadyNow() + 660s;
    }
    if (!s.ready || s.closed || s.revision != rev0 || stopToken.stop_requested()) {
      if (operation == "restoreSession" && !s.closed && !stopToken.stop_requested()) s.restoreRequested = true;
      const char* code = stopToken.stop_requested() ? "auth_request_cancelled"
                         : s.closed                 ? "auth_host_stopped"
                         : s.revision == rev0       ? "auth_host_ready_timeout"
                                                    : "auth_host_restarted";
      return fail(code);
    }
    request->revision = rev0;
    s.pending[request->requestId] = request;
    if (browser) browserRequestOfThisThread() = request;
    lock.unlock();
    if (browser) reportDesktopProgress(request, "creating", "started");
    std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
    const bool accepted = s.uiQueue.tryEnqueue([weak, rev0, request, envelope, browser] {
      auto host = weak.lock();
      if (!host) return;
      try {
        {
          std::lock_guard guard(host->state_->mutex);
          if (host->state_->closed || host->state_->revision != rev0) return;
          if (browser && (request->stopToken.stop_requested() || !host->state_->pending.contains(request->requestId))) {
            return;
          }
          request->dispatched = true;
        }
        host->postToPage(envelope);
      } catch (...) {
        host->shutdown();
      }
    });
    lock.lock();
    if (accepted) {
      while (!request->completed && !s.closed && s.revision == rev0) {
        if (stopToken.stop_requested()) break;
        const auto deadline = request->redemptionDeadline.value_or(replyDeadline);
        if (platform::steadyNow() >= deadline) break;
        request->changed.wait_for(lock, authHostWaitSlice);
      }
    }
    s.pending.erase(request->requestId);
    if (browser && accepted && !request->dispatched && s.revision != rev0 && !s.closed && !stopToken.stop_requested()) {
      continue;  // the restarted page gets the same request
    }
    break;
  }
  if (s.revision == rev0 && !request->completed && isInteractiveOperation(request->operation)) {
    if (s.abandoned.size() >= maxAbandoned) s.abandoned.erase(s.abandoned.begin());
    s.abandoned[request->requestId] = request->operation;
  }
  if (s.revision == rev0 && request->completed) return request->reply;
  const char* code = stopToken.stop_requested() ? "auth_request_cancelled"
                     : s.closed                 ? "auth_host_stopped"
                     : s.revision != rev0       ? "auth_host_restarted"
                                                : "auth_request_timeout";
  (void)0;
  return fail(code);
}

// ---- the browser sign-ins ----

namespace {

constexpr std::size_t maxOAuthUrlUnits = 16384;
constexpr auto oauthCallbackLimit = 180s;
constexpr std::u16string_view appCallbackPrefix = u"murmurquill://auth/";
constexpr std::int64_t maxRedemptionBudgetMs = 35000;
constexpr std::int64_t maxDesktopHttpTimeoutMs = 10000;

std::u16string lowerWide(std::string_view text) { return platform::asciiLower(platform::utf8ToUtf16OrThrow(text)); }

// Where the Google sign-in may send the user's browser: the Google account host and the sign-in
// service's frontend host of the environment.
std::vector<std::u16string> oauthDestinations(const std::string& environment) {
  const ServiceSettings settings = loadServiceSettings(environment);
  return {lowerWide(settings.googleAccountsHost), lowerWide(settings.authFrontendHost)};
}

std::u16string backendHost(const std::string& environment) {
  return platform::utf8ToUtf16OrThrow(authProxyEndpoint(AuthProxyTarget::Backend, environment));
}

// The query's parameters, split at "&" and at the first "="; values as written.
std::vector<std::pair<std::u16string, std::u16string>> queryParameters(std::u16string_view query) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  while (true) {
    const std::size_t end = query.find(u'&');
    const std::u16string_view item = query.substr(0, end);
    const std::size_t eq = item.find(u'=');
    out.emplace_back(std::u16string(item.substr(0, eq)),
                     eq == std::u16string_view::npos ? std::u16string() : std::u16string(item.substr(eq + 1)));
    if (end == std::u16string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return out;
}

// The "state" a provider must echo when the opened address sends its answer straight to the
// application (its "redirect_uri" is under the application's callback); otherwise the provider
// answers the sign-in service, which checks its own state, and there is nothing to match here.
std::optional<std::u16string> directCallbackState(const platform::Uri& destination) {
  const auto redirect = destination.queryParameter(u"redirect_uri");
  if (!redirect || !redirect->starts_with(appCallbackPrefix)) return std::nullopt;
  return destination.queryParameter(u"state").value_or(std::u16string());
}

bool isDesktopLaunchAddress(std::u16string_view text, const std::u16string& apiHost) {
  const std::optional<platform::Uri> uri = platform::parseUri(text);
  if (!uri || uri->scheme != u"https" || uri->port != 443 || !uri->userName.empty() || !uri->password.empty() ||
      uri->fragment || apiHost.empty() || uri->host != apiHost || uri->path != u"/auth/desktop/sign-in" ||
      !uri->query) {
    return false;
  }
  const auto parameters = queryParameters(*uri->query);
  return parameters.size() == 1 && parameters[0].first == u"browser_key" && parameters[0].second.size() == 43;
}

std::string stringParam(const nlohmann::json& params, const char* name) { return params.at(name).get<std::string>(); }

}  // namespace

void NativeClerkAuthHost::runInBackground(std::function<void()> job) {
  if (state_->options.runInBackground) {
    state_->options.runInBackground(std::move(job));
  } else {
    std::thread(std::move(job)).detach();
  }
}

std::uint64_t NativeClerkAuthHost::pendingGoogleRequestId() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) return 0;
  for (const auto& [id, request] : state_->pending) {
    if (request->operation == "signInWithGoogle" && !request->completed && !request->stopToken.stop_requested()) {
      return id;
    }
  }
  return 0;
}

void NativeClerkAuthHost::handleOAuthCall(std::uint64_t callId, const std::string& method,
                                          const nlohmann::json& params) {
  State& s = *state_;
  if (method == "oauth.redirect") {
    if (pendingGoogleRequestId() == 0) throw std::runtime_error("No Google request is pending");
    sendCallReply(callId, platform::utf16ToUtf8OrThrow(appCallbackPrefix), false, "");
    return;
  }
  if (method == "oauth.open") {
    if (s.oauthCallId != 0) throw std::invalid_argument("OAuth is already pending");
    const std::uint64_t requestId = pendingGoogleRequestId();
    if (requestId == 0) throw std::runtime_error("No Google request is pending");
    const std::optional<std::u16string> url = platform::utf8ToUtf16(stringParam(params, "url"));
    if (!url || url->size() > maxOAuthUrlUnits) throw std::runtime_error("Invalid OAuth URL");
    const std::vector<std::u16string> destinations = oauthDestinations(s.environment);
    const std::optional<platform::Uri> parsed = platform::parseUri(*url);
    if (!parsed || !platform::process::isBrowserLaunchAllowed(*url, destinations)) {
      throw std::runtime_error("Unsupported OAuth destination");
    }
    s.oauthCallId = callId;
    s.oauthRequestId = requestId;
    s.oauthState = directCallbackState(*parsed);
    std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
    s.oauthTimer = s.uiQueue.createTimer();
    s.oauthTimer.setInterval(std::chrono::duration_cast<platform::winui::TimeSpan>(oauthCallbackLimit));
    s.oauthTimer.setIsRepeating(false);
    s.oauthTimer.tick([weak] {
      if (auto host = weak.lock()) host->finishOAuth("oauth_callback_timeout");
    });
    s.oauthTimer.start();
    openBrowser(*url, callId, false, nullptr);
    return;
  }
  if (method == "oauth.cancel") {
    cancelBrowserAuthentication();
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  throw std::runtime_error("Unsupported auth method");
}

void NativeClerkAuthHost::cancelBrowserAuthentication() {
  State& s = *state_;
  // The open call and its timer belong to the UI thread.
  if (s.uiQueue && !s.uiQueue.hasThreadAccess()) {
    std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
    s.uiQueue.tryEnqueue([weak] {
      if (auto host = weak.lock()) host->cancelBrowserAuthentication();
    });
    return;
  }
  try {
    postToPage({{"event", "oauth.cancelled"}});
  } catch (...) {
  }
  finishOAuth("oauth_cancelled");
}

void NativeClerkAuthHost::finishOAuth(const std::string& code) {
  State& s = *state_;
  if (s.oauthTimer) s.oauthTimer.stop();
  const std::uint64_t callId = std::exchange(s.oauthCallId, 0);
  const std::uint64_t requestId = std::exchange(s.oauthRequestId, 0);
  s.oauthState.reset();
  if (callId == 0) return;
  recordAuthDiagnostic(
      {{"phase", "oauth.end"}, {"code", code}, {"operation", "signInWithGoogle"}, {"requestId", requestId}});
  sendCallReplySafely(callId, nullptr, true, code);
}

bool NativeClerkAuthHost::handleAuthCallback(const std::u16string& link) {
  State& s = *state_;
  if (s.oauthCallId == 0 || link.size() > maxOAuthUrlUnits) {
    recordAuthDiagnostic({{"phase", "oauth.callback_rejected"}, {"code", "oauth_callback_unexpected"}});
    return false;
  }
  if (pendingGoogleRequestId() != s.oauthRequestId) {
    cancelBrowserAuthentication();
    return false;
  }
  const std::optional<platform::Uri> uri = platform::parseUri(link);
  if (!uri) return false;
  bool valid = uri->scheme == u"murmurquill" && uri->hasAuthority && uri->host == u"auth" && !uri->portGiven &&
               uri->path == u"/" && uri->userName.empty() && uri->password.empty();
  if (valid && s.oauthState) valid = uri->queryParameter(u"state").value_or(std::u16string()) == *s.oauthState;
  // A link that is not UTF-16 cannot be handed to the page: it is rejected like any malformed one.
  std::optional<std::string> callbackUrl = valid ? platform::utf16ToUtf8(link) : std::nullopt;
  if (!callbackUrl) valid = false;
  if (!valid) {
    recordAuthDiagnostic({{"phase", "oauth.callback_rejected"},
                          {"code", "oauth_callback_invalid"},
                          {"operation", "signInWithGoogle"},
                          {"requestId", s.oauthRequestId}});
    return false;
  }
  recordAuthDiagnostic(
      {{"phase", "oauth.callback_received"}, {"operation", "signInWithGoogle"}, {"requestId", s.oauthRequestId}});
  if (s.oauthTimer) s.oauthTimer.stop();
  const std::uint64_t callId = std::exchange(s.oauthCallId, 0);
  s.oauthRequestId = 0;
  s.oauthState.reset();
  sendCallReplySafely(callId, {{"callbackUrl", std::move(*callbackUrl)}}, false, "");
  return true;
}

void NativeClerkAuthHost::openBrowser(std::u16string url, std::uint64_t callId, bool desktop,
                                      std::shared_ptr<PendingRequest> request) {
  State& s = *state_;
  const std::uint64_t rev = revision();
  std::vector<std::u16string> allowed =
      desktop ? std::vector<std::u16string>{backendHost(s.environment)} : oauthDestinations(s.environment);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  platform::winui::DispatcherQueue queue = s.uiQueue;
  runInBackground([weak, queue, rev, callId, desktop, request = std::move(request), url = std::move(url),
                   allowed = std::move(allowed)]() mutable {
    const bool opened = platform::process::launchUriInBrowser(url, allowed);
    queue.tryEnqueue([weak, rev, callId, desktop, request, opened] {
      if (auto host = weak.lock()) host->finishBrowserLaunch(rev, callId, desktop, request, opened);
    });
  });
}

void NativeClerkAuthHost::finishBrowserLaunch(std::uint64_t rev, std::uint64_t callId, bool desktop,
                                              const std::shared_ptr<PendingRequest>& request, bool opened) {
  State& s = *state_;
  if (desktop) {
    if (!isCurrent(rev)) return;
    if (request && !request->stopToken.stop_requested()) {
      reportDesktopProgress(request, "browser_open", opened ? "success" : "failure");
    }
    sendCallReplySafely(callId, nullptr, !opened, opened ? "" : "oauth_browser_open_failed");
    return;
  }
  if (s.oauthCallId != callId) return;
  if (opened) {
    recordAuthDiagnostic(
        {{"phase", "oauth.browser_opened"}, {"operation", "signInWithGoogle"}, {"requestId", s.oauthRequestId}});
  } else {
    finishOAuth("oauth_browser_open_failed");
  }
}

void NativeClerkAuthHost::handleDesktopCall(std::uint64_t callId, const std::string& method, nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t requestId = pageId(params);
  std::shared_ptr<PendingRequest> request;
  {
    std::lock_guard lock(s.mutex);
    const auto found = s.pending.find(requestId);
    if (found == s.pending.end() || found->second->operation != "signInWithBrowser" ||
        found->second->stopToken.stop_requested()) {
      throw std::runtime_error("No browser request is pending");
    }
    request = found->second;
  }
  if (method == "desktop.options") {
    {
      std::lock_guard lock(s.mutex);
      s.browserRequestId = requestId;
      s.preparedUserId.clear();
      s.desktopCommitted = false;
    }
    sendCallReply(callId,
                  {{"origin", "https://" + platform::utf16ToUtf8OrThrow(backendHost(s.environment))},
                   {"clientVersion", std::string(applicationVersion())},
                   {"uptimeMs", platform::tickCount64()}},
                  false, "");
    return;
  }
  if (method == "desktop.recovering") {
    reportDesktopProgress(request, "recovering", "started");
    s.observers.notify(&INativeClerkHostObserver::onBrowserAuthenticationStage, BrowserAuthenticationStage::recovering);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  if (requestId != s.browserRequestId.load()) throw std::runtime_error("Browser request mismatch");
  if (method == "desktop.track") {
    std::string attemptId = stringParam(params, "attemptId");
    std::string& secret = params.at("secret").get_ref<std::string&>();
    NativeAuthHttpRequest cancel;
    try {
      cancel = makeDesktopAttemptCancelRequest(s.environment, attemptId, secret, "app_exit");
    } catch (...) {
      wipeSecret(secret);
      throw;
    }
    wipeSecret(secret);
    std::optional<NativeAuthHttpRequest> previous;
    {
      std::lock_guard lock(s.mutex);
      previous = std::exchange(s.trackedAttempt, std::move(cancel));
    }
    if (previous) sendDesktopAttemptCancel(std::move(*previous));
    sendCallReply(callId, nullptr, false, "");
    NativeAuthDiagnostic linked;
    linked.phase = "desktop.attempt_linked";
    linked.operation = "signInWithBrowser";
    linked.requestId = requestId;
    linked.attemptId = attemptId;
    s.observers.notify(&INativeClerkHostObserver::onAuthDiagnostic, linked);
    return;
  }
  if (method == "desktop.launch") {
    const std::optional<std::u16string> url = platform::utf8ToUtf16(stringParam(params, "url"));
    if (!url || url->size() > maxOAuthUrlUnits || !isDesktopLaunchAddress(*url, backendHost(s.environment))) {
      throw std::runtime_error("Invalid browser login URL");
    }
    openBrowser(*url, callId, true, request);
    return;
  }
  if (method == "desktop.stage") {
    const std::string stage = stringParam(params, "stage");
    if (stage != "waiting" && stage != "exchanging") throw std::runtime_error("Invalid browser stage");
    reportDesktopProgress(request, stage, "started");
    s.observers.notify(
        &INativeClerkHostObserver::onBrowserAuthenticationStage,
        stage == "waiting" ? BrowserAuthenticationStage::waiting : BrowserAuthenticationStage::exchanging);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  if (method == "desktop.prepared") {
    const std::string userId = stringParam(params, "userId");
    if (!userId.starts_with("user_")) throw std::runtime_error("Invalid browser user");
    {
      std::lock_guard lock(s.mutex);
      s.preparedUserId = userId;
    }
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  if (method == "desktop.delivered") {
    const nlohmann::json& budget = params.at("budgetMs");
    if (!budget.is_number_integer() || budget.get<std::int64_t>() < 1 ||
        budget.get<std::int64_t>() > maxRedemptionBudgetMs) {
      throw std::runtime_error("Invalid redemption deadline");
    }
    const nlohmann::json& deadline = params.at("deadlineUptimeMs");
    if (!deadline.is_number_unsigned() && !(deadline.is_number_integer() && deadline.get<std::int64_t>() >= 0)) {
      throw std::runtime_error("Invalid redemption deadline");
    }
    const std::uint64_t uptime = platform::tickCount64();
    const std::uint64_t deadlineUptime = deadline.get<std::uint64_t>();
    if (deadlineUptime <= uptime) throw std::runtime_error("Expired redemption deadline");
    const std::uint64_t waitMs = std::min<std::uint64_t>(deadlineUptime - uptime, budget.get<std::uint64_t>());
    {
      std::lock_guard lock(s.mutex);
      if (!s.pending.contains(requestId)) throw std::runtime_error("No browser request is pending");
      request->redemptionDeadline = platform::steadyNow() + std::chrono::milliseconds(waitMs);
    }
    request->changed.notify_all();
    reportDesktopProgress(request, "ticket_received", "success");
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  throw std::runtime_error("Unknown browser operation");
}

void NativeClerkAuthHost::forwardDesktopHttp(std::uint64_t callId, nlohmann::json& params) {
  State& s = *state_;
  if (s.browserRequestId.load() == 0) throw std::runtime_error("Invalid desktop request");
  const std::string path = stringParam(params, "path");
  if (!path.starts_with(desktopAttemptsPath) || path.size() > 160) throw std::runtime_error("Invalid desktop request");
  const nlohmann::json& timeout = params.at("timeoutMs");
  if (!timeout.is_number_integer() || timeout.get<std::int64_t>() < 1 ||
      timeout.get<std::int64_t>() > maxDesktopHttpTimeoutMs) {
    throw std::runtime_error("Invalid desktop HTTP deadline");
  }
  const nlohmann::json& deadline = params.at("deadlineUptimeMs");
  const std::uint64_t uptime = platform::tickCount64();
  if ((!deadline.is_number_unsigned() && !deadline.is_number_integer()) ||
      (deadline.is_number_integer() && deadline.get<std::int64_t>() < 0) || deadline.get<std::uint64_t>() <= uptime) {
    throw std::runtime_error("Expired desktop HTTP deadline");
  }
  NativeAuthHttpRequest request;
  // Texts of the page's JSON are well-formed UTF-8.
  request.url = u"https://" + backendHost(s.environment) + platform::utf8ToUtf16OrThrow(path);
  request.method = platform::utf8ToUtf16OrThrow(stringParam(params, "method"));
  if (auto body = params.find("body"); body != params.end() && !body->is_null()) {
    request.body = body->get<std::string>();
    if (body->is_string()) wipeSecret(body->get_ref<std::string&>());
  }
  nlohmann::json& headers = params.at("headers");
  if (!headers.is_object()) throw std::runtime_error("Invalid desktop request");
  for (auto& [name, value] : headers.items()) {
    request.headers.emplace_back(platform::utf8ToUtf16OrThrow(name), value.get<std::string>());
    wipeSecret(value.get_ref<std::string&>());
  }
  const std::uint64_t waitMs =
      std::min<std::uint64_t>(deadline.get<std::uint64_t>() - uptime, timeout.get<std::uint64_t>());
  request.deadline = platform::steadyNow() + std::chrono::milliseconds(waitMs);

  std::stop_source callStop;
  std::stop_token hostStop;
  {
    std::lock_guard lock(s.mutex);
    s.forwardedCalls[callId] = callStop;
    hostStop = s.stopSource.get_token();
  }
  const std::uint64_t rev = revision();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  platform::winui::DispatcherQueue queue = s.uiQueue;
  auto send = s.options.sendDesktopAttemptRequest;
  const std::string environment = s.environment;
  runInBackground([weak, queue, rev, callId, callStop, hostStop, send, environment,
                   request = std::move(request)]() mutable {
    std::stop_callback linked(hostStop, [callStop]() mutable { callStop.request_stop(); });
    nlohmann::json result = nullptr;
    bool error = false;
    try {
      NativeAuthHttpResponse response =
          send ? send(std::move(request), callStop.get_token())
               : proxyBackendRequest(std::move(request), environment, callStop.get_token());
      result = {
          {"status", response.status}, {"body", std::move(response.body)}, {"headers", std::move(response.headers)}};
    } catch (...) {
      error = true;
    }
    queue.tryEnqueue([weak, rev, callId, result = std::move(result), error]() mutable {
      auto host = weak.lock();
      if (!host) return;
      {
        std::lock_guard lock(host->state_->mutex);
        host->state_->forwardedCalls.erase(callId);
      }
      if (host->isCurrent(rev))
        host->sendCallReplySafely(callId, error ? nlohmann::json() : std::move(result), error, "");
    });
  });
}

void NativeClerkAuthHost::cancelDesktopHttp(const nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t id = pageId(params, "httpCallId");
  std::lock_guard lock(s.mutex);
  if (auto found = s.forwardedCalls.find(id); found != s.forwardedCalls.end()) found->second.request_stop();
}

void NativeClerkAuthHost::sendDesktopAttemptCancel(NativeAuthHttpRequest request) {
  State& s = *state_;
  DesktopAttemptSender send = s.options.sendDesktopAttemptRequest;
  if (!send) {
    send = [environment = s.environment](NativeAuthHttpRequest r, std::stop_token stop) {
      return proxyBackendRequest(std::move(r), environment, std::move(stop));
    };
  }
  // Holds no reference to the host: shutdown sends from the host's destructor.
  auto job = [send = std::move(send), request = std::move(request)] { runDesktopAttemptCancel(request, send); };
  if (s.options.runInBackground) {
    s.options.runInBackground(std::move(job));
  } else {
    std::thread(std::move(job)).detach();
  }
}

std::optional<nlohmann::json> NativeClerkAuthHost::finishBrowserSignIn(const std::shared_ptr<PendingRequest>& request,
                                                                       nlohmann::json reply,
                                                                       std::stop_token stopToken) {
  State& s = *state_;
  const auto status = reply.is_object() ? reply.find("status") : reply.end();
  const auto fresh = reply.is_object() ? reply.find("freshlyAuthenticated") : reply.end();
  if (status == reply.end() || *status != "signedIn" || fresh == reply.end() || *fresh != true) return reply;
  std::string userId;
  if (auto profile = reply.find("profile"); profile != reply.end() && profile->is_object()) {
    if (auto id = profile->find("userId"); id != profile->end() && id->is_string()) userId = id->get<std::string>();
  }
  const bool committed = commitBrowserSignIn(request, userId);
  std::string outcome = "success";
  if (!committed) {
    std::lock_guard lock(s.mutex);
    const bool expired = request->redemptionDeadline && platform::steadyNow() >= *request->redemptionDeadline;
    outcome = stopToken.stop_requested() ? "cancelled" : expired ? "timeout" : "failure";
  }
  reportDesktopProgress(request, "commit", outcome);
  if (committed) {
    reply["desktopCommitted"] = true;
    return reply;
  }
  std::optional<NativeAuthHttpRequest> attempt;
  {
    std::lock_guard lock(s.mutex);
    attempt = std::exchange(s.trackedAttempt, std::nullopt);
  }
  if (attempt) {
    setDesktopAttemptCancelReason(*attempt, "credential_redeem_failed");
    sendDesktopAttemptCancel(std::move(*attempt));
  }
  std::string sessionId;
  if (auto id = reply.find("sessionId"); id != reply.end() && id->is_string()) sessionId = id->get<std::string>();
  if (!sessionId.empty()) {
    try {
      call("discardSession", {{"sessionId", sessionId}}, stopToken);
    } catch (...) {
    }
  }
  return nlohmann::json{{"status", "failed"}, {"failure", "network"}};
}

// The promise lives only in the work item: an item the executor drops unrun (the host gone, the
// executor stopped) breaks it, and the wait ends with false instead of hanging.
bool NativeClerkAuthHost::commitBrowserSignIn(const std::shared_ptr<PendingRequest>& request,
                                              const std::string& userId) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = promise->get_future();
  try {
    postWeakMember<NativeClerkAuthHost>(*state_->worker, weak_from_this(), &NativeClerkAuthHost::runBrowserCommit,
                                        request, userId, std::move(promise));
  } catch (...) {
    return false;
  }
  try {
    return answer.get();
  } catch (...) {
    return false;
  }
}

void NativeClerkAuthHost::runBrowserCommit(std::shared_ptr<PendingRequest> request, std::string userId,
                                           std::shared_ptr<std::promise<bool>> promise) {
  State& s = *state_;
  bool committed = false;
  try {
    std::lock_guard lock(s.mutex);
    if (!s.closed && request->revision == s.revision && request->requestId == s.browserRequestId.load() &&
        !userId.empty() && s.preparedUserId == userId && !request->stopToken.stop_requested() &&
        request->redemptionDeadline && platform::steadyNow() < *request->redemptionDeadline) {
      s.credentials->clearRecoveryState();
      s.trackedAttempt.reset();
      s.desktopCommitted = true;
      committed = true;
    }
  } catch (...) {
    committed = false;
  }
  promise->set_value(committed);
}

void NativeClerkAuthHost::notifyDesktopCommitted(const std::string& accountId) {
  State& s = *state_;
  std::uint64_t requestId = 0;
  {
    std::lock_guard lock(s.mutex);
    if (!s.desktopCommitted || s.preparedUserId.empty() || s.preparedUserId != accountId) return;
    s.desktopCommitted = false;
    s.preparedUserId.clear();
    requestId = s.browserRequestId.load();
  }
  try {
    postToPage({{"event", "desktop.committed"}, {"requestId", requestId}});
  } catch (...) {
  }
}

}  // namespace murmurquill
