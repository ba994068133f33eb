#include "platform/http/HttpClientTestSupport.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill::platform::http {
namespace {

// The application's periodic requests each open a session of their own: one after the other they
// go over one kept connection instead of a new connection and handshake each.
TEST_F(HttpClientTest, SessionsOneAfterTheOtherTakeTheKeptConnection) {
  standins::TestCertificateAuthority authority;
  struct Case {
    std::string_view name;
    bool secure;
  };
  const Case cases[] = {{"plain http on loopback", false}, {"https to a remapped production name", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer::Options options;
    if (c.secure) options = {&authority, {"api.murmurquill.test"}};
    LoopbackHttpServer server(options);
    server.handle("GET", "/state",
                  [](const RecordedRequest&) { return ScriptedResponse::json(200, R"({"on":true})"); });
    NetworkOverrides overrides;
    if (c.secure) {
      overrides.remaps.push_back({"api.murmurquill.test", 443, server.port()});
      overrides.extraTrustedCaPem.push_back(authority.certificatePem());
    }
    setNetworkOverrides(overrides);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("session " + std::to_string(i + 1));
      auto o = c.secure ? open(u"api.murmurquill.test", 443, u"GET", u"/state", true, accessType::automaticProxy)
                        : open(u"127.0.0.1", server.port(), u"GET", u"/state", false);
      EXPECT_EQ(sendAndReceive(o.request), 200u);
      EXPECT_EQ(readAll(o.request), R"({"on":true})");
      closeAll(o);
      probe.reset();
    }
    EXPECT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.acceptedConnections(), 1u) << "each session made a connection of its own";
  }
}

// Letting idle connections go touches only a transfer thread no session uses: a session still
// open (or still closing) keeps the thread and the connection it kept; once its sessions ended,
// the thread's connections close and the next session makes a new one.
TEST_F(HttpClientTest, IdleConnectionsGoOnlyOnceNoSessionUsesTheirThread) {
  LoopbackHttpServer server;
  server.handle("GET", "/state", [](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
  const auto exchange = [&](Opened& o) {
    EXPECT_EQ(sendAndReceive(o.request), 200u);
    EXPECT_EQ(readAll(o.request), "{}");
    closeAll(o);
    probe.reset();
  };
  auto first = open(u"127.0.0.1", server.port(), u"GET", u"/state", false);
  exchange(first);
  auto holding = open(u"127.0.0.1", server.port(), u"GET", u"/state", false);
  closeIdleConnections();
  exchange(holding);
  EXPECT_EQ(server.acceptedConnections(), 1u) << "the connection went while a session still used its thread";

  ASSERT_TRUE(waitForNoActiveSessions(bound));
  closeIdleConnections();
  EXPECT_TRUE(server.waitForReleasedConnections(bound)) << "an idle thread kept its connection open";
  auto next = open(u"127.0.0.1", server.port(), u"GET", u"/state", false);
  exchange(next);
  EXPECT_EQ(server.acceptedConnections(), 2u);
}

// The certificate check of a list of extra authorities runs in the handshake, which a kept
// connection does not repeat: a connection verified under one list must not serve another.
TEST_F(HttpClientTest, AKeptConnectionServesOnlySessionsThatTrustTheSameAuthorities) {
  standins::TestCertificateAuthority authority;
  standins::TestCertificateAuthority other;
  LoopbackHttpServer server({&authority, {"api.murmurquill.test"}});
  server.handle("GET", "/v1/ping", [](const RecordedRequest&) { return ScriptedResponse::text(200, "pong"); });
  struct Case {
    std::string_view name;
    std::vector<const standins::TestCertificateAuthority*> trusted;
    bool verifies;
    std::optional<std::size_t> acceptedAfter;
  };
  const Case cases[] = {
      {"the first session opens the connection", {&authority}, true, 1},
      {"the same list takes the kept connection", {&authority}, true, 1},
      {"a longer list makes its own, though it would verify", {&other, &authority}, true, 2},
      {"the system's authorities only: refused on a handshake of its own", {}, false, 3},
      {"another authority only: refused on a handshake of its own", {&other}, false, 4},
      {"the first list again still verifies", {&authority}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOverrides overrides;
    overrides.remaps.push_back({"api.murmurquill.test", 443, server.port()});
    for (const auto* trusted : c.trusted) overrides.extraTrustedCaPem.push_back(trusted->certificatePem());
    setNetworkOverrides(overrides);
    auto o = open(u"api.murmurquill.test", 443, u"GET", u"/v1/ping", true, accessType::automaticProxy);
    ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
    Event event = probe.next();
    if (c.verifies) {
      EXPECT_EQ(event.status, callbackStatus::sendRequestComplete);
      ASSERT_TRUE(receiveResponse(o.request));
      EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
      EXPECT_EQ(readAll(o.request), "pong");
    } else {
      EXPECT_EQ(event.status, callbackStatus::requestError);
      EXPECT_EQ(event.error.error, win32::winhttpSecureFailure);
    }
    closeAll(o);
    probe.reset();
    if (c.acceptedAfter) {
      EXPECT_EQ(server.acceptedConnections(), *c.acceptedAfter);
    }
  }
}

// A request that may not be sent twice gets a new connection, whose handshake resumes the TLS
// session of an earlier one to the same host. A resumed session carries no certificate to check:
// it must never serve another host name, even one that reaches the same server.
TEST_F(HttpClientTest, NewConnectionsResumeTheTlsSessionOfTheSameHostOnly) {
  standins::TestCertificateAuthority authority;
  LoopbackHttpServer server({&authority, {"api.murmurquill.test"}});
  server.handle("POST", "/v1/attempts", [](const RecordedRequest&) { return ScriptedResponse::text(200, "made"); });
  NetworkOverrides overrides;
  overrides.remaps.push_back({"api.murmurquill.test", 443, server.port()});
  overrides.remaps.push_back({"other.murmurquill.test", 443, server.port()});
  overrides.extraTrustedCaPem.push_back(authority.certificatePem());
  setNetworkOverrides(overrides);
  // Sends a POST on `connection`; returns whether the server saw its handshake resumed, or nothing
  // when the request failed on the certificate.
  const auto post = [&](Handle connection, bool keepsCookies) -> std::optional<bool> {
    Handle request = openRequest(connection, u"POST", u"/v1/attempts", flag::secure);
    EXPECT_NE(request, nullptr);
    const auto context = reinterpret_cast<std::uintptr_t>(&probe);
    EXPECT_TRUE(setOption(request, option::contextValue, &context, sizeof context));
    EXPECT_TRUE(setStatusCallback(request, &Probe::callback, callbackFlag::allCompletions | callbackFlag::handles));
    if (!keepsCookies) {
      const std::uint32_t disabled = disableFeatureFlag::cookies;
      EXPECT_TRUE(setOption(request, option::disableFeature, &disabled, sizeof disabled));
    }
    const std::size_t before = server.requests().size();
    const std::string body = "{}";
    EXPECT_TRUE(sendRequest(request, {}, body.data(), 2, 2, 0));
    const Event sent = probe.next();
    std::optional<bool> resumed;
    if (sent.status == callbackStatus::sendRequestComplete) {
      EXPECT_TRUE(receiveResponse(request));
      EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
      EXPECT_EQ(readAll(request), "made");
      const auto requests = server.requests();
      EXPECT_EQ(requests.size(), before + 1);
      if (requests.size() == before + 1) resumed = requests.back().tlsResumed;
    } else {
      EXPECT_EQ(sent.status, callbackStatus::requestError);
      EXPECT_EQ(sent.error.error, win32::winhttpSecureFailure);
      EXPECT_EQ(server.requests().size(), before) << "a request reached a host its certificate does not name";
    }
    EXPECT_TRUE(closeHandle(request));
    EXPECT_TRUE(probe.waitClosed());
    probe.reset();
    return resumed;
  };
  struct Case {
    std::string_view name;
    std::u16string host;
    bool keepsCookies;
    std::optional<bool> resumed;  // nothing: refused on the certificate
  };
  // Each case a session of its own, one after the other on the shared transfer thread; a session
  // that keeps cookies keeps its TLS sessions with them, so its first connection makes a full
  // handshake and its second resumes (see the loop below).
  const Case cases[] = {
      {"the first connection makes a full handshake", u"api.murmurquill.test", false, false},
      {"the next one resumes its session", u"api.murmurquill.test", false, true},
      {"another name on the same server is checked, and refused", u"other.murmurquill.test", false, std::nullopt},
      {"the first name still resumes", u"api.murmurquill.test", false, true},
      {"a session that keeps cookies", u"api.murmurquill.test", true, false},
      {"the same name refused there as well", u"other.murmurquill.test", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle session = openSession(u"MurmurQuill Test", accessType::automaticProxy, {}, {}, flag::async);
    ASSERT_NE(session, nullptr);
    Handle connection = connect(session, c.host, 443);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(post(connection, c.keepsCookies), c.resumed);
    if (c.keepsCookies && c.resumed) {
      EXPECT_EQ(post(connection, true), std::optional<bool>(true)) << "the session's second connection";
    }
    EXPECT_TRUE(closeHandle(connection));
    EXPECT_TRUE(closeHandle(session));
  }
  EXPECT_EQ(server.acceptedConnections(), 7u) << "every request was to have a connection of its own";
}

// One production name remapped to two stand-ins in turn: a kept connection to the first must not
// carry a request meant for the second.
TEST_F(HttpClientTest, AKeptConnectionServesOnlyTheRemapItWasMadeFor) {
  LoopbackHttpServer first;
  first.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "first"); });
  LoopbackHttpServer second;
  second.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "second"); });
  struct Case {
    std::string_view name;
    const LoopbackHttpServer* target;
    std::string expected;
  };
  const Case cases[] = {
      {"remapped to the first stand-in", &first, "first"},
      {"remapped to the second while the first's connection is kept", &second, "second"},
      {"back to the first", &first, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOverrides overrides;
    overrides.remaps.push_back({"service.murmurquill.test", 80, c.target->port()});
    setNetworkOverrides(overrides);
    auto o = open(u"service.murmurquill.test", 80, u"GET", u"/which", false);
    EXPECT_EQ(sendAndReceive(o.request), 200u);
    EXPECT_EQ(readAll(o.request), c.expected);
    closeAll(o);
    probe.reset();
  }
  EXPECT_EQ(first.acceptedConnections(), 1u);
  EXPECT_EQ(second.acceptedConnections(), 1u);
}

TEST_F(HttpClientTest, CookiesStayWithTheSessionThatReceivedThem) {
  LoopbackHttpServer server;
  server.handle("GET", "/login", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, "in");
    r.headers.emplace_back("Set-Cookie", "sid=s3cret; Path=/");
    return r;
  });
  server.handle("GET", "/whoami",
                [](const RecordedRequest& r) { return ScriptedResponse::text(200, r.header("Cookie").value_or("-")); });
  auto first = open(u"127.0.0.1", server.port(), u"GET", u"/login", false);
  EXPECT_EQ(sendAndReceive(first.request), 200u);
  EXPECT_EQ(readAll(first.request), "in");
  EXPECT_TRUE(closeHandle(first.request));
  EXPECT_TRUE(probe.waitClosed());
  probe.reset();
  // The session that received the cookie sends it back on its next request.
  first.request = openRequest(first.connection, u"GET", u"/whoami", 0);
  ASSERT_NE(first.request, nullptr);
  const auto context = reinterpret_cast<std::uintptr_t>(&probe);
  ASSERT_TRUE(setOption(first.request, option::contextValue, &context, sizeof context));
  ASSERT_TRUE(setStatusCallback(first.request, &Probe::callback, callbackFlag::allCompletions | callbackFlag::handles));
  EXPECT_EQ(sendAndReceive(first.request), 200u);
  EXPECT_EQ(readAll(first.request), "sid=s3cret");
  // Another session, open at the same time, goes over the kept connection without it.
  Probe otherProbe;
  auto other = open(u"127.0.0.1", server.port(), u"GET", u"/whoami", false, accessType::noProxy, true, &otherProbe);
  ASSERT_TRUE(sendRequest(other.request, {}, nullptr, 0, 0, 0));
  EXPECT_EQ(otherProbe.next().status, callbackStatus::sendRequestComplete);
  ASSERT_TRUE(receiveResponse(other.request));
  EXPECT_EQ(otherProbe.next().status, callbackStatus::headersAvailable);
  char buffer[64];
  ASSERT_TRUE(readData(other.request, buffer, sizeof buffer, nullptr));
  const Event read = otherProbe.next();
  EXPECT_EQ(read.status, callbackStatus::readComplete);
  EXPECT_EQ(std::string(buffer, read.count), "-") << "a cookie crossed from one session to another";
  closeAll(other, true, &otherProbe);
  closeAll(first);
  EXPECT_EQ(server.acceptedConnections(), 1u);
}

// Requests of one engine take turns on its transfer thread: nothing of one request (its method,
// body, headers, cookies, redirect choice) may show in the next, also across sessions.
TEST_F(HttpClientTest, NothingOfOneRequestReachesTheNext) {
  LoopbackHttpServer server;
  server.handle("GET", "/login", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, "in");
    r.headers.emplace_back("Set-Cookie", "sid=s3cret; Path=/");
    return r;
  });
  server.handle("GET", "/moved", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(302, "");
    r.headers.emplace_back("Location", "/landing");
    return r;
  });
  server.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  struct Step {
    const char16_t* verb;
    const char16_t* path;
    std::u16string headers;
    std::string body;
    std::uint32_t disabled;  // disableFeatureFlag
    bool newSession;
    std::uint32_t status;
  };
  const Step steps[] = {
      {u"GET", u"/login", u"", "", 0, true, 200},
      {u"POST", u"/post", u"X-First: 1\r\nContent-Type: text/plain\r\n", "first body", 0, false, 200},
      {u"HEAD", u"/head", u"", "", 0, false, 200},
      {u"GET", u"/moved", u"", "", disableFeatureFlag::redirects, false, 302},
      {u"GET", u"/plain", u"", "", disableFeatureFlag::cookies, false, 200},
      {u"PUT", u"/put", u"", "second", 0, true, 200},
      {u"GET", u"/moved", u"", "", 0, true, 200},
  };
  Opened o;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.path, step.path + std::char_traits<char16_t>::length(step.path)));
    if (step.newSession || !o.session) {
      if (o.connection) {
        EXPECT_TRUE(closeHandle(o.connection));
      }
      if (o.session) {
        EXPECT_TRUE(closeHandle(o.session));
      }
      o.session = openSession(u"MurmurQuill Test", accessType::noProxy, {}, {}, flag::async);
      o.connection = connect(o.session, u"127.0.0.1", server.port());
      ASSERT_NE(o.connection, nullptr);
    }
    o.request = openRequest(o.connection, step.verb, step.path, 0);
    ASSERT_NE(o.request, nullptr);
    const auto context = reinterpret_cast<std::uintptr_t>(&probe);
    ASSERT_TRUE(setOption(o.request, option::contextValue, &context, sizeof context));
    ASSERT_TRUE(setStatusCallback(o.request, &Probe::callback, callbackFlag::allCompletions | callbackFlag::handles));
    if (step.disabled != 0) {
      ASSERT_TRUE(setOption(o.request, option::disableFeature, &step.disabled, sizeof step.disabled));
    }
    EXPECT_EQ(sendAndReceive(o.request, step.headers, step.body), step.status);
    if (std::u16string_view(step.verb) != u"HEAD") (void)readAll(o.request);
    EXPECT_TRUE(closeHandle(o.request));
    EXPECT_TRUE(probe.waitClosed());
    probe.reset();
    o.request = nullptr;
  }
  closeAll(o, false);
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 8u);  // the last redirect is followed
  const std::pair<const char*, const char*> asSent[] = {{"GET", "/login"}, {"POST", "/post"},  {"HEAD", "/head"},
                                                        {"GET", "/moved"}, {"GET", "/plain"},  {"PUT", "/put"},
                                                        {"GET", "/moved"}, {"GET", "/landing"}};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].target);
    EXPECT_EQ(seen[i].method, asSent[i].first);
    EXPECT_EQ(seen[i].path, asSent[i].second);
    EXPECT_EQ(seen[i].header("X-First").has_value(), i == 1);
    EXPECT_EQ(seen[i].body, i == 1 ? "first body" : i == 5 ? "second" : "");
    EXPECT_EQ(seen[i].header("Content-Type").has_value(), i == 1);
    // The cookie of the first session goes back on its own requests only, and not where cookies are
    // off.
    EXPECT_EQ(seen[i].header("Cookie").value_or("-"), i >= 1 && i <= 3 ? "sid=s3cret" : "-");
  }
}

// A server closes kept connections when it likes; the client learns it only when it uses one.
TEST_F(HttpClientTest, AKeptConnectionTheServerClosedDoesNotFailTheNextRequest) {
  enum class Close { never, whileIdle, onTheNextRequest };
  struct Case {
    std::string_view name;
    std::u16string verb;
    std::string body;
    Close close;
    std::size_t requests;  // as the server saw them
  };
  const Case cases[] = {
      {"closed while idle", u"GET", "", Close::whileIdle, 2},
      {"closed on the next request without an answer: sent again", u"GET", "", Close::onTheNextRequest, 3},
      {"closed on the next request with a body: the body goes again", u"PUT", R"({"n":1})", Close::onTheNextRequest, 3},
      {"a request that must not be repeated never goes on a kept connection", u"POST", R"({"n":1})", Close::never, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    int answered = 0;  // server thread only
    server.setFallback([&](const RecordedRequest& r) {
      if (c.close == Close::onTheNextRequest && ++answered == 2) {
        ScriptedResponse closed;
        closed.behaviour = ScriptedResponse::Behaviour::dropOnce;
        return closed;
      }
      return ScriptedResponse::text(200, "ok:" + r.body);
    });
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE("session " + std::to_string(i + 1));
      auto o = open(u"127.0.0.1", server.port(), c.verb, u"/poll", false);
      EXPECT_EQ(sendAndReceive(o.request, {}, c.body), 200u);
      EXPECT_EQ(readAll(o.request), "ok:" + c.body);
      closeAll(o);
      probe.reset();
      if (i == 0 && c.close == Close::whileIdle) {
        server.closeConnections();
        ASSERT_TRUE(server.waitForReleasedConnections(bound));
      }
    }
    const auto seen = server.requests();
    EXPECT_EQ(seen.size(), c.requests);
    for (const auto& request : seen) EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(server.acceptedConnections(), 2u);
  }
}

}  // namespace
}  // namespace murmurquill::platform::http
