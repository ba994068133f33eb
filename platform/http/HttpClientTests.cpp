#include "platform/http/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::platform::http {
namespace {

using namespace std::chrono_literals;
using standins::LoopbackHttpServer;
using standins::RecordedRequest;
using standins::ScriptedResponse;

constexpr auto bound = 10s;

struct Event {
  std::uint32_t status = 0;
  std::uint32_t count = 0;  // read length / available / written
  AsyncResult error{};
  std::thread::id thread = std::this_thread::get_id();  // where the callback ran
};

// Records the status callbacks of one request and lets the test wait for them.
class Probe {
 public:
  static void callback(Handle, std::uintptr_t context, std::uint32_t status, void* info, std::uint32_t length) {
    auto* probe = reinterpret_cast<Probe*>(context);
    Event event{status, 0, {}};
    if (status == callbackStatus::readComplete) event.count = length;
    if ((status == callbackStatus::dataAvailable || status == callbackStatus::writeComplete) && info) {
      std::memcpy(&event.count, info, sizeof event.count);
    }
    if (status == callbackStatus::requestError && info) std::memcpy(&event.error, info, sizeof event.error);
    if (probe->onEvent) probe->onEvent(event);
    std::lock_guard lock(probe->mutex);
    if (probe->closed) probe->afterClosing++;
    if (status == callbackStatus::handleClosing) probe->closed = true;
    probe->events.push_back(event);
    probe->changed.notify_all();
  }

  // The next event; fails the test when none comes within the bound.
  Event next() {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, bound, [&] { return !events.empty(); })) {
      ADD_FAILURE() << "no status callback within the bound";
      return {};
    }
    Event event = events.front();
    events.pop_front();
    return event;
  }

  // Forgets one request's events so the next request can be probed from its start.
  void reset() {
    std::lock_guard lock(mutex);
    events.clear();
    closed = false;
    afterClosing = 0;
  }

  bool waitClosed() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return closed; });
  }

  std::function<void(const Event&)> onEvent;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Event> events;
  bool closed = false;
  int afterClosing = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setNetworkOverrides({});
    EXPECT_TRUE(waitForNoActiveSessions(bound)) << "a session's transfer thread outlived its handles";
  }

  struct Opened {
    Handle session = nullptr;
    Handle connection = nullptr;
    Handle request = nullptr;
  };

  Opened open(std::u16string host, std::uint16_t port, std::u16string verb, std::u16string path, bool secure,
              std::uint32_t access = accessType::noProxy, bool async = true, Probe* target = nullptr) {
    Opened o;
    o.session = openSession(u"MurmurQuill Test", access, {}, {}, async ? flag::async : 0);
    EXPECT_NE(o.session, nullptr);
    o.connection = connect(o.session, host, port);
    EXPECT_NE(o.connection, nullptr);
    o.request = openRequest(o.connection, verb, path, secure ? flag::secure : 0);
    EXPECT_NE(o.request, nullptr);
    if (async) {
      const auto context = reinterpret_cast<std::uintptr_t>(target ? target : &probe);
      EXPECT_TRUE(setOption(o.request, option::contextValue, &context, sizeof context));
      EXPECT_TRUE(setStatusCallback(o.request, &Probe::callback, callbackFlag::allCompletions | callbackFlag::handles));
    }
    return o;
  }

  void closeAll(Opened& o, bool confirm = true, Probe* target = nullptr) {
    if (o.request) {
      EXPECT_TRUE(closeHandle(o.request));
    }
    if (confirm && o.request) {
      EXPECT_TRUE((target ? target : &probe)->waitClosed());
    }
    if (o.connection) {
      EXPECT_TRUE(closeHandle(o.connection));
    }
    if (o.session) {
      EXPECT_TRUE(closeHandle(o.session));
    }
    o = {};
  }

  // Sends and receives; returns the status code.
  std::uint32_t sendAndReceive(Handle request, std::u16string_view headers = {}, const std::string& body = {}) {
    EXPECT_TRUE(sendRequest(request, headers, body.data(), static_cast<std::uint32_t>(body.size()),
                            static_cast<std::uint32_t>(body.size()), 0));
    EXPECT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
    EXPECT_TRUE(receiveResponse(request));
    EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
    std::uint32_t code = 0;
    std::uint32_t size = sizeof code;
    EXPECT_TRUE(queryHeaders(request, query::statusCode | query::flagNumber, {}, &code, &size));
    return code;
  }

  // Reads the body in 8192-byte steps; also returns how many reads carried data.
  std::string readAll(Handle request, int* reads = nullptr, std::optional<AsyncResult>* error = nullptr) {
    std::string body;
    std::vector<char> buffer(8192);
    for (int i = 0;; ++i) {
      EXPECT_TRUE(readData(request, buffer.data(), static_cast<std::uint32_t>(buffer.size()), nullptr));
      Event event = probe.next();
      if (event.status == callbackStatus::requestError) {
        if (error) *error = event.error;
        return body;
      }
      EXPECT_EQ(event.status, callbackStatus::readComplete);
      if (event.count == 0 || event.status != callbackStatus::readComplete) {
        if (reads) *reads = i;
        return body;
      }
      body.append(buffer.data(), event.count);
    }
  }

  Probe probe;
};

std::string patternBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 8192) % 26);
  return body;
}

std::u16string textHeader(Handle request, std::uint32_t level, std::u16string_view name = {}) {
  std::uint32_t size = 0;
  EXPECT_FALSE(queryHeaders(request, level, name, nullptr, &size));
  EXPECT_EQ(lastError(), win32::insufficientBuffer);
  std::u16string value(size / sizeof(char16_t), u'\0');
  EXPECT_TRUE(queryHeaders(request, level, name, value.data(), &size));
  value.resize(size / sizeof(char16_t));
  return value;
}

TEST_F(HttpClientTest, MultiReadBodyArrivesWholeAndInOrder) {
  struct Case {
    std::string_view name;
    std::size_t size;
    bool chunked;
  };
  const Case cases[] = {
      {"empty body", 0, false},
      {"exactly one buffer", 8192, false},
      {"many buffers", 300 * 1024 + 17, false},
      {"chunked, larger than the flow-control window", 700 * 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    const std::string expected = patternBody(c.size);
    server.handle("GET", "/data", [&](const RecordedRequest&) {
      auto response = ScriptedResponse::text(200, expected, "application/octet-stream");
      response.chunked = c.chunked;
      return response;
    });
    auto o = open(u"127.0.0.1", server.port(), u"GET", u"/data?x=1", false);
    EXPECT_EQ(sendAndReceive(o.request), 200u);
    int reads = 0;
    EXPECT_EQ(readAll(o.request, &reads), expected);
    EXPECT_GE(reads, static_cast<int>(c.size / 8192));
    closeAll(o);
    EXPECT_EQ(probe.afterClosing, 0);
    probe.reset();
  }
}

// A read the request can already answer completes in the call, on the caller's thread, without a
// turn of the transfer thread; one that must wait for the server still completes from there.
TEST_F(HttpClientTest, AReadTheBufferedBodyAnswersCompletesInTheCall) {
  LoopbackHttpServer server;
  server.handle("GET", "/small",
                [](const RecordedRequest&) { return ScriptedResponse::text(200, "ab", "text/plain"); });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/small", false);
  EXPECT_EQ(sendAndReceive(o.request), 200u);
  char byte = 0;
  // The first byte may still be on its way; once it came, the second was delivered with it.
  ASSERT_TRUE(readData(o.request, &byte, 1, nullptr));
  Event first = probe.next();
  ASSERT_EQ(first.status, callbackStatus::readComplete);
  EXPECT_EQ(first.count, 1u);
  EXPECT_EQ(byte, 'a');
  const auto answeredInTheCall = [&](std::uint32_t count) {
    ASSERT_TRUE(readData(o.request, &byte, 1, nullptr));
    std::unique_lock lock(probe.mutex);
    ASSERT_FALSE(probe.events.empty()) << "the read waited for the transfer thread";
    const Event event = probe.events.front();
    probe.events.pop_front();
    EXPECT_EQ(event.status, callbackStatus::readComplete);
    EXPECT_EQ(event.count, count);
    EXPECT_EQ(event.thread, std::this_thread::get_id());
  };
  answeredInTheCall(1);
  EXPECT_EQ(byte, 'b');
  // The end of the body: answered once the transfer ended, which the first read's turn saw.
  std::uint32_t available = 0;
  ASSERT_TRUE(queryDataAvailable(o.request, &available));
  EXPECT_EQ(probe.next().status, callbackStatus::dataAvailable);
  answeredInTheCall(0);
  closeAll(o);
  EXPECT_EQ(probe.afterClosing, 0);
}

TEST_F(HttpClientTest, RequestCarriesOnlyTheCallersHeadersAndBody) {
  LoopbackHttpServer server;
  server.handle("POST", "/api/items", [](const RecordedRequest&) { return ScriptedResponse::json(201, "{}"); });
  auto o = open(u"127.0.0.1", server.port(), u"POST", u"/api/items?client=desktop", false);
  const std::string body = R"({"text":"héllo"})";
  EXPECT_EQ(sendAndReceive(o.request, u"Content-Type: application/json\r\nAuthorization: Bearer abc\r\n", body), 201u);
  closeAll(o);
  const auto recorded = server.requests();
  ASSERT_EQ(recorded.size(), 1u);
  const RecordedRequest& seen = recorded[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/items?client=desktop");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer abc");
  EXPECT_EQ(seen.header("User-Agent"), "MurmurQuill Test");
  EXPECT_FALSE(seen.header("Accept").has_value()) << "no Accept header the caller did not ask for";
  EXPECT_FALSE(seen.header("Expect").has_value());
}

TEST_F(HttpClientTest, EveryVerbReachesTheServerAsItselfWithOrWithoutABody) {
  LoopbackHttpServer server;
  server.setFallback([](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
  for (const char16_t* verb : {u"GET", u"POST", u"PUT", u"PATCH", u"DELETE"}) {
    for (const std::string& body : {std::string(), std::string("{}")}) {
      const std::string name(verb, verb + std::char_traits<char16_t>::length(verb));
      SCOPED_TRACE(name + (body.empty() ? " without a body" : " with a body"));
      auto o = open(u"127.0.0.1", server.port(), verb, u"/verb", false);
      EXPECT_EQ(sendAndReceive(o.request, u"", body), 200u);
      closeAll(o);
      probe.reset();
      const auto recorded = server.requests();
      ASSERT_FALSE(recorded.empty());
      EXPECT_EQ(recorded.back().method, name);
      EXPECT_EQ(recorded.back().body, body);
    }
  }
}

TEST_F(HttpClientTest, HeaderInjectionThroughLineBreaksIsRefused) {
  LoopbackHttpServer server;
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  EXPECT_FALSE(addRequestHeaders(o.request, u"X-A: 1\rX-Injected: 2\r\n"));
  EXPECT_EQ(lastError(), win32::winhttpInvalidHeader);
  EXPECT_FALSE(sendRequest(o.request, u"X-B: 1\nX-Injected: 2", nullptr, 0, 0, 0));
  EXPECT_EQ(lastError(), win32::winhttpInvalidHeader);
  EXPECT_EQ(openRequest(o.connection, u"GET /x HTTP/1.1\r\n", u"/", 0), nullptr);
  EXPECT_EQ(openRequest(o.connection, u"GET", u"/a b\r\nX: y", 0), nullptr);
  closeAll(o);
}

TEST_F(HttpClientTest, ResponseHeadersAreQueryableAsTextNumberAndRawBlock) {
  LoopbackHttpServer server;
  server.handle("GET", "/h", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(429, "slow down");
    r.headers.emplace_back("Retry-After", "17");
    r.headers.emplace_back("X-Multi", "one");
    r.headers.emplace_back("X-Multi", "two");
    r.headers.emplace_back("Set-Cookie", "a=b");
    return r;
  });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/h", false);
  EXPECT_EQ(sendAndReceive(o.request), 429u);
  EXPECT_EQ(textHeader(o.request, query::custom, u"retry-after"), u"17");
  EXPECT_EQ(textHeader(o.request, query::contentType), u"text/plain");
  std::uint32_t number = 0;
  std::uint32_t size = sizeof number;
  EXPECT_TRUE(queryHeaders(o.request, query::contentLength | query::flagNumber, {}, &number, &size));
  EXPECT_EQ(number, 9u);
  std::uint32_t index = 1;
  char16_t value[16] = {};
  size = sizeof value;
  EXPECT_TRUE(queryHeaders(o.request, query::custom, u"X-Multi", value, &size, &index));
  EXPECT_EQ(std::u16string(value, size / 2), u"two");
  size = sizeof value;
  EXPECT_FALSE(queryHeaders(o.request, query::custom, u"X-Missing", value, &size));
  EXPECT_EQ(lastError(), win32::winhttpHeaderNotFound);
  const std::u16string raw = textHeader(o.request, query::rawHeadersCrlf);
  EXPECT_EQ(raw.rfind(u"HTTP/1.1 429", 0), 0u);
  EXPECT_NE(raw.find(u"\r\nSet-Cookie: a=b\r\n"), std::u16string::npos);
  EXPECT_TRUE(raw.ends_with(u"\r\n\r\n"));
  EXPECT_EQ(readAll(o.request), "slow down");
  closeAll(o);
}

TEST_F(HttpClientTest, StepsOutOfOrderFailWithHandleState) {
  LoopbackHttpServer server;
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  char buffer[16];
  EXPECT_FALSE(receiveResponse(o.request));
  EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleState);
  EXPECT_FALSE(readData(o.request, buffer, sizeof buffer, nullptr));
  EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleState);
  std::uint32_t size = 0;
  EXPECT_FALSE(queryHeaders(o.request, query::statusCode, {}, nullptr, &size));
  EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleState);
  EXPECT_FALSE(sendRequest(o.connection, {}, nullptr, 0, 0, 0));
  EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleType);
  closeAll(o);
}

TEST_F(HttpClientTest, TransportFailuresArriveAsRequestErrorsWithTheirNumbers) {
  std::uint16_t closedPort = 0;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  LoopbackHttpServer server;
  server.handle("GET", "/drop", [](const RecordedRequest&) { return ScriptedResponse::dropConnection(); });
  server.handle("GET", "/stall", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  struct Case {
    std::string_view name;
    std::uint16_t port;
    std::u16string path;
    std::uint32_t failingStep;  // the completion that is replaced by the error
    win32Error error;
    // Only the stall waits for the receive time-out; the other failures are events of their own,
    // which a time-out running beside them could overtake on a busy machine.
    int receiveMs = 0;
  };
  const Case cases[] = {
      {"nobody listens", closedPort, u"/", callbackStatus::sendRequestComplete, win32::winhttpCannotConnect},
      {"server drops the connection before answering", server.port(), u"/drop", callbackStatus::headersAvailable,
       win32::winhttpConnectionError},
      {"server never answers within the receive time-out", server.port(), u"/stall", callbackStatus::headersAvailable,
       win32::winhttpTimeout, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = open(u"127.0.0.1", c.port, u"GET", c.path, false);
    ASSERT_TRUE(setTimeouts(o.request, 0, 2000, 2000, c.receiveMs));
    ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
    Event event = probe.next();
    if (c.failingStep == callbackStatus::headersAvailable) {
      EXPECT_EQ(event.status, callbackStatus::sendRequestComplete);
      ASSERT_TRUE(receiveResponse(o.request));
      event = probe.next();
    }
    EXPECT_EQ(event.status, callbackStatus::requestError);
    EXPECT_EQ(event.error.error, c.error);
    closeAll(o);
    probe.events.clear();
    probe.closed = false;
  }
  server.releaseStalled();
}

TEST_F(HttpClientTest, DropMidBodyDeliversTheBytesThatCameThenTheError) {
  LoopbackHttpServer server;
  const std::string full = patternBody(50000);
  server.handle("GET", "/cut", [&](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, full);
    r.behaviour = ScriptedResponse::Behaviour::dropMidBody;
    r.bodyBytesBeforeDrop = 20000;
    return r;
  });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/cut", false);
  EXPECT_EQ(sendAndReceive(o.request), 200u);
  std::optional<AsyncResult> error;
  const std::string got = readAll(o.request, nullptr, &error);
  ASSERT_TRUE(error.has_value()) << "a cut body must not look complete";
  EXPECT_EQ(error->error, win32::winhttpConnectionError);
  EXPECT_EQ(error->result, asyncApi::readData);
  EXPECT_EQ(got, full.substr(0, got.size()));
  closeAll(o);
}

TEST_F(HttpClientTest, HttpsThroughTheTestAuthorityWithAProductionHostName) {
  standins::TestCertificateAuthority authority;
  LoopbackHttpServer server({&authority, {"api.murmurquill.test"}});
  server.handle("GET", "/v1/ping",
                [](const RecordedRequest& r) { return ScriptedResponse::text(r.secure ? 200 : 400, "pong"); });
  standins::TestCertificateAuthority other;
  struct Case {
    std::string_view name;
    std::vector<const standins::TestCertificateAuthority*> trusted;
    std::optional<win32Error> error;
  };
  // The trust of one list of authorities is kept for the next handshakes: one run's list must
  // not carry over to a run that trusts another.
  const Case cases[] = {
      {"trusted test authority", {&authority}, std::nullopt},
      {"authority not trusted: the certificate is refused", {}, win32::winhttpSecureFailure},
      {"another authority trusted: the certificate is refused", {&other}, win32::winhttpSecureFailure},
      {"both trusted", {&other, &authority}, std::nullopt},
      {"the test authority trusted again", {&authority}, std::nullopt},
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
    if (c.error) {
      EXPECT_EQ(event.status, callbackStatus::requestError);
      EXPECT_EQ(event.error.error, *c.error);
    } else {
      EXPECT_EQ(event.status, callbackStatus::sendRequestComplete);
      ASSERT_TRUE(receiveResponse(o.request));
      EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
      EXPECT_EQ(readAll(o.request), "pong");
    }
    closeAll(o);
    probe.events.clear();
    probe.closed = false;
  }
}

TEST_F(HttpClientTest, ProxyIsChosenByAccessTypeAndSchemeAndNeverForLoopback) {
  LoopbackHttpServer proxy;
  proxy.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(403, "proxy refuses"); });
  LoopbackHttpServer service;
  service.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "direct"); });
  const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());

  struct Case {
    std::string_view name;
    std::u16string host;
    bool secure;
    std::uint32_t access;
    std::optional<std::string> proxiedAs;  // what the proxy is asked for; nullopt: direct
  };
  const Case cases[] = {
      {"https with the automatic proxy asks the proxy for a tunnel", u"service.murmurquill.test", true,
       accessType::automaticProxy, "CONNECT service.murmurquill.test:443"},
      {"http with the automatic proxy goes through the proxy", u"service.murmurquill.test", false,
       accessType::automaticProxy, "GET http://service.murmurquill.test/direct"},
      {"http with no proxy ignores the system proxy", u"service.murmurquill.test", false, accessType::noProxy,
       std::nullopt},
      {"loopback never uses the proxy", u"127.0.0.1", false, accessType::automaticProxy, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOverrides overrides;
    overrides.systemProxy = ProxySetting{proxyAddress, proxyAddress, ""};
    overrides.remaps.push_back({"service.murmurquill.test", 0, service.port()});
    setNetworkOverrides(overrides);
    const std::size_t proxiedBefore = proxy.requests().size();
    const std::size_t directBefore = service.requests().size();
    const std::uint16_t port = c.host == u"127.0.0.1" ? service.port() : (c.secure ? 443 : 80);
    auto o = open(c.host, port, u"GET", u"/direct", c.secure, c.access);
    ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
    Event event = probe.next();
    if (c.proxiedAs) {
      if (c.secure) {
        EXPECT_EQ(event.status, callbackStatus::requestError) << "the proxy refuses the tunnel";
      } else {
        EXPECT_EQ(event.status, callbackStatus::sendRequestComplete);
      }
      EXPECT_TRUE(proxy.waitForRequests(proxiedBefore + 1, bound));
      const auto seen = proxy.requests();
      EXPECT_EQ(seen.size(), proxiedBefore + 1);
      if (!seen.empty()) {
        EXPECT_EQ(seen.back().method + " " + seen.back().target, *c.proxiedAs);
      }
      EXPECT_EQ(service.requests().size(), directBefore);
    } else {
      EXPECT_EQ(event.status, callbackStatus::sendRequestComplete);
      ASSERT_TRUE(receiveResponse(o.request));
      EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
      EXPECT_EQ(proxy.requests().size(), proxiedBefore);
      EXPECT_EQ(service.requests().size(), directBefore + 1);
    }
    closeAll(o);
    probe.events.clear();
    probe.closed = false;
  }
}

TEST_F(HttpClientTest, CloseWhileACallbackRunsConfirmsOnlyAfterItReturned) {
  LoopbackHttpServer server;
  server.handle("GET", "/", [](const RecordedRequest&) { return ScriptedResponse::text(200, patternBody(100000)); });
  std::mutex gate;
  std::condition_variable gateChanged;
  bool inCallback = false;
  bool release = false;
  std::atomic<bool> callbackReturned{false};
  bool closingSawReturn = false;
  probe.onEvent = [&](const Event& event) {
    if (event.status == callbackStatus::handleClosing) {
      closingSawReturn = callbackReturned.load();
      return;
    }
    if (event.status != callbackStatus::headersAvailable) return;
    std::unique_lock lock(gate);
    inCallback = true;
    gateChanged.notify_all();
    gateChanged.wait_for(lock, bound, [&] { return release; });
    callbackReturned = true;
  };
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
  EXPECT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  ASSERT_TRUE(receiveResponse(o.request));
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(gateChanged.wait_for(lock, bound, [&] { return inCallback; }));
  }
  // The callback is in flight on the transfer thread: close from here, then let it finish.
  ASSERT_TRUE(closeHandle(o.request));
  o.request = nullptr;
  {
    std::lock_guard lock(gate);
    release = true;
  }
  gateChanged.notify_all();
  ASSERT_TRUE(probe.waitClosed());
  EXPECT_TRUE(closingSawReturn) << "handle closing overtook a running callback";
  EXPECT_EQ(probe.afterClosing, 0);
  closeAll(o, false);
}

// Where a request's closing is confirmed: in the call once nothing of it is left on the wire and
// none of its callbacks runs, so its caller does not wait for a turn of the transfer thread; on
// the transfer thread while its body is still arriving. Either way the confirmation comes last,
// and the engine lets the request and its session go (TearDown waits for that).
TEST_F(HttpClientTest, ClosingConfirmsInTheCallOnlyWithNothingLeftOnTheWire) {
  struct Case {
    std::string_view name;
    bool send;
    bool readToEnd;
    bool inTheCall;
  };
  const Case cases[] = {
      {"never sent", false, false, true},
      {"read to its end", true, true, true},
      {"body still arriving", true, false, false},
  };
  const std::string body = patternBody(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    server.handle("GET", "/", [&](const RecordedRequest&) {
      auto r = ScriptedResponse::text(200, body);
      if (!c.readToEnd) {
        r.behaviour = ScriptedResponse::Behaviour::stallMidBody;
        r.bodyBytesBeforeDrop = 100;
      }
      return r;
    });
    server.handle("GET", "/barrier", [](const RecordedRequest&) { return ScriptedResponse::text(200, "b"); });
    auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
    if (c.send) {
      EXPECT_EQ(sendAndReceive(o.request), 200u);
      if (c.readToEnd) EXPECT_EQ(readAll(o.request), body);
      // The transfer thread runs callbacks one after another: once it delivered another request's
      // send, none of this request's is still running there.
      Probe barrierProbe;
      Handle barrier = openRequest(o.connection, u"GET", u"/barrier", 0);
      ASSERT_NE(barrier, nullptr);
      const auto context = reinterpret_cast<std::uintptr_t>(&barrierProbe);
      ASSERT_TRUE(setOption(barrier, option::contextValue, &context, sizeof context));
      ASSERT_TRUE(setStatusCallback(barrier, &Probe::callback, callbackFlag::allCompletions | callbackFlag::handles));
      ASSERT_TRUE(sendRequest(barrier, {}, nullptr, 0, 0, 0));
      EXPECT_EQ(barrierProbe.next().status, callbackStatus::sendRequestComplete);
      ASSERT_TRUE(closeHandle(barrier));
      ASSERT_TRUE(barrierProbe.waitClosed());
    }
    ASSERT_TRUE(closeHandle(o.request));
    o.request = nullptr;
    if (c.inTheCall) {
      std::lock_guard lock(probe.mutex);
      EXPECT_TRUE(probe.closed) << "the closing was not confirmed in the call";
    }
    ASSERT_TRUE(probe.waitClosed());
    {
      std::lock_guard lock(probe.mutex);
      ASSERT_FALSE(probe.events.empty());
      EXPECT_EQ(probe.events.back().status, callbackStatus::handleClosing);
      EXPECT_EQ(probe.events.back().thread == std::this_thread::get_id(), c.inTheCall);
      EXPECT_EQ(probe.afterClosing, 0);
    }
    if (!c.readToEnd) server.releaseStalled();
    closeAll(o, false);
    probe.reset();
  }
}

TEST_F(HttpClientTest, ClosingCancelsAPendingReadWithoutTouchingTheBuffer) {
  LoopbackHttpServer server;
  server.handle("GET", "/", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, patternBody(5000));
    r.behaviour = ScriptedResponse::Behaviour::stallMidBody;
    r.bodyBytesBeforeDrop = 0;
    return r;
  });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  EXPECT_EQ(sendAndReceive(o.request), 200u);
  auto buffer = std::make_unique<std::array<char, 8192>>();
  ASSERT_TRUE(readData(o.request, buffer->data(), 8192, nullptr));
  ASSERT_TRUE(closeHandle(o.request));
  buffer.reset();  // the read's target is gone; ASan reports any late write into it
  o.request = nullptr;
  ASSERT_TRUE(probe.waitClosed());
  std::lock_guard lock(probe.mutex);
  for (const Event& e : probe.events) EXPECT_NE(e.status, callbackStatus::readComplete);
  server.releaseStalled();
  closeAll(o, false);
}

TEST_F(HttpClientTest, SynchronousModeBlocksPerStep) {
  LoopbackHttpServer server;
  const std::string expected = patternBody(40000);
  server.handle("PUT", "/sync",
                [&](const RecordedRequest& r) { return ScriptedResponse::text(200, r.body + expected); });
  auto o = open(u"127.0.0.1", server.port(), u"PUT", u"/sync", false, accessType::noProxy, false);
  const std::string body = "up";
  ASSERT_TRUE(sendRequest(o.request, {}, body.data(), 2, 2, 0));
  ASSERT_TRUE(receiveResponse(o.request));
  std::string got;
  for (;;) {
    std::uint32_t available = 0;
    ASSERT_TRUE(queryDataAvailable(o.request, &available));
    if (available == 0) break;
    std::vector<char> chunk(available);
    std::uint32_t read = 0;
    ASSERT_TRUE(readData(o.request, chunk.data(), available, &read));
    got.append(chunk.data(), read);
  }
  EXPECT_EQ(got, "up" + expected);
  closeAll(o, false);
}

TEST_F(HttpClientTest, RetriedConnectionToNobodyStillReportsTheRefusal) {
  std::uint16_t closedPort = 0;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  auto o = open(u"127.0.0.1", closedPort, u"POST", u"/", false, accessType::noProxy, false);
  const std::uint32_t retries = 1;
  ASSERT_TRUE(setOption(o.request, option::connectRetries, &retries, sizeof retries));
  EXPECT_FALSE(sendRequest(o.request, {}, "x", 1, 1, 0));
  EXPECT_EQ(lastError(), win32::winhttpCannotConnect);
  closeAll(o, false);
}

TEST_F(HttpClientTest, ClosingFromAnotherThreadAbortsABlockedSynchronousCall) {
  // Nobody reads on the other side, so the send of a large body blocks; the connection only
  // exists once the send has begun, so the close cannot overtake the call.
  standins::SilentListener silent;
  auto o = open(u"127.0.0.1", silent.port(), u"POST", u"/up", false, accessType::noProxy, false);
  const std::string body = patternBody(16 * 1024 * 1024);
  std::jthread closer([&] {
    EXPECT_TRUE(silent.waitForConnection(bound));
    EXPECT_TRUE(closeHandle(o.request));
  });
  EXPECT_FALSE(sendRequest(o.request, {}, body.data(), static_cast<std::uint32_t>(body.size()),
                           static_cast<std::uint32_t>(body.size()), 0));
  EXPECT_EQ(lastError(), win32::winhttpOperationCancelled);
  closer.join();
  o.request = nullptr;
  closeAll(o, false);
}

TEST_F(HttpClientTest, StreamedUploadCompletesEachWrite) {
  LoopbackHttpServer server;
  server.handle("POST", "/upload",
                [](const RecordedRequest& r) { return ScriptedResponse::text(200, std::to_string(r.body.size())); });
  auto o = open(u"127.0.0.1", server.port(), u"POST", u"/upload", false);
  const std::string head = "head-";
  const std::string tail = patternBody(30000);
  ASSERT_TRUE(sendRequest(o.request, {}, head.data(), static_cast<std::uint32_t>(head.size()),
                          static_cast<std::uint32_t>(head.size() + tail.size()), 0));
  EXPECT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  ASSERT_TRUE(writeData(o.request, tail.data(), static_cast<std::uint32_t>(tail.size()), nullptr));
  Event written = probe.next();
  EXPECT_EQ(written.status, callbackStatus::writeComplete);
  EXPECT_EQ(written.count, tail.size());
  ASSERT_TRUE(receiveResponse(o.request));
  EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
  EXPECT_EQ(readAll(o.request), std::to_string(head.size() + tail.size()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, head + tail);
  closeAll(o);
}

TEST_F(HttpClientTest, RedirectsFollowUnlessDisabled) {
  LoopbackHttpServer server;
  server.handle("GET", "/old", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(302, "moved");
    r.headers.emplace_back("Location", "/new");
    return r;
  });
  server.handle("GET", "/new", [](const RecordedRequest&) { return ScriptedResponse::text(200, "new"); });
  struct Case {
    std::string_view name;
    std::optional<std::uint32_t> disable;
    std::uint32_t status;
    std::string body;
  };
  const Case cases[] = {
      {"followed by default", std::nullopt, 200, "new"},
      {"returned as is with redirects disabled",
       disableFeatureFlag::cookies | disableFeatureFlag::redirects | disableFeatureFlag::authentication, 302, "moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = open(u"127.0.0.1", server.port(), u"GET", u"/old", false);
    if (c.disable) {
      ASSERT_TRUE(setOption(o.request, option::disableFeature, &*c.disable, sizeof *c.disable));
    }
    EXPECT_EQ(sendAndReceive(o.request), c.status);
    EXPECT_EQ(readAll(o.request), c.body);
    closeAll(o);
    probe.events.clear();
    probe.closed = false;
  }
}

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
      if (o.connection) EXPECT_TRUE(closeHandle(o.connection));
      if (o.session) EXPECT_TRUE(closeHandle(o.session));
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

TEST_F(HttpClientTest, ConcurrentSessionsEachGetTheirOwnCallbacksInOrder) {
  LoopbackHttpServer server;
  // Larger than what is buffered ahead of the caller, so both transfers stay in flight until read.
  const std::string alpha = patternBody(1024 * 1024);
  const std::string beta = patternBody(700 * 1024 + 3);
  server.handle("GET", "/a", [&](const RecordedRequest&) { return ScriptedResponse::text(200, alpha); });
  server.handle("GET", "/b", [&](const RecordedRequest&) { return ScriptedResponse::text(200, beta); });
  Probe second;
  auto a = open(u"127.0.0.1", server.port(), u"GET", u"/a", false);
  auto b = open(u"127.0.0.1", server.port(), u"GET", u"/b", false, accessType::noProxy, true, &second);
  ASSERT_TRUE(sendRequest(a.request, {}, nullptr, 0, 0, 0));
  ASSERT_TRUE(sendRequest(b.request, {}, nullptr, 0, 0, 0));
  EXPECT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  EXPECT_EQ(second.next().status, callbackStatus::sendRequestComplete);
  ASSERT_TRUE(receiveResponse(a.request));
  ASSERT_TRUE(receiveResponse(b.request));
  EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
  EXPECT_EQ(second.next().status, callbackStatus::headersAvailable);
  struct Reader {
    Handle request;
    Probe* events;
    std::string body;
    bool done = false;
  };
  Reader readers[] = {{a.request, &probe, {}}, {b.request, &second, {}}};
  std::vector<char> buffers[2] = {std::vector<char>(8192), std::vector<char>(8192)};
  // Reads of the two sessions take turns.
  while (!readers[0].done || !readers[1].done) {
    for (int i = 0; i < 2; ++i) {
      Reader& r = readers[i];
      if (r.done) continue;
      ASSERT_TRUE(readData(r.request, buffers[i].data(), 8192, nullptr));
      const Event event = r.events->next();
      ASSERT_EQ(event.status, callbackStatus::readComplete);
      r.body.append(buffers[i].data(), event.count);
      r.done = event.count == 0;
    }
  }
  EXPECT_EQ(readers[0].body, alpha);
  EXPECT_EQ(readers[1].body, beta);
  closeAll(b, true, &second);
  closeAll(a);
  EXPECT_EQ(probe.afterClosing, 0);
  EXPECT_EQ(second.afterClosing, 0);
  EXPECT_EQ(server.acceptedConnections(), 2u) << "two requests in flight at once need two connections";
}

// The count is of sessions, whatever threads serve them: a session counts until every handle of
// it is closed and confirmed.
TEST_F(HttpClientTest, ActiveSessionCountFollowsSessionsNotThreads) {
  LoopbackHttpServer server;
  server.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  ASSERT_EQ(activeSessionCount(), 0u);
  Probe second;
  auto a = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  auto b = open(u"127.0.0.1", server.port(), u"GET", u"/", false, accessType::noProxy, true, &second);
  auto sync = open(u"127.0.0.1", server.port(), u"GET", u"/", false, accessType::noProxy, false);
  EXPECT_EQ(activeSessionCount(), 3u);
  EXPECT_EQ(sendAndReceive(a.request), 200u);
  EXPECT_EQ(readAll(a.request), "ok");
  // The session handle goes first; its request still holds the session.
  EXPECT_TRUE(closeHandle(a.session));
  a.session = nullptr;
  EXPECT_TRUE(closeHandle(a.connection));
  a.connection = nullptr;
  EXPECT_EQ(activeSessionCount(), 3u);
  closeAll(a);
  probe.reset();
  closeAll(b, true, &second);
  closeAll(sync, false);
  EXPECT_TRUE(waitForNoActiveSessions(bound));
  EXPECT_EQ(activeSessionCount(), 0u);
  // A later session on the same shared thread counts again, and again goes back to none.
  auto c = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  EXPECT_EQ(activeSessionCount(), 1u);
  EXPECT_EQ(sendAndReceive(c.request), 200u);
  EXPECT_EQ(readAll(c.request), "ok");
  closeAll(c);
  EXPECT_TRUE(waitForNoActiveSessions(bound));
}

// A request whose closing is confirmed off the transfer thread, once nothing of it is left on the
// wire, gives that thread no turn of its own: the finished record and the session it holds go at
// the thread's next turn, which a wait for no active sessions asks for. (An idle application's
// transfer thread would otherwise wake after every request only to drop its record.)
TEST_F(HttpClientTest, AFinishedRequestsClosingDoesNotWakeTheTransferThread) {
  LoopbackHttpServer server;
  server.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  EXPECT_EQ(sendAndReceive(o.request), 200u);
  EXPECT_EQ(readAll(o.request), "ok");
  closeAll(o);
  // Time for a turn the closing might have asked for (real time: the thread runs on its own).
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(activeSessionCount(), 1u) << "the transfer thread was woken to drop the finished request";
  EXPECT_TRUE(waitForNoActiveSessions(bound));
  EXPECT_EQ(activeSessionCount(), 0u);
}

TEST(HttpCrackUrl, SplitsHttpAndHttpsUrls) {
  struct Case {
    std::string_view name;
    std::u16string url;
    bool ok;
    bool secure;
    std::u16string host;
    std::uint16_t port;
    std::u16string path;
    std::u16string extra;
    std::u16string user = {};
    std::u16string password = {};
  };
  const Case cases[] = {
      {"https default port", u"https://api.example.test/v1/items?x=1#top", true, true, u"api.example.test", 443,
       u"/v1/items", u"?x=1#top"},
      {"http explicit port, no path", u"http://127.0.0.1:8080", true, false, u"127.0.0.1", 8080, u"/", u""},
      {"ipv6 literal", u"http://[::1]:9/a", true, false, u"::1", 9, u"/a", u""},
      {"user, password and query", u"https://me:pw@example.test/p?q=é", true, true, u"example.test", 443, u"/p",
       u"?q=é", u"me", u"pw"},
      {"fragment only", u"http://example.test/a/b#part", true, false, u"example.test", 80, u"/a/b", u"#part"},
      {"empty query kept", u"http://example.test/?", true, false, u"example.test", 80, u"/", u"?"},
      {"port out of range", u"http://example.test:70000/", false, false, u"", 0, u"", u""},
      {"other scheme refused", u"ftp://example.test/", false, false, u"", 0, u"", u""},
      {"not a url", u"no scheme here", false, false, u"", 0, u"", u""},
      {"empty", u"", false, false, u"", 0, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UrlComponents parts;
    ASSERT_EQ(crackUrl(c.url, parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.secure, c.secure);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.extraInfo, c.extra);
    EXPECT_EQ(parts.userName, c.user);
    EXPECT_EQ(parts.password, c.password);
  }
}

}  // namespace
}  // namespace murmurquill::platform::http

namespace murmurquill::platform::http {
namespace {

// The run command hands remaps and the test authority over through the environment.
TEST(HttpNetworkOverrides, EnvironmentRemapsAndAuthorityAreReadOnlyWhenWellFormed) {
  const auto caFile = std::filesystem::temp_directory_path() / "mq-http-extra-ca.pem";
  {
    std::ofstream out(caFile);
    out << "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  }
  struct Case {
    std::string_view name;
    const char* remap;
    const char* ca;
    bool ok;
    std::size_t remaps;
    std::size_t authorities;
  };
  const std::string caPath = caFile.string();
  const Case cases[] = {
      {"nothing set", nullptr, nullptr, true, 0, 0},
      {"two remaps and an authority", "api.murmurquill.test:443=4431, auth.murmurquill.test=4432", caPath.c_str(), true,
       2, 1},
      {"remap without a port", "api.murmurquill.test", nullptr, false, 0, 0},
      {"remap to port zero", "api.murmurquill.test=0", nullptr, false, 0, 0},
      {"authority file missing", nullptr, "/nonexistent/ca.pem", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setNetworkOverrides({});
    if (c.remap) {
      setenv("MURMURQUILL_HTTP_REMAP", c.remap, 1);
    } else {
      unsetenv("MURMURQUILL_HTTP_REMAP");
    }
    if (c.ca) {
      setenv("MURMURQUILL_HTTP_EXTRA_CA", c.ca, 1);
    } else {
      unsetenv("MURMURQUILL_HTTP_EXTRA_CA");
    }
    EXPECT_EQ(applyNetworkOverridesFromEnvironment(), c.ok);
    const NetworkOverrides applied = networkOverrides();
    EXPECT_EQ(applied.remaps.size(), c.remaps);
    EXPECT_EQ(applied.extraTrustedCaPem.size(), c.authorities);
    if (c.remaps == 2) {
      EXPECT_EQ(applied.remaps[0].host, "api.murmurquill.test");
      EXPECT_EQ(applied.remaps[0].port, 443);
      EXPECT_EQ(applied.remaps[0].loopbackPort, 4431);
      EXPECT_EQ(applied.remaps[1].host, "auth.murmurquill.test");
      EXPECT_EQ(applied.remaps[1].port, 0);
    }
  }
  unsetenv("MURMURQUILL_HTTP_REMAP");
  unsetenv("MURMURQUILL_HTTP_EXTRA_CA");
  setNetworkOverrides({});
  std::filesystem::remove(caFile);
}

}  // namespace
}  // namespace murmurquill::platform::http
