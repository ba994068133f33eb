#include "App/NativeShell/Auth/NativeAuthProxy.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using standins::ScriptedResponse;

constexpr char16_t authBase[] = u"https://clerk.test.murmurquill.com";
constexpr char16_t backendBase[] = u"https://api.test.murmurquill.com";
const std::u16string attemptId = u"0123abcd-0123-4567-89ab-0123456789ab";

NativeAuthHttpRequest proxyRequest(std::u16string method, std::u16string url,
                                   std::vector<std::pair<std::u16string, std::string>> headers = {},
                                   std::string body = {}) {
  NativeAuthHttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

std::string refusalOf(const std::function<void()>& send) {
  try {
    send();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "sent";
}

TEST(NativeAuthProxyTest, RequestsOutsideTheAllowListAreRefusedBeforeAnythingIsSent) {
  testing::SignInServiceRig rig;
  const std::pair<std::u16string, std::string> bearer{u"Authorization", "Bearer abc"};
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string_view name;
    AuthProxyTarget target;
    std::function<NativeAuthHttpRequest()> make;
    std::string environment = "test";
    std::stop_token stop = {};
  };
  const auto auth = AuthProxyTarget::AuthService;
  const auto backend = AuthProxyTarget::Backend;
  const std::u16string attempts = std::u16string(backendBase) + u"/api/auth/desktop/attempts";
  const std::vector<Case> cases = {
      {"stop already requested", auth, [&] { return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/client"); },
       "test", stopped.get_token()},
      {"body over 4 MiB", auth,
       [&] {
         return proxyRequest(u"POST", std::u16string(authBase) + u"/v1/x", {bearer},
                             std::string(maxProxyBodyBytes + 1, 'a'));
       }},
      {"URL over 65536 units", auth,
       [&] { return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/client?" + std::u16string(65536, u'a')); }},
      {"unknown environment", auth, [&] { return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/client"); },
       "staging"},
      {"OPTIONS is no proxy method", auth,
       [&] { return proxyRequest(u"OPTIONS", std::u16string(authBase) + u"/v1/client", {bearer}); }},
      {"method in lower case", auth, [&] { return proxyRequest(u"get", std::u16string(authBase) + u"/v1/client"); }},
      {"plain http", auth, [&] { return proxyRequest(u"GET", u"http://clerk.test.murmurquill.com/v1/client"); }},
      {"port 8443", auth, [&] { return proxyRequest(u"GET", u"https://clerk.test.murmurquill.com:8443/v1/client"); }},
      {"the other environment's host", auth,
       [&] { return proxyRequest(u"GET", u"https://clerk.murmurquill.com/v1/client"); }},
      {"the backend's host for the service", auth,
       [&] { return proxyRequest(u"GET", std::u16string(backendBase) + u"/v1/client"); }},
      {"user name in the URL", auth,
       [&] { return proxyRequest(u"GET", u"https://me@clerk.test.murmurquill.com/v1/client"); }},
      {"password in the URL", auth,
       [&] { return proxyRequest(u"GET", u"https://me:pw@clerk.test.murmurquill.com/v1/client"); }},
      {"no authorization outside the two open paths", auth,
       [&] { return proxyRequest(u"POST", std::u16string(authBase) + u"/v1/client/sign_ins"); }},
      {"no authorization on a HEAD of the client", auth,
       [&] { return proxyRequest(u"HEAD", std::u16string(authBase) + u"/v1/client"); }},
      {"a bare Bearer", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {{u"authorization", "Bearer "}});
       }},
      {"bearer in lower case", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {{u"Authorization", "bearer abc"}});
       }},
      {"only the first authorization counts", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {{u"Authorization", "Basic x"}, bearer});
       }},
      {"a header name with a colon", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {bearer, {u"X:Y", "1"}});
       }},
      {"a header name with a space before the colon", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {bearer, {u"Cookie ", "a=b"}});
       }},
      {"an empty header name", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {bearer, {u"", "a=b"}});
       }},
      {"a forwardable value with CR", auth,
       [&] {
         return proxyRequest(u"GET", std::u16string(authBase) + u"/v1/me", {bearer, {u"X-Note", "a\rb"}});
       }},
      {"a deadline already passed", auth,
       [&] {
         auto r = proxyRequest(u"GET", std::u16string(authBase) + u"/v1/client");
         r.deadline = platform::steadyNow() - std::chrono::milliseconds(1);
         return r;
       }},
      {"backend GET of an exchange", backend,
       [&] { return proxyRequest(u"GET", attempts + u"/" + attemptId + u"/exchange", {bearer}); }},
      {"backend PUT", backend, [&] { return proxyRequest(u"PUT", attempts + u"/" + attemptId, {bearer}); }},
      {"backend attempt id with an upper-case digit", backend,
       [&] { return proxyRequest(u"GET", attempts + u"/0123ABCD-0123-4567-89ab-0123456789ab", {bearer}); }},
      {"backend attempt id of 35", backend,
       [&] { return proxyRequest(u"GET", attempts + u"/" + attemptId.substr(1), {bearer}); }},
      {"backend attempt id of 37", backend,
       [&] { return proxyRequest(u"GET", attempts + u"/" + attemptId + u"0", {bearer}); }},
      {"backend query", backend, [&] { return proxyRequest(u"GET", attempts + u"?x=1", {bearer}); }},
      {"backend bare question mark", backend, [&] { return proxyRequest(u"GET", attempts + u"?", {bearer}); }},
      {"backend percent", backend,
       [&] { return proxyRequest(u"GET", attempts + u"/" + attemptId + u"%2F", {bearer}); }},
      {"backend dots", backend, [&] { return proxyRequest(u"POST", attempts + u"/../x", {bearer}); }},
      {"backend path continued without a slash", backend,
       [&] { return proxyRequest(u"POST", attempts + u"X", {bearer}); }},
      {"backend unknown action", backend,
       [&] { return proxyRequest(u"POST", attempts + u"/" + attemptId + u"/delete", {bearer}); }},
      {"backend GET of the collection without authorization", backend, [&] { return proxyRequest(u"GET", attempts); }},
      {"backend other path", backend,
       [&] { return proxyRequest(u"GET", std::u16string(backendBase) + u"/api/history-entries", {bearer}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusalOf([&] { proxyNativeAuthRequest(c.make(), c.environment, c.stop, c.target); }),
              "Native Clerk network request failed");
  }
  EXPECT_TRUE(rig.service->requests().empty());
}

TEST(NativeAuthProxyTest, AForwardedRequestLosesBrowserHeadersAndItsAnswerLosesCookiesAndUpstreamCors) {
  testing::SignInServiceRig rig;
  auto scripted = ScriptedResponse::json(422, R"({"errors":[{"code":"form_password_incorrect"}]})");
  scripted.headers.insert(scripted.headers.end(), {{"SET-COOKIE", "__session=secret"},
                                                   {"set-cookie", "__client=secret"},
                                                   {"Access-Control-Allow-Origin", "https://evil.example"},
                                                   {"access-control-expose-headers", "Set-Cookie"},
                                                   {"Retry-After", "2"},
                                                   {"x-Trace-ID", "AbC; q=1"}});
  rig.service->answerNextOn("POST", "/v1/client/sign_ins", scripted);
  const auto response = proxyAuthServiceRequest(
      proxyRequest(u"POST", u"https://CLERK.test.murmurquill.com/v1/client/sign_ins?_is_native=1&b=2",
                   {{u"Origin", "null"},
                    {u"Referer", "file:///page"},
                    {u"cookie", "a=b"},
                    {u"Sec-Fetch-Mode", "cors"},
                    {u"SEC-CH-UA", "x"},
                    {u"Host", "evil.example"},
                    {u"Connection", "close"},
                    {u"Accept-Encoding", "gzip"},
                    {u"Content-Length", "1"},
                    {u"Authorization", "Bearer ctok_1"},
                    {u"authorization", "Bearer second"},
                    {u"Content-Type", "application/json"},
                    {u"X-Note", "d\xc3\xa9j\xc3\xa0"}},
                   R"({"identifier":"a"})"),
      "test", {});
  EXPECT_EQ(response.status, 422u);
  EXPECT_EQ(response.body, R"({"errors":[{"code":"form_password_incorrect"}]})");
  EXPECT_EQ(response.headers.find("ookie"), std::string::npos) << response.headers;
  EXPECT_EQ(response.headers.find("evil"), std::string::npos);
  EXPECT_NE(response.headers.find("Retry-After: 2\r\n"), std::string::npos);
  EXPECT_NE(response.headers.find("x-Trace-ID: AbC; q=1\r\n"), std::string::npos) << "lines pass unchanged";
  EXPECT_NE(response.headers.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(
      response.headers.ends_with("Access-Control-Allow-Origin: null\r\n"
                                 "Access-Control-Expose-Headers: Authorization, Content-Type, Retry-After\r\n"));

  const auto recorded = rig.service->requests();
  ASSERT_EQ(recorded.size(), 1u);
  const auto& sent = recorded[0];
  EXPECT_EQ(sent.path, "/v1/client/sign_ins");
  EXPECT_EQ(sent.query, "_is_native=1&b=2");
  EXPECT_EQ(sent.body, R"({"identifier":"a"})");
  for (const char* dropped : {"Origin", "Referer", "Cookie", "Sec-Fetch-Mode", "Sec-CH-UA", "Accept-Encoding"}) {
    EXPECT_FALSE(sent.header(dropped)) << dropped;
  }
  EXPECT_EQ(sent.header("Host").value_or(""), "clerk.test.murmurquill.com");
  EXPECT_EQ(sent.header("Content-Length").value_or(""), "18");
  EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer ctok_1");
  EXPECT_EQ(std::count_if(sent.headers.begin(), sent.headers.end(),
                          [](const auto& h) { return platform::equalsIgnoringAsciiCase(h.first, "authorization"); }),
            1)
      << "only the checked authorization goes on";
  EXPECT_EQ(sent.header("X-Note").value_or(""), "d\xc3\xa9j\xc3\xa0");
  EXPECT_NE(sent.header("User-Agent").value_or("").find("MurmurQuill"), std::string::npos);
}

TEST(NativeAuthProxyTest, OpenPathsTheBackendAttemptsAndTheBodyLimit) {
  testing::SignInServiceRig rig;
  // Without authorization: the two open service paths (the query is no part of the check).
  EXPECT_EQ(
      proxyAuthServiceRequest(proxyRequest(u"GET", std::u16string(authBase) + u"/v1/client?_is_native=1"), "test", {})
          .status,
      200u);
  EXPECT_EQ(
      proxyAuthServiceRequest(proxyRequest(u"GET", std::u16string(authBase) + u"/v1/environment"), "test", {}).status,
      200u);
  // The backend's attempts: creation without authorization, actions with a bearer.
  const std::u16string attempts = std::u16string(backendBase) + u"/api/auth/desktop/attempts";
  proxyBackendRequest(proxyRequest(u"POST", attempts, {}, "{}"), "test", {});
  proxyBackendRequest(
      proxyRequest(u"POST", attempts + u"/" + attemptId + u"/exchange", {{u"Authorization", "Bearer s"}}), "test", {});
  proxyBackendRequest(proxyRequest(u"GET", attempts + u"/" + attemptId, {{u"Authorization", "Bearer s"}}), "test", {});
  const std::string secret(43, 'S');
  proxyBackendRequest(
      makeDesktopAttemptCancelRequest("test", platform::utf16ToUtf8(attemptId).value(), secret, "app_exit"), "test",
      {});

  // A body of exactly 4 MiB comes back; one byte more is refused.
  rig.service->answerNextOn("GET", "/v1/big", ScriptedResponse::text(200, std::string(maxProxyBodyBytes, 'b')));
  rig.service->answerNextOn("GET", "/v1/big", ScriptedResponse::text(200, std::string(maxProxyBodyBytes + 1, 'b')));
  EXPECT_EQ(
      proxyAuthServiceRequest(
          proxyRequest(u"GET", std::u16string(authBase) + u"/v1/big", {{u"Authorization", "Bearer t"}}), "test", {})
          .body.size(),
      maxProxyBodyBytes);
  EXPECT_EQ(refusalOf([&] {
              proxyAuthServiceRequest(
                  proxyRequest(u"GET", std::u16string(authBase) + u"/v1/big", {{u"Authorization", "Bearer t"}}), "test",
                  {});
            }),
            "Native Clerk network request failed");
  // A connection the service drops is the exchange's own failure.
  rig.service->answerNextOn("GET", "/v1/client", ScriptedResponse::dropConnection());
  EXPECT_EQ(refusalOf([&] {
              proxyAuthServiceRequest(proxyRequest(u"GET", std::u16string(authBase) + u"/v1/client"), "test", {});
            }),
            "Windows HTTP request failed");

  const auto recorded = rig.service->requests();
  ASSERT_GE(recorded.size(), 6u);
  EXPECT_EQ(recorded[0].query, "_is_native=1");
  EXPECT_EQ(recorded[2].path, "/api/auth/desktop/attempts");
  EXPECT_EQ(recorded[5].path, "/api/auth/desktop/attempts/0123abcd-0123-4567-89ab-0123456789ab/cancel");
  EXPECT_EQ(recorded[5].body, R"({"contract_version":2,"reason":"app_exit"})");
  EXPECT_EQ(recorded[5].header("Authorization").value_or(""), "Bearer " + secret);
  EXPECT_EQ(recorded[5].header("Content-Type").value_or(""), "application/json");
}

TEST(NativeAuthProxyTest, PreflightHeaderFilterMethodsAndCancelBuilderRules) {
  EXPECT_EQ(corsPreflightHeaders(u"POST", u"authorization, content-type"),
            u"Access-Control-Allow-Origin: null\r\nAccess-Control-Allow-Methods: GET, POST, PATCH, PUT, DELETE, "
            u"HEAD\r\nAccess-Control-Allow-Headers: authorization, content-type\r\n");
  EXPECT_TRUE(corsPreflightHeaders(u"GET", u"")->ends_with(u"HEAD\r\nAccess-Control-Allow-Headers: \r\n"));
  EXPECT_TRUE(corsPreflightHeaders(u"DELETE", std::u16string(512, u'a')));
  for (const auto& [method, headers] :
       std::vector<std::pair<std::u16string, std::u16string>>{{u"TRACE", u""},
                                                              {u"OPTIONS", u""},
                                                              {u"post", u""},
                                                              {u"GET", u"x_custom"},
                                                              {u"GET", u"a;b"},
                                                              {u"GET", std::u16string(513, u'a')},
                                                              {u"GET", u"a\r\nX: 1"}}) {
    EXPECT_FALSE(corsPreflightHeaders(method, headers))
        << platform::utf16ToUtf8(method).value() << " " << platform::utf16ToUtf8(headers).value();
  }
  for (const auto* name : {u"Origin", u"REFERER", u"cookie", u"Host", u"connection", u"Content-Length",
                           u"accept-encoding", u"Sec-Fetch-Mode", u"SEC-ch-ua", u"sec-"}) {
    EXPECT_FALSE(isForwardableRequestHeader(name));
  }
  for (const auto* name : {u"Authorization", u"content-type", u"Cookies", u"X-Origin", u"secret"}) {
    EXPECT_TRUE(isForwardableRequestHeader(name));
  }
  for (const auto* method : {u"GET", u"POST", u"PATCH", u"PUT", u"DELETE", u"HEAD"}) EXPECT_TRUE(isProxyMethod(method));
  for (const auto* method : {u"OPTIONS", u"TRACE", u"Get", u"GET ", u""}) EXPECT_FALSE(isProxyMethod(method));

  const std::string id(36, 'a');
  const std::string secret(43, 'Z');
  const auto request = makeDesktopAttemptCancelRequest("production", id, secret, "superseded");
  EXPECT_EQ(request.url,
            u"https://api.murmurquill.com/api/auth/desktop/attempts/" + std::u16string(36, u'a') + u"/cancel");
  EXPECT_EQ(request.method, u"POST");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].second, "Bearer " + secret);
  EXPECT_EQ(request.body, R"({"contract_version":2,"reason":"superseded"})");
  EXPECT_FALSE(request.deadline);
  struct Case {
    std::string environment, id, secret, reason;
  };
  for (const auto& c : std::vector<Case>{{"staging", id, secret, "app_exit"},
                                         {"test", id.substr(1), secret, "app_exit"},
                                         {"test", id, secret + "Z", "app_exit"},
                                         {"test", id.substr(1) + "/", secret, "app_exit"},
                                         {"test", id, secret.substr(1) + "=", "app_exit"},
                                         {"test", id, secret, "credential_redeem_failed"}}) {
    EXPECT_EQ(refusalOf([&] { makeDesktopAttemptCancelRequest(c.environment, c.id, c.secret, c.reason); }),
              "Native Clerk network request failed");
  }
}

}  // namespace
}  // namespace murmurquill
