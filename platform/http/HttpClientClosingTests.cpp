#include "platform/http/HttpClientTestSupport.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace murmurquill::platform::http {
namespace {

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
      if (c.readToEnd) {
        EXPECT_EQ(readAll(o.request), body);
      }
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

}  // namespace
}  // namespace murmurquill::platform::http
