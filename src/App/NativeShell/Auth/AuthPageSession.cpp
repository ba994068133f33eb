/*
 * Carries out the sign-in page's operations by turning each one into HTTP requests to the
 * authentication service and calls to the host, and answers through a JSON callback. `perform`
 * picks a method of `Impl`; methods that need a client go through `withClient`, which finds or
 * creates the client token, then `send`, whose reply handler updates the shared state and
 * responds. That state is the client token, the current session with its token, and the id of an
 * e-mail flow waiting for a code. The desktop-browser sign-in keeps its own `DesktopSignIn` object
 * and advances through host calls and a poll timer. Replies arrive later, so handlers hold the
 * state by shared pointer and several check that the session or attempt they began with is still
 * current. `attach` has to come before operations that need the browser or the host.
 */
#include "App/NativeShell/Auth/AuthPageSession.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "App/NativeShell/Auth/AuthPageReplies.h"
#include "App/NativeShell/Auth/NativeAuthProxy.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "platform/core/Clock.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {
namespace webview = platform::webview;
using nlohmann::json;

namespace {

// One key serves both the `cache.get` in `withClient` and the `cache.save` in `adoptClient`; if
// the two differed, a stored client would not be found again.
constexpr const char* clientTokenStorageKey = "__clerk_client_jwt";

// The desktop-browser sign-in's attempt calls, as the page makes them through its host.
constexpr std::int64_t attemptCallTimeoutMs = 10000;
// The timer is single-shot and restarted after a poll's answer, so the time between two polls is
// this interval plus the duration of the call.
constexpr auto attemptPollInterval = std::chrono::seconds(1);
// Upper limit for the budget reported with a ticket: a ticket living 60000 ms is reported with
// 30000, one living 12000 ms with 12000.
constexpr std::int64_t redemptionBudgetMs = 30000;

// One desktop-browser sign-in of the page, from "desktop.options" to its answer.
struct DesktopSignIn {
  // Sent with the host calls of this sign-in and compared in `hostEvent`, so an event for an
  // earlier request does not touch this one. Zero is refused before the object is made.
  std::uint64_t requestId = 0;
  std::string origin;
  // Belongs with `steadyAtOptions`: the two are set together when the options arrive, and
  // `uptimeNow` is meaningful only after that.
  std::uint64_t uptimeAtOptions = 0;
  std::chrono::steady_clock::time_point steadyAtOptions{};
  std::string attemptId;
  // Empty until the attempt has been created, which is why the creating call carries no
  // Authorization header and the later ones do.
  std::string secret;
  std::string launchUrl;
  std::function<void(const json&)> respond;
  platform::winui::DispatcherQueueTimer poll;
  // Set once and not reset. Replies still on their way check it before they go on, because a host
  // call cannot be recalled once made.
  bool ended = false;

  // Covers a sign-in that is released without `finish`, for example when a newer one replaces it:
  // the timer stops and the secret is overwritten here.
  ~DesktopSignIn() {
    if (poll) poll.stop();
    wipeSecret(secret);
  }
  // The host's uptime now, as the page's own clock follows it from "desktop.options".
  std::uint64_t uptimeNow() const {
    // With 500000 reported at the options and 2500 ms passed since, the result is 502500. A
    // negative difference is taken as 0 before the cast, since as an unsigned number it would
    // become enormous.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - steadyAtOptions).count();
    return uptimeAtOptions + static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
  }
  // Answers the request once; later answers are dropped.
  void finish(const json& result) {
    if (ended) return;
    // Set before `respond` runs, so a second `finish` from inside the callback returns at the
    // check above.
    ended = true;
    if (poll) poll.stop();
    wipeSecret(secret);
    if (respond) respond(result);
  }
};

}  // namespace

// Reply handlers capture `shared_from_this()`, so the state lives until the last outstanding reply
// has been handled, even past the `AuthPageSession` that made it. It must therefore be owned by a
// `shared_ptr`.
struct AuthPageSession::Impl : std::enable_shared_from_this<AuthPageSession::Impl> {
  using ClientReady = std::function<void(bool ok, bool existing)>;

  std::u16string frontendHost;
  std::shared_ptr<webview::WebPageContext> context;
  HostCall hostCall;
  std::shared_ptr<const DevelopmentAccount> developmentAccount;
  // Identifies the client to the service and goes out as the bearer of each `send`. Empty means no
  // client is known yet; signing out leaves it in place.
  std::string clientToken;
  bool clientLookedUp = false;             // the host's storage was asked for the client token
  std::vector<ClientReady> clientWaiters;  // while that question is open
  // Empty means signed out; the token methods test this first. `user` and `token` belong to this
  // session and are dropped with it in `forgetSession`.
  std::string sessionId;
  json user;
  // The e-mail flow waiting for a code: the sign-up or the sign-in attempt at the service.
  std::string pendingSignUp;
  std::string pendingSignIn;       // waiting for its second factor
  std::string pendingFirstFactor;  // an e-mailed sign-in code or a password reset
  // Kept beside `pendingFirstFactor` so that an attempt started for a sign-in is not continued as
  // a password reset, or the other way round.
  std::string firstFactorStrategy;
  std::string token;
  // The service's number for `token`, taken from the same reply. It counts only while `token` is
  // not empty, so `forgetToken` leaves it alone.
  std::uint64_t generation = 0;
  std::shared_ptr<DesktopSignIn> desktop;

  ~Impl() {
    forgetToken();
    platform::crypto::secureZero(clientToken.data(), clientToken.size());
  }

  void forgetToken() {
    // Overwritten before `clear`, which only sets the length to zero and would leave the
    // characters in the buffer.
    platform::crypto::secureZero(token.data(), token.size());
    token.clear();
  }
  // Ends the session on this side only. The client token stays, so the next sign-in runs under the
  // same client.
  void forgetSession() {
    sessionId.clear();
    user = nullptr;
    forgetToken();
  }

  // One request of the page, as its browser sends it. The body may carry a password or a code and
  // the request carries the client token: every copy made here is wiped before it is freed, and
  // what the request holds goes on to the browser with it.
  void send(std::u16string method, const std::string& path, std::optional<json> body,
            std::function<void(authpage::ServiceReply)> done) {
    // The guard refers to the by-value parameter `body` and wipes it on each way out of `send`,
    // the early return included. The serialized text has been made by then.
    struct WipedBody {
      std::optional<json>& body;
      ~WipedBody() {
        if (body) wipeSecret(*body);
      }
    } wipedBody{body};
    // With no page context there is no browser to send through. `done` then runs inside this call
    // with a default reply, so callers must not count on the answer arriving later.
    if (!context) {
      done(authpage::ServiceReply{});
      return;
    }
    webview::WebFetchRequest request;
    // The query is appended to whatever `path` holds, so a path must not bring a query of its own.
    // A path that is not valid UTF-8 falls back to "/".
    request.uri = u"https://" + frontendHost + platform::utf8ToUtf16(path).value_or(u"/") + u"?_is_native=1";
    request.method = std::move(method);
    // What a browser adds on its own; the application's proxy keeps it from the service.
    request.headers = {{u"Origin", u"null"},
                       {u"Sec-Fetch-Mode", u"cors"},
                       {u"Sec-Fetch-Site", u"cross-site"},
                       {u"Accept-Encoding", u"gzip, deflate, br"},
                       {u"Accept", u"application/json"}};
    // Without a client token the header is left out, which is how `newClient` asks: the service
    // answers such a request with a token for a new client.
    if (!clientToken.empty()) {
      std::u16string token = platform::utf8ToUtf16(clientToken).value_or(u"");
      const WipedOnExit wipeToken(token);
      std::u16string bearer;
      // Room for the 7 characters of "Bearer " and the token is taken up front. Growing during the
      // append would move the text and free a buffer that still holds part of the token.
      bearer.reserve(7 + token.size());
      bearer.append(u"Bearer ").append(token);
      request.headers.push_back({u"Authorization", std::move(bearer)});
    }
    if (body) {
      request.headers.push_back({u"Content-Type", u"application/json"});
      request.body = dumpSecret(*body);
    }
    context->fetch(std::move(request), [done = std::move(done)](webview::WebFetchResult result) {
      authpage::ServiceReply reply;
      // A 503 that was intercepted and names the missing native transport did not come from the
      // service, so it counts as not reached. Any other 503 is kept as an answer with its status.
      reply.reached = !result.failed && !(result.status == 503 && result.intercepted &&
                                          result.body.find("native_transport_unavailable") != std::string::npos);
      reply.status = result.status;
      // Parsing without exceptions: a malformed body becomes a discarded value, for which
      // `is_object()` and `contains()` are false, instead of throwing inside the browser's
      // callback.
      reply.body = json::parse(result.body, nullptr, false);
      if (auto authorization = result.header(u"Authorization")) {
        reply.authorization = platform::utf16ToUtf8(*authorization).value_or(std::string());
        wipeSecret(*authorization);
      }
      // The answer's header block holds the new client token.
      for (auto& header : result.headers) wipeSecret(header.value);
      // The raw text may hold a session token and is overwritten once it has been parsed; the
      // handler receives only the parsed copy.
      platform::crypto::secureZero(result.body.data(), result.body.size());
      done(std::move(reply));
    });
  }

  // A client token first, as the page's SDK gets one before anything else: the one the host's
  // storage keeps, else (when `create`) a new client of the service, which is then stored.
  // `existing` tells whether the client was known before.
  void withClient(bool create, ClientReady next) {
    // A token already in memory is reported as an existing client, even if this page created it a
    // moment ago. `next` then runs before `withClient` returns.
    if (!clientToken.empty()) return next(true, true);
    auto self = shared_from_this();
    // The storage is asked until it has answered once without an error. With no host attached this
    // step is skipped and a new client is made directly.
    if (!clientLookedUp && hostCall) {
      clientWaiters.push_back([self, create, next](bool ok, bool existing) {
        // Three outcomes: a failed lookup gives (false, …), a stored client gives (true, true),
        // and an empty store without `create` gives (false, false). Only a successful, empty
        // lookup with `create` goes on to make a new client.
        if (!ok || existing || !create) return next(ok && existing, existing);
        self->newClient(next);
      });
      // The first waiter puts the question and later ones only join the list. If a restore and a
      // business token are requested together, one `cache.get` goes out and its answer serves
      // both.
      if (clientWaiters.size() > 1) return;
      hostCall("cache.get", {{"key", clientTokenStorageKey}}, [self](const json& reply) {
        const auto result = reply.is_object() ? reply.find("result") : reply.end();
        // A reply without an "error" member counts as failed, as does one that is not an object.
        const bool failed = !reply.is_object() || reply.value("error", true);
        if (!failed) {
          self->clientLookedUp = true;
          // An empty stored string is treated like a missing one, since an empty `clientToken`
          // means no client everywhere else.
          if (result != reply.end() && result->is_string() && !result->get_ref<const std::string&>().empty()) {
            self->clientToken = result->get<std::string>();
          }
        }
        // A storage failure is not an empty store: the page asks again next time rather than
        // replacing a client it could not read.
        auto waiters = std::move(self->clientWaiters);
        // The list must be empty before the waiters run: one of them may call `withClient` again
        // after a failure, and its entry has to count as the first for the question to be put
        // anew.
        self->clientWaiters.clear();
        for (auto& waiter : waiters) waiter(!failed, !self->clientToken.empty());
      });
      return;
    }
    // Reached when the storage has answered and held nothing, or when there is no host to ask.
    if (!create) return next(false, false);
    newClient(std::move(next));
  }

  void newClient(ClientReady next) {
    auto self = shared_from_this();
    send(u"GET", "/v1/client", std::nullopt, [self, next](authpage::ServiceReply reply) {
      // The token comes in the reply's Authorization header, not in its body. A 200 without that
      // header leaves `clientToken` empty and is reported as a failure below.
      if (reply.reached && reply.status == 200 && !reply.authorization.empty()) self->adoptClient(reply.authorization);
      platform::crypto::secureZero(reply.authorization.data(), reply.authorization.size());
      next(!self->clientToken.empty(), false);
    });
  }

  // The service handed out a client token: kept, and stored through the host.
  void adoptClient(const std::string& token) {
    // The parameter `token` hides the member of the same name: this method replaces the client
    // token and leaves the session token untouched. The old value is overwritten first, because
    // the assignment may release its buffer as it is.
    platform::crypto::secureZero(clientToken.data(), clientToken.size());
    clientToken = token;
    if (hostCall) {
      json params = {{"key", clientTokenStorageKey}, {"value", clientToken}};
      // Nobody waits for the result. If the save fails, the client still works from memory for the
      // life of this object, but a later page will not find it.
      hostCall("cache.save", params, [](const json&) {});
      auto& value = params["value"].get_ref<std::string&>();
      platform::crypto::secureZero(value.data(), value.size());
    }
  }

  // A restore that found no session: a local run's development account is signed in instead.
  void noSession(const Respond& respond) {
    forgetSession();
    if (!developmentAccount) return respond(json{{"status", "noSession"}});
    json params = {{"email", developmentAccount->email},
                   {"password", std::string(developmentAccount->password.view())}};
    // Rejected credentials of the development account are reported as a plain missing session, the
    // same answer as without such an account. Other results, a second-factor request among them,
    // pass through unchanged.
    signInWithPassword(params, [respond](const json& result) {
      const std::string status = authpage::text(result, "status");
      if (status == "failed" && authpage::text(result, "failure") == "invalidCredentials") {
        return respond(json{{"status", "noSession"}});
      }
      respond(result);
    });
    // `signInWithPassword` has made its own copy by the time it returns, so this one can be
    // overwritten even though the request may still be running.
    auto& password = params["password"].get_ref<std::string&>();
    platform::crypto::secureZero(password.data(), password.size());
  }

  void restoreSession(const Respond& respond) {
    auto self = shared_from_this();
    withClient(true, [self, respond](bool ok, bool existing) {
      if (!ok) return respond(authpage::failed("network"));
      // A new client has no session.
      if (!existing) return self->noSession(respond);
      // The stored token shows only that a client was known. Whether it still has a session is for
      // the service to say, so the client is read again on each restore.
      self->send(u"GET", "/v1/client", std::nullopt, [self, respond](authpage::ServiceReply reply) {
        if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
        // The service no longer knew the stored client and made a new one.
        if (!reply.authorization.empty() && reply.authorization != self->clientToken) {
          // Has to happen before the session is judged, so that a sign-in following `noSession`
          // already uses the new client.
          self->adoptClient(reply.authorization);
        }
        platform::crypto::secureZero(reply.authorization.data(), reply.authorization.size());
        const json client = reply.body.is_object() ? reply.body.value("response", json()) : json();
        const std::string last = authpage::text(client, "last_active_session_id");
        const json session = authpage::sessionIn(client, last);
        if (session.is_null()) return self->noSession(respond);
        // The held token survives a restore that finds the same session; for another session it
        // would be the wrong one and is dropped.
        if (last != self->sessionId) self->forgetToken();
        self->sessionId = last;
        self->user = session.value("user", json());
        respond(json{{"status", "signedIn"}, {"profile", authpage::profileOf(self->user)}, {"sessionId", last}});
      });
    });
  }

  void signInWithPassword(const json& params, const Respond& respond) {
    auto self = shared_from_this();
    json body = {{"identifier", params.value("email", std::string())},
                 {"password", params.value("password", std::string())}};
    // The body is captured by value because the client lookup may end after this method has
    // returned. The lambda is `mutable` so that it can overwrite its own copy once `send` has
    // taken another.
    withClient(true, [self, respond, body](bool ok, bool) mutable {
      if (!ok) return respond(authpage::failed("network"));
      self->send(u"POST", "/v1/client/sign_ins", body, [self, respond](authpage::ServiceReply reply) {
        if (reply.reached && reply.status == 422) {
          const std::string code = authpage::errorCode(reply);
          // An unknown address and a wrong password give the same result, so the page cannot tell
          // the two apart from it. Other 422 codes become "provider".
          return respond(authpage::failed(code == "form_identifier_not_found" || code == "form_password_incorrect"
                                              ? "invalidCredentials"
                                              : "provider"));
        }
        if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
        const json attempt = authpage::serviceAttemptOf(reply.body);
        // No session exists at this point. The attempt's id is kept and `verifySecondFactor`
        // completes the sign-in later.
        if (authpage::text(attempt, "status") == "needs_second_factor") return self->askSecondFactor(attempt, respond);
        self->adoptSignIn(reply, respond);
      });
      auto& password = body["password"].get_ref<std::string&>();
      platform::crypto::secureZero(password.data(), password.size());
    });
    auto& password = body["password"].get_ref<std::string&>();
    platform::crypto::secureZero(password.data(), password.size());
  }

  // ---- the e-mail flows: route lookup, sign-up with an e-mailed code, second factor ----

  void resolveEmailAuthRoute(const json& params, const Respond& respond) {
    auto self = shared_from_this();
    json body = {{"strategy", "identifier"}, {"identifier", params.value("email", std::string())}};
    withClient(true, [self, respond, body](bool ok, bool) {
      if (!ok) return respond(authpage::failed("network"));
      // The lookup starts a sign-in attempt with the address alone and reads the answer: 422 with
      // `form_identifier_not_found` means no account, 200 means there is one. The attempt's id is
      // not kept, so a pending flow is unaffected.
      self->send(u"POST", "/v1/client/sign_ins", body, [respond](authpage::ServiceReply reply) {
        if (reply.reached && reply.status == 422 && authpage::errorCode(reply) == "form_identifier_not_found") {
          return respond(json{{"status", "newAccount"}});
        }
        if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
        respond(json{{"status", "existingAccount"}});
      });
    });
  }

  // Takes `params` by non-const reference because the password in the caller's object is
  // overwritten as well, once it has been copied into the body.
  void signUpWithEmail(json& params, const Respond& respond) {
    auto self = shared_from_this();
    const std::string fullName = params.value("fullName", std::string());
    // The name is split at the first blank: "Jane van Doe" gives "Jane" and "van Doe". Without a
    // blank, `substr(0, npos)` keeps the whole text as the first name and the last name is empty.
    const auto blank = fullName.find(' ');
    json body = {{"email_address", params.value("email", std::string())},
                 {"password", params.value("password", std::string())},
                 {"first_name", fullName.substr(0, blank)},
                 {"last_name", blank == std::string::npos ? std::string() : fullName.substr(blank + 1)}};
    withClient(true, [self, respond, body](bool ok, bool) mutable {
      if (!ok) return respond(authpage::failed("network"));
      self->send(u"POST", "/v1/client/sign_ups", body, [self, respond](authpage::ServiceReply reply) {
        if (reply.reached && reply.status == 422) {
          const std::string code = authpage::errorCode(reply);
          if (code == "form_identifier_exists") return respond(authpage::failed("accountAlreadyExists"));
          if (code == "form_password_length_too_short") return respond(authpage::failed("passwordTooShort"));
          if (code == "form_param_format_invalid") return respond(authpage::failed("invalidEmail"));
          return respond(authpage::failed("provider"));
        }
        if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
        const json attempt = authpage::serviceAttemptOf(reply.body);
        // `verifyEmailCode` and `resendEmailCode` build their request paths from this id; the
        // sign-up cannot go on without it.
        self->pendingSignUp = authpage::text(attempt, "id");
        respond(json{{"status", "emailCodeSent"}});
      });
      auto& password = body["password"].get_ref<std::string&>();
      platform::crypto::secureZero(password.data(), password.size());
    });
    auto& password = body["password"].get_ref<std::string&>();
    platform::crypto::secureZero(password.data(), password.size());
    // The type is checked first because `get_ref` throws when the value is not a string.
    if (params.contains("password") && params["password"].is_string()) {
      auto& given = params["password"].get_ref<std::string&>();
      platform::crypto::secureZero(given.data(), given.size());
    }
  }

  // The code of a pending sign-up, e-mailed sign-in, reset or second factor, checked at the
  // service: a reset code leads to the new password, the others to the session.
  void submitCode(const std::string& path, const std::string& strategy, json& params, const Respond& respond) {
    auto self = shared_from_this();
    json body = {{"strategy", strategy}, {"code", params.value("code", std::string())}};
    if (params.contains("code") && params["code"].is_string()) {
      auto& given = params["code"].get_ref<std::string&>();
      platform::crypto::secureZero(given.data(), given.size());
    }
    self->send(u"POST", path, body, [self, respond](authpage::ServiceReply reply) {
      // The flow is kept after a wrong code, so the page can submit another one for the same
      // attempt.
      if (reply.reached && reply.status == 422 && authpage::errorCode(reply) == "form_code_incorrect") {
        return respond(authpage::failed("incorrectVerificationCode"));
      }
      if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
      // Returns before `forgetFlow` on purpose of the next step: `setNewPassword` needs the
      // pending id and the strategy to finish the reset.
      if (authpage::text(authpage::serviceAttemptOf(reply.body), "status") == "needs_new_password") {
        return respond(json{{"status", "needsNewPassword"}});
      }
      self->forgetFlow();
      self->adoptSignIn(reply, respond);
    });
    auto& code = body["code"].get_ref<std::string&>();
    platform::crypto::secureZero(code.data(), code.size());
  }

  void forgetFlow() {
    pendingSignUp.clear();
    pendingSignIn.clear();
    pendingFirstFactor.clear();
    firstFactorStrategy.clear();
  }

  // An e-mailed sign-in code or a password reset code, requested for the address.
  void beginFirstFactor(const json& params, const std::string& strategy, const Respond& respond) {
    auto self = shared_from_this();
    json body = {{"strategy", strategy}, {"identifier", params.value("email", std::string())}};
    withClient(true, [self, respond, body, strategy](bool ok, bool) {
      if (!ok) return respond(authpage::failed("network"));
      self->send(u"POST", "/v1/client/sign_ins", body, [self, respond, strategy](authpage::ServiceReply reply) {
        if (reply.reached && reply.status == 422 && authpage::errorCode(reply) == "form_identifier_not_found") {
          return respond(authpage::failed("invalidCredentials"));
        }
        if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
        // The earlier flow is dropped only once the new attempt exists, so a failed request leaves
        // a pending one usable. Clearing first also keeps a sign-up and a first factor from
        // waiting side by side.
        self->forgetFlow();
        self->pendingFirstFactor = authpage::text(authpage::serviceAttemptOf(reply.body), "id");
        // The same method serves both flows, and this value alone tells later calls which of the
        // two is pending.
        self->firstFactorStrategy = strategy;
        respond(json{{"status", "emailCodeSent"}});
      });
    });
  }

  void setNewPassword(json& params, const Respond& respond) {
    json body = {{"password", params.value("password", std::string())}};
    if (params.contains("password") && params["password"].is_string()) {
      auto& given = params["password"].get_ref<std::string&>();
      platform::crypto::secureZero(given.data(), given.size());
    }
    // Accepted only for a reset begun through `beginFirstFactor`. On refusal the body's password
    // is overwritten here, since `send` and the cleanup after it are not reached.
    if (pendingFirstFactor.empty() || firstFactorStrategy != "reset_password_email_code" || clientToken.empty()) {
      auto& password = body["password"].get_ref<std::string&>();
      platform::crypto::secureZero(password.data(), password.size());
      return respond(authpage::failed("provider"));
    }
    auto self = shared_from_this();
    send(u"POST", "/v1/client/sign_ins/" + pendingFirstFactor + "/reset_password", body,
         [self, respond](authpage::ServiceReply reply) {
           // The reset stays pending, so a longer password can be sent without asking for another
           // code.
           if (reply.reached && reply.status == 422 && authpage::errorCode(reply) == "form_password_length_too_short") {
             return respond(authpage::failed("passwordTooShort"));
           }
           if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
           self->forgetFlow();
           self->adoptSignIn(reply, respond);
         });
    auto& password = body["password"].get_ref<std::string&>();
    platform::crypto::secureZero(password.data(), password.size());
  }

  void resendEmailCode(const json& params, const Respond& respond) {
    const bool signUp = params.value("purpose", std::string()) == "signUp";
    // Any purpose other than "signUp" refers to the pending first factor, be it a sign-in or a
    // reset.
    const std::string& id = signUp ? pendingSignUp : pendingFirstFactor;
    if (id.empty() || clientToken.empty()) return respond(authpage::failed("provider"));
    const std::string path = signUp ? "/v1/client/sign_ups/" + id + "/prepare_verification"
                                    : "/v1/client/sign_ins/" + id + "/prepare_first_factor";
    // The code has to be requested with the strategy the attempt was begun with; a sign-up always
    // uses "email_code".
    send(u"POST", path, json{{"strategy", signUp ? std::string("email_code") : firstFactorStrategy}},
         [respond](authpage::ServiceReply reply) {
           if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
           respond(json{{"status", "emailCodeSent"}});
         });
  }

  void verifyEmailCode(json& params, const Respond& respond) {
    const std::string purpose = params.value("purpose", std::string());
    if (purpose == "signUp" && !pendingSignUp.empty() && !clientToken.empty()) {
      return submitCode("/v1/client/sign_ups/" + pendingSignUp + "/attempt_verification", "email_code", params,
                        respond);
    }
    const std::string wanted = purpose == "passwordReset" ? "reset_password_email_code" : "email_code";
    // The strategy must match the purpose: with a reset pending, a code given for a sign-in is
    // refused without a request. The code is overwritten on this path too, as `submitCode` would
    // have done.
    if (pendingFirstFactor.empty() || firstFactorStrategy != wanted || clientToken.empty()) {
      if (params.contains("code") && params["code"].is_string()) {
        auto& given = params["code"].get_ref<std::string&>();
        platform::crypto::secureZero(given.data(), given.size());
      }
      return respond(authpage::failed("provider"));
    }
    submitCode("/v1/client/sign_ins/" + pendingFirstFactor + "/attempt_first_factor", wanted, params, respond);
  }

  void verifySecondFactor(json& params, const Respond& respond) {
    // Only `askSecondFactor` sets this id, so a second factor is accepted only after a password
    // sign-in that asked for one.
    if (pendingSignIn.empty() || clientToken.empty()) return respond(authpage::failed("provider"));
    submitCode("/v1/client/sign_ins/" + pendingSignIn + "/attempt_second_factor", "email_code", params, respond);
  }

  // A password sign-in that needs a second factor: the attempt waits for the code.
  void askSecondFactor(const json& attempt, const Respond& respond) {
    pendingSignIn = authpage::text(attempt, "id");
    const json factors = attempt.value("supported_second_factors", json::array());
    // Only the first listed factor is described to the page. A missing or oddly shaped list gives
    // an empty object, so the lookups below do not have to deal with another type.
    const json first = factors.is_array() && !factors.empty() && factors[0].is_object() ? factors[0] : json::object();
    respond(json{{"status", "needsSecondFactor"},
                 {"strategy", authpage::text(first, "strategy")},
                 {"maskedDestination", authpage::text(first, "safe_identifier")}});
  }

  // The names of the signed-in account. A new picture is not something the service stand-in keeps,
  // so a change that carries one is refused whole rather than half made.
  void updateProfile(const json& params, const Respond& respond) {
    if (sessionId.empty() || clientToken.empty()) return respond(authpage::failed("noActiveSession"));
    if (params.contains("image") || params.value("firstName", std::string()).empty()) {
      return respond(authpage::failed("invalidInput"));
    }
    auto self = shared_from_this();
    json body = {{"first_name", params.value("firstName", std::string())},
                 {"last_name", params.value("lastName", std::string())}};
    // The new names reach `user` only after the service has accepted them. A failure leaves the
    // profile as it was, and a 401 is reported without forgetting the session here.
    send(u"PATCH", "/v1/me", body, [self, respond](authpage::ServiceReply reply) {
      if (reply.reached && reply.status == 422) return respond(authpage::failed("invalidInput"));
      if (reply.reached && reply.status == 401) return respond(authpage::failed("noActiveSession"));
      if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
      const json updated = authpage::serviceAttemptOf(reply.body);
      // The reply replaces the whole stored user, so one without an id is refused rather than put
      // in its place.
      if (authpage::text(updated, "id").empty()) return respond(authpage::failed("provider"));
      self->user = updated;
      respond(json{{"status", "updated"}, {"profile", authpage::profileOf(self->user)}});
    });
  }

  // A completed sign-in attempt of the service: its new session becomes the page's.
  void adoptSignIn(const authpage::ServiceReply& reply, const Respond& respond) {
    const json attempt = authpage::serviceAttemptOf(reply.body);
    const std::string created = authpage::text(attempt, "created_session_id");
    const json session =
        authpage::sessionIn(reply.body.is_object() ? reply.body.value("client", json()) : json(), created);
    // Both are required: the attempt must be complete, and the session it names must be present in
    // the client returned with it. Otherwise the current session stays as it was.
    if (authpage::text(attempt, "status") != "complete" || session.is_null())
      return respond(authpage::failed("provider"));
    // The token belongs to the previous session. If it stayed, `getToken` would hand it out for
    // the new one, because it mints only when no token is held.
    forgetToken();
    sessionId = created;
    user = session.value("user", json());
    respond(json{{"status", "signedIn"},
                 {"profile", authpage::profileOf(user)},
                 {"sessionId", created},
                 {"freshlyAuthenticated", true}});
  }

  // ---- Google sign-in through the user's browser ----

  void signInWithGoogle(const Respond& respond) {
    if (!hostCall) return respond(authpage::failed("configuration"));
    auto self = shared_from_this();
    withClient(true, [self, respond](bool ok, bool) {
      if (!ok) return respond(authpage::failed("network"));
      // The redirect address is the host's, and the service needs it to start the attempt; only
      // the service's answer then holds the provider address to open. Hence the order redirect,
      // attempt, open.
      self->hostCall("oauth.redirect", json::object(), [self, respond](const json& reply) {
        const json redirect = authpage::hostResult(reply);
        if (authpage::hostFailed(reply) || !redirect.is_string()) return respond(authpage::failed("provider"));
        json body = {{"strategy", "oauth_google"}, {"redirect_url", redirect}};
        self->send(u"POST", "/v1/client/sign_ins", body, [self, respond](authpage::ServiceReply started) {
          if (!started.reached || started.status != 200) return respond(authpage::failureOf(started));
          const json attempt = started.body.value("response", json::object());
          const std::string attemptId = authpage::text(attempt, "id");
          const std::string provider = authpage::text(attempt.value("first_factor_verification", json::object()),
                                                      "external_verification_redirect_url");
          // The id becomes part of a request path in `finishGoogleSignIn`, so its form is checked
          // before the browser is opened.
          if (!authpage::isSignInAttemptId(attemptId) || provider.empty()) return respond(authpage::failed("provider"));
          self->hostCall("oauth.open", {{"url", provider}}, [self, respond, attemptId](const json& opened) {
            self->finishGoogleSignIn(attemptId, opened, respond);
          });
        });
      });
    });
  }

  // The open call's answer: the provider's answer in the callback, or why none came.
  void finishGoogleSignIn(const std::string& attemptId, const json& opened, const Respond& respond) {
    if (authpage::hostFailed(opened)) {
      // "oauth_cancelled" means the user gave up and is told apart from the rest: any other host
      // error, or a reply that is no object, becomes "network".
      const std::string code = opened.is_object() ? opened.value("errorCode", std::string()) : std::string();
      return respond(authpage::failed(code == "oauth_cancelled" ? "authorizationCancelled" : "network"));
    }
    const std::string callback = authpage::text(authpage::hostResult(opened), "callbackUrl");
    const auto uri = platform::parseUri(platform::utf8ToUtf16(callback).value_or(u""));
    if (!uri) return respond(authpage::failed("provider"));
    // A parameter that is absent or cannot be converted gives an empty string, so the comparison
    // and the body below need no separate case for it.
    const auto value = [&](std::u16string_view name) {
      return platform::utf16ToUtf8(uri->queryParameter(name).value_or(u"")).value_or(std::string());
    };
    if (value(u"error") == "access_denied") return respond(authpage::failed("authorizationCancelled"));
    // The code and state go to the service as the callback carried them; the service decides
    // whether they fit the attempt.
    json body = {{"strategy", "oauth_google"}, {"code", value(u"code")}, {"state", value(u"state")}};
    auto self = shared_from_this();
    send(u"POST", "/v1/client/sign_ins/" + attemptId + "/attempt_first_factor", body,
         [self, respond](authpage::ServiceReply reply) {
           if (reply.reached && reply.status == 422) return respond(authpage::failed("provider"));
           if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
           self->adoptSignIn(reply, respond);
         });
  }

  // ---- desktop-browser sign-in ----

  // One attempt call through the host; `done` gets {status, body} or nothing when it failed.
  void attemptCall(const std::shared_ptr<DesktopSignIn>& desktop, const std::string& method, const std::string& path,
                   const std::string& body, std::function<void(std::optional<std::pair<int, json>>)> done) {
    json headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    if (!desktop->secret.empty()) headers["Authorization"] = "Bearer " + desktop->secret;
    // The call has a duration and an absolute end on the host's clock: at an uptime of 502500 the
    // deadline is 512500. This is why the options must have been read before the first attempt
    // call.
    json params = {{"requestId", desktop->requestId},
                   {"path", path},
                   {"method", method},
                   {"headers", headers},
                   {"body", body},
                   {"timeoutMs", attemptCallTimeoutMs},
                   {"deadlineUptimeMs", desktop->uptimeNow() + static_cast<std::uint64_t>(attemptCallTimeoutMs)}};
    hostCall("desktop.http", params, [done](const json& reply) {
      const json result = authpage::hostResult(reply);
      // Only a call that brought no usable status ends as "nothing". An HTTP error is passed on
      // with its number, and a body that is not JSON arrives as a discarded value.
      if (authpage::hostFailed(reply) || !result.is_object() || !result.contains("status") ||
          !result["status"].is_number_integer()) {
        return done(std::nullopt);
      }
      json answer = json::parse(result.value("body", std::string()), nullptr, false);
      done(std::pair{result["status"].get<int>(), std::move(answer)});
    });
    if (headers.contains("Authorization")) wipeSecret(params["headers"]["Authorization"].get_ref<std::string&>());
  }

  // A page step of the attempt; a refusal ends the sign-in as `failure`.
  void desktopStep(const std::shared_ptr<DesktopSignIn>& desktop, const std::string& method, json params,
                   std::function<void()> next, std::string_view failure = "network") {
    params["requestId"] = desktop->requestId;
    // `failure` is only a view, and the reply comes after this method has returned, so the
    // callback needs a string of its own.
    std::string why(failure);
    hostCall(method, params, [desktop, next, why](const json& reply) {
      // The sign-in may have been cancelled or replaced while the host worked; its remaining steps
      // must then not run.
      if (desktop->ended) return;
      if (authpage::hostFailed(reply)) return desktop->finish(authpage::failed(why));
      next();
    });
  }

  void signInWithBrowser(std::uint64_t requestId, const Respond& respond) {
    if (!hostCall || requestId == 0) return respond(authpage::failed("configuration"));
    // A sign-in still running is dropped without an answer of its own: marking it directly, not
    // through `finish`, makes its outstanding replies return early.
    if (desktop) desktop->ended = true;
    desktop = std::make_shared<DesktopSignIn>();
    desktop->requestId = requestId;
    desktop->respond = respond;
    auto self = shared_from_this();
    // Handlers hold this object, not the member `desktop`, so a late reply to an old request
    // cannot change the sign-in that replaced it.
    auto current = desktop;
    hostCall("desktop.options", {{"requestId", requestId}}, [self, current](const json& reply) {
      if (current->ended) return;
      const json options = authpage::hostResult(reply);
      // Without an unsigned uptime no deadline could be worked out for the calls that follow, so
      // the sign-in ends here.
      if (authpage::hostFailed(reply) || !options.is_object() || !options.contains("uptimeMs") ||
          !options["uptimeMs"].is_number_unsigned()) {
        return current->finish(authpage::failed("network"));
      }
      current->origin = authpage::text(options, "origin");
      current->uptimeAtOptions = options["uptimeMs"].get<std::uint64_t>();
      current->steadyAtOptions = platform::steadyNow();
      self->createAttempt(current);
    });
  }

  void createAttempt(const std::shared_ptr<DesktopSignIn>& desktop) {
    auto self = shared_from_this();
    attemptCall(desktop, "POST", std::string(desktopAttemptsPath), "{}", [self, desktop](auto answer) {
      if (desktop->ended) return;
      if (!answer || answer->first != 201 || !answer->second.is_object())
        return desktop->finish(authpage::failed("network"));
      json& created = answer->second;
      const std::string id = authpage::text(created, "attempt_id");
      std::string secret = authpage::text(created, "secret");
      const std::string key = authpage::text(created, "browser_key");
      // The id goes into request paths and the key into the launch address, so both are checked
      // for their form before use, as is the secret.
      if (!authpage::isAttemptId(id) || !authpage::isUrlSafeToken(secret, 43) || !authpage::isUrlSafeToken(key, 43)) {
        wipeSecret(secret);
        return desktop->finish(authpage::failed("provider"));
      }
      desktop->attemptId = id;
      desktop->secret = secret;
      // Kept because `hostEvent` opens the same address again when the host asks for it.
      desktop->launchUrl = desktop->origin + "/auth/desktop/sign-in?browser_key=" + key;
      json track = {{"attemptId", id}, {"secret", secret}};
      wipeSecret(secret);
      if (created.contains("secret")) wipeSecret(created["secret"].get_ref<std::string&>());
      // Each step starts only after the host has accepted the one before: the attempt is tracked
      // before the browser opens, and polling begins last.
      self->desktopStep(desktop, "desktop.track", std::move(track), [self, desktop] {
        self->desktopStep(desktop, "desktop.launch", {{"url", desktop->launchUrl}}, [self, desktop] {
          self->desktopStep(desktop, "desktop.stage", {{"stage", "waiting"}},
                            [self, desktop] { self->pollAttempt(desktop); });
        });
      });
    });
  }

  void schedulePoll(const std::shared_ptr<DesktopSignIn>& desktop) {
    if (desktop->ended) return;
    if (!desktop->poll) {
      const auto queue = platform::winui::DispatcherQueue::getForCurrentThread();
      // The timer runs on the dispatcher queue of the calling thread. A thread without one could
      // not poll, and the sign-in would wait forever, so it ends with an answer instead.
      if (!queue) return desktop->finish(authpage::failed("configuration"));
      desktop->poll = queue.createTimer();
      desktop->poll.setInterval(std::chrono::duration_cast<platform::winui::TimeSpan>(attemptPollInterval));
      // One tick for each start: the next is requested only after a poll has been answered, so a
      // slow call does not let polls overlap.
      desktop->poll.setIsRepeating(false);
      // The timer is a member of the sign-in. Strong pointers in its handler would make the object
      // keep itself alive, and its destructor would not run.
      std::weak_ptr<Impl> weak = weak_from_this();
      std::weak_ptr<DesktopSignIn> weakDesktop = desktop;
      desktop->poll.tick([weak, weakDesktop] {
        auto self = weak.lock();
        auto current = weakDesktop.lock();
        if (self && current && !current->ended) self->pollAttempt(current);
      });
    }
    desktop->poll.start();
  }

  void pollAttempt(const std::shared_ptr<DesktopSignIn>& desktop) {
    auto self = shared_from_this();
    attemptCall(desktop, "GET", std::string(desktopAttemptsPath) + "/" + desktop->attemptId, "",
                [self, desktop](auto answer) {
                  if (desktop->ended) return;
                  // A failed or refused poll is tried again on the next tick, as a page behind a flaky
                  // network would; the host's deadline ends the request.
                  const std::string status =
                      answer && answer->first == 200 ? authpage::text(answer->second, "status") : std::string();
                  if (status == "cancelled") return desktop->finish(authpage::failed("authorizationCancelled"));
                  // Pending, unknown and unreadable answers alike lead to another poll; only
                  // "cancelled" and "completed" leave the loop.
                  if (status != "completed") return self->schedulePoll(desktop);
                  self->desktopStep(desktop, "desktop.stage", {{"stage", "exchanging"}},
                                    [self, desktop] { self->exchangeAttempt(desktop); });
                });
  }

  void exchangeAttempt(const std::shared_ptr<DesktopSignIn>& desktop) {
    auto self = shared_from_this();
    attemptCall(
        desktop, "POST", std::string(desktopAttemptsPath) + "/" + desktop->attemptId + "/exchange", "{}",
        [self, desktop](auto answer) {
          if (desktop->ended) return;
          if (!answer || answer->first != 200 || !answer->second.is_object()) {
            return desktop->finish(authpage::failed("network"));
          }
          json& exchanged = answer->second;
          const std::string userId = authpage::text(exchanged, "user_id");
          // One shared string passes through the nested callbacks, so wiping it in `redeemTicket`
          // clears it for all of them; capturing by value would leave a copy in each.
          auto ticket = std::make_shared<std::string>(authpage::text(exchanged, "ticket"));
          if (exchanged.contains("ticket")) wipeSecret(exchanged["ticket"].get_ref<std::string&>());
          // A missing or non-integer lifetime becomes 0 and is refused below like an expired
          // ticket.
          const std::int64_t lifetime =
              exchanged.contains("expires_in_ms") && exchanged["expires_in_ms"].is_number_integer()
                  ? exchanged["expires_in_ms"].get<std::int64_t>()
                  : 0;
          if (userId.empty() || ticket->empty() || lifetime < 1) {
            wipeSecret(*ticket);
            return desktop->finish(authpage::failed("provider"));
          }
          // The budget is capped but the deadline is not: at an uptime of 600000 a lifetime of
          // 60000 gives a budget of 30000 and a deadline of 660000.
          const json delivered = {{"budgetMs", std::min(lifetime, redemptionBudgetMs)},
                                  {"deadlineUptimeMs", desktop->uptimeNow() + static_cast<std::uint64_t>(lifetime)}};
          self->desktopStep(desktop, "desktop.prepared", {{"userId", userId}}, [self, desktop, delivered, ticket] {
            self->desktopStep(desktop, "desktop.delivered", delivered,
                              [self, desktop, ticket] { self->redeemTicket(desktop, ticket); });
          });
        });
  }

  void redeemTicket(const std::shared_ptr<DesktopSignIn>& desktop, const std::shared_ptr<std::string>& ticket) {
    auto self = shared_from_this();
    withClient(true, [self, desktop, ticket](bool ok, bool) {
      // The client lookup may have taken time. The ticket is wiped on this path as well, since no
      // request will use it any more.
      if (desktop->ended) return wipeSecret(*ticket);
      if (!ok) {
        wipeSecret(*ticket);
        return desktop->finish(authpage::failed("network"));
      }
      json body = {{"strategy", "ticket"}, {"ticket", *ticket}};
      wipeSecret(*ticket);
      self->send(u"POST", "/v1/client/sign_ins", body, [self, desktop](authpage::ServiceReply reply) {
        // After a cancellation the reply is ignored, so the session it brings is not adopted.
        if (desktop->ended) return;
        if (reply.reached && reply.status == 422) return desktop->finish(authpage::failed("provider"));
        if (!reply.reached || reply.status != 200) return desktop->finish(authpage::failureOf(reply));
        // The result is held back instead of going straight to the page: a signed-in session is
        // first announced to the host, then acknowledged to the attempt, and only then reported. A
        // failure is reported at once.
        self->adoptSignIn(reply, [self, desktop](const json& result) {
          if (authpage::text(result, "status") != "signedIn") return desktop->finish(result);
          // Until the host commits it, the new session is the recovery state of this sign-in.
          self->hostCall("desktop.storage.begin", {{"sessions", json::array({result["sessionId"]})}},
                         [self, desktop, result](const json&) {
                           self->attemptCall(desktop, "POST",
                                             std::string(desktopAttemptsPath) + "/" + desktop->attemptId + "/ack", "{}",
                                             [desktop, result](auto) { desktop->finish(result); });
                         });
        });
      });
      wipeSecret(body["ticket"].get_ref<std::string&>());
    });
  }

  void hostEvent(const json& message) {
    const std::string name = authpage::text(message, "event");
    // An event counts only when it names the request now running. One for a finished or replaced
    // sign-in, or without a number, has no effect.
    const bool forCurrent = desktop && !desktop->ended && message.contains("requestId") &&
                            message["requestId"].is_number_unsigned() &&
                            message["requestId"].get<std::uint64_t>() == desktop->requestId;
    if (name == "desktop.cancelled" && forCurrent) {
      // The host has ended the request; the page stops following its attempt.
      desktop->ended = true;
      if (desktop->poll) desktop->poll.stop();
      wipeSecret(desktop->secret);
    } else if (name == "desktop.reopen" && forCurrent && !desktop->launchUrl.empty()) {
      hostCall("desktop.launch", {{"requestId", desktop->requestId}, {"url", desktop->launchUrl}}, [](const json&) {});
    }
  }

  json tokenReply() const { return {{"status", "token"}, {"token", token}, {"generation", generation}}; }

  // A fresh session token from the service.
  void mintToken(const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    auto self = shared_from_this();
    // Remembers which session the request is for. If the page signs in elsewhere meanwhile, the
    // reply must neither store its token under the new session nor sign that one out.
    const std::string minted = sessionId;
    send(u"POST", "/v1/client/sessions/" + sessionId + "/tokens", json::object(),
         [self, respond, minted](authpage::ServiceReply reply) {
           // Both codes mean the session can give no more tokens, so the page is signed out. Other
           // failures keep the session, and the page can ask again.
           if (reply.reached && (reply.status == 401 || reply.status == 404)) {
             if (self->sessionId == minted) self->forgetSession();
             return respond(json{{"status", "signedOut"}});
           }
           if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
           const std::string jwt = authpage::text(reply.body, "jwt");
           // The generation is as necessary as the token: `recoverRejectedToken` compares it to
           // decide whether a held token is newer than the rejected one.
           if (jwt.empty() || !reply.body.contains("generation") || !reply.body["generation"].is_number_unsigned()) {
             return respond(authpage::failed("provider"));
           }
           if (self->sessionId == minted) {
             self->forgetToken();
             self->token = jwt;
             self->generation = reply.body["generation"].get<std::uint64_t>();
           }
           respond(json{{"status", "token"}, {"token", jwt}, {"generation", reply.body["generation"]}});
         });
  }

  void getToken(const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    // A held token is returned without a request. It is replaced when the page reports it as
    // rejected or when the session changes.
    if (!token.empty()) return respond(tokenReply());
    mintToken(respond);
  }

  void recoverRejectedToken(const json& params, const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    const std::uint64_t rejected = params.contains("generation") && params["generation"].is_number_unsigned()
                                       ? params["generation"].get<std::uint64_t>()
                                       : 0;
    // A token newer than the rejected one was already handed out: that one is the answer.
    if (!token.empty() && generation > rejected) return respond(tokenReply());
    forgetToken();
    mintToken(respond);
  }

  void confirmRejectedToken(const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    auto self = shared_from_this();
    const std::string asked = sessionId;
    send(u"GET", "/v1/client", std::nullopt, [self, respond, asked](authpage::ServiceReply reply) {
      if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
      // The check asks about the session that was current at the start. Finding it leaves the held
      // token alone; only its absence signs the page out, and a failed request decides nothing.
      if (!authpage::sessionIn(reply.body.value("response", json()), asked).is_null())
        return respond(json{{"status", "sessionActive"}});
      if (self->sessionId == asked) self->forgetSession();
      respond(json{{"status", "signedOut"}});
    });
  }

  void endSession(const std::string& id, std::function<void(bool ended)> done) {
    send(u"POST", "/v1/client/sessions/" + id + "/end", json::object(),
         [done](authpage::ServiceReply reply) { done(reply.reached && (reply.status == 200 || reply.status == 404)); });
  }

  void signOut(const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    auto self = shared_from_this();
    const std::string ending = sessionId;
    endSession(ending, [self, respond, ending](bool ended) {
      // The session is kept when the service could not be told, so the page stays signed in and
      // can try again.
      if (!ended) return respond(authpage::failed("network"));
      if (self->sessionId == ending) self->forgetSession();
      respond(json{{"status", "signedOut"}});
    });
  }

  void discardSession(const json& params, const Respond& respond) {
    const std::string id = params.value("sessionId", std::string());
    // The id becomes part of a path, so one of the wrong form is not sent. Without a client there
    // is nothing to end either, and both cases are answered as done.
    if (!authpage::isSessionId(id) || clientToken.empty()) return respond(json{{"status", "discarded"}});
    auto self = shared_from_this();
    // The outcome is ignored: the page is told "discarded" even if the request failed, and the
    // session is forgotten here if it is the current one.
    endSession(id, [self, respond, id](bool) {
      if (self->sessionId == id) self->forgetSession();
      respond(json{{"status", "discarded"}});
    });
  }

  // A business token of the asked template for the asked session. A page without a client (none
  // stored) cannot ask for one; a session the service ended or does not know is terminated.
  void issueBusinessToken(const json& params, const Respond& respond) {
    const std::string asked = authpage::text(params, "sessionId");
    const std::string templateName = authpage::text(params, "template");
    // Returned with a token or a termination so that the page can match the answer to its request.
    // The epoch and user id are passed through unread, and are null when absent.
    json echo = {
        {"epoch", params.value("epoch", json())}, {"userId", params.value("userId", json())}, {"sessionId", asked}};
    if (!authpage::isSessionId(asked) || !authpage::isTemplateName(templateName))
      return respond(authpage::failed("provider"));
    auto self = shared_from_this();
    // Creates no client, since a new one could not own the session asked for.
    withClient(false, [self, respond, echo, asked, templateName](bool ok, bool) {
      if (!ok) return respond(authpage::failed("network"));
      self->send(u"POST", "/v1/client/sessions/" + asked + "/tokens/" + templateName, json::object(),
                 [respond, echo](authpage::ServiceReply reply) {
                   const std::string code = authpage::errorCode(reply);
                   // Status and code must both fit. A 401 with another code is an ordinary
                   // failure, so the page does not take the session for lost.
                   if (reply.reached && ((reply.status == 401 && code == "session_ended") ||
                                         (reply.status == 404 && code == "resource_not_found"))) {
                     json answer = echo;
                     answer["status"] = "sessionTerminated";
                     return respond(answer);
                   }
                   if (!reply.reached || reply.status != 200) return respond(authpage::failureOf(reply));
                   const std::string jwt = authpage::text(reply.body, "jwt");
                   if (jwt.empty()) return respond(authpage::failed("provider"));
                   json answer = echo;
                   answer["status"] = "token";
                   answer["token"] = jwt;
                   respond(answer);
                   // The answer is overwritten only after `respond` has returned, so the callback
                   // must take what it needs of the token during the call.
                   platform::crypto::secureZero(answer["token"].get_ref<std::string&>().data(), jwt.size());
                 });
    });
  }

  void abandonFlow(const Respond& respond) {
    // A flow waiting for a code is dropped here; the service lets its attempt expire. The page
    // then resynchronises its client.
    forgetFlow();
    if (clientToken.empty()) return respond(json{{"status", "abandoned"}});
    // The reply is not examined: the flow is already gone, so the answer is "abandoned" even when
    // the request fails.
    send(u"GET", "/v1/client", std::nullopt, [respond](authpage::ServiceReply) {
      respond(json{{"status", "abandoned"}});
    });
  }
};

AuthPageSession::AuthPageSession(std::u16string frontendHost) : impl_(std::make_shared<Impl>()) {
  impl_->frontendHost = std::move(frontendHost);
}

// Continuations waiting for the host's storage hold the session's own state, and the host does not
// answer a page that has gone: they end with the session instead of keeping each other alive.
AuthPageSession::~AuthPageSession() {
  // Moved into a local, the waiters are destroyed with this destructor without being called, and
  // their references to the state go with them.
  auto waiters = std::move(impl_->clientWaiters);
  impl_->clientWaiters.clear();
  impl_->hostCall = nullptr;
  auto desktop = std::move(impl_->desktop);
  if (desktop) {
    // Replies that still hold this object find it ended and return, and the page's callback is
    // released now rather than with the last of them.
    desktop->ended = true;
    desktop->respond = nullptr;
  }
}

// Without a context `send` answers with a default reply; without a host call there is no stored
// client, and the Google and desktop-browser sign-ins answer "configuration".
void AuthPageSession::attach(std::shared_ptr<webview::WebPageContext> context, HostCall hostCall) {
  impl_->context = std::move(context);
  impl_->hostCall = std::move(hostCall);
}

void AuthPageSession::setDevelopmentAccount(std::shared_ptr<const DevelopmentAccount> account) {
  impl_->developmentAccount = std::move(account);
}

bool AuthPageSession::hasDevelopmentAccount() const { return impl_->developmentAccount != nullptr; }

void AuthPageSession::event(const json& message) {
  // `hostEvent` looks up members by name, so a message that is not an object is dropped here.
  if (message.is_object()) impl_->hostEvent(message);
}

bool AuthPageSession::perform(const std::string& operation, const json& params, Respond respond,
                              std::uint64_t requestId) {
  // The return value tells only whether the operation is known; its result comes through
  // `respond`, which may run before this returns. For an unknown name `respond` is not called, and
  // answering is left to the caller.
  Impl& s = *impl_;
  // Anything but an object becomes an empty one, since `value()` throws on other types. Missing
  // parameters then turn into the defaults chosen by each method.
  const json object = params.is_object() ? params : json::object();
  if (operation == "restoreSession") {
    s.restoreSession(respond);
  } else if (operation == "signInWithPassword") {
    s.signInWithPassword(object, respond);
  } else if (operation == "resolveEmailAuthRoute") {
    s.resolveEmailAuthRoute(object, respond);
  } else if (operation == "signUpWithEmail") {
    // A separate, changeable copy, because the method overwrites the password in the object it is
    // given; the operations taking a code or a new password do the same.
    json secret = object;
    s.signUpWithEmail(secret, respond);
  } else if (operation == "verifyEmailCode") {
    json secret = object;
    s.verifyEmailCode(secret, respond);
  } else if (operation == "verifySecondFactor") {
    json secret = object;
    s.verifySecondFactor(secret, respond);
  } else if (operation == "beginEmailCodeSignIn") {
    s.beginFirstFactor(object, "email_code", respond);
  } else if (operation == "beginPasswordReset") {
    s.beginFirstFactor(object, "reset_password_email_code", respond);
  } else if (operation == "setNewPassword") {
    json secret = object;
    s.setNewPassword(secret, respond);
  } else if (operation == "resendEmailCode") {
    s.resendEmailCode(object, respond);
  } else if (operation == "updateProfile") {
    s.updateProfile(object, respond);
  } else if (operation == "getToken") {
    s.getToken(respond);
  } else if (operation == "recoverRejectedToken") {
    s.recoverRejectedToken(object, respond);
  } else if (operation == "confirmRejectedToken") {
    s.confirmRejectedToken(respond);
  } else if (operation == "signOut") {
    s.signOut(respond);
  } else if (operation == "discardSession") {
    s.discardSession(object, respond);
  } else if (operation == "abandonFlow") {
    s.abandonFlow(respond);
  } else if (operation == "issueBusinessToken") {
    s.issueBusinessToken(object, respond);
  } else if (operation == "signInWithGoogle") {
    s.signInWithGoogle(respond);
  } else if (operation == "signInWithBrowser") {
    // The one operation that uses `requestId`; with the value 0 it answers "configuration".
    s.signInWithBrowser(requestId, respond);
  } else {
    return false;
  }
  return true;
}

}  // namespace murmurquill
