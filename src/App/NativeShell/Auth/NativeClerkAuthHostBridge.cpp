// The page's messages: the envelope checks, the page's calls to the host and the host's replies.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "App/NativeShell/Auth/CredentialStorageCalls.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Authentication/SecretJson.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace webview = platform::webview;
using namespace auth_host_detail;

// ---- the bridge ----

namespace {

// Counted on the UTF-8 form of the message: one of exactly 262144 bytes is accepted, one of 262145
// is dropped without a reply.
constexpr std::size_t maxMessageBytes = 262144;
// This is 2^53 - 1, the end of the range in which a JavaScript number holds whole numbers exactly.
// The page could not tell 2^53 from 2^53 + 1, so a reply to a larger id might reach the wrong
// call.
constexpr std::uint64_t maxCallId = 9007199254740991ULL;

// "version" reads as the integer 1: a fraction is truncated toward zero, a boolean reads as 0 or 1.
// A fraction reads as 1 exactly in [1, 2); converting one outside the integers' range is undefined,
// so a fraction is never converted.
bool versionReadsAsOne(const nlohmann::json& version) {
  // The caller has let only numbers and booleans through; any other type would make the last
  // conversion throw.
  if (version.is_boolean()) return version.get<bool>();
  if (version.is_number_float()) {
    const double value = version.get<double>();
    // So 1.9 passes while 0.99 and 2.0 do not, and 1e300 merely compares as too large.
    return value >= 1.0 && value < 2.0;
  }
  if (version.is_number_unsigned()) return version.get<std::uint64_t>() == 1;
  return version.get<std::int64_t>() == 1;
}

}  // namespace

// The handler keeps a weak reference, so a view that outlives the host does not keep it alive, and
// the revision it was installed for, so messages from a replaced view are dropped. Exceptions end
// inside the handler and do not reach the view's event code.
void NativeClerkAuthHost::installBridgeHandlers(std::uint64_t rev, const std::shared_ptr<webview::CoreWebView2>& core) {
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  core->webMessageReceived.add(
      [weak, rev](const std::shared_ptr<webview::CoreWebView2>&, const webview::WebMessageReceivedEventArgs& e) {
        auto host = weak.lock();
        if (!host || !host->isCurrent(rev)) return;
        try {
          host->receive(e.source, e.webMessageAsJson);
        } catch (...) {
          writeRecordingDiagnostic("domain=auth_webview stage=message_failed reason=",
                                   platform::currentExceptionKind());
        }
      });
}

// A message ends in one of three ways: dropped silently, dropped with a milestone, or dispatched.
// A reply is possible only once the envelope and the call id have been accepted, because before
// that there is no id to answer to.
void NativeClerkAuthHost::receive(const std::u16string& source, const std::u16string& messageJson) {
  State& s = *state_;
  std::u16string page;
  std::string generation;
  {
    // Both values are copied in one locked step, so they belong to the same page. The lock ends
    // here because the calls dispatched below take the same mutex themselves.
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    page = s.pageUrl;
    generation = s.generation;
  }
  // The whole URL must match, fragment included: the same page opened with another fragment is
  // refused.
  if (source != page) {
    recordMilestone("message.rejected_source");
    return;
  }
  // The page's calls carry its stored credentials and tokens: both copies are wiped on the way out.
  std::optional<std::string> text = platform::utf16ToUtf8(messageJson);
  if (!text) return;
  const WipedOnExit wipeText(*text);
  // The limit applies after the conversion, so a character outside ASCII counts as two to four
  // bytes.
  if (text->size() > maxMessageBytes) return;
  // With exceptions turned off, malformed text gives a discarded value, which is tested below once
  // the wipe guard is in place.
  nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
  const WipedOnExit wipeMessage(message);
  if (message.is_discarded()) return;
  std::uint64_t callId = 0;
  try {
    bool valid = message.is_object();
    if (valid) {
      auto version = message.find("version");
      // A version of the wrong type, such as the text "1", leaves without a milestone; a missing
      // version or another number, such as 2, is recorded as a rejected envelope.
      if (version != message.end() && !version->is_number() && !version->is_boolean()) return;
      valid = version != message.end() && versionReadsAsOne(*version);
    }
    if (valid) {
      auto gen = message.find("generation");
      if (gen != message.end() && !gen->is_string()) return;
      // A missing generation is compared as empty text, so it fails in the same way as a wrong one
      // while the host has a generation.
      valid = (gen == message.end() ? std::string() : gen->get<std::string>()) == generation;
    }
    if (valid) {
      auto id = message.find("callId");
      // A fraction such as 1.5 is no integer and -1 is negative, so both are refused before the
      // conversion to an unsigned value, which would turn -1 into a huge id.
      valid = id != message.end() &&
              (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0));
      if (valid) callId = id->get<std::uint64_t>();
    }
    if (!valid) {
      recordMilestone("message.rejected_envelope");
      return;
    }
  } catch (...) {
    recordMilestone("message.rejected_envelope");
    return;
  }
  // An id of 0 or of 2^53 and above is dropped without a milestone, unlike the envelope failures
  // above.
  if (callId == 0 || callId > maxCallId) return;
  try {
    const std::string method = message.at("method").get<std::string>();
    // A missing method or params makes at() throw, which becomes an error reply. The parameters
    // are moved out, so the guard on the message no longer covers them; dispatchCall sets its own.
    nlohmann::json params = std::move(message.at("params"));
    if (!params.is_object()) throw std::invalid_argument("Invalid auth parameters");
    dispatchCall(callId, method, std::move(params));
  } catch (...) {
    // The page is told the call failed; it never learns why.
    try {
      // This also runs when dispatchCall failed while posting its own reply. If the second post
      // fails too, the page would be left waiting for an answer, so the host shuts down.
      sendCallReply(callId, nullptr, true, "");
    } catch (...) {
      writeRecordingDiagnostic("domain=auth_webview stage=call_reply_failed action=shutdown reason=",
                               platform::currentExceptionKind());
      shutdown();
    }
  }
}

// Chooses the handler by method name. A branch either replies itself or passes the call id to code
// that replies later; an exception makes receive send the error reply. A branch that threw after
// replying would therefore give the call two replies.
void NativeClerkAuthHost::dispatchCall(std::uint64_t callId, const std::string& method, nlohmann::json params) {
  State& s = *state_;
  const WipedOnExit wipeParams(params);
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
    // The page may call "ready" again. The repeat is answered, but the step from not ready to
    // ready, with its one-time work below, is taken once.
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
        // The view is closing: a debugger domain left enabled ends with it.
      }
      s.exceptionReceiver.reset();
    }
    // The flag was set under the mutex above, so a thread woken here that checks it sees the page
    // as ready.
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
    // Tested before the hand-over to the worker, since the prefix would otherwise let it through.
    // The page gets an error reply.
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
  // Takes the "desktop." names that are left. The storage, cancel and HTTP branches must stay
  // above it, because this prefix matches them as well.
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
    // Without a hook the answer is a plain false and the parameters are not read, so a missing
    // userId is an error only when a hook is set.
    bool result = false;
    if (s.toneEnabled) result = s.toneEnabled(params.at("userId").get<std::string>());
    sendCallReply(callId, result, false, "");
    return;
  }
  if (method == "tone.share") {
    bool result = false;
    if (s.toneShare) {
      std::string ticket = params.at("ticket").get<std::string>();
      const WipedOnExit wipeTicket(ticket);
      std::string code = params.at("code").get<std::string>();
      const WipedOnExit wipeCode(code);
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
  // Ends as an error reply with a null result, for instance for "shell.exec".
  throw std::runtime_error("Unsupported auth method");
}

// A fact is passed on only while its request is pending, unanswered and not stopped, and only if
// that request has a registration method. Otherwise the page gets false. An unusable request id,
// or a missing "fact" once the request has qualified, throws and becomes an error reply.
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
  // The receiver is called after the mutex is released, and one that no longer exists gives false.
  const std::shared_ptr<IRegistrationFactSink> sink = weakSink.lock();
  return sink && sink->recordRegistrationFact(*fact);
}

// Runs on the worker. A failure becomes an error reply with a null result, and the reply returns
// through the UI queue, where the revision is checked again because the page may have been
// replaced meanwhile.
void NativeClerkAuthHost::storageCall(std::uint64_t rev, std::uint64_t callId, std::string method,
                                      nlohmann::json params) {
  State& s = *state_;
  const WipedOnExit wipeParams(params);
  if (isClosed()) return;
  nlohmann::json result = nullptr;
  bool error = false;
  try {
    result = runCredentialStorageCall(*s.credentials, method, params, s.constructed);
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=storage_call_failed reason=", platform::currentExceptionKind());
    result = nullptr;
    error = true;
  }
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  // What the store read may be a stored token: wiped even when the task never runs.
  s.uiQueue.tryEnqueue([weak, rev, callId, result = shareWipedJson(std::move(result)), error] {
    auto host = weak.lock();
    if (host && host->isCurrent(rev)) host->sendCallReplySafely(callId, *result, error, "");
  });
}

// Sorts an answer by its request id. A pending request takes its first answer and wakes its
// caller, an abandoned one may have its session discarded, and an unknown id is ignored, yet the
// page's call still succeeds.
void NativeClerkAuthHost::completeRequest(const nlohmann::json& params) {
  State& s = *state_;
  const std::uint64_t requestId = pageId(params);
  nlohmann::json result = params.at("result");
  const WipedOnExit wipeResult(result);
  if (!result.is_object() || !result.contains("status") || !result["status"].is_string()) {
    throw std::invalid_argument("Invalid auth result");
  }
  nlohmann::json diagnostic = nlohmann::json::object();
  if (auto d = result.find("_diagnostic"); d != result.end() && d->is_object()) diagnostic = *d;
  // Set after the page's own "_diagnostic" was copied, so the real status and failure replace
  // whatever it claimed for them.
  diagnostic["outcome"] = result["status"];
  diagnostic["failure"] = result.contains("failure") ? result["failure"] : nlohmann::json("");
  std::shared_ptr<PendingRequest> completed;
  bool late = false;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.pending.find(requestId); it != s.pending.end()) {
      auto& request = it->second;
      // A browser sign-in can still be pending when its stop was requested or its redemption
      // deadline has passed. Its answer then counts as late: the reply is not stored and the
      // session is discarded.
      const bool browserLate = request->operation == "signInWithBrowser" &&
                               (request->stopToken.stop_requested() ||
                                (request->redemptionDeadline && platform::steadyNow() >= *request->redemptionDeadline));
      if (browserLate) {
        late = true;
      } else if (!request->completed) {
        // The first answer wins. A second one for the same request finds it completed and changes
        // nothing, nor does it count as late.
        request->reply = result;
        request->completed = true;
        completed = request;
      }
    } else if (auto ab = s.abandoned.find(requestId); ab != s.abandoned.end()) {
      late = isInteractiveOperation(ab->second);
      // Erasing the entry makes a repeated answer unknown, so a session is discarded once at most.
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
    // Recorded before the waiting caller is woken at the end, so the record exists by the time the
    // call returns.
    recordAuthDiagnostic(diagnostic);
  }
  if (late) discardLateSession(result);
  // The answer has arrived, so a browser step still open for this same request has no further use.
  // An OAuth call of another request is left alone.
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
  // A missing or non-text id is empty here and fails the prefix test, so nothing is sent to the
  // page.
  if (!sessionId.starts_with("sess_") || sessionId.size() > 256) return;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(s.mutex);
    // The id comes from the common counter but is not entered as pending, so the page's answer to
    // it finds no request and is ignored.
    id = s.nextRequestId++;
  }
  postToPage(
      {{"event", "request"},
       {"request", {{"requestId", id}, {"operation", "discardSession"}, {"params", {{"sessionId", sessionId}}}}}});
}

// The message may carry a password, a code or a token: it and its texts are wiped on every way out.
void NativeClerkAuthHost::postToPage(nlohmann::json message) {
  State& s = *state_;
  const WipedOnExit wipeMessage(message);
  std::string generation;
  {
    std::lock_guard lock(s.mutex);
    if (s.closed) return;
    generation = s.generation;
  }
  // Stamped here so that requests, events and replies carry the same envelope; a value the caller
  // had put under these names is replaced.
  message["version"] = 1;
  message["generation"] = generation;
  if (!s.control) return;
  auto core = s.control->coreWebView2();
  if (!core) return;
  std::string text = message.dump();  // throws on text that is not UTF-8
  const WipedOnExit wipeText(text);
  std::optional<std::u16string> wide = platform::utf8ToUtf16(text);
  if (!wide) throw std::runtime_error("Invalid page message");
  const WipedOnExit wipeWide(*wide);
  core->postWebMessageAsJson(*wide);
}

// Throws when the message cannot be converted or posted. Inside a dispatched call receive deals
// with that; a queued task has no such caller and uses sendCallReplySafely.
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
    writeRecordingDiagnostic("domain=auth_webview stage=call_reply_failed action=shutdown reason=",
                             platform::currentExceptionKind());
    shutdown();
  }
}

}  // namespace murmurquill
