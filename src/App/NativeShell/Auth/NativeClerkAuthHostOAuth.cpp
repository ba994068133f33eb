// The Google sign-in that leaves through the user's browser and returns through the callback link,
// and the opening of the browser for both browser sign-ins.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/process/SystemBrowser.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

using namespace std::chrono_literals;
using namespace auth_host_detail;

// ---- the Google sign-in and the browser ----

namespace {

constexpr auto oauthCallbackLimit = 180s;
constexpr std::u16string_view appCallbackPrefix = u"murmurquill://auth/";

std::u16string lowerWide(std::string_view text) { return platform::asciiLower(platform::utf8ToUtf16OrThrow(text)); }

// Where the Google sign-in may send the user's browser: the Google account host and the sign-in
// service's frontend host of the environment.
std::vector<std::u16string> oauthDestinations(const std::string& environment) {
  const ServiceSettings settings = loadServiceSettings(environment);
  return {lowerWide(settings.googleAccountsHost), lowerWide(settings.authFrontendHost)};
}

// The "state" a provider must echo when the opened address sends its answer straight to the
// application (its "redirect_uri" is under the application's callback); otherwise the provider
// answers the sign-in service, which checks its own state, and there is nothing to match here.
std::optional<std::u16string> directCallbackState(const platform::Uri& destination) {
  const auto redirect = destination.queryParameter(u"redirect_uri");
  if (!redirect || !redirect->starts_with(appCallbackPrefix)) return std::nullopt;
  return destination.queryParameter(u"state").value_or(std::u16string());
}

}  // namespace

void NativeClerkAuthHost::runInBackground(std::function<void()> job) {
  if (state_->options.runInBackground) {
    state_->options.runInBackground(std::move(job));
  } else {
    // Detached: a job holds the host weakly or not at all, and ends with its own request (each
    // bounded, and stopped by the host's stop source); the UI thread, which destroys the host,
    // never waits for the network.
    platform::startThread(platform::ThreadRole::worker, std::move(job)).detach();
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
    writeRecordingDiagnostic("domain=auth_webview stage=oauth_cancel_post_failed reason=",
                             platform::currentExceptionKind());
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

}  // namespace murmurquill
