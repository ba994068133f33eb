/*
 * Sends asynchronous HTTP requests to servers inside the test program and checks the replies,
 * failures, cancellation, time limits and clean-up that HttpRequestContext promises. Most tests go
 * through perform, which drives a context through send, receive and repeated reads, while
 * expectRequestFailure checks the one fixed error. Tests declare their servers before the context,
 * so the context is destroyed first. Network overrides outlast a test body, so the fixture clears
 * them after each test and waits for the sessions to end. The replaced allocation operators serve
 * the whole program, but they inspect a block only while one test has armed the watch.
 */
#include "Services/Foundation/Http/HttpRequestContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <stop_token>
#include <string>
#include <thread>

#include "platform/core/ClockWaits.h"
#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

// Allocation watch: lets a test see the bytes of one block at the moment it is freed. Every
// operator new / delete of this test program goes through malloc and free so the sanitizers
// still check them.
namespace {
// Address of the block under watch, null while nothing is armed. These four are atomic because
// operator delete can run on any thread, including one that still works on a transfer.
std::atomic<const void*> watchedBlock{nullptr};
std::atomic<std::size_t> watchedSize{0};
// Verdict of the last inspection. It means something only once watchedFreed is true, so a test
// clears both before arming the watch.
std::atomic<bool> watchedWasZero{false};
std::atomic<bool> watchedFreed{false};

// Runs ahead of every free and returns at once unless p is the armed block. watchedSize must not
// exceed the block's real size, because that many bytes are read.
void inspectBeforeFree(void* p) noexcept {
  if (p == nullptr || p != watchedBlock.load()) return;
  const auto* bytes = static_cast<const unsigned char*>(p);
  bool zero = true;
  for (std::size_t i = 0; i < watchedSize.load(); ++i) zero = zero && bytes[i] == 0;
  watchedWasZero = zero;
  watchedFreed = true;
  // Disarms the watch, so a later block that happens to get the same address cannot overwrite the
  // verdict.
  watchedBlock = nullptr;
}
}  // namespace

// malloc(0) may return null, which would look like a failed allocation here, so a request for zero
// bytes asks for one.
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
// The inspection has to come before free, since the bytes may not be read afterwards. A null
// pointer passes through both calls without effect.
void operator delete(void* p) noexcept {
  inspectBeforeFree(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
// The sized forms drop the size and end in the plain delete, so a block is inspected whichever
// form the library uses to free it.
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;
using standins::LoopbackHttpServer;
using standins::RecordedRequest;
using standins::ScriptedResponse;

constexpr const char* failureText = "Windows HTTP request failed";
// Upper limit for waits on an event such as an arriving request, a connection or the end of the
// sessions.
constexpr auto bound = 10s;

// Since i * 13 modulo 26 is 0 or 13, each 8192-byte stretch alternates two letters, and i / 8192
// shifts the pair: A and N first, then B and O from byte 8192. A buffer delivered twice, lost or
// out of order therefore changes the text.
std::string patternBody(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('A' + (i * 13 + i / 8192) % 26);
  return body;
}

// Names the points at which perform calls its hook. Send and receive come once, read comes before
// every read, including the one that returns zero bytes.
enum class Step { send, receive, read };

struct Outcome {
  std::uint32_t status = 0;
  std::string body;
  // Counts reads that brought data; the final empty read is not included.
  int reads = 0;
};

// The calling order every caller uses. `beforeStep` runs before each step's beginStep.
Outcome perform(HttpRequestContext& context, std::u16string_view headers = {},
                const std::function<void(Step)>& beforeStep = {}) {
  // Returned only after the empty read. When a step throws, the caller gets the exception and no
  // partial result.
  Outcome out;
  // The hook runs before beginStep, so a stop requested inside it must already be noticed by that
  // beginStep.
  if (beforeStep) beforeStep(Step::send);
  context.beginStep();
  // The whole body goes out with the send call, so the same length serves as the size of this part
  // and as the total.
  const auto length = static_cast<std::uint32_t>(context.body().size());
  context.awaitCallback(
      http::sendRequest(context.request(), headers, context.body().data(), length, length, context.contextValue()),
      http::callbackStatus::sendRequestComplete);
  if (beforeStep) beforeStep(Step::receive);
  context.beginStep();
  context.awaitCallback(http::receiveResponse(context.request()), http::callbackStatus::headersAvailable);
  // In and out parameter: it holds the room in status, 4 bytes, when the call starts.
  std::uint32_t size = sizeof out.status;
  if (!http::queryHeaders(context.request(), http::query::statusCode | http::query::flagNumber, {}, &out.status,
                          &size)) {
    // This text differs from failureText on purpose of comparison: inside expectRequestFailure it
    // shows up as a mismatch instead of passing for a failed step.
    throw std::runtime_error("no status");
  }
  for (;;) {
    if (beforeStep) beforeStep(Step::read);
    context.beginStep();
    // The same memory is the target of each read, so its bytes must be appended to the result
    // before the next read starts.
    auto buffer = context.buffer();
    context.awaitCallback(
        http::readData(context.request(), buffer.data(), static_cast<std::uint32_t>(buffer.size()), nullptr),
        http::callbackStatus::readComplete);
    const std::uint32_t n = context.bytesRead();
    // Zero bytes is the only sign of the end. A short read is not one, because data may arrive in
    // pieces of any size up to the buffer's.
    if (n == 0) return out;
    ++out.reads;
    out.body.append(buffer.data(), n);
  }
}

// Runs f and passes only if it throws std::runtime_error with the fixed text. A normal return is
// recorded as a failure, and an exception of another type leaves this function and fails the test.
template <typename F>
void expectRequestFailure(F&& f) {
  try {
    f();
    ADD_FAILURE() << "expected \"" << failureText << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), failureText);
  }
}

class HttpRequestContextTest : public ::testing::Test {
 protected:
  // Runs after the test body's own objects are gone, so a session still active here was left
  // behind by a destroyed context. Resetting the overrides keeps proxies, remaps and delays out of
  // the next test.
  void TearDown() override {
    http::setNetworkOverrides({});
    EXPECT_TRUE(http::waitForNoActiveSessions(bound)) << "a request's transfer thread outlived the context";
  }

  // Builds a request without TLS to the loopback server, with the default step and close limits.
  // The default token has no stop source behind it, so such a request cannot be stopped.
  std::unique_ptr<HttpRequestContext> plain(const LoopbackHttpServer& server, const char16_t* verb, std::u16string path,
                                            std::stop_token token = {}, std::uint64_t limitMs = 30000) {
    return std::make_unique<HttpRequestContext>(u"MurmurQuill Test", u"127.0.0.1", server.port(), verb, std::move(path),
                                                false, std::move(token), limitMs);
  }
};

TEST_F(HttpRequestContextTest, MultiReadBodyAndRequestBodyRoundTrip) {
  LoopbackHttpServer server;
  // 102405 bytes, which is twelve full buffers of 8192 and 4101 bytes more.
  const std::string large = patternBody(100 * 1024 + 5);
  server.handle("POST", "/api/echo",
                [&](const RecordedRequest& r) { return ScriptedResponse::text(200, r.body + large); });
  auto context = plain(server, u"POST", u"/api/echo?v=2");
  const std::string sent = R"({"word":"quill"})";
  // The body must be filled before perform, which takes its address and length at the send step.
  context->body() = sent;
  const Outcome out = perform(*context, u"Content-Type: application/json\r\n");
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, sent + large);
  // The reply is 16 + 102405 = 102421 bytes, so at least 13 reads are needed. Smaller pieces only
  // raise the count, hence the lower bound.
  EXPECT_GE(out.reads, 13) << "a full 8192-byte read must be followed by another read";
  const auto seen = server.requests();
  // Stops the test here when the count is wrong, as the lines below index the first element.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/echo?v=2");
  EXPECT_EQ(seen[0].header("User-Agent"), "MurmurQuill Test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
}

TEST_F(HttpRequestContextTest, EveryFailureCollapsesToTheFixedText) {
  std::uint16_t closedPort = 0;
  {
    // The server lives just long enough to give its port number; once the block ends, nothing
    // listens there.
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  LoopbackHttpServer server;
  server.handle("GET", "/drop", [](const RecordedRequest&) { return ScriptedResponse::dropConnection(); });
  server.handle("GET", "/cut", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, patternBody(30000));
    r.behaviour = ScriptedResponse::Behaviour::dropMidBody;
    // 10000 of 30000 bytes is more than one buffer, so the break comes in the body, after valid
    // headers.
    r.bodyBytesBeforeDrop = 10000;
    return r;
  });
  server.handle("GET", "/ok", [](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  std::stop_source stopped;
  stopped.request_stop();

  struct Case {
    std::string_view name;
    std::uint16_t port;
    std::u16string path;
    std::stop_token token;
    std::uint64_t limitMs;
    bool failsAtFirstStep;  // nothing may reach the server
  };
  const Case cases[] = {
      {"stop token already stopped", server.port(), u"/ok", stopped.get_token(), 30000, true},
      {"time limit of zero", server.port(), u"/ok", {}, 0, true},
      {"nobody listens", closedPort, u"/ok", {}, 30000, false},
      {"server drops the connection", server.port(), u"/drop", {}, 30000, false},
      {"server cuts the body short", server.port(), u"/cut", {}, 30000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server, so its request count is compared with the count before this
    // case, not with zero.
    const std::size_t before = server.requests().size();
    // Construction stands outside expectRequestFailure: even with a stopped token or a limit of
    // zero it has to succeed, and the failure must come from a step.
    auto context = std::make_unique<HttpRequestContext>(u"MurmurQuill Test", u"127.0.0.1", c.port, u"GET", c.path,
                                                        false, c.token, c.limitMs);
    if (c.failsAtFirstStep) {
      expectRequestFailure([&] { context->beginStep(); });
      EXPECT_EQ(server.requests().size(), before);
    } else {
      expectRequestFailure([&] { perform(*context); });
    }
  }
}

TEST_F(HttpRequestContextTest, DeadlineEndsAStalledStep) {
  LoopbackHttpServer server;
  server.handle("GET", "/stall", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  // The deadline counts on the platform clock from the context's construction; the clock moves
  // only once the server holds the request, so nothing but the deadline can end the wait.
  platform::ManualClock clock;
  // Declared after the clock, so the override is removed before the clock it refers to is
  // destroyed.
  platform::ScopedClockOverride clockOverride{clock};
  // Taken from the real clock, because the overridden one moves only when the test advances it.
  const auto started = platform::realSteadyNow();
  auto context = plain(server, u"GET", u"/stall", {}, 300);
  std::promise<void> ended;
  // Waits until the request has arrived, then moves the clock to 299 of the 300 ms and checks that
  // perform is still waiting. The last millisecond reaches the deadline exactly.
  std::jthread mover([&, endedSoon = ended.get_future()] {
    ASSERT_TRUE(server.waitForRequests(1, bound));
    clock.advance(299ms);
    // A wait going on marks no event, so an early end is looked for over a short window.
    EXPECT_EQ(endedSoon.wait_for(100ms), std::future_status::timeout)
        << "the wait ended while the deadline had not passed";
    clock.advance(1ms);
  });
  expectRequestFailure([&] { perform(*context); });
  // Makes the future ready. If perform ended too early, this happens inside the mover's 100 ms
  // window and its check fails.
  ended.set_value();
  mover.join();
  EXPECT_LT(platform::realSteadyNow() - started, 5s)
      << "the overall deadline, not the 8000 ms step time-outs, must end the wait";
  // The context is destroyed while the server still holds the reply back, so closing has to work
  // on an unfinished transfer.
  context.reset();
  server.releaseStalled();
}

// A step that ends with the HTTP layer's request error leaves that error on the calling thread,
// so the caller can name the failure: a stalled reply past the lowered step limit, a refused
// connection.
TEST_F(HttpRequestContextTest, RequestErrorOfAStepIsTheThreadsLastError) {
  std::uint16_t closedPort = 0;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  LoopbackHttpServer server;
  server.handle("GET", "/stall", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  struct Case {
    std::string_view name;
    std::uint16_t port;
    platform::win32Error expected;
  };
  const Case cases[] = {
      {"reply stalls past the step limit", server.port(), platform::win32::winhttpTimeout},
      {"nobody listens", closedPort, platform::win32::winhttpCannotConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The step limit of 200 ms lies far below the overall 30000 ms, so the stalled reply ends with
    // the step's own time-out error and not with the deadline.
    HttpRequestContext context(u"MurmurQuill Test", u"127.0.0.1", c.port, u"GET", u"/stall", false, {}, 30000,
                               HttpRequestContext::defaultCloseConfirmationLimit, 200);
    expectRequestFailure([&] { perform(context); });
    // Read right after the failure and before the context closes, since another HTTP call on this
    // thread could replace the value.
    EXPECT_EQ(http::lastError(), c.expected);
  }
  server.releaseStalled();
}

// Each step can be cancelled through the stop token: before the step starts, and while the
// step waits for its completion.
struct CancelCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  std::string_view name;
  Step step;
  // False: the hook requests the stop on the calling thread just before beginStep. True: a second
  // thread requests it.
  bool whileWaiting;
};

// Inherits the fixture's TearDown, so each cancel case also proves that its session ends.
class HttpRequestContextCancelTest : public HttpRequestContextTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(HttpRequestContextCancelTest, StopRequestEndsTheStepAtOnce) {
  const CancelCase& c = GetParam();
  LoopbackHttpServer server;
  standins::SilentListener silent;
  server.handle("GET", "/stall-headers", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  server.handle("GET", "/stall-body", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, patternBody(20000));
    r.behaviour = ScriptedResponse::Behaviour::stallMidBody;
    r.bodyBytesBeforeDrop = 9000;
    return r;
  });
  server.handle("GET", "/ok", [](const RecordedRequest&) { return ScriptedResponse::text(200, patternBody(20000)); });

  std::stop_source source;
  std::unique_ptr<HttpRequestContext> context;
  // These cases use a path that answers normally, so nothing but the stop can make the request
  // fail.
  if (!c.whileWaiting) {
    context = plain(server, u"GET", u"/ok", source.get_token());
  } else if (c.step == Step::send) {
    // Nobody reads on the other side: a large body cannot be sent completely.
    context = std::make_unique<HttpRequestContext>(u"MurmurQuill Test", u"127.0.0.1", silent.port(), u"POST", u"/up",
                                                   false, source.get_token(), 60000);
    // 16 MiB are meant to exceed what the connection can take up while the other side reads
    // nothing, which keeps the send step waiting.
    context->body() = patternBody(16 * 1024 * 1024);
  } else {
    context =
        plain(server, u"GET", c.step == Step::receive ? u"/stall-headers" : u"/stall-body", source.get_token(), 60000);
  }
  // While waiting: the stop comes from another thread once the step cannot complete anymore.
  std::jthread stopper;
  int reads = 0;
  // Guards against a false pass: a request that broke earlier would throw the same text without
  // testing the chosen step.
  bool reachedStep = false;
  const auto started = platform::realSteadyNow();
  expectRequestFailure([&] {
    perform(*context, {}, [&](Step step) {
      if (step != c.step) return;
      // The reply without a stall has 20000 bytes, which need at least three reads of up to 8192,
      // so the hook reaches its third read there as well.
      if (step == Step::read && ++reads < 3) return;  // 9000 bytes come: 8192, 808, then the stall
      reachedStep = true;
      if (!c.whileWaiting) {
        source.request_stop();
      } else if (step == Step::send) {
        // Started from the hook because perform blocks this thread right afterwards. The stop
        // waits for the connection, so it does not come before the transfer has begun.
        stopper = std::jthread([&] {
          EXPECT_TRUE(silent.waitForConnection(bound));
          source.request_stop();
        });
      } else if (step == Step::receive) {
        // A request seen by the server has been sent, so the stop is aimed at the wait for the
        // headers.
        stopper = std::jthread([&] {
          EXPECT_TRUE(server.waitForRequests(1, bound));
          source.request_stop();
        });
      } else {
        // No event marks the stalled read, so the stop may come just before the step begins or
        // during its wait. Both must end in the same failure.
        stopper = std::jthread([&] { source.request_stop(); });
      }
    });
  });
  EXPECT_TRUE(reachedStep) << "the request failed before the step under test";
  // Five seconds is below the 8000 ms step limit and the 60000 ms deadline, so neither of them can
  // account for the end.
  EXPECT_LT(platform::realSteadyNow() - started, 5s);
  // The cases that stop before a step start no thread. For the others, joining makes sure
  // request_stop has returned before the context is destroyed.
  if (stopper.joinable()) stopper.join();
  context.reset();  // waits for the close confirmation
  server.releaseStalled();
}

INSTANTIATE_TEST_SUITE_P(EachStep, HttpRequestContextCancelTest,
                         ::testing::Values(CancelCase{"BeforeSend", Step::send, false},
                                           CancelCase{"BeforeReceive", Step::receive, false},
                                           CancelCase{"BeforeRead", Step::read, false},
                                           CancelCase{"WhileSending", Step::send, true},
                                           CancelCase{"WhileAwaitingHeaders", Step::receive, true},
                                           CancelCase{"WhileAwaitingBody", Step::read, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpRequestContextTest, BodyIsZeroFilledBeforeItIsFreed) {
  LoopbackHttpServer server;
  server.handle("POST", "/secret", [](const RecordedRequest&) { return ScriptedResponse::text(200, ""); });
  auto context = plain(server, u"POST", u"/secret");
  std::string& body = context->body();
  body = "Authorization material that must not linger in freed memory";
  // Makes sure the text sits in a heap block and not inside the string object, where freeing it
  // would never reach operator delete on its own.
  body.reserve(200);
  perform(*context);
  watchedWasZero = false;
  watchedFreed = false;
  // Capacity instead of size: the text has 59 bytes and the block room for at least 200, so the
  // unused part behind the text is checked too.
  watchedSize = body.capacity();
  // Set last, because this arms the watch; by now the size and the cleared flags are in place. The
  // address is taken after the transfer, and the string must not grow again before the reset.
  watchedBlock = body.data();
  context.reset();
  // Without a free the verdict would still be its initial false and say nothing about the
  // contents.
  ASSERT_TRUE(watchedFreed.load()) << "the body's block was not freed with the context";
  EXPECT_TRUE(watchedWasZero.load());
}

TEST_F(HttpRequestContextTest, ProxyOnlyForSecureRequests) {
  LoopbackHttpServer proxy;
  // Refusing the tunnel makes the secure request fail, yet the proxy has recorded the attempt,
  // which is the proof looked for.
  proxy.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(403, "no tunnel"); });
  LoopbackHttpServer service;
  service.setFallback([](const RecordedRequest&) { return ScriptedResponse::text(200, "direct"); });
  const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.port());
  http::NetworkOverrides overrides;
  overrides.systemProxy = http::ProxySetting{proxyAddress, proxyAddress, ""};
  // Leads the test host to the local service, so the plain request can succeed without the proxy.
  overrides.remaps.push_back({"api.murmurquill.test", 0, service.port()});
  http::setNetworkOverrides(overrides);

  struct Case {
    std::string_view name;
    bool secure;
    std::uint16_t port;
  };
  const Case cases[] = {{"secure goes through the system proxy", true, 443},
                        {"plain ignores the system proxy", false, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken per case, since the proxy keeps the requests of the case before.
    const std::size_t proxied = proxy.requests().size();
    HttpRequestContext context(u"MurmurQuill Test", u"api.murmurquill.test", c.port, u"GET", u"/v1/x", c.secure, {},
                               30000);
    if (c.secure) {
      expectRequestFailure([&] { perform(context); });
      EXPECT_TRUE(proxy.waitForRequests(proxied + 1, bound));
      const auto seen = proxy.requests();
      ASSERT_EQ(seen.size(), proxied + 1);
      EXPECT_EQ(seen.back().method + " " + seen.back().target, "CONNECT api.murmurquill.test:443");
    } else {
      EXPECT_EQ(perform(context).body, "direct");
      EXPECT_EQ(proxy.requests().size(), proxied);
    }
  }
}

TEST_F(HttpRequestContextTest, HttpsWithAProductionHostThroughTheTestAuthority) {
  standins::TestCertificateAuthority authority;
  LoopbackHttpServer server({&authority, {"api.murmurquill.test"}});
  // The handler reports 200 only for a request that came over TLS, so the status check below also
  // proves the encryption.
  server.handle("GET", "/v1/me",
                [](const RecordedRequest& r) { return ScriptedResponse::json(r.secure ? 200 : 400, "{}"); });
  http::NetworkOverrides overrides;
  overrides.remaps.push_back({"api.murmurquill.test", 443, server.port()});
  // Adds the test authority to the trusted ones, so the server's certificate for this host name
  // can pass the normal check.
  overrides.extraTrustedCaPem.push_back(authority.certificatePem());
  http::setNetworkOverrides(overrides);
  HttpRequestContext context(u"MurmurQuill Test", u"api.murmurquill.test", 443, u"GET", u"/v1/me", true, {}, 30000);
  const Outcome out = perform(context);
  EXPECT_EQ(out.status, 200u);
  EXPECT_EQ(out.body, "{}");
}

// The close confirmation is awaited, but a transfer that never confirms cannot hold the caller
// forever; a confirmation arriving after the context is gone must not reach it.
TEST_F(HttpRequestContextTest, CloseWaitsForConfirmationButNotForever) {
  LoopbackHttpServer server;
  server.handle("GET", "/ok", [](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  struct Case {
    std::string_view name;
    std::chrono::milliseconds confirmationDelay;
    std::chrono::milliseconds limit;
    // The lower bounds lie 20 ms under the expected waits of 300 and 200 ms to allow for timer
    // tolerance. The upper bounds, 4000 under the 5000 limit and 2500 under the 3000 delay, show
    // which of the two ended the wait.
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
  };
  const Case cases[] = {
      {"slow confirmation is awaited", 300ms, 5000ms, 280ms, 4000ms},
      {"missing confirmation ends at the limit", 3000ms, 200ms, 180ms, 2500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::NetworkOverrides overrides;
    overrides.handleClosingDelay = c.confirmationDelay;
    // Set before the context is built, so the delay is in force for its whole request.
    http::setNetworkOverrides(overrides);
    auto context = std::make_unique<HttpRequestContext>(u"MurmurQuill Test", u"127.0.0.1", server.port(), u"GET",
                                                        u"/ok", false, std::stop_token{}, 30000, c.limit);
    EXPECT_EQ(perform(*context).body, "ok");
    const auto started = platform::realSteadyNow();
    // The destructor closes the request, so the time around this line is the time spent waiting
    // for the confirmation.
    context.reset();
    const auto elapsed = platform::realSteadyNow() - started;
    EXPECT_GE(elapsed, c.atLeast);
    // In the second case the confirmation is still due when the context is gone. Waiting here also
    // keeps it from running into the next case's overrides.
    EXPECT_LT(elapsed, c.below);
    // The late confirmation is still delivered (to the shared state) and the session ends.
    EXPECT_TRUE(http::waitForNoActiveSessions(bound));
  }
}

TEST_F(HttpRequestContextTest, CloseIsIdempotentAndLaterStepsFail) {
  LoopbackHttpServer server;
  // No handler is needed for this path, since the context is closed before any step sends
  // something.
  auto context = plain(server, u"GET", u"/");
  context->close();
  context->close();
  EXPECT_EQ(context->request(), nullptr);
  // There was no stop request and the deadline is far off, so the closed state alone must make the
  // step fail.
  expectRequestFailure([&] { context->beginStep(); });
}

}  // namespace
}  // namespace murmurquill
