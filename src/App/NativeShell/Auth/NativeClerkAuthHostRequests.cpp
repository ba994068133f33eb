// The host's requests to the page: `call`, the business token around it, and the wait for the
// page's answer.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Authentication/SecretJson.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"
#include "platform/crypto/SecureZero.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

using namespace std::chrono_literals;
using namespace auth_host_detail;

// ---- requests to the page ----

namespace {

constexpr std::size_t maxAbandoned = 128;

// The browser sign-in request that `requestJs` sent last on this thread: `call` commits the
// page's answer to it once the business token has followed the result.
std::shared_ptr<PendingRequest>& browserRequestOfThisThread() {
  thread_local std::shared_ptr<PendingRequest> request;
  return request;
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

std::optional<nlohmann::json> NativeClerkAuthHost::readyToken() {
  // Answered from the business token alone: the page is never asked here, so no thread waits.
  BusinessCredentialStore* business = state_->business.get();
  return business ? business->readyTokenReply() : std::nullopt;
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
  // A copy of the page's parameters: a password or a code in it is wiped on every way out.
  nlohmann::json sent = params.is_null() ? nlohmann::json::object() : params;
  const WipedOnExit wipeSent(sent);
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
    // The browser sign-in's progress still ends: its commit failed with the refused session.
    if (const auto& request = browserRequestOfThisThread(); method == "signInWithBrowser" && request) {
      reportDesktopProgress(request, "commit", "failure");
    }
    if (method == "restoreSession") return nlohmann::json{{"status", "noSession"}};
    return nlohmann::json{{"status", "failed"}, {"failure", "sessionExpired"}};
  }
  return reply;
}

// On a thread of its own: the caller of `call` never waits for the page here. The thread keeps the
// host alive until the answer is applied, and lets it go on the UI thread.
void NativeClerkAuthHost::issueBusinessToken(nlohmann::json params) {
  platform::startThread(platform::ThreadRole::worker, [self = shared_from_this(), params = std::move(params)]() mutable {
    std::optional<nlohmann::json> answer;
    std::stop_token stop;
    {
      std::lock_guard lock(self->state_->mutex);
      stop = self->state_->stopSource.get_token();
    }
    try {
      answer = self->requestJs("issueBusinessToken", params, stop);
    } catch (...) {
      writeRecordingDiagnostic("domain=auth_webview stage=business_token_request_failed reason=",
                               platform::currentExceptionKind());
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
  const WipedOnExit wipeParams(params);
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
  const auto readyDeadline = start + (browser ? std::chrono::milliseconds(auth_host_detail::browserSignInLimit)
                                              : std::chrono::milliseconds(s.readinessLimitMs));
  request->requestId = s.nextRequestId++;
  if (params.is_null()) params = nlohmann::json::object();
  // Shared by every copy of the queued task below, and wiped when the last of them goes.
  const std::shared_ptr<const nlohmann::json> envelope = shareWipedJson(
      {{"event", "request"},
       {"request",
        {{"requestId", request->requestId}, {"operation", request->operation}, {"params", std::move(params)}}}});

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
    const bool queued = s.uiQueue.tryEnqueue([weak, rev0, record, op, id] {
      auto host = weak.lock();
      if (!host) return;
      host->recordAuthDiagnostic(record);
      if (!host->isCurrent(rev0)) return;
      try {
        if (op == "signInWithGoogle") host->postToPage({{"event", "oauth.cancelled"}, {"requestId", id}});
        if (op == "signInWithBrowser") host->postToPage({{"event", "desktop.cancelled"}, {"requestId", id}});
      } catch (...) {
        writeRecordingDiagnostic("domain=auth_webview stage=cancel_post_failed reason=",
                                 platform::currentExceptionKind());
      }
    });
    // A UI thread that takes no more work (the application is ending) cannot keep the record:
    // its line goes to the log from here, as the UI thread would have written it.
    if (!queued) {
      if (const auto cleaned = cleanAuthDiagnostic(record)) {
        writeAuthDiagnosticLine(rev0, serializeAuthDiagnostic(*cleaned));
      }
    }
    return std::optional<nlohmann::json>();
  };

  bool accepted = false;
  while (true) {
    // Readiness wait.
    // Woken by the page's readiness, the host's end or restart and the stop token; otherwise
    // asleep until the deadline (in slices only while a test's clock may move it).
    const auto readyOrGone = [&] { return s.ready || s.closed || (!browser && s.revision != rev0); };
    while (!readyOrGone()) {
      if (stopToken.stop_requested()) break;
      if (platform::steadyNow() >= readyDeadline) break;
      s.changed.wait_for(lock, stopToken, platform::waitSliceUntil(readyDeadline), readyOrGone);
    }
    if (browser) {
      rev0 = s.revision;
      replyDeadline = platform::steadyNow() + auth_host_detail::browserSignInLimit;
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
    accepted = s.uiQueue.tryEnqueue([weak, rev0, request, envelope, browser] {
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
        host->postToPage(*envelope);
      } catch (...) {
        writeRecordingDiagnostic("domain=auth_webview stage=page_post_failed action=shutdown reason=",
                                 platform::currentExceptionKind());
        host->shutdown();
      }
    });
    lock.lock();
    if (accepted) {
      // Woken by the answer, the host's end or restart, a new redemption deadline and the stop
      // token; otherwise asleep until the deadline.
      while (!request->completed && !s.closed && s.revision == rev0) {
        if (stopToken.stop_requested()) break;
        const auto redemption = request->redemptionDeadline;
        const auto deadline = redemption.value_or(replyDeadline);
        if (platform::steadyNow() >= deadline) break;
        request->changed.wait_for(lock, stopToken, platform::waitSliceUntil(deadline), [&] {
          return request->completed || s.closed || s.revision != rev0 || request->redemptionDeadline != redemption;
        });
      }
    }
    s.pending.erase(request->requestId);
    if (browser && accepted && !request->dispatched && s.revision != rev0 && !s.closed && !stopToken.stop_requested()) {
      continue;  // the restarted page gets the same request
    }
    break;
  }
  if (s.revision == rev0 && !request->completed && isInteractiveOperation(request->operation)) {
    // The newest by request id stay: requests abandoned together may give up in any order, and
    // an older one giving up last must not push out a newer one.
    s.abandoned[request->requestId] = request->operation;
    while (s.abandoned.size() > maxAbandoned) s.abandoned.erase(s.abandoned.begin());
  }
  if (s.revision == rev0 && request->completed) return request->reply;
  const char* code = stopToken.stop_requested() ? "auth_request_cancelled"
                     : s.closed                 ? "auth_host_stopped"
                     : s.revision != rev0       ? "auth_host_restarted"
                     : accepted                 ? "auth_request_timeout"
                                                : "auth_dispatch_failed";
  return fail(code);
}

}  // namespace murmurquill
