// The desktop-browser sign-in: the page's steps, its calls to the backend, the native commit and
// the cancellation of abandoned attempts.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "App/NativeShell/Auth/DesktopAttemptCancel.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

using namespace auth_host_detail;

// ---- the desktop-browser sign-in ----

namespace {

// Upper bound for the budgetMs that "desktop.delivered" may name. A larger value is refused, not
// clamped.
constexpr std::int64_t maxRedemptionBudgetMs = 35000;
// Upper bound for the timeoutMs of one forwarded HTTP call, again refused when exceeded. The
// call's own uptime deadline can shorten the wait further.
constexpr std::int64_t maxDesktopHttpTimeoutMs = 10000;

// The query's parameters, split at "&" and at the first "="; values as written.
std::vector<std::pair<std::u16string, std::u16string>> queryParameters(std::u16string_view query) {
  // An input without "&" still yields one entry, even when it is empty. For example "a=1&b" gives
  // ("a", "1") and ("b", ""), and "k=x=y" gives ("k", "x=y").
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

// Accepts exactly one shape of address: https on port 443 of the backend host, the fixed sign-in
// path, no user info, no fragment, and a query holding browser_key alone. An empty apiHost refuses
// everything.
bool isDesktopLaunchAddress(std::u16string_view text, const std::u16string& apiHost) {
  const std::optional<platform::Uri> uri = platform::parseUri(text);
  if (!uri || uri->scheme != u"https" || uri->port != 443 || !uri->userName.empty() || !uri->password.empty() ||
      uri->fragment || apiHost.empty() || uri->host != apiHost || uri->path != u"/auth/desktop/sign-in" ||
      !uri->query) {
    return false;
  }
  const auto parameters = queryParameters(*uri->query);
  // The length counts UTF-16 units as written, without percent-decoding. A trailing "&" is enough
  // to fail, since queryParameters then returns a second, empty entry.
  return parameters.size() == 1 && parameters[0].first == u"browser_key" && parameters[0].second.size() == 43;
}

}  // namespace

namespace auth_host_detail {

std::u16string backendHost(const std::string& environment) {
  return platform::utf8ToUtf16OrThrow(authProxyEndpoint(AuthProxyTarget::Backend, environment));
}

}  // namespace auth_host_detail

void NativeClerkAuthHost::reopenBrowserSignIn() {
  postToPage({{"event", "desktop.reopen"}, {"requestId", state_->browserRequestId.load()}});
}

// Handles one "desktop." call from the page. Refusals leave as exceptions. Accepted calls are
// answered with sendCallReply here, except "desktop.launch", which hands its callId to
// openBrowser.
void NativeClerkAuthHost::handleDesktopCall(std::uint64_t callId, const std::string& method, nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t requestId = pageId(params);
  std::shared_ptr<PendingRequest> request;
  {
    // The shared pointer is copied under the lock, so the request stays alive for the rest of the
    // call even if it leaves the pending map meanwhile. The lock is released before any reply or
    // observer runs.
    std::lock_guard lock(s.mutex);
    const auto found = s.pending.find(requestId);
    if (found == s.pending.end() || found->second->operation != "signInWithBrowser" ||
        found->second->stopToken.stop_requested()) {
      throw std::runtime_error("No browser request is pending");
    }
    request = found->second;
  }
  // Makes this request the current browser request, which the steps below the mismatch check and
  // forwardDesktopHttp depend on. Clearing the prepared user and the commit flag in the same lock
  // keeps leftovers of an earlier attempt from matching in runBrowserCommit or
  // notifyDesktopCommitted.
  if (method == "desktop.options") {
    {
      std::lock_guard lock(s.mutex);
      s.browserRequestId = requestId;
      s.preparedUserId.clear();
      s.desktopCommitted = false;
    }
    // uptimeMs gives the page the clock on which its later deadlineUptimeMs values are compared.
    sendCallReply(callId,
                  {{"origin", "https://" + platform::utf16ToUtf8OrThrow(backendHost(s.environment))},
                   {"clientVersion", std::string(applicationVersion())},
                   {"uptimeMs", platform::tickCount64()}},
                  false, "");
    return;
  }
  // Sits before the mismatch check, so it is accepted for a pending request that has not sent
  // "desktop.options".
  if (method == "desktop.recovering") {
    reportDesktopProgress(request, "recovering", "started");
    s.observers.notify(&INativeClerkHostObserver::onBrowserAuthenticationStage, BrowserAuthenticationStage::recovering);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  // Every step from here on needs the request that last sent "desktop.options". A call for another
  // request is refused even while that request is still pending.
  if (requestId != s.browserRequestId.load()) throw std::runtime_error("Browser request mismatch");
  // Builds the cancel request up front and keeps it, so the attempt can later be cancelled without
  // asking the page for its secret again. The stored reason is "app_exit"; finishBrowserSignIn
  // replaces it when a commit fails.
  if (method == "desktop.track") {
    std::string attemptId = stringParam(params, "attemptId");
    // A reference, not a copy, so that wiping clears the text inside the page's own JSON. Both the
    // normal and the throwing path wipe it.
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
      // Only one attempt is tracked. If A is tracked and B arrives, B takes the slot and A's
      // cancel is sent, after the lock is released.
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
    // "recovering" is refused here because it has a method of its own above.
    if (stage != "waiting" && stage != "exchanging") throw std::runtime_error("Invalid browser stage");
    reportDesktopProgress(request, stage, "started");
    s.observers.notify(
        &INativeClerkHostObserver::onBrowserAuthenticationStage,
        stage == "waiting" ? BrowserAuthenticationStage::waiting : BrowserAuthenticationStage::exchanging);
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  // Records which user the page expects to commit. runBrowserCommit later succeeds only if the
  // sign-in reply names the same user id.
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
    // The library's integer test is true for signed and unsigned numbers alike, so the second half
    // admits signed values only when they are not negative.
    if (!deadline.is_number_unsigned() && !(deadline.is_number_integer() && deadline.get<std::int64_t>() >= 0)) {
      throw std::runtime_error("Invalid redemption deadline");
    }
    const std::uint64_t uptime = platform::tickCount64();
    const std::uint64_t deadlineUptime = deadline.get<std::uint64_t>();
    // Besides refusing a past deadline, this keeps the unsigned subtraction below from wrapping
    // around.
    if (deadlineUptime <= uptime) throw std::runtime_error("Expired redemption deadline");
    // The shorter limit wins. With uptime 100000, deadline 120000 and budget 35000 the wait is
    // 20000 ms; with budget 5000 it is 5000 ms.
    const std::uint64_t waitMs = std::min<std::uint64_t>(deadlineUptime - uptime, budget.get<std::uint64_t>());
    {
      std::lock_guard lock(s.mutex);
      // The request may have left the map since the first lookup, so it is checked again under the
      // lock that sets the deadline.
      if (!s.pending.contains(requestId)) throw std::runtime_error("No browser request is pending");
      // From here the deadline lives on the steady clock, where runBrowserCommit and
      // finishBrowserSignIn compare it. Without this step no commit can succeed.
      request->redemptionDeadline = platform::steadyNow() + std::chrono::milliseconds(waitMs);
    }
    // Wakes waiters on the request once the deadline is stored and the lock is free.
    request->changed.notify_all();
    reportDesktopProgress(request, "ticket_received", "success");
    sendCallReply(callId, nullptr, false, "");
    return;
  }
  throw std::runtime_error("Unknown browser operation");
}

// Validates the page's request on the calling thread, sends it in the background, and answers
// through the UI queue. Validation failures throw before anything is registered or started.
void NativeClerkAuthHost::forwardDesktopHttp(std::uint64_t callId, nlohmann::json& params) {
  State& s = *state_;
  // Zero means that no request has sent "desktop.options" yet.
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
  // A missing or null body leaves the request's body at its default. Any other type than a string
  // makes the conversion throw.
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
  // The page's relative timeout and its absolute deadline are merged. A 10000 ms timeout with 4000
  // ms left until the deadline gives 4000 ms. The check above guarantees at least 1 ms.
  const std::uint64_t waitMs =
      std::min<std::uint64_t>(deadline.get<std::uint64_t>() - uptime, timeout.get<std::uint64_t>());
  request.deadline = platform::steadyNow() + std::chrono::milliseconds(waitMs);

  std::stop_source callStop;
  std::stop_token hostStop;
  {
    std::lock_guard lock(s.mutex);
    // Copies of a stop source share one stop state, so stopping the copy in this map also stops
    // the one the job holds. It is registered before the job starts so that cancelDesktopHttp can
    // find it at once.
    s.forwardedCalls[callId] = callStop;
    hostStop = s.stopSource.get_token();
  }
  const std::uint64_t rev = revision();
  // The job holds only a weak reference and copies of what it needs, so a slow request does not
  // keep the host alive.
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  platform::winui::DispatcherQueue queue = s.uiQueue;
  auto send = s.options.sendDesktopAttemptRequest;
  const std::string environment = s.environment;
  runInBackground([weak, queue, rev, callId, callStop, hostStop, send, environment,
                   request = std::move(request)]() mutable {
    // Carries a host-wide stop over to this call. If the host has already been stopped, the
    // callback fires right here during construction. The link lasts until the lambda ends.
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
      writeRecordingDiagnostic("domain=auth_webview stage=desktop_request_failed reason=",
                               platform::currentExceptionKind());
      error = true;
    }
    // Returns to the UI queue before touching the host. The map entry is erased whatever the
    // revision, but the page is answered only if the revision is still the one the call began
    // with.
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

// Only requests the stop. The entry stays until the job's completion removes it, and the reply
// still comes from there. An unknown or finished id is ignored.
void NativeClerkAuthHost::cancelDesktopHttp(const nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t id = pageId(params, "httpCallId");
  std::lock_guard lock(s.mutex);
  if (auto found = s.forwardedCalls.find(id); found != s.forwardedCalls.end()) found->second.request_stop();
}

void NativeClerkAuthHost::sendDesktopAttemptCancel(NativeAuthHttpRequest request) {
  State& s = *state_;
  DesktopAttemptSender send = s.options.sendDesktopAttemptRequest;
  // The configured sender takes precedence; otherwise the request goes through the backend proxy
  // with a copy of the environment name.
  if (!send) {
    send = [environment = s.environment](NativeAuthHttpRequest r, std::stop_token stop) {
      return proxyBackendRequest(std::move(r), environment, std::move(stop));
    };
  }
  // Holds no reference to the host: shutdown sends from the host's destructor.
  auto job = [send = std::move(send), request = std::move(request)] { runDesktopAttemptCancel(request, send); };
  runInBackground(std::move(job));
}

// Turns a fresh browser sign-in reply into a native commit. A successful commit returns the reply
// with desktopCommitted set; a failed one undoes the attempt and returns a failure in its place.
std::optional<nlohmann::json> NativeClerkAuthHost::finishBrowserSignIn(const std::shared_ptr<PendingRequest>& request,
                                                                       nlohmann::json reply,
                                                                       std::stop_token stopToken) {
  State& s = *state_;
  const auto status = reply.is_object() ? reply.find("status") : reply.end();
  const auto fresh = reply.is_object() ? reply.find("freshlyAuthenticated") : reply.end();
  // Any reply that is not a fresh "signedIn" passes through unchanged, with no commit and no
  // cancel.
  if (status == reply.end() || *status != "signedIn" || fresh == reply.end() || *fresh != true) return reply;
  std::string userId;
  if (auto profile = reply.find("profile"); profile != reply.end() && profile->is_object()) {
    if (auto id = profile->find("userId"); id != profile->end() && id->is_string()) userId = id->get<std::string>();
  }
  // Blocks until the worker has decided. An empty userId is still sent on, and runBrowserCommit
  // refuses it.
  const bool committed = commitBrowserSignIn(request, userId);
  std::string outcome = "success";
  if (!committed) {
    std::lock_guard lock(s.mutex);
    const bool expired = request->redemptionDeadline && platform::steadyNow() >= *request->redemptionDeadline;
    // A stop outranks an expired deadline, and a request that never received a deadline counts as
    // "failure". The distinction reaches only the progress report.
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
    // Emptying the slot while taking the cancel out ensures that the same one is not sent a second
    // time from there.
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
      // Best effort: a session the page cannot discard now ends when it expires.
    }
  }
  // The caller sees the same network failure whatever stopped the commit.
  return nlohmann::json{{"status", "failed"}, {"failure", "network"}};
}

// The promise lives only in the work item: an item the executor drops unrun (the host gone, the
// executor stopped) breaks it, and the wait ends with false instead of hanging.
bool NativeClerkAuthHost::commitBrowserSignIn(const std::shared_ptr<PendingRequest>& request,
                                              const std::string& userId) {
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> answer = promise->get_future();
  try {
    // If posting itself throws, nothing will run, so the failure is recorded and reported as not
    // committed.
    postWeakMember<NativeClerkAuthHost>(*state_->worker, weak_from_this(), &NativeClerkAuthHost::runBrowserCommit,
                                        request, userId, std::move(promise));
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=desktop_commit_post_failed reason=",
                             platform::currentExceptionKind());
    return false;
  }
  try {
    // Waits without a time limit of its own, so the caller must be on a different thread from the
    // one that runs the work item.
    return answer.get();
  } catch (...) {
    // A commit whose worker ended without an answer did not happen.
    return false;
  }
}

// Decides and applies the commit in one hold of the mutex, so no state guarded by it can change
// between the checks and their effects.
void NativeClerkAuthHost::runBrowserCommit(std::shared_ptr<PendingRequest> request, std::string userId,
                                           std::shared_ptr<std::promise<bool>> promise) {
  State& s = *state_;
  bool committed = false;
  try {
    std::lock_guard lock(s.mutex);
    // All conditions must hold at this moment: host open, same revision, current request, matching
    // prepared user, no stop, and a deadline that is set and still ahead. With "user_1" prepared
    // and "user_2" in the reply, nothing is committed.
    if (!s.closed && request->revision == s.revision && request->requestId == s.browserRequestId.load() &&
        !userId.empty() && s.preparedUserId == userId && !request->stopToken.stop_requested() &&
        request->redemptionDeadline && platform::steadyNow() < *request->redemptionDeadline) {
      // Comes first because a throw here leaves the tracked attempt and the commit flag as they
      // were, and finishBrowserSignIn can still cancel the attempt.
      s.credentials->clearRecoveryState();
      // Drops the stored cancel so that an attempt that has been committed is not cancelled later.
      s.trackedAttempt.reset();
      s.desktopCommitted = true;
      committed = true;
    }
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=desktop_commit_failed reason=",
                             platform::currentExceptionKind());
    committed = false;
  }
  // Set after the lock is released, since the woken caller takes the same mutex when the commit
  // failed.
  promise->set_value(committed);
}

// Tells the page once that the committed account has arrived. It does nothing unless a commit is
// outstanding and accountId is the prepared user.
void NativeClerkAuthHost::notifyDesktopCommitted(const std::string& accountId) {
  State& s = *state_;
  std::uint64_t requestId = 0;
  {
    std::lock_guard lock(s.mutex);
    if (!s.desktopCommitted || s.preparedUserId.empty() || s.preparedUserId != accountId) return;
    // Flag and user are cleared before posting, so a repeated call for the same account returns
    // early. The post happens outside the lock, and its failure is recorded without reaching the
    // caller.
    s.desktopCommitted = false;
    s.preparedUserId.clear();
    requestId = s.browserRequestId.load();
  }
  try {
    postToPage({{"event", "desktop.committed"}, {"requestId", requestId}});
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=desktop_committed_post_failed reason=",
                             platform::currentExceptionKind());
  }
}

}  // namespace murmurquill
