#include "App/NativeShell/Auth/AuthPageSession.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"

namespace murmurquill {
namespace webview = platform::webview;
using nlohmann::json;

namespace {

struct ServiceReply {
  bool reached = false;  // false: the request failed (no answer, or the transport's 503)
  std::int32_t status = 0;
  json body;
  std::string authorization;
};

json failed(std::string_view failure) { return {{"status", "failed"}, {"failure", failure}}; }

// The failure an unsuccessful reply stands for.
json failureOf(const ServiceReply& reply) {
  if (!reply.reached || reply.status >= 500) return failed("network");
  if (reply.status == 429) return failed("rateLimited");
  return failed("provider");
}

std::string errorCode(const ServiceReply& reply) {
  if (!reply.body.is_object() || !reply.body.contains("errors") || !reply.body["errors"].is_array() ||
      reply.body["errors"].empty() || !reply.body["errors"][0].is_object()) {
    return {};
  }
  return reply.body["errors"][0].value("code", std::string());
}

std::string text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The page's profile of a user as the service describes it.
json profileOf(const json& user) {
  std::string email;
  if (user.contains("email_addresses") && user["email_addresses"].is_array() && !user["email_addresses"].empty()) {
    email = text(user["email_addresses"][0], "email_address");
  }
  const std::string first = text(user, "first_name");
  const std::string last = text(user, "last_name");
  std::string display = first + (first.empty() || last.empty() ? "" : " ") + last;
  if (display.empty()) display = email;
  json profile = {{"userId", text(user, "id")},
                  {"displayName", display},
                  {"email", email},
                  {"firstName", first},
                  {"lastName", last},
                  {"imageUrl", text(user, "image_url")},
                  {"updateChannel", "stable"},
                  {"connectedAccounts", json::array()}};
  if (user.contains("created_at") && user["created_at"].is_number_integer()) {
    profile["createdAtUnixMilliseconds"] = user["created_at"];
  }
  return profile;
}

// The active session `sessionId` of a client description, or null.
json sessionIn(const json& client, const std::string& sessionId) {
  if (!client.is_object() || !client.contains("sessions") || !client["sessions"].is_array()) return nullptr;
  for (const auto& session : client["sessions"]) {
    if (text(session, "id") == sessionId && text(session, "status") == "active") return session;
  }
  return nullptr;
}

// Template names go into request paths too: letters, digits, "-" and "_" only.
bool isTemplateName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

constexpr const char* clientTokenStorageKey = "__clerk_client_jwt";

// Session ids go into request paths: only the service's own shape is accepted.
bool isSessionId(const std::string& id) {
  if (!id.starts_with("sess_") || id.size() > 256) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace

struct AuthPageSession::Impl : std::enable_shared_from_this<AuthPageSession::Impl> {
  using ClientReady = std::function<void(bool ok, bool existing)>;

  std::u16string frontendHost;
  std::shared_ptr<webview::WebPageContext> context;
  HostCall hostCall;
  std::shared_ptr<const DevelopmentAccount> developmentAccount;
  std::string clientToken;
  bool clientLookedUp = false;             // the host's storage was asked for the client token
  std::vector<ClientReady> clientWaiters;  // while that question is open
  std::string sessionId;
  json user;
  std::string token;
  std::uint64_t generation = 0;

  ~Impl() {
    forgetToken();
    platform::crypto::secureZero(clientToken.data(), clientToken.size());
  }

  void forgetToken() {
    platform::crypto::secureZero(token.data(), token.size());
    token.clear();
  }
  void forgetSession() {
    sessionId.clear();
    user = nullptr;
    forgetToken();
  }

  // One request of the page, as its browser sends it.
  void send(std::u16string method, const std::string& path, std::optional<json> body,
            std::function<void(ServiceReply)> done) {
    if (!context) {
      done(ServiceReply{});
      return;
    }
    webview::WebFetchRequest request;
    request.uri = u"https://" + frontendHost + platform::utf8ToUtf16(path).value_or(u"/") + u"?_is_native=1";
    request.method = std::move(method);
    // What a browser adds on its own; the application's proxy keeps it from the service.
    request.headers = {{u"Origin", u"null"},
                       {u"Sec-Fetch-Mode", u"cors"},
                       {u"Sec-Fetch-Site", u"cross-site"},
                       {u"Accept-Encoding", u"gzip, deflate, br"},
                       {u"Accept", u"application/json"}};
    if (!clientToken.empty()) {
      request.headers.push_back({u"Authorization", u"Bearer " + platform::utf8ToUtf16(clientToken).value_or(u"")});
    }
    if (body) {
      request.headers.push_back({u"Content-Type", u"application/json"});
      request.body = body->dump();
    }
    context->fetch(std::move(request), [done = std::move(done)](webview::WebFetchResult result) {
      ServiceReply reply;
      reply.reached = !result.failed && !(result.status == 503 && result.intercepted &&
                                          result.body.find("native_transport_unavailable") != std::string::npos);
      reply.status = result.status;
      reply.body = json::parse(result.body, nullptr, false);
      if (auto authorization = result.header(u"Authorization")) {
        reply.authorization = platform::utf16ToUtf8(*authorization).value_or(std::string());
      }
      platform::crypto::secureZero(result.body.data(), result.body.size());
      done(std::move(reply));
    });
  }

  // A client token first, as the page's SDK gets one before anything else: the one the host's
  // storage keeps, else (when `create`) a new client of the service, which is then stored.
  // `existing` tells whether the client was known before.
  void withClient(bool create, ClientReady next) {
    if (!clientToken.empty()) return next(true, true);
    auto self = shared_from_this();
    if (!clientLookedUp && hostCall) {
      clientWaiters.push_back([self, create, next](bool ok, bool existing) {
        if (!ok || existing || !create) return next(ok && existing, existing);
        self->newClient(next);
      });
      if (clientWaiters.size() > 1) return;
      hostCall("cache.get", {{"key", clientTokenStorageKey}}, [self](const json& reply) {
        const auto result = reply.is_object() ? reply.find("result") : reply.end();
        const bool failed = !reply.is_object() || reply.value("error", true);
        if (!failed) {
          self->clientLookedUp = true;
          if (result != reply.end() && result->is_string() && !result->get_ref<const std::string&>().empty()) {
            self->clientToken = result->get<std::string>();
          }
        }
        // A storage failure is not an empty store: the page asks again next time rather than
        // replacing a client it could not read.
        auto waiters = std::move(self->clientWaiters);
        self->clientWaiters.clear();
        for (auto& waiter : waiters) waiter(!failed, !self->clientToken.empty());
      });
      return;
    }
    if (!create) return next(false, false);
    newClient(std::move(next));
  }

  void newClient(ClientReady next) {
    auto self = shared_from_this();
    send(u"GET", "/v1/client", std::nullopt, [self, next](ServiceReply reply) {
      if (reply.reached && reply.status == 200 && !reply.authorization.empty()) self->adoptClient(reply.authorization);
      platform::crypto::secureZero(reply.authorization.data(), reply.authorization.size());
      next(!self->clientToken.empty(), false);
    });
  }

  // The service handed out a client token: kept, and stored through the host.
  void adoptClient(const std::string& token) {
    platform::crypto::secureZero(clientToken.data(), clientToken.size());
    clientToken = token;
    if (hostCall) {
      json params = {{"key", clientTokenStorageKey}, {"value", clientToken}};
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
    signInWithPassword(params, [respond](const json& result) {
      const std::string status = text(result, "status");
      if (status == "failed" && text(result, "failure") == "invalidCredentials") {
        return respond(json{{"status", "noSession"}});
      }
      respond(result);
    });
    auto& password = params["password"].get_ref<std::string&>();
    platform::crypto::secureZero(password.data(), password.size());
  }

  void restoreSession(const Respond& respond) {
    auto self = shared_from_this();
    withClient(true, [self, respond](bool ok, bool existing) {
      if (!ok) return respond(failed("network"));
      // A new client has no session.
      if (!existing) return self->noSession(respond);
      self->send(u"GET", "/v1/client", std::nullopt, [self, respond](ServiceReply reply) {
        if (!reply.reached || reply.status != 200) return respond(failureOf(reply));
        // The service no longer knew the stored client and made a new one.
        if (!reply.authorization.empty() && reply.authorization != self->clientToken) {
          self->adoptClient(reply.authorization);
        }
        platform::crypto::secureZero(reply.authorization.data(), reply.authorization.size());
        const json client = reply.body.is_object() ? reply.body.value("response", json()) : json();
        const std::string last = text(client, "last_active_session_id");
        const json session = sessionIn(client, last);
        if (session.is_null()) return self->noSession(respond);
        if (last != self->sessionId) self->forgetToken();
        self->sessionId = last;
        self->user = session.value("user", json());
        respond(json{{"status", "signedIn"}, {"profile", profileOf(self->user)}, {"sessionId", last}});
      });
    });
  }

  void signInWithPassword(const json& params, const Respond& respond) {
    auto self = shared_from_this();
    json body = {{"identifier", params.value("email", std::string())},
                 {"password", params.value("password", std::string())}};
    withClient(true, [self, respond, body](bool ok, bool) mutable {
      if (!ok) return respond(failed("network"));
      self->send(u"POST", "/v1/client/sign_ins", body, [self, respond](ServiceReply reply) {
        if (reply.reached && reply.status == 422) {
          const std::string code = errorCode(reply);
          return respond(failed(code == "form_identifier_not_found" || code == "form_password_incorrect"
                                    ? "invalidCredentials"
                                    : "provider"));
        }
        if (!reply.reached || reply.status != 200) return respond(failureOf(reply));
        const json attempt = reply.body.value("response", json::object());
        const std::string created = text(attempt, "created_session_id");
        const json session = sessionIn(reply.body.value("client", json()), created);
        if (text(attempt, "status") != "complete" || session.is_null()) return respond(failed("provider"));
        self->forgetToken();
        self->sessionId = created;
        self->user = session.value("user", json());
        respond(json{{"status", "signedIn"},
                     {"profile", profileOf(self->user)},
                     {"sessionId", created},
                     {"freshlyAuthenticated", true}});
      });
      auto& password = body["password"].get_ref<std::string&>();
      platform::crypto::secureZero(password.data(), password.size());
    });
    auto& password = body["password"].get_ref<std::string&>();
    platform::crypto::secureZero(password.data(), password.size());
  }

  json tokenReply() const { return {{"status", "token"}, {"token", token}, {"generation", generation}}; }

  // A fresh session token from the service.
  void mintToken(const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    auto self = shared_from_this();
    const std::string minted = sessionId;
    send(u"POST", "/v1/client/sessions/" + sessionId + "/tokens", json::object(),
         [self, respond, minted](ServiceReply reply) {
           if (reply.reached && (reply.status == 401 || reply.status == 404)) {
             if (self->sessionId == minted) self->forgetSession();
             return respond(json{{"status", "signedOut"}});
           }
           if (!reply.reached || reply.status != 200) return respond(failureOf(reply));
           const std::string jwt = text(reply.body, "jwt");
           if (jwt.empty() || !reply.body.contains("generation") || !reply.body["generation"].is_number_unsigned()) {
             return respond(failed("provider"));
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
    send(u"GET", "/v1/client", std::nullopt, [self, respond, asked](ServiceReply reply) {
      if (!reply.reached || reply.status != 200) return respond(failureOf(reply));
      if (!sessionIn(reply.body.value("response", json()), asked).is_null())
        return respond(json{{"status", "sessionActive"}});
      if (self->sessionId == asked) self->forgetSession();
      respond(json{{"status", "signedOut"}});
    });
  }

  void endSession(const std::string& id, std::function<void(bool ended)> done) {
    send(u"POST", "/v1/client/sessions/" + id + "/end", json::object(),
         [done](ServiceReply reply) { done(reply.reached && (reply.status == 200 || reply.status == 404)); });
  }

  void signOut(const Respond& respond) {
    if (sessionId.empty()) return respond(json{{"status", "signedOut"}});
    auto self = shared_from_this();
    const std::string ending = sessionId;
    endSession(ending, [self, respond, ending](bool ended) {
      if (!ended) return respond(failed("network"));
      if (self->sessionId == ending) self->forgetSession();
      respond(json{{"status", "signedOut"}});
    });
  }

  void discardSession(const json& params, const Respond& respond) {
    const std::string id = params.value("sessionId", std::string());
    if (!isSessionId(id) || clientToken.empty()) return respond(json{{"status", "discarded"}});
    auto self = shared_from_this();
    endSession(id, [self, respond, id](bool) {
      if (self->sessionId == id) self->forgetSession();
      respond(json{{"status", "discarded"}});
    });
  }

  // A business token of the asked template for the asked session. A page without a client (none
  // stored) cannot ask for one; a session the service ended or does not know is terminated.
  void issueBusinessToken(const json& params, const Respond& respond) {
    const std::string asked = text(params, "sessionId");
    const std::string templateName = text(params, "template");
    json echo = {
        {"epoch", params.value("epoch", json())}, {"userId", params.value("userId", json())}, {"sessionId", asked}};
    if (!isSessionId(asked) || !isTemplateName(templateName)) return respond(failed("provider"));
    auto self = shared_from_this();
    withClient(false, [self, respond, echo, asked, templateName](bool ok, bool) {
      if (!ok) return respond(failed("network"));
      self->send(u"POST", "/v1/client/sessions/" + asked + "/tokens/" + templateName, json::object(),
                 [respond, echo](ServiceReply reply) {
                   const std::string code = errorCode(reply);
                   if (reply.reached && ((reply.status == 401 && code == "session_ended") ||
                                         (reply.status == 404 && code == "resource_not_found"))) {
                     json answer = echo;
                     answer["status"] = "sessionTerminated";
                     return respond(answer);
                   }
                   if (!reply.reached || reply.status != 200) return respond(failureOf(reply));
                   const std::string jwt = text(reply.body, "jwt");
                   if (jwt.empty()) return respond(failed("provider"));
                   json answer = echo;
                   answer["status"] = "token";
                   answer["token"] = jwt;
                   respond(answer);
                   platform::crypto::secureZero(answer["token"].get_ref<std::string&>().data(), jwt.size());
                 });
    });
  }

  void abandonFlow(const Respond& respond) {
    // Password sign-ins finish in one request, so nothing is left half-done at the service; the
    // page only resynchronises its client.
    if (clientToken.empty()) return respond(json{{"status", "abandoned"}});
    send(u"GET", "/v1/client", std::nullopt, [respond](ServiceReply) { respond(json{{"status", "abandoned"}}); });
  }
};

AuthPageSession::AuthPageSession(std::u16string frontendHost) : impl_(std::make_shared<Impl>()) {
  impl_->frontendHost = std::move(frontendHost);
}

// Continuations waiting for the host's storage hold the session's own state, and the host does not
// answer a page that has gone: they end with the session instead of keeping each other alive.
AuthPageSession::~AuthPageSession() {
  auto waiters = std::move(impl_->clientWaiters);
  impl_->clientWaiters.clear();
  impl_->hostCall = nullptr;
}

void AuthPageSession::attach(std::shared_ptr<webview::WebPageContext> context, HostCall hostCall) {
  impl_->context = std::move(context);
  impl_->hostCall = std::move(hostCall);
}

void AuthPageSession::setDevelopmentAccount(std::shared_ptr<const DevelopmentAccount> account) {
  impl_->developmentAccount = std::move(account);
}

bool AuthPageSession::perform(const std::string& operation, const json& params, Respond respond) {
  Impl& s = *impl_;
  const json object = params.is_object() ? params : json::object();
  if (operation == "restoreSession") {
    s.restoreSession(respond);
  } else if (operation == "signInWithPassword") {
    s.signInWithPassword(object, respond);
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
  } else {
    return false;
  }
  return true;
}

}  // namespace murmurquill
