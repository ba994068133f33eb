#include "App/NativeShell/Auth/NativeAuthInterception.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/AuthPageSession.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using standins::ScriptedResponse;
namespace webview = platform::webview;

// A host in the "test" environment whose page performs its session operations against the
// sign-in service stand-in, through the host's interception and the native proxy.
class SignInPageRig {
 public:
  SignInPageRig()
      : host("test", [this](const std::u16string&) {
          auto peer = std::make_shared<AuthPagePeer>(AuthPagePeer::Options{});
          sessions.push_back(std::make_shared<AuthPageSession>(u"clerk.test.murmurquill.com"));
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
    for (int i = 0; i < 30000 && !*answer; ++i) {
      host.settle();
      std::this_thread::sleep_for(1ms);
    }
    return answer->value_or(nlohmann::json());
  }

  template <class F>
  auto onWorker(F work) {
    auto future = std::async(std::launch::async, std::move(work));
    while (future.wait_for(1ms) != std::future_status::ready) host.settle();
    host.settle();
    return future.get();
  }

  testing::SignInServiceRig service;
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  std::vector<std::shared_ptr<AuthPageSession>> sessions;
  testing::HostRig host;
};

const std::u16string frontend = u"https://clerk.test.murmurquill.com";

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

}  // namespace
}  // namespace murmurquill
