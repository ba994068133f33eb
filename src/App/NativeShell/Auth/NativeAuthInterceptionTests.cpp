#include "App/NativeShell/Auth/NativeAuthInterception.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/AuthPageSession.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Base64.h"
#include "platform/http/HttpClient.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/WinuiTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using standins::ScriptedResponse;
namespace webview = platform::webview;

// A host in the "test" environment whose page performs its session operations against the
// sign-in service stand-in, through the host's interception and the native proxy.
// Each page the host loads (a restart loads a new one) starts with a page session of its own,
// which finds its client only through the host's storage.
class SignInPageRig {
 public:
  explicit SignInPageRig(std::shared_ptr<const AuthPageSession::DevelopmentAccount> developmentAccount = nullptr)
      : host("test", [this, developmentAccount](const std::u16string&) {
          auto peer = std::make_shared<AuthPagePeer>(AuthPagePeer::Options{});
          sessions.push_back(std::make_shared<AuthPageSession>(u"clerk.test.murmurquill.com"));
          if (developmentAccount) sessions.back()->setDevelopmentAccount(developmentAccount);
          peer->setSession(sessions.back());
          peers.push_back(peer);
          return peer;
        }) {
    host.attach();
  }

  std::shared_ptr<AuthPagePeer> peer() const { return peers.back(); }

  // A request of the page, waited for while the UI thread turns (the proxy runs on a thread of
  // its own and answers through the UI thread).
  webview::WebFetchResult fetch(std::u16string method, std::u16string uri,
                                std::vector<webview::WebResourceHeader> headers,
                                std::optional<std::string> body = std::nullopt) {
    webview::WebFetchRequest request{std::move(uri), std::move(method), std::move(headers), std::move(body)};
    auto answer = std::make_shared<std::promise<webview::WebFetchResult>>();
    auto future = answer->get_future();
    peer()->context()->fetch(std::move(request),
                             [answer](webview::WebFetchResult r) { answer->set_value(std::move(r)); });
    for (int i = 0; i < 30000 && future.wait_for(1ms) != std::future_status::ready; ++i) host.settle();
    EXPECT_EQ(future.wait_for(0ms), std::future_status::ready);
    return future.valid() && future.wait_for(0ms) == std::future_status::ready ? future.get()
                                                                               : webview::WebFetchResult{};
  }

  // One of the page's own operations, performed as the page performs it when asked (the host
  // answers the token calls of the application from its business token, so the page's session
  // tokens are checked here at the page).
  nlohmann::json perform(const std::string& operation, const nlohmann::json& params = nlohmann::json::object()) {
    auto answer = std::make_shared<std::optional<nlohmann::json>>();
    EXPECT_TRUE(sessions.back()->perform(operation, params, [answer](const nlohmann::json& r) { *answer = r; }));
    host.ui.queue().runUntil([&] { return answer->has_value(); }, std::chrono::seconds(30));
    return answer->value_or(nlohmann::json());
  }

  template <class F>
  auto onWorker(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(1ms) != std::future_status::ready) host.settle();
    host.settle();
    return future.get();
  }

  // How many business tokens of the test template the service has been asked for.
  std::size_t businessTokenRequests() const {
    std::size_t n = 0;
    for (const auto& request : service.service->requests())
      n += request.path.ends_with("/tokens/murmurquill-api-test-v1");
    return n;
  }
  // Turns the UI thread until `done` holds (background work answers through it).
  template <class F>
  bool settleUntil(F done) {
    return host.ui.queue().runUntil(done, std::chrono::seconds(30));
  }

  testing::SignInServiceRig service;
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  std::vector<std::shared_ptr<AuthPageSession>> sessions;
  testing::HostRig host;
};

const std::u16string frontend = u"https://clerk.test.murmurquill.com";

// The status the backend stand-in answers a request of its API with `token` as the bearer.
std::uint32_t backendStatusWith(standins::BackendRestStandin& backend, std::string_view token) {
  namespace http = platform::http;
  http::Handle session = http::openSession(u"auth-test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", backend.server().port());
  http::Handle request = http::openRequest(connection, u"GET", u"/api/user-settings");
  const std::u16string headers = u"Authorization: Bearer " + platform::utf8ToUtf16(token).value_or(u"") + u"\r\n";
  std::uint32_t status = 0;
  if (http::sendRequest(request, headers, nullptr, 0, 0, 0) && http::receiveResponse(request)) {
    std::uint32_t size = sizeof status;
    http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &status, &size);
  }
  http::closeHandle(request);
  http::closeHandle(connection);
  http::closeHandle(session);
  return status;
}

nlohmann::json businessClaimsOf(std::string_view token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  const auto bytes = platform::crypto::decodeBase64Url(token.substr(first + 1, second - first - 1));
  return bytes ? nlohmann::json::parse(bytes.value().view(), nullptr, false) : nlohmann::json();
}

// The backend stand-in checking business tokens with the sign-in stand-in's key.
std::unique_ptr<standins::BackendRestStandin> checkingBackend(const testing::SignInServiceRig& service) {
  standins::BackendRestStandin::Options options;
  options.businessTokens.emplace().publicKeyPem = service.service->businessTokenPublicKeyPem();
  return std::make_unique<standins::BackendRestStandin>(options);
}

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AuthInterceptionTest, PreflightsAreAnsweredInProcessAndOtherRequestsAreLeftAlone) {
  SignInPageRig rig;
  const auto preflight = rig.fetch(u"OPTIONS", frontend + u"/v1/client/sign_ins?_is_native=1",
                                   {{u"Origin", u"null"},
                                    {u"Access-Control-Request-Method", u"POST"},
                                    {u"Access-Control-Request-Headers", u"authorization, content-type"}});
  EXPECT_TRUE(preflight.intercepted);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.reasonPhrase, u"No Content");
  EXPECT_EQ(preflight.header(u"Access-Control-Allow-Headers"), u"authorization, content-type");
  EXPECT_EQ(preflight.header(u"Access-Control-Allow-Origin"), u"null");
  EXPECT_EQ(preflight.header(u"Access-Control-Allow-Methods"), u"GET, POST, PATCH, PUT, DELETE, HEAD");

  struct Case {
    std::string_view name;
    std::u16string method, uri;
    std::vector<webview::WebResourceHeader> headers;
  };
  const std::vector<Case> untouched = {
      {"preflight of TRACE",
       u"OPTIONS",
       frontend + u"/v1/client?_is_native=1",
       {{u"Origin", u"null"}, {u"Access-Control-Request-Method", u"TRACE"}}},
      {"preflight asking for a header with _",
       u"OPTIONS",
       frontend + u"/v1/client?_is_native=1",
       {{u"Origin", u"null"}, {u"Access-Control-Request-Method", u"GET"}, {u"Access-Control-Request-Headers", u"x_y"}}},
      {"not marked native", u"GET", frontend + u"/v1/client", {{u"Origin", u"null"}}},
      {"marked with another value", u"GET", frontend + u"/v1/client?_is_native=0", {{u"Origin", u"null"}}},
      {"another origin", u"GET", frontend + u"/v1/client?_is_native=1", {{u"Origin", u"https://evil.example"}}},
      {"no origin", u"GET", frontend + u"/v1/client?_is_native=1", {}},
      {"port 8443", u"GET", u"https://clerk.test.murmurquill.com:8443/v1/client?_is_native=1", {{u"Origin", u"null"}}},
      {"plain http", u"GET", u"http://clerk.test.murmurquill.com/v1/client?_is_native=1", {{u"Origin", u"null"}}},
      {"the production host from the test environment",
       u"GET",
       u"https://clerk.murmurquill.com/v1/client?_is_native=1",
       {{u"Origin", u"null"}}},
  };
  for (const auto& c : untouched) {
    SCOPED_TRACE(c.name);
    const auto before = rig.host.runtime.networkRequests().size();
    const auto result = rig.fetch(c.method, c.uri, c.headers);
    EXPECT_FALSE(result.intercepted);
    EXPECT_TRUE(result.failed) << "went to the network, which the test machine does not have";
    ASSERT_EQ(rig.host.runtime.networkRequests().size(), before + 1);
    EXPECT_EQ(rig.host.runtime.networkRequests().back().uri, c.uri) << "unchanged";
  }
  EXPECT_TRUE(rig.service.service->requests().empty());
}

TEST(AuthInterceptionTest, ForwardedRequestsComeBackFilteredAndFailuresAnswer503) {
  SignInPageRig rig;
  const auto client = rig.fetch(u"GET", frontend + u"/v1/client?_is_native=1&x=y",
                                {{u"Origin", u"null"}, {u"Cookie", u"a=b"}, {u"Referer", u"file:///x"}});
  EXPECT_TRUE(client.intercepted);
  EXPECT_EQ(client.status, 200);
  EXPECT_EQ(client.reasonPhrase, u"Native API");
  EXPECT_TRUE(client.header(u"Authorization").value_or(u"").starts_with(u"ctok_"));
  EXPECT_FALSE(client.header(u"Set-Cookie"));
  EXPECT_EQ(client.header(u"Access-Control-Allow-Origin"), u"null");
  EXPECT_EQ(client.header(u"Access-Control-Expose-Headers"), u"Authorization, Content-Type, Retry-After");
  EXPECT_EQ(nlohmann::json::parse(client.body)["response"]["object"], "client");
  auto recorded = rig.service.service->requests();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].query, "_is_native=1&x=y");
  for (const char* dropped : {"Origin", "Cookie", "Referer"}) EXPECT_FALSE(recorded[0].header(dropped)) << dropped;

  rig.service.service->answerNextOn("GET", "/v1/client", ScriptedResponse::dropConnection());
  struct Case {
    std::string_view name;
    std::u16string method, path;
    std::optional<std::string> body;
  };
  const std::vector<Case> failures = {
      {"a body over 4 MiB", u"POST", u"/v1/client/sign_ins?_is_native=1", std::string(5 * 1024 * 1024, 'x')},
      {"the service drops the connection", u"GET", u"/v1/client?_is_native=1", std::nullopt},
      {"the proxy refuses", u"POST", u"/v1/client/sign_ins?_is_native=1", std::string("{}")},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    const auto result = rig.fetch(c.method, frontend + c.path, {{u"Origin", u"null"}}, c.body);
    EXPECT_TRUE(result.intercepted);
    EXPECT_EQ(result.status, 503);
    EXPECT_EQ(result.reasonPhrase, u"Native API");
    EXPECT_EQ(result.header(u"Content-Type"), u"application/json");
    EXPECT_EQ(result.header(u"Access-Control-Allow-Origin"), u"null");
    EXPECT_EQ(
        result.body,
        R"({"errors":[{"code":"native_transport_unavailable","message":"Native authentication transport unavailable"}]})");
  }
  EXPECT_EQ(rig.service.service->requests().size(), 2u) << "only the dropped request reached the service";
}

TEST(AuthInterceptionTest, TheServiceSignsInGivesTokensAndSignsOutThroughHostPageAndStandIn) {
  SignInPageRig rig;
  const std::string userId = rig.service.service->addAccount("dev@murmurquill.test", "open sesame", "Dev", "Eloper");
  ClerkJsAuthenticationService service(*rig.host.host);

  EXPECT_EQ(rig.onWorker([&] { return service.restoreSession({}).status; }), RestoreSessionStatus::noSession);
  const auto refused = rig.onWorker([&] {
    return service.signInWithPassword({"dev@murmurquill.test", SensitiveString(std::string_view("open sesamE"))}, {});
  });
  EXPECT_EQ(refused.status, SignInStatus::invalidCredentials);

  const auto signedIn = rig.onWorker([&] {
    return service.signInWithPassword({"DEV@murmurquill.test", SensitiveString(std::string_view("open sesame"))}, {});
  });
  ASSERT_EQ(signedIn.status, SignInStatus::signedIn);
  ASSERT_TRUE(signedIn.profile);
  EXPECT_EQ(signedIn.profile->userId, userId);
  EXPECT_EQ(signedIn.profile->displayName, "Dev Eloper");
  EXPECT_EQ(signedIn.profile->email, "dev@murmurquill.test");
  ASSERT_TRUE(signedIn.sessionId);
  EXPECT_TRUE(signedIn.sessionId->starts_with("sess_"));
  EXPECT_EQ(rig.onWorker([&] { return service.restoreSession({}); }).userId, userId);

  const auto token = rig.perform("getToken");
  ASSERT_EQ(token.value("status", ""), "token");
  const auto claims = rig.service.service->verifyToken(token["token"].get<std::string>());
  ASSERT_TRUE(claims) << "a token the service signed";
  EXPECT_EQ(nlohmann::json::parse(*claims)["sub"], userId);
  const auto generation = token["generation"].get<std::uint64_t>();
  EXPECT_EQ(rig.perform("getToken")["generation"], generation) << "the page keeps its token";

  const auto recovered = rig.perform("recoverRejectedToken", {{"generation", generation}});
  ASSERT_EQ(recovered.value("status", ""), "token");
  EXPECT_GT(recovered["generation"].get<std::uint64_t>(), generation);
  EXPECT_EQ(rig.perform("confirmRejectedToken", {{"generation", recovered["generation"]}})["status"], "sessionActive");

  EXPECT_EQ(rig.onWorker([&] { return service.signOut({}).status; }), SignOutStatus::signedOut);
  EXPECT_EQ(rig.onWorker([&] { return service.restoreSession({}).status; }), RestoreSessionStatus::noSession);
  EXPECT_EQ(rig.perform("getToken")["status"], "signedOut");
  EXPECT_TRUE(rig.service.service->activeSessions().empty());

  const auto recorded = rig.service.service->requests();
  EXPECT_GE(recorded.size(), 8u);
  for (const auto& request : recorded) {
    SCOPED_TRACE(request.method + " " + request.target);
    EXPECT_EQ(request.query, "_is_native=1");
    for (const char* dropped : {"Cookie", "Origin", "Referer", "Sec-Fetch-Mode", "Accept-Encoding"}) {
      EXPECT_FALSE(request.header(dropped)) << dropped;
    }
  }
}

TEST(AuthInterceptionTest, RevokedSessionsAndLateSessionsEndAtTheService) {
  SignInPageRig rig;
  rig.service.service->addAccount("a@murmurquill.test", "pw");
  ClerkJsAuthenticationService service(*rig.host.host);
  const auto signedIn = rig.onWorker([&] {
    return service.signInWithPassword({"a@murmurquill.test", SensitiveString(std::string_view("pw"))}, {});
  });
  ASSERT_TRUE(signedIn.sessionId);
  const auto token = rig.perform("getToken");
  ASSERT_EQ(token.value("status", ""), "token");

  // The service revokes the session: the page finds it gone and is signed out.
  rig.service.service->revokeSession(*signedIn.sessionId);
  EXPECT_EQ(rig.perform("confirmRejectedToken", {{"generation", token["generation"]}})["status"], "signedOut");
  EXPECT_EQ(rig.perform("recoverRejectedToken", {{"generation", token["generation"]}})["status"], "signedOut");

  // A session the caller gave up on is ended; the page's own flow is dropped quietly.
  const auto second = rig.onWorker([&] {
    return service.signInWithPassword({"a@murmurquill.test", SensitiveString(std::string_view("pw"))}, {});
  });
  ASSERT_TRUE(second.sessionId);
  rig.onWorker([&] {
    service.discardSession(*second.sessionId, {});
    service.abandonFlow({});
    return 0;
  });
  EXPECT_TRUE(rig.service.service->activeSessions().empty());
  EXPECT_EQ(rig.onWorker([&] { return service.restoreSession({}).status; }), RestoreSessionStatus::noSession);
}

TEST(AuthInterceptionTest, TheApplicationsTokenIsABusinessTokenThePageIssuesAndTheBackendAccepts) {
  SignInPageRig rig;
  const std::string userId = rig.service.service->addAccount("dev@murmurquill.test", "open sesame");
  auto backend = checkingBackend(rig.service);
  ClerkJsAuthenticationService service(*rig.host.host);
  ASSERT_EQ(rig.onWorker([&] {
    return service.signInWithPassword({"dev@murmurquill.test", SensitiveString(std::string_view("open sesame"))}, {})
        .status;
  }),
            SignInStatus::signedIn);

  const auto token = rig.onWorker([&] { return service.getToken(); });
  ASSERT_TRUE(token);
  const auto claims = businessClaimsOf(token->token.view());
  EXPECT_EQ(claims["sub"], userId);
  EXPECT_EQ(claims["aud"], "murmurquill-api:test");
  EXPECT_EQ(claims["iss"], "https://clerk.test.murmurquill.com");
  EXPECT_EQ(backendStatusWith(*backend, token->token.view()), 200u);
  const auto again = rig.onWorker([&] { return service.getToken(); });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->token.view(), token->token.view()) << "kept natively, not issued again";
  EXPECT_EQ(again->generation, token->generation);
  EXPECT_EQ(rig.businessTokenRequests(), 1u);

  // A token the backend refuses (signed with a key it does not know) is replaced once the caller
  // reports it: the forced issuance brings a token of a later generation, which passes.
  rig.service.service->adjustBusinessTokens({"{}", "{}", true});
  rig.host.clock.advance(std::chrono::hours(24 * 6 + 12));  // within a day of expiry: renewed
  const auto stale = rig.onWorker([&] { return service.getToken(); });
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->token.view(), token->token.view()) << "still usable while the renewal runs";
  ASSERT_TRUE(rig.settleUntil([&] { return rig.businessTokenRequests() == 2; }));
  std::optional<AccessToken> renewed;
  ASSERT_TRUE(rig.settleUntil([&] {
    renewed = rig.onWorker([&] { return service.getToken(); });
    return renewed && renewed->generation > token->generation;
  }));
  EXPECT_EQ(backendStatusWith(*backend, renewed->token.view()), 401u);
  rig.service.service->adjustBusinessTokens({});
  const auto recovered = rig.onWorker([&] { return service.recoverRejectedToken(renewed->generation); });
  ASSERT_EQ(recovered.status, RejectedTokenStatus::refreshed);
  ASSERT_TRUE(recovered.token);
  EXPECT_GT(recovered.token->generation, renewed->generation);
  EXPECT_EQ(backendStatusWith(*backend, recovered.token->token.view()), 200u);

  // A token that breaks the application's own rules never reaches the caller, and the backend
  // would not take it either.
  rig.service.service->adjustBusinessTokens({"{}", R"({"aud":"murmurquill-api:prod"})", false});
  rig.host.advance(3s);  // forced issuances are at least 3 s apart
  const auto refused = rig.onWorker([&] { return service.recoverRejectedToken(recovered.token->generation); });
  EXPECT_NE(refused.status, RejectedTokenStatus::refreshed);
  EXPECT_FALSE(refused.token);
  EXPECT_EQ(rig.businessTokenRequests(), 4u);
}

TEST(AuthInterceptionTest, ASignedInSessionAndItsBusinessTokenSurviveARestartAndASignOutDoesToo) {
  SignInPageRig rig;
  const std::string userId = rig.service.service->addAccount("dev@murmurquill.test", "open sesame");
  auto backend = checkingBackend(rig.service);
  std::string sessionId;
  std::string firstToken;
  {
    ClerkJsAuthenticationService service(*rig.host.host);
    const auto signedIn = rig.onWorker([&] {
      return service.signInWithPassword({"dev@murmurquill.test", SensitiveString(std::string_view("open sesame"))}, {});
    });
    ASSERT_EQ(signedIn.status, SignInStatus::signedIn);
    sessionId = signedIn.sessionId.value_or("");
    const auto token = rig.onWorker([&] { return service.getToken(); });
    ASSERT_TRUE(token);
    firstToken = std::string(token->token.view());
  }
  std::string clientToken;
  for (const auto& request : rig.service.service->requests()) {
    if (auto bearer = request.header("Authorization")) clientToken = bearer->substr(7);
  }
  ASSERT_TRUE(clientToken.starts_with("ctok_"));
  for (const char* name : {"clerk-tokens-test.json", "business-jwt-test.json"}) {
    SCOPED_TRACE(name);
    const std::string stored = fileText(rig.host.folder / name);
    EXPECT_NE(stored.find("\"enc:"), std::string::npos);
    EXPECT_EQ(stored.find(clientToken), std::string::npos) << "sealed, never in clear";
    const auto claimsStart = firstToken.find('.') + 1;
    EXPECT_EQ(stored.find(firstToken.substr(claimsStart, firstToken.find('.', claimsStart) - claimsStart)),
              std::string::npos);
  }

  const std::size_t signInsBefore = rig.service.service->requests().size();
  const std::size_t issuedBefore = rig.businessTokenRequests();
  rig.host.advance(2s);
  ASSERT_NO_FATAL_FAILURE(rig.host.restart());
  ASSERT_EQ(rig.sessions.size(), 2u) << "the new host loaded a new page";
  {
    ClerkJsAuthenticationService service(*rig.host.host);
    const auto restored = rig.onWorker([&] { return service.restoreSession({}); });
    ASSERT_EQ(restored.status, RestoreSessionStatus::signedIn);
    EXPECT_EQ(restored.userId, userId);
    const auto token = rig.onWorker([&] { return service.getToken(); });
    ASSERT_TRUE(token);
    EXPECT_EQ(token->token.view(), firstToken) << "the stored token is reused in the same boot";
    EXPECT_EQ(rig.businessTokenRequests(), issuedBefore);
    EXPECT_EQ(backendStatusWith(*backend, token->token.view()), 200u);
    for (std::size_t i = signInsBefore; i < rig.service.service->requests().size(); ++i) {
      EXPECT_NE(rig.service.service->requests()[i].path, "/v1/client/sign_ins") << "no new sign-in";
    }
    EXPECT_EQ(rig.service.service->activeSessions(), std::vector<std::string>{sessionId});
    EXPECT_EQ(rig.onWorker([&] { return service.signOut({}).status; }), SignOutStatus::signedOut);
  }

  ASSERT_NO_FATAL_FAILURE(rig.host.restart());
  ClerkJsAuthenticationService service(*rig.host.host);
  EXPECT_EQ(rig.onWorker([&] { return service.restoreSession({}).status; }), RestoreSessionStatus::noSession);
  EXPECT_FALSE(rig.onWorker([&] { return service.getToken(); })) << "signed out: no token at all";
  EXPECT_TRUE(rig.service.service->activeSessions().empty());
}

TEST(AuthInterceptionTest, ALocalRunsDevelopmentAccountIsSignedInWhenARestoreFindsNoSession) {
  struct Case {
    std::string_view name;
    std::string password;
    RestoreSessionStatus status;
  };
  const Case cases[] = {
      {"the account's password", "open sesame", RestoreSessionStatus::signedIn},
      {"a wrong password", "open sesamE", RestoreSessionStatus::noSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInPageRig rig(std::make_shared<const AuthPageSession::DevelopmentAccount>(
        AuthPageSession::DevelopmentAccount{"dev@murmurquill.test", SensitiveString(std::string_view(c.password))}));
    const std::string userId = rig.service.service->addAccount("dev@murmurquill.test", "open sesame");
    ClerkJsAuthenticationService service(*rig.host.host);
    const auto restored = rig.onWorker([&] { return service.restoreSession({}); });
    EXPECT_EQ(restored.status, c.status);
    if (c.status != RestoreSessionStatus::signedIn) continue;
    EXPECT_EQ(restored.userId, userId);
    const auto token = rig.onWorker([&] { return service.getToken(); });
    ASSERT_TRUE(token) << "the signed-in development session gets its business token";
    EXPECT_EQ(businessClaimsOf(token->token.view())["sub"], userId);
    const auto sessions = rig.service.service->activeSessions();
    EXPECT_EQ(rig.onWorker([&] { return service.restoreSession({}).userId; }), userId);
    EXPECT_EQ(rig.service.service->activeSessions(), sessions) << "a restore with a session signs nobody in";
  }
}

// The development account's variables are for local runs: the page the program loads signs it in
// only while this run sends the sign-in service's host to a stand-in on this computer, never
// against the real service. The password leaves the environment either way.
TEST(AuthInterceptionTest, TheDevelopmentAccountSignsInOnlyAgainstALocalSignInStandIn) {
  struct Case {
    std::string_view name;
    std::vector<platform::http::HostRemap> remaps;
    bool signsIn;
  };
  const Case cases[] = {
      {"no stand-in: a user's computer", {}, false},
      {"the sign-in host sent to a loopback stand-in", {{"clerk.murmurquill.com", 0, 4443}}, true},
      {"the same on https's port, named in upper case", {{"Clerk.MurmurQuill.com", 443, 4443}}, true},
      {"only the backend sent to a stand-in", {{"api.murmurquill.com", 0, 4444}}, false},
      {"the sign-in host sent elsewhere on another port only", {{"clerk.murmurquill.com", 8443, 4443}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedEnvironmentVariable settings("MURMURQUILL_SERVICE_SETTINGS", std::nullopt);
    platform::ScopedEnvironmentVariable frontendHost("MURMURQUILL_AUTH_FRONTEND_HOST", std::nullopt);
    platform::ScopedEnvironmentVariable email("MURMURQUILL_DEV_EMAIL", "dev@murmurquill.local");
    platform::ScopedEnvironmentVariable password("MURMURQUILL_DEV_PASSWORD", "murmurquill-dev");
    const platform::http::NetworkOverrides previous = platform::http::networkOverrides();
    platform::http::NetworkOverrides overrides;
    overrides.remaps = c.remaps;
    platform::http::setNetworkOverrides(overrides);
    const auto factory = defaultAuthPageFactory("production");
    platform::http::setNetworkOverrides(previous);
    EXPECT_FALSE(platform::environmentVariable("MURMURQUILL_DEV_PASSWORD")) << "no child process inherits it";
    const auto peer = std::dynamic_pointer_cast<AuthPagePeer>(factory(u"file:///opt/murmurquill/native-auth.html"));
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->session());
    EXPECT_EQ(peer->session()->hasDevelopmentAccount(), c.signsIn);
  }
}

// The interception alone, on a page whose web view has no environment to make answers with.
struct AnswerlessInterceptionRig {
  platform::winui::testing::UiThread ui;
  std::shared_ptr<webview::ScriptedWebPage> page = std::make_shared<webview::ScriptedWebPage>();
  webview::ScopedWebViewRuntime runtime{
      [this](const std::u16string&) -> std::shared_ptr<webview::IWebViewPage> { return page; }};
  std::shared_ptr<webview::WebView2Control> control = std::make_shared<webview::WebView2Control>();
  std::shared_ptr<webview::CoreWebView2> core;
  std::shared_ptr<testing::CollectedDiagnosticLines> lines = std::make_shared<testing::CollectedDiagnosticLines>();
  std::vector<webview::WebFetchResult> answers;

  AnswerlessInterceptionRig() {
    recordingDiagnosticSink.store(lines);
    std::shared_ptr<webview::CoreWebView2Environment> environment;
    webview::CoreWebView2Environment::createWithOptionsAsync(u"", u"", {},
                                                             [&](platform::hresult, auto e) { environment = e; });
    ui.queue().runUntilIdle();
    control->ensureCoreWebView2Async(environment, [](platform::hresult, auto) {});
    ui.queue().runUntilIdle();
    core = control->coreWebView2();
    core->navigate(u"file:///auth.html");
    ui.queue().runUntilIdle();
    std::stop_source stopped;
    stopped.request_stop();
    AuthInterceptionHooks hooks;
    hooks.environment = "test";
    hooks.frontendHost = u"clerk.test.murmurquill.com";
    hooks.uiQueue = ui.controller().dispatcherQueue();
    hooks.pageUrl = [] { return std::u16string(u"file:///auth.html"); };
    hooks.current = [] { return true; };
    // A stopped host: the proxy answers 503 at once, without the network.
    hooks.stopToken = [token = stopped.get_token()] { return token; };
    installAuthInterception(core, std::move(hooks));
  }
  ~AnswerlessInterceptionRig() { recordingDiagnosticSink.store(nullptr); }
};

TEST(AuthInterceptionTest, ARequestNoAnswerCanBeMadeForStaysHeldAndNeverReachesTheNetwork) {
  AnswerlessInterceptionRig rig;
  webview::WebFetchRequest request{frontend + u"/v1/client?_is_native=1", u"GET", {{u"Origin", u"null"}}, std::nullopt};
  rig.page->context()->fetch(std::move(request),
                             [&rig](webview::WebFetchResult r) { rig.answers.push_back(std::move(r)); });
  const auto deadline = platform::realSteadyNow() + 20s;
  while (!rig.lines->contains("stage=auth_interception_answer_failed") && platform::realSteadyNow() < deadline) {
    rig.ui.queue().runUntilIdle();
    std::this_thread::yield();
  }
  ASSERT_TRUE(rig.lines->contains("stage=auth_interception_answer_failed kept=pending"))
      << "the proxy's answer never came back to the UI thread:\n"
      << rig.lines->text();
  rig.ui.queue().runUntilIdle();
  EXPECT_TRUE(rig.runtime.networkRequests().empty()) << "released without an answer, it went past the proxy";
  EXPECT_TRUE(rig.answers.empty());
}

}  // namespace
}  // namespace murmurquill
