/*
 * Exercises the loopback WebSocket server over real sockets with the platform HTTP client,
 * covering how upgrade requests are answered and counted, not messages. `ask` makes one request,
 * tears its session down completely and returns what the client saw; the tests then compare that
 * with what the server recorded. Client and server run on different threads, so a test waits on
 * the server before it reads state that may lag behind the answer.
 */
#include "standins/common/LoopbackWebSocketServer.h"

#include <gtest/gtest.h>

#include "platform/http/HttpClient.h"
#include "platform/http/WebSocket.h"

namespace murmurquill::standins {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

// What the client saw. When sending or receiving fails the fields keep their defaults, so a status
// of 0 means no answer came and the status checks fail.
struct Answer {
  std::uint32_t status = 0;
  std::string body;
  std::string header;  // "X-Stand-In" of the answer
};

// A request to the server with or without the WebSocket upgrade.
Answer ask(std::uint16_t port, bool upgrade) {
  Answer answer;
  http::Handle session = http::openSession(u"stand-in test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", port);
  http::Handle request = http::openRequest(connection, u"GET", u"/stt-v2?x=1");
  http::setTimeouts(request, 0, 5000, 5000, 5000);
  if (upgrade) http::setOption(request, http::option::upgradeToWebSocket, nullptr, 0);
  if (http::sendRequest(request, {}, nullptr, 0, 0, 0) && http::receiveResponse(request)) {
    std::uint32_t size = sizeof answer.status;
    http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &answer.status, &size);
    char16_t value[64] = {};
    size = sizeof value;
    if (http::queryHeaders(request, http::query::custom, u"X-Stand-In", value, &size)) {
      // The size comes back in bytes, so "yes" arrives as 6 and gives 3 characters. The narrowing
      // cast is enough for the ASCII values used here.
      for (std::size_t i = 0; i < size / sizeof(char16_t); ++i) answer.header.push_back(static_cast<char>(value[i]));
    }
    // With an upgrade the body stays empty even when the server refuses, so the refused case below
    // checks status and header but not "token expired".
    if (!upgrade) {
      char buffer[4096];
      std::uint32_t read = 0;
      while (http::readData(request, buffer, sizeof buffer, &read) && read > 0) answer.body.append(buffer, read);
    }
  }
  // Handles are closed from child to parent: request, connection, session.
  for (http::Handle h : {request, connection, session}) http::closeHandle(h);
  // The session's transfer thread must not outlive the test into the process's exit.
  EXPECT_TRUE(http::waitForNoActiveSessions(10s));
  return answer;
}

TEST(LoopbackWebSocketServerTests, PlainRequestIsRefusedAndRecordedWithoutAConnectionNumber) {
  LoopbackWebSocketServer server;
  const Answer answer = ask(server.port(), false);
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, "not an upgrade");
  // An ASSERT, because the checks below index the first record and must not run on an empty list.
  ASSERT_TRUE(server.waitForUpgrades(1, 10s));
  EXPECT_EQ(server.upgrades()[0].answeredStatus, 400u);
  EXPECT_EQ(server.upgrades()[0].path, "/stt-v2");
  EXPECT_EQ(server.upgrades()[0].query, "x=1");
  EXPECT_EQ(server.acceptedConnections(), 0u);
}

TEST(LoopbackWebSocketServerTests, HandlerDecidesTheAnswerAndItsHeaders) {
  struct Case {
    std::string_view name;
    WebSocketUpgradeReply reply;
    std::uint32_t status;
    std::size_t connections;
  };
  WebSocketUpgradeReply accepted = WebSocketUpgradeReply::accept();
  accepted.headers.emplace_back("X-Stand-In", "yes");
  WebSocketUpgradeReply refused = WebSocketUpgradeReply::refuse(401, "token expired");
  refused.headers.emplace_back("X-Stand-In", "no");
  const Case cases[] = {{"accepted", accepted, 101, 1}, {"refused", refused, 401, 0}};
  // Each case gets its own server, so its connection count starts at 0. The handler may hold `c`
  // by reference because the array outlives that server.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWebSocketServer server;
    server.setUpgradeHandler([&](const WebSocketUpgradeRecord&) { return c.reply; });
    const Answer answer = ask(server.port(), true);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header, c.reply.headers[0].second);
    // The number is given once the answer went out, which the client may see first.
    if (c.connections > 0) {
      // `ask` has already closed its handles, so connection 0 is ending. Once its end is seen it
      // must have been numbered, and the count below is settled.
      EXPECT_TRUE(server.waitForConnectionEnd(0, 10s));
    }
    EXPECT_EQ(server.acceptedConnections(), c.connections);
  }
}

}  // namespace
}  // namespace murmurquill::standins
