#include "standins/common/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/http/HttpClient.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::standins {
namespace {

using namespace std::chrono_literals;
namespace http = platform::http;

// The defaults describe a request that got no answer: `status` stays 0 and `body` empty. `ok` ends
// up true only when the body was read to its end, so a status can be set while `ok` is false.
struct Reply {
  bool ok = false;
  std::uint32_t status = 0;
  std::string body;
};

// One synchronous request to the server on loopback.
Reply fetch(std::uint16_t port, std::u16string verb, std::u16string path, const std::string& body = {}) {
  Reply reply;
  http::Handle session = http::openSession(u"stand-in test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", port);
  http::Handle request = http::openRequest(connection, verb, path);
  http::setTimeouts(request, 0, 5000, 5000, 5000);
  // The `&&` matters: an answer is awaited only once the request has gone out. If either step
  // fails, the block is skipped and the caller gets the untouched defaults.
  if (http::sendRequest(request, {}, body.data(), static_cast<std::uint32_t>(body.size()),
                        static_cast<std::uint32_t>(body.size()), 0) &&
      http::receiveResponse(request)) {
    std::uint32_t size = sizeof reply.status;
    http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &reply.status, &size);
    char buffer[4096];
    std::uint32_t read = 0;
    reply.ok = true;
    // Each read overwrites `ok`. A successful read of 0 bytes is the end of the body and leaves it
    // true; a failed read ends the loop with false and keeps the bytes that came before it.
    while ((reply.ok = http::readData(request, buffer, sizeof buffer, &read)) && read > 0)
      reply.body.append(buffer, read);
  }
  // Reached on success and failure alike, and closes in the reverse order of opening: request,
  // connection, session.
  http::closeHandle(request);
  http::closeHandle(connection);
  http::closeHandle(session);
  return reply;
}

TEST(LoopbackHttpServer, RoutesByMethodAndPathAndRecordsEveryRequest) {
  LoopbackHttpServer server;
  server.handle("GET", "/items", [](const RecordedRequest&) { return ScriptedResponse::text(200, "list"); });
  server.handle("POST", "/items",
                [](const RecordedRequest& r) { return ScriptedResponse::text(201, "made " + r.body); });
  // Echoing the method back lets the table see which one reached the handler registered for any
  // method.
  server.handle("*", "/any", [](const RecordedRequest& r) { return ScriptedResponse::text(200, r.method); });
  struct Case {
    std::string_view name;
    std::u16string verb;
    std::u16string path;
    std::string body;
    std::uint32_t status;
    std::string answer;
  };
  // The order of the rows counts: the checks after the loop address the recorded requests by
  // index, 0 for the row with a query and 1 for the one with a body. The query in the first row
  // also shows that routing looks at "/items" alone.
  const Case cases[] = {
      {"GET route", u"GET", u"/items?page=2", "", 200, "list"},
      {"same path, other method", u"POST", u"/items", "x", 201, "made x"},
      {"any method", u"DELETE", u"/any", "", 200, "DELETE"},
      {"unknown path answers 404", u"GET", u"/nothing", "", 404, ""},
      {"known path, unregistered method answers 404", u"PUT", u"/items", "", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = fetch(server.port(), c.verb, c.path, c.body);
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.answer);
  }
  const auto seen = server.requests();
  // The two requests answered 404 are recorded as well, so five rows give five records. The
  // assertion is fatal because the lines below index into the list.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].path, "/items");
  EXPECT_EQ(seen[0].query, "page=2");
  EXPECT_EQ(seen[1].body, "x");
  EXPECT_FALSE(seen[0].secure);
  EXPECT_EQ(seen[0].header("user-agent"), "stand-in test");
}

TEST(LoopbackHttpServer, FallbackAnswersUnmatchedRequestsAndHandlerExceptionsBecome500) {
  LoopbackHttpServer server;
  server.setFallback([](const RecordedRequest& r) { return ScriptedResponse::text(418, r.path); });
  // The fallback is set too, yet this path must reach its own handler: the exception turns into
  // status 500 with its message as the body, not into the fallback's 418.
  server.handle("GET", "/throws", [](const RecordedRequest&) -> ScriptedResponse { throw std::runtime_error("boom"); });
  EXPECT_EQ(fetch(server.port(), u"GET", u"/whatever").status, 418u);
  const Reply failed = fetch(server.port(), u"GET", u"/throws");
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "boom");
}

TEST(LoopbackHttpServer, AnswersWithoutABodyLeaveAScriptedBodyOutAndTheServerServesOn) {
  LoopbackHttpServer server;
  server.setFallback([](const RecordedRequest& r) {
    // The path carries the status to send: "/204" loses its slash and becomes 204. Each answer is
    // scripted with the body "{}", whatever its status.
    return ScriptedResponse::json(static_cast<unsigned>(std::stoul(r.path.substr(1))), "{}");
  });
  // 204 and 304 have no body in HTTP, so "{}" must be left out for them. 200 comes last to show
  // that the server still serves, and still sends a body, after the two others.
  for (const std::uint32_t status : {204u, 304u, 200u}) {
    SCOPED_TRACE(status);
    const std::string digits = std::to_string(status);
    // Widening character by character is enough here because decimal digits are ASCII.
    const Reply reply = fetch(server.port(), u"GET", u"/" + std::u16string(digits.begin(), digits.end()));
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, status);
    EXPECT_EQ(reply.body, status == 200 ? "{}" : "");
  }
}

TEST(LoopbackHttpServer, DelayHoldsTheAnswerBack) {
  LoopbackHttpServer server;
  server.handle("GET", "/slow", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, "late");
    r.delay = 200ms;
    return r;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(server.port(), u"GET", u"/slow").body, "late");
  // The bound is 10 ms below the scripted 200 ms, which leaves room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
}

TEST(LoopbackHttpServer, StopEndsStalledConnectionsAndUnblocksTheirClients) {
  auto server = std::make_unique<LoopbackHttpServer>();
  server->handle("GET", "/stall", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  server->handle("GET", "/slow", [](const RecordedRequest&) {
    auto r = ScriptedResponse::text(200, "never");
    r.delay = 60s;
    return r;
  });
  // Copied out because the client threads still run while `server` is being reset; they must not
  // go through the pointer.
  const std::uint16_t port = server->port();
  std::thread stalled([&] { EXPECT_FALSE(fetch(port, u"GET", u"/stall").ok); });
  std::thread delayed([&] { EXPECT_FALSE(fetch(port, u"GET", u"/slow").ok); });
  // Both requests have to be in the server's hands first. Otherwise a client could fail merely
  // because it connected too late, and the test would show nothing about stalls or delays.
  ASSERT_TRUE(server->waitForRequests(2, 10s));
  server.reset();  // must not wait for the delay or the stall
  stalled.join();
  delayed.join();
}

// A client sends a request again when a kept connection closes without an answer: a scripted drop
// stands for the request failing, so the retry is dropped too; `dropOnce` lets the retry through.
TEST(LoopbackHttpServer, ADropOnAKeptConnectionAlsoDropsTheClientsRetry) {
  struct Case {
    std::string_view name;
    ScriptedResponse::Behaviour behaviour;
    bool secondSucceeds;
    std::size_t recorded;
  };
  // In the first row the retry is dropped unrecorded, which leaves the first request and the
  // dropped one: 2. In the second row the retry is served and recorded like any request: 3.
  const Case cases[] = {
      {"drop", ScriptedResponse::Behaviour::drop, false, 2},
      {"drop once", ScriptedResponse::Behaviour::dropOnce, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server;
    int seen = 0;  // server thread only
    server.setFallback([&](const RecordedRequest&) {
      ScriptedResponse r = ScriptedResponse::text(200, "ok");
      // Only the second call gets the scripted behaviour. With `dropOnce` the retry is the third
      // call and is answered "ok".
      if (++seen == 2) r.behaviour = c.behaviour;
      return r;
    });
    // Two requests of one session: the second goes over the first one's kept connection.
    http::Handle session = http::openSession(u"stand-in test", http::accessType::noProxy);
    http::Handle connection = http::connect(session, u"127.0.0.1", server.port());
    bool succeeded[2] = {};
    for (bool& ok : succeeded) {
      http::Handle request = http::openRequest(connection, u"GET", u"/kept");
      http::setTimeouts(request, 0, 5000, 5000, 5000);
      ok = http::sendRequest(request, {}, nullptr, 0, 0, 0) && http::receiveResponse(request);
      char buffer[64];
      std::uint32_t read = 0;
      // Reads the answer to its end, since a connection can carry the next request only after the
      // previous body is finished.
      while (ok && (ok = http::readData(request, buffer, sizeof buffer, &read)) && read > 0) {
      }
      http::closeHandle(request);
    }
    http::closeHandle(connection);
    http::closeHandle(session);
    EXPECT_TRUE(succeeded[0]);
    EXPECT_EQ(succeeded[1], c.secondSucceeds);
    EXPECT_EQ(server.requests().size(), c.recorded);
    // The same in both rows: one connection for the first two requests and a new one for the
    // retry.
    EXPECT_EQ(server.acceptedConnections(), 2u);
  }
}

// A client has the whole answer a little before the server is done with the request (the rest of
// its write, the answer it held): a check of the server's side waits for that, also on a connection
// the client keeps open; a stalled request is not done until it is released.
TEST(LoopbackHttpServer, WaitForAnsweredCoversWrittenAnswersOnKeptConnectionsAndStalledRequests) {
  LoopbackHttpServer server;
  server.handle("GET", "/kept", [](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  server.handle("GET", "/stall", [](const RecordedRequest&) { return ScriptedResponse::stallConnection(); });
  EXPECT_TRUE(server.waitForAnswered(0ms)) << "no request read yet";

  http::Handle session = http::openSession(u"stand-in test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", server.port());
  http::Handle request = http::openRequest(connection, u"GET", u"/kept");
  http::setTimeouts(request, 0, 5000, 5000, 5000);
  ASSERT_TRUE(http::sendRequest(request, {}, nullptr, 0, 0, 0) && http::receiveResponse(request));
  char buffer[64];
  std::uint32_t read = 0;
  while (http::readData(request, buffer, sizeof buffer, &read) && read > 0) {
  }
  http::closeHandle(request);
  EXPECT_TRUE(server.waitForAnswered(10s)) << "an answer written on a kept connection";
  // Shows that the wait above succeeded because the answer was written, not because the connection
  // had gone.
  EXPECT_FALSE(server.waitForReleasedConnections(20ms)) << "the session's connection should still be open";

  std::thread stalled([&] { EXPECT_FALSE(fetch(server.port(), u"GET", u"/stall").ok); });
  // The kept request was the first, so the second is the stalled one. Without this wait the next
  // check could run before the stall was read and find nothing outstanding.
  ASSERT_TRUE(server.waitForRequests(2, 10s));
  EXPECT_FALSE(server.waitForAnswered(50ms)) << "a stalled request counted as answered";
  server.releaseStalled();
  EXPECT_TRUE(server.waitForAnswered(10s)) << "a released stall";
  stalled.join();
  http::closeHandle(connection);
  http::closeHandle(session);
}

// A plain client socket that sends one request and reads its whole answer; closed with the object.
struct RawClient {
  // -1 stands for no open socket. A failed connect leaves it so, and `exchange` then returns false
  // without touching the network.
  int fd = -1;
  explicit RawClient(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  // May be called repeatedly: resetting `fd` keeps the destructor from closing the same number
  // again after an explicit close, when it may already belong to another socket.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // True once the answer ("ok", two bytes after the head) is in.
  bool exchange() {
    // HTTP/1.1 keeps a connection open unless a side asks otherwise, so this request needs no
    // header for it.
    const std::string request = "GET /kept HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (fd < 0 || ::send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) return false;
    std::string answer;
    char buffer[512];
    for (;;) {
      const auto head = answer.find("\r\n\r\n");
      // 4 bytes for the blank line that ends the head and 2 for "ok". The test comes before
      // `recv`, which would block once the whole answer is in, as the connection stays open.
      if (head != std::string::npos && answer.size() >= head + 4 + 2) return true;
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
};

// A client's hang-up reaches the server thread on its next turn; a caller that measures what an
// exchange left behind asks for it at once, and the connections still in use stay.
TEST(LoopbackHttpServer, ReleasesTheConnectionsTheirClientsClosedAndKeepsTheOthers) {
  LoopbackHttpServer server;
  server.handle("GET", "/kept", [](const RecordedRequest&) { return ScriptedResponse::text(200, "ok"); });
  RawClient kept(server.port());
  RawClient closing(server.port());
  ASSERT_TRUE(kept.exchange());
  ASSERT_TRUE(closing.exchange());
  ASSERT_TRUE(server.waitForAnswered(10s));
  EXPECT_TRUE(server.releaseConnectionsClosedByPeer(10s)) << "with no connection closed";
  // A bound of 0 asks for the state at this moment. False means that at least one connection is
  // still held.
  EXPECT_FALSE(server.waitForReleasedConnections(0ms)) << "both clients still hold their connection";

  closing.close();
  EXPECT_TRUE(server.releaseConnectionsClosedByPeer(10s));
  EXPECT_FALSE(server.waitForReleasedConnections(0ms)) << "the connection its client keeps was released";
  // A second exchange on the same socket is the real proof that the release spared it.
  EXPECT_TRUE(kept.exchange()) << "the kept connection no longer answers";

  kept.close();
  EXPECT_TRUE(server.releaseConnectionsClosedByPeer(10s));
  EXPECT_TRUE(server.waitForReleasedConnections(0ms)) << "a closed connection was left for a later turn";
  // Two exchanges on the kept connection and one on the other.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(LoopbackHttpServer, WaitForRequestsReportsTheBoundPassing) {
  LoopbackHttpServer server;
  EXPECT_FALSE(server.waitForRequests(1, 20ms));
}

TEST(StandinProgram, PublishesTheAuthorityBeforeThePort) {
  TestCertificateAuthority authority;
  LoopbackHttpServer server({&authority, {"127.0.0.1"}});
  // The port in the name keeps servers running at the same time apart; a directory left by an
  // earlier run with that port is removed before publishing.
  const auto dir = std::filesystem::temp_directory_path() / ("mq-standin-" + std::to_string(server.port()));
  std::filesystem::remove_all(dir);
  publishStandin(dir, server, &authority);
  // Binary mode, so that the comparison sees the exact bytes of the files.
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read(dir / "port"), std::to_string(server.port()));
  EXPECT_EQ(read(dir / "ca.pem"), authority.certificatePem());
  // No file of the temporary name may be left beside the finished ones.
  EXPECT_FALSE(std::filesystem::exists(dir / "port.tmp"));
  std::filesystem::remove_all(dir);
}

TEST(StandinProgram, StateDirIsRequiredBesideTheStandinsOwnOptions) {
  char program[] = "standin";
  char flag[] = "--state-dir";
  char dir[] = "/tmp/x";
  char own[] = "--own";
  char other[] = "--other";
  char* withDir[] = {program, own, flag, dir};
  auto parsed = parseStandinArguments(4, withDir, "standin", "usage: standin\n", {{"--own"}});
  // An empty `exitCode` means the program may go on; the two rejected command lines below, one
  // without the state directory and one with an undeclared option, yield 2.
  ASSERT_FALSE(parsed.exitCode.has_value());
  EXPECT_EQ(parsed.value("--state-dir"), "/tmp/x");
  EXPECT_TRUE(parsed.has("--own"));
  char* without[] = {program, own};
  EXPECT_EQ(parseStandinArguments(2, without, "standin", "usage: standin\n", {{"--own"}}).exitCode, 2);
  char* unknown[] = {program, flag, dir, other};
  EXPECT_EQ(parseStandinArguments(4, unknown, "standin", "usage: standin\n", {{"--own"}}).exitCode, 2);
}

}  // namespace
}  // namespace murmurquill::standins
