#pragma once
// What the files of the authentication host share: its state, its requests to the page and the
// helpers more than one of them uses. Internal to the host's own files.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include "App/NativeShell/Auth/BusinessCredentialStore.h"
#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "platform/webview/WebView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

namespace auth_host_detail {

inline constexpr std::int64_t readinessLimitMs = 35000;
// A browser sign-in waits for its page as long as for the user to finish it in the browser.
inline constexpr std::chrono::seconds browserSignInLimit{660};
inline constexpr std::size_t maxOAuthUrlUnits = 16384;

std::u16string buildAuthPageUrl(const std::filesystem::path& assets, const std::string& generation);
// Status files nothing reads back: rewritten in place, any error ignored.
void writeStatusFile(const std::filesystem::path& path, const std::string& text);
// The log line of one cleaned and serialised diagnostic record; any thread.
void writeAuthDiagnosticLine(std::uint64_t revision, const std::string& text);
// The backend host the desktop-browser sign-in opens and talks to.
std::u16string backendHost(const std::string& environment);

inline std::int64_t widenedSigned(platform::hresult hr) { return static_cast<std::int64_t>(hr); }
inline std::int64_t widenedUnsigned(platform::hresult hr) {
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(hr));
}

// An id the page names ("requestId", "httpCallId"): a JSON integer that is not negative. Anything
// else fails the call (a fraction or a negative number names nothing, and converting a large
// fraction is undefined).
inline std::uint64_t pageId(const nlohmann::json& params, const char* member = "requestId") {
  const nlohmann::json& id = params.at(member);
  if (!id.is_number_unsigned()) throw std::invalid_argument(std::string("Invalid ") + member);
  return id.get<std::uint64_t>();
}

inline std::string stringParam(const nlohmann::json& params, const char* name) {
  return params.at(name).get<std::string>();
}

}  // namespace auth_host_detail

struct PendingRequest {
  // The page's answer may hold a token; the caller was given a copy of it.
  ~PendingRequest() {
    if (reply) wipeSecret(*reply);
  }

  // Waited on with the caller's stop token, which wakes the waiter itself.
  std::condition_variable_any changed;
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

struct NativeClerkAuthHost::State {
  // Configuration.
  platform::winui::DispatcherQueue uiQueue;
  ISerialExecutor* worker = nullptr;
  std::filesystem::path assetsFolder;
  std::filesystem::path userDataFolder;
  std::filesystem::path credentialFolder;
  std::string environment;
  int instanceLockFile = -1;
  NativeClerkAuthHostOptions options;
  std::chrono::steady_clock::time_point constructed;
  std::int64_t readinessLimitMs = auth_host_detail::readinessLimitMs;

  // Host mutex and what it guards.
  mutable std::mutex mutex;
  // Waited on with the caller's stop token, which wakes the waiter itself.
  std::condition_variable_any changed;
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
  std::shared_ptr<platform::webview::WebView2Control> control;
  std::shared_ptr<platform::webview::CoreWebView2Environment> webEnvironment;
  std::shared_ptr<platform::webview::DevToolsProtocolEventReceiver> exceptionReceiver;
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

  std::filesystem::path statusFolder() const { return userDataFolder.parent_path(); }
};

}  // namespace murmurquill
