#pragma once
// The hidden authentication page and the host that runs it.
//
// One host per process, created shared. The shell attaches it to a XAML container once the main
// window exists; the host then creates a locked-down web view, loads "native-auth.html" from the
// assets folder (its URL fragment is a fresh 64-hex generation), records every start-up stage,
// and tells its observers starting (0), ready (1), authorizationConflict (2) or stopped (3).
//
// Contract:
//  1. Revision: every callback the host installs captures a weak reference to the host and the
//     revision of its moment, and does nothing once the host is closed or has another revision.
//     Every recovery increments the revision; the navigation-starting handler alone cancels every
//     navigation but the first one to its own page address whatever the host's state.
//  2. A failed start (no readiness within 35 s, a failed start-up step) records
//     "initialization.failed", writes "auth-host-failure.json" and recovers; a browser process
//     failure of kind 0 to 3 recovers, other kinds are only recorded. Recoveries wait 1, 3 and
//     10 s; a fourth within 600 s shuts the host down and reports stopped.
//  3. `shutdown` is idempotent, never raises and may run on any thread; only on the UI thread
//     does it stop the timers and release the view. The control is closed on recovery and on
//     shutdown except while its core is being created (the "controller" stage).
//  4. UI-thread operations: `attachHostElement`, and everything the view raises. `call` runs on
//     worker threads.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "App/NativeShell/Auth/AuthHostSnapshot.h"
#include "App/NativeShell/Auth/NativeAuthProxy.h"
#include "App/NativeShell/Auth/NativeClerkHostObserver.h"
#include "App/NativeShell/Auth/RegistrationFacts.h"
#include "Services/Authentication/ClerkJsBridge.h"
#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

class ISerialExecutor;
class ClerkCredentialStore;
class BusinessCredentialStore;

namespace platform::winui {
class ContentControl;
}
namespace platform::webview {
class WebView2Control;
class CoreWebView2;
class CoreWebView2Environment;
}  // namespace platform::webview
namespace platform::crash {
struct ErrorInformation;
}

struct NativeClerkAuthHostOptions {
  // Start-up milestones (name, value, tag); empty: none are recorded.
  std::function<void(std::string_view name, std::int32_t value, std::int32_t tag)> recordMilestone;
  // "StartupReportsEnabled", read at each decision; empty: the current user's registry.
  ConsentCheck startupReportsEnabled;
  // Runs file checks off the UI thread; empty: a thread of its own per job. Those threads, like
  // the ones of the failure snapshot and of the desktop attempts' cancels, are detached: each
  // holds copies, the UI queue's handle and at most a weak reference to the host, so it touches
  // nothing the host frees, and it ends with its one job (the snapshot's is cut short by the
  // host's stop). The thread that asks the page for a business token holds the host itself
  // until the answer is applied and lets it go on the UI thread.
  std::function<void(std::function<void()>)> runInBackground;
  // The diagnostic snapshot the first failed start runs before its recovery; no program: none.
  AuthSnapshotSettings failureSnapshot;
  // Sends the page's desktop sign-in attempt calls and the attempts' cancel requests; empty: the
  // native proxy to the backend (`proxyBackendRequest`).
  std::function<NativeAuthHttpResponse(NativeAuthHttpRequest, std::stop_token)> sendDesktopAttemptRequest;
};

// The 20 operations the page serves; exact comparison.
bool isKnownBridgeOperation(std::string_view operation);
// Operations that may leave a session behind when their answer comes too late.
bool isInteractiveOperation(std::string_view operation);

struct PendingRequest;

class NativeClerkAuthHost final : public IClerkJsBridge,
                                  public INativeClerkHost,
                                  public IBrowserAuthenticationCommands,
                                  public std::enable_shared_from_this<NativeClerkAuthHost> {
 public:
  // Touches no UI and starts nothing. Throws std::invalid_argument("Unknown Murmur Quill service
  // environment") for an environment other than "production" and "test", the generation's
  // E_FAIL when the random generator fails, and the credential store's errors (its directory is
  // `credentialFolder`, `instanceLockFile` the shell's open "native.lock" there or -1). `worker`
  // outlives the host.
  static std::shared_ptr<NativeClerkAuthHost> create(platform::winui::DispatcherQueue uiQueue, ISerialExecutor& worker,
                                                     std::filesystem::path assetsFolder,
                                                     std::filesystem::path userDataFolder,
                                                     std::filesystem::path credentialFolder, std::string environment,
                                                     int instanceLockFile, NativeClerkAuthHostOptions options = {});
  ~NativeClerkAuthHost() override;
  NativeClerkAuthHost(const NativeClerkAuthHost&) = delete;
  NativeClerkAuthHost& operator=(const NativeClerkAuthHost&) = delete;

  // IClerkJsBridge
  std::optional<nlohmann::json> call(std::string_view method, const nlohmann::json& params,
                                     std::stop_token stopToken) override;
  std::optional<nlohmann::json> readyToken() override;
  // INativeClerkHost
  void shutdown() override;
  void cancelBrowserAuthentication() override;
  bool handleAuthCallback(const std::u16string& link) override;
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> observer) override;
  // IBrowserAuthenticationCommands
  void reopenBrowserSignIn() override;

  // UI thread; once (a second call raises E_ILLEGAL_METHOD_CALL and changes nothing).
  void attachHostElement(std::shared_ptr<platform::winui::ContentControl> container);
  std::uint64_t revision() const;
  bool isClosed() const;
  bool isCurrent(std::uint64_t revision) const;
  // True once (and cleared) when the page is ready, the host open and a restore was requested.
  bool takeRestoreRequest();
  void recordStage(std::string_view stage, std::int64_t detail);
  void notifyHostState(std::int32_t state);
  // UI thread: cleans and records one diagnostic record of the page or the host.
  void recordAuthDiagnostic(const nlohmann::json& record);

  // Where checked registration facts go (the shell); until set, or once gone, a fact that
  // passes every check is answered false.
  void setRegistrationFactSink(std::weak_ptr<IRegistrationFactSink> sink);
  // The host's credential files (made by `create`, destroyed with the host); any thread.
  ClerkCredentialStore& credentialStore();

  // The current page address (file URL of "native-auth.html" + "#" + generation).
  std::u16string pageUrl() const;
  std::string generation() const;
  // Request ids handed out so far (every request takes one, also one that later fails).
  std::uint64_t requestsMade() const;

  // UI thread: the controller published signed in for `accountId` after a desktop-browser
  // sign-in; tells the page "desktop.committed" when the host committed that account's sign-in.
  void notifyDesktopCommitted(const std::string& accountId);

  // The application's answers to the page's tone questions; until set, both answer false.
  void setToneHooks(
      std::function<bool(const std::string& userId)> toneEnabled,
      std::function<bool(const std::string& userId, const std::string& code, const std::string& ticket)> toneShare);

  struct State;

 private:
  void receive(const std::u16string& source, const std::u16string& messageJson);
  void dispatchCall(std::uint64_t callId, const std::string& method, nlohmann::json params);
  void completeRequest(const nlohmann::json& params);
  bool forwardRegistrationFact(const nlohmann::json& params);
  // Worker executor: one page storage call; answered on the UI thread while `revision` is current.
  void storageCall(std::uint64_t revision, std::uint64_t callId, std::string method, nlohmann::json params);
  void discardLateSession(const nlohmann::json& result);
  void postToPage(nlohmann::json message);
  void sendCallReply(std::uint64_t callId, nlohmann::json result, bool error, std::string errorCode);
  void sendCallReplySafely(std::uint64_t callId, nlohmann::json result, bool error, std::string errorCode);
  void reportDesktopProgress(const std::shared_ptr<PendingRequest>& request, std::string stage, std::string outcome);
  std::optional<nlohmann::json> callWithBusinessToken(BusinessCredentialStore& business, std::string_view method,
                                                      const nlohmann::json& params, std::stop_token stopToken);
  void issueBusinessToken(nlohmann::json params);
  std::optional<nlohmann::json> requestJs(std::string_view operation, nlohmann::json params, std::stop_token stopToken);
  void recordMilestone(std::string_view name);
  NativeClerkAuthHost();
  void createView();
  void initialize();
  void recover();
  void recoverOrStop();
  // UI thread: lets go of the view, closing its control where that is allowed.
  void releaseView();
  void reportInitializationFailure(std::uint64_t revision, const std::string& stage, platform::hresult hr);
  bool startFailureSnapshot(std::uint64_t revision);
  void finishFailureSnapshot(std::uint64_t revision, std::int64_t result);
  void failInitialization(std::uint64_t revision);
  void onEnvironmentCreated(std::uint64_t revision, std::shared_ptr<platform::webview::WebView2Control> control,
                            platform::hresult result,
                            std::shared_ptr<platform::webview::CoreWebView2Environment> environment);
  void onCoreEnsured(std::uint64_t revision, std::shared_ptr<platform::webview::WebView2Control> control,
                     platform::hresult result, std::shared_ptr<const platform::crash::ErrorInformation> errorInfo);
  void installCoreHandlers(std::uint64_t revision, const std::shared_ptr<platform::webview::CoreWebView2>& core);
  void installBridgeHandlers(std::uint64_t revision, const std::shared_ptr<platform::webview::CoreWebView2>& core);
  void inspectControllerProfile(std::uint64_t revision);
  void probePage(std::uint64_t revision);
  void observeScriptExceptions(std::uint64_t revision, const std::shared_ptr<platform::webview::CoreWebView2>& core);
  bool startupReportsEnabled() const;
  // The browser sign-ins.
  void runInBackground(std::function<void()> job);
  std::uint64_t pendingGoogleRequestId() const;
  void handleOAuthCall(std::uint64_t callId, const std::string& method, const nlohmann::json& params);
  void finishOAuth(const std::string& code);
  void openBrowser(std::u16string url, std::uint64_t callId, bool desktop, std::shared_ptr<PendingRequest> request);
  void finishBrowserLaunch(std::uint64_t revision, std::uint64_t callId, bool desktop,
                           const std::shared_ptr<PendingRequest>& request, bool opened);
  void handleDesktopCall(std::uint64_t callId, const std::string& method, nlohmann::json& params);
  void forwardDesktopHttp(std::uint64_t callId, nlohmann::json& params);
  void cancelDesktopHttp(const nlohmann::json& params);
  std::optional<nlohmann::json> finishBrowserSignIn(const std::shared_ptr<PendingRequest>& request,
                                                    nlohmann::json reply, std::stop_token stopToken);
  bool commitBrowserSignIn(const std::shared_ptr<PendingRequest>& request, const std::string& userId);
  void runBrowserCommit(std::shared_ptr<PendingRequest> request, std::string userId,
                        std::shared_ptr<std::promise<bool>> promise);
  void sendDesktopAttemptCancel(NativeAuthHttpRequest request);

  std::unique_ptr<State> state_;
};

}  // namespace murmurquill
