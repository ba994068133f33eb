/*
 * Runs the HTTP client end to end against loopback servers scripted in each test, from plain
 * bodies and headers to TLS trust, proxies, held answers and tasks timed on the transfer thread. A
 * typical test opens its handles through the fixture, steps through send, receive and read while
 * taking each completion off the probe, and compares the result with what the server sent or
 * recorded. Tests that loop over cases share one probe and empty it after each case. The later
 * tests also look inside the handles, at the thread's sleeps or a request's state, and some put a
 * manual clock in place so that time moves when they say so.
 */
#include "platform/http/HttpClientTestSupport.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/http/HttpHandles.h"
#include "platform/http/TransferEngine.h"

namespace murmurquill::platform::http {
namespace {

// The sizes sit around the 8192-byte buffer of readAll: nothing, exactly one buffer, and 307217
// bytes, which is 37 full buffers and 4113 bytes more. The chunked case announces no total length,
// so there the end has to come from the transfer itself.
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
    // Registered for the path alone; the request below adds a query, which must not keep the
    // handler from matching.
    server.handle("GET", "/data", [&](const RecordedRequest&) {
      auto response = ScriptedResponse::text(200, expected, "application/octet-stream");
      response.chunked = c.chunked;
      return response;
    });
    auto o = open(u"127.0.0.1", server.port(), u"GET", u"/data?x=1", false);
    EXPECT_EQ(sendAndReceive(o.request), 200u);
    int reads = 0;
    EXPECT_EQ(readAll(o.request, &reads), expected);
    // A lower bound, since a read may bring fewer bytes than the buffer holds: 307217 / 8192 gives
    // 37, and smaller pieces only raise the count.
    EXPECT_GE(reads, static_cast<int>(c.size / 8192));
    closeAll(o);
    EXPECT_EQ(probe.afterClosing, 0);
    // Needed before the next case: the closing event is still queued and would be taken for the
    // completion of the next send, and `closed` would end the next wait at once.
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
  // Looks into the queue right after the call returns; next() would wait and so let a completion
  // from the transfer thread pass as well. A failed ASSERT in here leaves the lambda, not the
  // test.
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
  // A read of 0 bytes is how the end of the body is told, and it too has to be answered on this
  // thread.
  answeredInTheCall(0);
  closeAll(o);
  EXPECT_EQ(probe.afterClosing, 0);
}

TEST_F(HttpClientTest, RequestCarriesOnlyTheCallersHeadersAndBody) {
  LoopbackHttpServer server;
  server.handle("POST", "/api/items", [](const RecordedRequest&) { return ScriptedResponse::json(201, "{}"); });
  auto o = open(u"127.0.0.1", server.port(), u"POST", u"/api/items?client=desktop", false);
  // Holds a letter outside ASCII, so the length sent has to count bytes rather than characters for
  // the comparison below to hold.
  const std::string body = R"({"text":"héllo"})";
  EXPECT_EQ(sendAndReceive(o.request, u"Content-Type: application/json\r\nAuthorization: Bearer abc\r\n", body), 201u);
  closeAll(o);
  const auto recorded = server.requests();
  // Stops the test when nothing was recorded, since the next line takes the first element.
  ASSERT_EQ(recorded.size(), 1u);
  const RecordedRequest& seen = recorded[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/items?client=desktop");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Authorization"), "Bearer abc");
  // The caller sent no such header: the name comes from the one that open() gives to openSession.
  EXPECT_EQ(seen.header("User-Agent"), "MurmurQuill Test");
  EXPECT_FALSE(seen.header("Accept").has_value()) << "no Accept header the caller did not ask for";
  EXPECT_FALSE(seen.header("Expect").has_value());
}

// libcurl ties method and body together, as setting post fields turns a request into a POST.
// Sending five verbs with and without a body, ten requests in all, shows that neither a body
// changes the verb nor a verb drops the body.
TEST_F(HttpClientTest, EveryVerbReachesTheServerAsItselfWithOrWithoutABody) {
  LoopbackHttpServer server;
  server.setFallback([](const RecordedRequest&) { return ScriptedResponse::json(200, "{}"); });
  for (const char16_t* verb : {u"GET", u"POST", u"PUT", u"PATCH", u"DELETE"}) {
    for (const std::string& body : {std::string(), std::string("{}")}) {
      // Copies each char16_t into a char, which loses nothing because the verbs are plain ASCII
      // letters.
      const std::string name(verb, verb + std::char_traits<char16_t>::length(verb));
      SCOPED_TRACE(name + (body.empty() ? " without a body" : " with a body"));
      auto o = open(u"127.0.0.1", server.port(), verb, u"/verb", false);
      EXPECT_EQ(sendAndReceive(o.request, u"", body), 200u);
      closeAll(o);
      probe.reset();
      const auto recorded = server.requests();
      ASSERT_FALSE(recorded.empty());
      // One server records all ten requests, so the latest one is at the back of the list.
      EXPECT_EQ(recorded.back().method, name);
      EXPECT_EQ(recorded.back().body, body);
    }
  }
}

// Header lines are parted by "\r\n" as a pair; a carriage return or a line feed on its own inside
// the block is refused with an invalid-header error. The refusal comes from the call itself, so no
// completion is queued before the request is closed.
TEST_F(HttpClientTest, HeaderInjectionThroughLineBreaksIsRefused) {
  LoopbackHttpServer server;
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false);
  EXPECT_FALSE(addRequestHeaders(o.request, u"X-A: 1\rX-Injected: 2\r\n"));
  EXPECT_EQ(lastError(), win32::winhttpInvalidHeader);
  EXPECT_FALSE(sendRequest(o.request, u"X-B: 1\nX-Injected: 2", nullptr, 0, 0, 0));
  EXPECT_EQ(lastError(), win32::winhttpInvalidHeader);
  // Verb and path end up in the request line, so line breaks in them are refused as early as
  // openRequest. It returns null, which leaves no handle to close.
  EXPECT_EQ(openRequest(o.connection, u"GET /x HTTP/1.1\r\n", u"/", 0), nullptr);
  EXPECT_EQ(openRequest(o.connection, u"GET", u"/a b\r\nX: y", 0), nullptr);
  closeAll(o);
}

// Asks one answer in each form the query offers: by custom name, by known header, as a number, by
// index among equal names, and as the whole block. The body is read last to show that the queries
// took nothing from it.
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
  // The server sent "Retry-After"; asking in lower case shows that names are matched without
  // regard to case.
  EXPECT_EQ(textHeader(o.request, query::custom, u"retry-after"), u"17");
  EXPECT_EQ(textHeader(o.request, query::contentType), u"text/plain");
  std::uint32_t number = 0;
  std::uint32_t size = sizeof number;
  EXPECT_TRUE(queryHeaders(o.request, query::contentLength | query::flagNumber, {}, &number, &size));
  // The length in bytes of the body "slow down".
  EXPECT_EQ(number, 9u);
  // Counts from zero, so 1 picks the second X-Multi header, "two".
  std::uint32_t index = 1;
  char16_t value[16] = {};
  size = sizeof value;
  EXPECT_TRUE(queryHeaders(o.request, query::custom, u"X-Multi", value, &size, &index));
  // Sizes are in bytes both ways: 32 go in for the 16 characters of `value`, and 6 come back for
  // "two", hence the division by 2.
  EXPECT_EQ(std::u16string(value, size / 2), u"two");
  // The call before left the size of its own result here, so the room of the buffer has to be set
  // again.
  size = sizeof value;
  EXPECT_FALSE(queryHeaders(o.request, query::custom, u"X-Missing", value, &size));
  EXPECT_EQ(lastError(), win32::winhttpHeaderNotFound);
  const std::u16string raw = textHeader(o.request, query::rawHeadersCrlf);
  // With a start position of 0, rfind can match at the very beginning only, so this is a test for
  // a prefix.
  EXPECT_EQ(raw.rfind(u"HTTP/1.1 429", 0), 0u);
  EXPECT_NE(raw.find(u"\r\nSet-Cookie: a=b\r\n"), std::u16string::npos);
  EXPECT_TRUE(raw.ends_with(u"\r\n\r\n"));
  EXPECT_EQ(readAll(o.request), "slow down");
  closeAll(o);
}

// Nothing has been sent, so receiving, reading and querying are each refused in the call, with the
// reason in lastError() and not as a callback. The last check passes a connection where a request
// is wanted, which is told apart as a wrong type and not a wrong state.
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
    // Takes a port and gives it back when the scope ends, which leaves a port number where nobody
    // listens.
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
    // The last value is the receive limit; it is 0 except for the stall, which is given 300 ms.
    ASSERT_TRUE(setTimeouts(o.request, 0, 2000, 2000, c.receiveMs));
    ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
    Event event = probe.next();
    // A failure in the answer comes one step later than one in connecting: the send completes
    // first, and only the receive that follows brings the error. A refused connection shows up in
    // place of the send's completion.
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
  // Lets go of the connection kept silent by /stall, now that the case waiting for its time-out is
  // over.
  server.releaseStalled();
}

// The answer announces 50000 bytes and the server cuts it after 20000. What was read has to be a
// prefix of the full body, and the reading has to end in an error and not in the empty read that
// marks a complete body.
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
  // Names the step that failed: the headers had arrived, so the error belongs to a read and not to
  // the receive.
  EXPECT_EQ(error->result, asyncApi::readData);
  // Compares as many bytes as arrived, since how many are handed over before the cut is noticed is
  // not fixed.
  EXPECT_EQ(got, full.substr(0, got.size()));
  closeAll(o);
}

// The request asks for the certificate's own host name on port 443, and the remap leads it to the
// loopback server's port, so the name checked in the handshake is the one a real request would
// carry.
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
    // An empty list adds no authority, so the server's certificate has no known issuer and the
    // handshake has to fail.
    for (const auto* trusted : c.trusted) overrides.extraTrustedCaPem.push_back(trusted->certificatePem());
    // Puts a whole new set in place of the last one, which is why the remap is given again in
    // every case.
    setNetworkOverrides(overrides);
    auto o = open(u"api.murmurquill.test", 443, u"GET", u"/v1/ping", true, accessType::automaticProxy);
    ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
    Event event = probe.next();
    // The handshake comes before any byte of the request, so a refused certificate ends the send
    // itself and there is nothing to receive.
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
  // Plays the proxy and refuses whatever it is asked, while still recording it; the request line
  // it saw is what the cases check.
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
    // Leads the made-up host name to `service` when a request goes direct. In the case without a
    // proxy the client asks for port 80 of that name and has to arrive there.
    overrides.remaps.push_back({"service.murmurquill.test", 0, service.port()});
    setNetworkOverrides(overrides);
    // Both servers live through all cases, so each case is judged by how far the counts have risen
    // and not by the totals.
    const std::size_t proxiedBefore = proxy.requests().size();
    const std::size_t directBefore = service.requests().size();
    const std::uint16_t port = c.host == u"127.0.0.1" ? service.port() : (c.secure ? 443 : 80);
    auto o = open(c.host, port, u"GET", u"/direct", c.secure, c.access);
    ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
    Event event = probe.next();
    if (c.proxiedAs) {
      // For https the refusal meets the CONNECT, before there is a tunnel to send through, so the
      // send fails. For plain http the same 403 is an ordinary answer to a request that did go
      // out, so the send completes.
      if (c.secure) {
        EXPECT_EQ(event.status, callbackStatus::requestError) << "the proxy refuses the tunnel";
      } else {
        EXPECT_EQ(event.status, callbackStatus::sendRequestComplete);
      }
      // Waits for the proxy's record, since the client's completion and the server's bookkeeping
      // happen on different threads.
      EXPECT_TRUE(proxy.waitForRequests(proxiedBefore + 1, bound));
      const auto seen = proxy.requests();
      EXPECT_EQ(seen.size(), proxiedBefore + 1);
      if (!seen.empty()) {
        EXPECT_EQ(seen.back().method + " " + seen.back().target, *c.proxiedAs);
      }
      // The count must not have moved: a proxied request that also reached the service directly
      // would show here.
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

// Without the asynchronous flag each call returns once its step is done, and results come back
// through the out parameters. The server puts the uploaded "up" before the 40000 pattern bytes, so
// one comparison covers both directions.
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
    // Zero bytes available means the end of the body, not a pause; the query blocks until there is
    // data or the end.
    if (available == 0) break;
    std::vector<char> chunk(available);
    std::uint32_t read = 0;
    ASSERT_TRUE(readData(o.request, chunk.data(), available, &read));
    // Appends what the read reports and not what was announced, so a shorter read adds no stray
    // bytes.
    got.append(chunk.data(), read);
  }
  EXPECT_EQ(got, "up" + expected);
  // No callback was set on this request, so waiting for a closing event would run into the bound
  // and fail.
  closeAll(o, false);
}

// One retry is allowed and meets the same closed port. The error that comes out has to be the
// refused connection still, and it comes through lastError() because the session is synchronous.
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

// The send carries the 5 bytes of `head` but announces 30005 in total, which leaves the request
// open for the 30000 bytes that writeData adds. The answer is asked for once everything announced
// has been written.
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
  // The server answers with the length it received as text, here "30005".
  EXPECT_EQ(readAll(o.request), std::to_string(head.size() + tail.size()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, head + tail);
  closeAll(o);
}

// /old answers 302 with a Location of /new. When followed, the caller sees the second answer
// alone, status 200 and body "new"; when redirects are disabled, the 302 and its own body come
// through.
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
    // Set between opening and sending, so it is in force when the request goes out.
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

TEST_F(HttpClientTest, ConcurrentSessionsEachGetTheirOwnCallbacksInOrder) {
  LoopbackHttpServer server;
  // Larger than what is buffered ahead of the caller, so both transfers stay in flight until read.
  const std::string alpha = patternBody(1024 * 1024);
  const std::string beta = patternBody(700 * 1024 + 3);
  server.handle("GET", "/a", [&](const RecordedRequest&) { return ScriptedResponse::text(200, alpha); });
  server.handle("GET", "/b", [&](const RecordedRequest&) { return ScriptedResponse::text(200, beta); });
  // Receives the callbacks of `b` and so has to live until its closing event; the closeAll for `b`
  // below waits for that on this probe.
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
      // The two bodies differ in length, 1048576 and 716803 bytes, so one reader ends first and
      // the other goes on alone.
      if (r.done) continue;
      ASSERT_TRUE(readData(r.request, buffers[i].data(), 8192, nullptr));
      const Event event = r.events->next();
      // Has to stop the test here: an error event has a count of 0 and would otherwise pass for
      // the end of the body below.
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

// What the transfer thread of `session` has told about itself: its sleeps, and one request's state.
std::uint64_t sleepsOf(Handle session) { return static_cast<SessionObject*>(session)->engine->sleeps(); }

// A copy of three of a request's fields, so a test can compare them after the request's lock is
// released.
struct RequestState {
  bool headersComplete = false;
  bool transferFinished = false;
  win32Error error = 0;
};
// Takes the request's mutex so that the three values belong to one moment. The cast is unchecked,
// so the handle must be that of a request.
RequestState stateOf(Handle request) {
  auto* r = static_cast<RequestObject*>(request);
  std::lock_guard lock(r->mutex);
  return {r->headersComplete, r->transferFinished, r->error};
}

// Has to come before the send and on an asynchronous request; otherwise the option is refused. A
// failure here is recorded, but the calling test goes on, as ASSERT leaves this function only.
void holdAnswer(Handle request) {
  const std::uint32_t hold = 1;
  ASSERT_TRUE(setOption(request, option::holdResponse, &hold, sizeof hold));
}

// Waits (bounded) until the transfer thread of `session` has run every task due now and ended
// that turn, its time-outs looked at: a task due now asks for another, which runs in a later turn.
bool awaitTurn(Handle session) {
  // Shared: a task that runs after the bound passed finds it still there.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  // The result tests false when the task was not accepted, for instance for a session without a
  // transfer thread.
  if (!runOnTransferThreadAt(session, steadyNow(), [done, session] {
        runOnTransferThreadAt(session, steadyNow(), [done] { done->set_value(); });
      })) {
    return false;
  }
  // Counts real time even when a ManualClock drives steadyNow(), so a task that does not run still
  // ends the wait.
  return ended.wait_for(bound) == std::future_status::ready;
}

// A request waiting on its answer (a long poll, a slow server) leaves the thread asleep until its
// receive time-out or the answer, not woken on a fixed beat: the product's clock, real time, is the
// one measured, and there is no event for "nothing happened" to wait on but the span itself.
TEST_F(HttpClientTest, AnAnswerAwaitedWakesTheThreadForNothingBeforeItsTimeOut) {
  LoopbackHttpServer server;
  std::promise<void> release;
  // Shared so that the handler can keep its own copy of the future.
  auto answerNow = release.get_future().share();
  server.handle("GET", "/slow", [answerNow](const RecordedRequest&) {
    // Bounded, so the server's thread gets free even if the test stops before it releases the
    // answer.
    answerNow.wait_for(bound);
    return ScriptedResponse::text(200, "late");
  });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/slow", false);
  ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
  ASSERT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  ASSERT_TRUE(receiveResponse(o.request));
  ASSERT_TRUE(awaitTurn(o.session));
  // libcurl's own one-off timer of the connection's start (its second address family's 200 ms)
  // runs out first; it is libcurl's, and does not come again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // Taken while the thread is expected to be asleep already. A thread that wakes has to go to
  // sleep again, so any wake-up in the 2.5 seconds raises the count: a beat of one second would
  // add about 2.
  const auto before = sleepsOf(o.session);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const auto woken = sleepsOf(o.session) - before;
  // Comes before the check, so the answer is let out whether or not the count was right.
  release.set_value();
  EXPECT_EQ(woken, 0u) << "the thread woke " << woken << " times while the answer was awaited";

  const Event headers = probe.next();
  ASSERT_EQ(headers.status, callbackStatus::headersAvailable) << "error " << headers.error.error;
  EXPECT_EQ(readAll(o.request), "late");
  closeAll(o);
}

TEST_F(HttpClientTest, AHeldAnswerStaysOnTheWireUntilAskedForAndThenArrivesWhole) {
  standins::TestCertificateAuthority authority;
  struct Case {
    const char* name;
    bool secure;
  };
  const Case cases[] = {{"plain HTTP", false}, {"over TLS, as in production", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server answers once the send's completion has come, by which time the answer is held: an
    // answer that comes in the very run of libcurl that sends is read there (the thread is awake
    // anyway), which would say nothing of the connection left unwatched.
    std::optional<LoopbackHttpServer> server;
    // Held in an optional because the two cases build the server differently, one with a
    // certificate and one without.
    if (c.secure) {
      server.emplace(LoopbackHttpServer::Options{&authority, {"api.murmurquill.test"}});
      NetworkOverrides overrides;
      overrides.remaps.push_back({"api.murmurquill.test", 443, server->port()});
      overrides.extraTrustedCaPem.push_back(authority.certificatePem());
      setNetworkOverrides(overrides);
    } else {
      server.emplace();
    }
    std::promise<void> sendCompleted;
    auto answerNow = sendCompleted.get_future().share();
    server->handle("GET", "/pinned", [answerNow](const RecordedRequest&) {
      answerNow.wait_for(bound);
      return ScriptedResponse::text(200, "pinned list");
    });
    LoopbackHttpServer elsewhere;
    elsewhere.handle("GET", "/policy", [](const RecordedRequest&) { return ScriptedResponse::text(200, "policy"); });
    auto held = c.secure ? open(u"api.murmurquill.test", 443, u"GET", u"/pinned", true, accessType::automaticProxy)
                         : open(u"127.0.0.1", server->port(), u"GET", u"/pinned", false);
    holdAnswer(held.request);
    ASSERT_TRUE(sendRequest(held.request, {}, nullptr, 0, 0, 0));
    ASSERT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
    sendCompleted.set_value();
    // From here on the answer has left the server, so a client that watched the held connection
    // would have something to read.
    ASSERT_TRUE(server->waitForAnswered(bound));

    // Another request on the same thread runs to its end meanwhile: every turn of libcurl on the
    // way would have read the answer waiting on the held connection, had that been watched.
    Probe other;
    auto normal = open(u"127.0.0.1", elsewhere.port(), u"GET", u"/policy", false, accessType::noProxy, true, &other);
    ASSERT_TRUE(sendRequest(normal.request, {}, nullptr, 0, 0, 0));
    ASSERT_EQ(other.next().status, callbackStatus::sendRequestComplete);
    ASSERT_TRUE(receiveResponse(normal.request));
    ASSERT_EQ(other.next().status, callbackStatus::headersAvailable);
    closeAll(normal, true, &other);
    // Looks at the request itself, because the probe could not tell: headers read too early would
    // bring no event before receiveResponse asks for them.
    const RequestState untouched = stateOf(held.request);
    EXPECT_FALSE(untouched.headersComplete) << "the held answer was read before it was asked for";
    EXPECT_FALSE(untouched.transferFinished);

    ASSERT_TRUE(receiveResponse(held.request));
    const Event headers = probe.next();
    ASSERT_EQ(headers.status, callbackStatus::headersAvailable) << "error " << headers.error.error;
    std::uint32_t code = 0;
    std::uint32_t size = sizeof code;
    EXPECT_TRUE(queryHeaders(held.request, query::statusCode | query::flagNumber, {}, &code, &size));
    EXPECT_EQ(code, 200u);
    EXPECT_EQ(readAll(held.request), "pinned list");
    closeAll(held);
    probe.reset();
    setNetworkOverrides({});
  }
}

// A hold can be set on an asynchronous request that has not been sent yet. Both other situations
// are refused as a wrong state, and a session handle is refused as a wrong type, whatever the
// state of its request.
TEST_F(HttpClientTest, HoldingAnAnswerIsRefusedWhereNoTransferCouldWaitForIt) {
  LoopbackHttpServer server;
  const std::uint32_t hold = 1;
  struct Case {
    const char* name;
    bool async;
    bool sentFirst;
    win32Error error;
  };
  const Case cases[] = {
      {"a synchronous session's request", false, false, win32::winhttpIncorrectHandleState},
      {"a request already sent", true, true, win32::winhttpIncorrectHandleState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = open(u"127.0.0.1", server.port(), u"GET", u"/", false, accessType::noProxy, c.async);
    if (c.sentFirst) {
      ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
      ASSERT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
    }
    EXPECT_FALSE(setOption(o.request, option::holdResponse, &hold, sizeof hold));
    EXPECT_EQ(lastError(), c.error);
    EXPECT_FALSE(setOption(o.session, option::holdResponse, &hold, sizeof hold));
    EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleType);
    // The synchronous case has no callback, so its closing cannot be confirmed through the probe.
    closeAll(o, c.async);
    probe.reset();
  }
}

// While held, the answer is the caller's to ask for: no receive limit runs. Once asked, the limit
// counts from then, not from the send.
TEST_F(HttpClientTest, AHeldAnswerRunsNoReceiveLimitUntilAskedForThenCountsFromThere) {
  ManualClock clock;
  ScopedClockOverride onManualTime(clock);
  LoopbackHttpServer server;
  server.handle("GET", "/stall", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/stall", false);
  // The receive limit of 1000 ms is the one under test. The clock goes 30 s ahead while the answer
  // is held, which must not count; then 900 ms after the ask, still within the limit; then 200 ms
  // more, which makes 1100 and has to fail.
  ASSERT_TRUE(setTimeouts(o.request, 0, 2000, 2000, 1000));
  holdAnswer(o.request);
  ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
  ASSERT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  clock.advance(std::chrono::seconds(30));
  // Gives the thread a full turn at the new time, so a limit that was running would have struck
  // before the state is read.
  ASSERT_TRUE(awaitTurn(o.session));
  EXPECT_EQ(stateOf(o.request).error, 0u) << "the held wait ran into the receive limit";

  ASSERT_TRUE(receiveResponse(o.request));
  // Without this turn the clock could move before the thread has noted the ask; the limit would
  // then start late, and the 1100 ms would not be enough to end it.
  ASSERT_TRUE(awaitTurn(o.session));  // the ask is taken on the transfer thread
  clock.advance(std::chrono::milliseconds(900));
  ASSERT_TRUE(awaitTurn(o.session));
  {
    // Looks without waiting: the turn just awaited would have queued a time-out already.
    std::lock_guard lock(probe.mutex);
    EXPECT_TRUE(probe.events.empty()) << "the receive limit counted the held wait";
  }
  clock.advance(std::chrono::milliseconds(200));
  const Event failed = probe.next();
  EXPECT_EQ(failed.status, callbackStatus::requestError);
  EXPECT_EQ(failed.error.error, win32::winhttpTimeout);
  closeAll(o);
  server.releaseStalled();
}

// Asked for on the transfer thread, an answer already waiting is taken without the thread going to
// sleep between the ask and the headers (libcurl may look at the resumed connection through a
// poll, which the waiting answer ends at once).
TEST_F(HttpClientTest, AHeldAnswerAskedForOnTheTransferThreadIsTakenWithoutASleep) {
  // The task is asked for on the transfer thread and falls due on a moved clock, which the thread
  // sees within a slice: no other thread's wake-up is left over to end a later wait at once.
  ManualClock clock;
  ScopedClockOverride onManualTime(clock);
  LoopbackHttpServer server;
  server.handle("GET", "/pinned", [](const RecordedRequest&) { return ScriptedResponse::text(200, "pinned"); });
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/pinned", false);
  holdAnswer(o.request);
  // Atomic because the transfer thread writes them and the test's thread reads them.
  std::atomic<std::uint64_t> sleepsAsked{0};
  std::atomic<std::uint64_t> sleepsAtHeaders{0};
  // Runs on the transfer thread and notes the sleeps just before the ask, so both counts are taken
  // by the thread they describe.
  const auto ask = [&] {
    sleepsAsked = sleepsOf(o.session);
    EXPECT_TRUE(receiveResponse(o.request));
  };
  // A test that fails before the task's time drops it: it refers to this frame.
  struct Dropped {
    std::mutex mutex;
    TransferThreadTask task;
    ~Dropped() { task.cancel(); }
  } asked;
  probe.onEvent = [&](const Event& e) {
    if (e.status == callbackStatus::sendRequestComplete) {
      // The transfer thread stores the task here while the test's thread may be leaving the scope,
      // so the handle is written under a lock.
      std::lock_guard lock(asked.mutex);
      // Due one second ahead on the manual clock, so it cannot run until the test advances the
      // clock, which happens after the server has answered.
      asked.task = runOnTransferThreadAt(o.session, steadyNow() + std::chrono::seconds(1), ask);
      EXPECT_TRUE(asked.task);
    }
    if (e.status == callbackStatus::headersAvailable) sleepsAtHeaders = sleepsOf(o.session);
  };
  ASSERT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
  ASSERT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  ASSERT_TRUE(server.waitForAnswered(bound));
  clock.advance(std::chrono::seconds(1));
  const Event headers = probe.next();
  ASSERT_EQ(headers.status, callbackStatus::headersAvailable) << "error " << headers.error.error;
  // The second count was stored by the hook before the headers event was queued, so it is final
  // here. Equal counts mean one unbroken stretch of work from the ask to the headers.
  EXPECT_EQ(sleepsAtHeaders.load(), sleepsAsked.load()) << "the thread slept between the ask and the answer";
  // Taken out between two steps, when no call is pending that could run the hook at the same time.
  probe.onEvent = nullptr;
  EXPECT_EQ(readAll(o.request), "pinned");
  closeAll(o);
}

TEST_F(HttpClientTest, TimedTasksRunInTimeOrderOnceTheirTimeCameAndNeverBefore) {
  ManualClock clock;
  ScopedClockOverride onManualTime(clock);
  Handle session = openSession(u"MurmurQuill Test", accessType::noProxy, {}, {}, flag::async);
  ASSERT_NE(session, nullptr);
  const auto start = steadyNow();
  struct Task {
    const char* name;
    int atMs;
  };
  // Asked for out of order; two share a time and keep the order they were asked in.
  const Task tasks[] = {{"c", 150}, {"a", 0}, {"b1", 100}, {"late", 400}, {"b2", 100}, {"d", 220}};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ran;
  std::vector<std::string> early;
  std::thread::id ranOn;
  for (const Task& t : tasks) {
    // Counted from one common start, so the due times do not depend on how long the asking takes.
    const auto at = start + std::chrono::milliseconds(t.atMs);
    ASSERT_TRUE(runOnTransferThreadAt(session, at, [&, t, at] {
      std::lock_guard lock(mutex);
      // Each task checks the clock as it runs, which catches one that ran too soon even if the
      // order came out right.
      if (steadyNow() < at) early.push_back(t.name);
      ran.push_back(t.name);
      ranOn = std::this_thread::get_id();
      changed.notify_all();
    }));
  }
  struct Step {
    int clockMs;
    std::vector<std::string> ranBy;
  };
  // At 99 ms the tasks due at 100 must still wait, and at 100 both run. The jump to 300 passes 150
  // and 220 at once, so "c" and "d" fall due together and still have to run in the order of their
  // times. The task at 400 stays pending.
  const Step steps[] = {{0, {"a"}}, {99, {"a"}}, {100, {"a", "b1", "b2"}}, {300, {"a", "b1", "b2", "c", "d"}}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.clockMs);
    // Moves the clock by what is missing to the step's time: 0, 99, 1 and 200 ms.
    clock.advance(start + std::chrono::milliseconds(step.clockMs) - steadyNow());
    ASSERT_TRUE(awaitTurn(session));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, step.ranBy);
  }
  EXPECT_TRUE(early.empty());
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(closeHandle(session));
  // The pending task holds the session until it runs.
  EXPECT_FALSE(waitForNoActiveSessions(std::chrono::milliseconds(0)));
  // Takes the clock to 500 ms, past the 400 of the last task; once that has run, the closed
  // session can go.
  clock.advance(std::chrono::milliseconds(200));
  EXPECT_TRUE(waitForNoActiveSessions(bound));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran.back(), "late");
}

TEST_F(HttpClientTest, ATimedTaskDroppedBeforeItsTimeNeverRunsAndLetsItsSessionGo) {
  Handle session = openSession(u"MurmurQuill Test", accessType::noProxy, {}, {}, flag::async);
  ASSERT_NE(session, nullptr);
  std::atomic<bool> ran{false};
  std::promise<std::thread::id> destroyed;
  auto destroyedOn = destroyed.get_future();
  // Its destructor reports the thread it runs on. It cannot be copied, since a second destructor
  // would set the same promise again, which throws.
  struct Witness {
    explicit Witness(std::promise<std::thread::id>* p) : promise(p) {}
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;
    ~Witness() { promise->set_value(std::this_thread::get_id()); }
    std::promise<std::thread::id>* promise;
  };
  auto witness = std::make_shared<Witness>(&destroyed);
  const TransferThreadTask task =
      runOnTransferThreadAt(session, steadyNow() + std::chrono::hours(1), [&ran, witness] { ran = true; });
  // Leaves the task's lambda as the last owner, so the witness is destroyed when the task's
  // callable is and not at the end of the test.
  witness.reset();
  ASSERT_TRUE(task);
  EXPECT_TRUE(closeHandle(session));
  // The session's handle is closed already, yet the task can still be cancelled. The first call
  // reports true and a second one false, so the result tells whether this call did the dropping.
  EXPECT_TRUE(task.cancel());
  EXPECT_FALSE(task.cancel()) << "dropped twice";
  ASSERT_EQ(destroyedOn.wait_for(bound), std::future_status::ready);
  EXPECT_NE(destroyedOn.get(), std::this_thread::get_id()) << "destroyed in the call, not on the transfer thread";
  EXPECT_FALSE(ran.load());
  // The task's hour has not passed, so it is the cancelling that lets the session go.
  EXPECT_TRUE(waitForNoActiveSessions(bound));

  // A synchronous session has no transfer thread to give.
  Handle own = openSession(u"MurmurQuill Test", accessType::noProxy);
  EXPECT_FALSE(runOnTransferThreadAt(own, steadyNow(), [] {}));
  EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleType);
  EXPECT_TRUE(closeHandle(own));
}

// A request sent from a task goes out in the task's own turn (on a kept connection nothing has to
// be waited for): its send completes before the thread sleeps again.
TEST_F(HttpClientTest, ARequestSentFromATimedTaskGoesOutInTheSameTurn) {
  LoopbackHttpServer server;
  server.handle("GET", "/poll", [](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  auto warm = open(u"127.0.0.1", server.port(), u"GET", u"/poll", false);
  EXPECT_EQ(sendAndReceive(warm.request), 200u);
  // Reads the body to its end, which HTTP needs before a connection can carry another request.
  EXPECT_EQ(readAll(warm.request), "ok");
  closeAll(warm);
  probe.reset();

  // A new session, as the first was closed with its handles; the single accepted connection at the
  // end shows that the kept connection is shared beyond one session.
  auto o = open(u"127.0.0.1", server.port(), u"GET", u"/poll", false);
  std::atomic<std::uint64_t> sleepsAtTask{0};
  std::atomic<std::uint64_t> sleepsAtSent{0};
  probe.onEvent = [&](const Event& e) {
    if (e.status == callbackStatus::sendRequestComplete) sleepsAtSent = sleepsOf(o.session);
  };
  // Due at once. The task notes the sleeps and sends in the same run, and the hook notes them
  // again when the send completes, so equal counts mean the thread did not sleep in between.
  ASSERT_TRUE(runOnTransferThreadAt(o.session, steadyNow(), [&] {
    sleepsAtTask = sleepsOf(o.session);
    EXPECT_TRUE(sendRequest(o.request, {}, nullptr, 0, 0, 0));
  }));
  ASSERT_EQ(probe.next().status, callbackStatus::sendRequestComplete);
  EXPECT_EQ(sleepsAtSent.load(), sleepsAtTask.load()) << "the thread slept before the request went out";
  probe.onEvent = nullptr;
  ASSERT_TRUE(receiveResponse(o.request));
  EXPECT_EQ(probe.next().status, callbackStatus::headersAvailable);
  EXPECT_EQ(readAll(o.request), "ok");
  closeAll(o);
  EXPECT_EQ(server.acceptedConnections(), 1u) << "the second request did not take the kept connection";
}

}  // namespace
}  // namespace murmurquill::platform::http
