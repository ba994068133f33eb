/*
 * Checks the WebSocket handle functions end to end over real sockets: each upgrade runs against a
 * server on the loopback, so what the client reports can be compared with what the server
 * recorded. Most tests call open, which walks session, connection, request and upgrade and leaves
 * the handles in an Upgrade, then send and read through receiveOnce or receiveMessage. The
 * destructor of Upgrade closes what is left and waits for the sessions to end. Servers are
 * declared before the Upgrade, so they are destroyed after it and the close still finds a live
 * peer. Network overrides outlive a single call, so the tests that set them clear them again.
 */
#include "platform/http/WebSocket.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/http/TrustStore.h"
#include "standins/common/BlockedUpgradeGate.h"
#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/LoopbackWebSocketServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::platform::http {
namespace {

using namespace std::chrono_literals;
using standins::BlockedUpgradeGate;
using standins::LoopbackWebSocketServer;
using standins::ReceivedWebSocketMessage;
using standins::WebSocketServerAction;
using standins::WebSocketUpgradeRecord;
using standins::WebSocketUpgradeReply;

// Upper limit for waits on the server, on other threads and on the end of the sessions. It is
// longer than the 5000 ms limits set on the handles, so a handle's own timeout shows up first.
constexpr auto socketBound = 10s;

// The conversion's result is dereferenced without a check, so pass well-formed UTF-8 only.
std::u16string wide(std::string_view text) { return *utf8ToUtf16(text); }

// The handles of one upgrade attempt; closes whatever is open at the end.
struct Upgrade {
  // Null means never opened or already closed. Whoever closes a handle early must null it here, or
  // the destructor closes it a second time.
  Handle session = nullptr;
  Handle connection = nullptr;
  Handle request = nullptr;
  Handle webSocket = nullptr;
  // Stays 0 unless sendRequest failed, and in that case status stays 0 too, because no answer was
  // read.
  win32Error sendError = 0;
  std::uint32_t status = 0;

  // Closes children before their parents: web socket, request, connection, session.
  ~Upgrade() {
    for (Handle h : {webSocket, request, connection, session})
      if (h) closeHandle(h);
    // The session's transfer thread must not outlive the test into the process's exit.
    EXPECT_TRUE(waitForNoActiveSessions(socketBound));
  }
};

// Made for designated initializers: a test names only what differs. The port has no usable
// default, and secure does not change it, so a secure target must name 443 itself.
struct Target {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;
  std::string path = "/stt-v2";
  bool secure = false;
  std::string headers = "Authorization: Bearer token-1\r\n";
};

// Runs the caller's sequence: session, connection, request marked for upgrade, headers, send,
// receive, status; completes the upgrade on 101.
void open(Upgrade& u, const Target& t) {
  u.session = openSession(u"MurmurQuill-Test/1.0 stt-v2", accessType::automaticProxy);
  // An ASSERT leaves only the function it stands in, and that function must return void. Callers
  // therefore wrap open in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_NE(u.session, nullptr);
  ASSERT_TRUE(setTimeouts(u.session, 5000, 5000, 5000, 5000));
  u.connection = connect(u.session, wide(t.host), t.port);
  ASSERT_NE(u.connection, nullptr);
  u.request = openRequest(u.connection, u"GET", wide(t.path), t.secure ? flag::secure : 0);
  ASSERT_NE(u.request, nullptr);
  // Has to come before the send, which then runs the upgrade handshake. The option carries no
  // value, hence the null buffer and length 0.
  ASSERT_TRUE(setOption(u.request, option::upgradeToWebSocket, nullptr, 0));
  if (!t.headers.empty()) {
    ASSERT_TRUE(addRequestHeaders(u.request, wide(t.headers), addHeaderFlag::add | addHeaderFlag::replace));
  }
  // A failed send is an expected outcome in the certificate tests, so it is recorded for the
  // caller and not asserted. The error is read at once, before a later call can replace it.
  if (!sendRequest(u.request, {}, nullptr, 0, 0, 0)) {
    u.sendError = lastError();
    return;
  }
  ASSERT_TRUE(receiveResponse(u.request));
  // In: the size of the buffer. The number flag makes the status arrive as a 32-bit integer and
  // not as text.
  std::uint32_t length = sizeof u.status;
  ASSERT_TRUE(queryHeaders(u.request, query::statusCode | query::flagNumber, {}, &u.status, &length));
  // Any other status leaves the request open and webSocket null; the refused-upgrade test relies
  // on that to try the completion itself.
  if (u.status != 101) return;
  // The last value is the receive limit. Zero lifts the 5000 ms set on the session, so a quiet
  // server does not end a receive; a test that wants a limit sets it on the web socket.
  ASSERT_TRUE(setTimeouts(u.request, 5000, 5000, 5000, 0));
  u.webSocket = webSocketCompleteUpgrade(u.request, 0);
  ASSERT_NE(u.webSocket, nullptr) << lastError();
  // The web socket does not need the request any longer. Nulling the handle keeps the destructor
  // from closing it again.
  closeHandle(u.request);
  u.request = nullptr;
}

// Look at error first: type keeps its initial 0 when the receive does not write it, and that says
// nothing about the data.
struct Received {
  win32Error error = 0;
  std::uint32_t type = 0;
  std::string data;
};

// One receive call, which may return only part of a message. Only the first `read` bytes are kept,
// by count, so zero bytes in binary data survive.
Received receiveOnce(Handle webSocket, std::uint32_t bufferSize = 16384) {
  std::vector<char> buffer(bufferSize);
  std::uint32_t read = 0;
  Received r;
  r.error = webSocketReceive(webSocket, buffer.data(), bufferSize, &read, &r.type);
  r.data.assign(buffer.data(), read);
  return r;
}

// Joins fragments until a whole message (or a close or an error) arrives.
Received receiveMessage(Handle webSocket, std::uint32_t bufferSize = 16384, std::size_t* parts = nullptr) {
  Received whole;
  std::size_t count = 0;
  // Each part overwrites error and type and appends its data, so the result carries the type of
  // the last part. With a 16384-byte buffer a 40000-byte message takes at least three rounds, such
  // as 16384 + 16384 + 7232: fragment, fragment, message.
  for (;;) {
    Received r = receiveOnce(webSocket, bufferSize);
    ++count;
    whole.error = r.error;
    whole.type = r.type;
    whole.data += r.data;
    // Only the two fragment types mean that more follows. A message type ends the message, and a
    // close type ends the loop as well, so a close after some fragments is returned with their
    // data.
    if (r.error != 0 || (r.type != webSocketBufferType::binaryFragment && r.type != webSocketBufferType::utf8Fragment))
      break;
  }
  if (parts) *parts = count;
  return whole;
}

// Repeatable letters whose order shows lost or swapped parts. Index 0 gives 'a', 1 gives 'h', and
// 13 gives (91 + 1) % 26 = 14, 'o'. The i / 13 term stretches the period from 26 to 169 bytes;
// 16384 is no multiple of 169, so neighbouring buffers differ.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return text;
}

TEST(WebSocketTests, UpgradeCarriesHeadersAndEchoesTextAndBinary) {
  LoopbackWebSocketServer server;
  server.setMessageHandler(LoopbackWebSocketServer::echo());
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port(), .path = "/stt-v2?client-platform=windows"}));
  ASSERT_EQ(u.status, 101u);

  ASSERT_TRUE(server.waitForUpgrades(1, socketBound));
  const WebSocketUpgradeRecord record = server.upgrades()[0];
  // The server splits the target at the question mark, so the one path string given to open comes
  // back as path and query.
  EXPECT_EQ(record.path, "/stt-v2");
  EXPECT_EQ(record.query, "client-platform=windows");
  EXPECT_EQ(record.header("Authorization"), "Bearer token-1");
  // The agent name given to openSession is what the handshake sends.
  EXPECT_EQ(record.header("User-Agent"), "MurmurQuill-Test/1.0 stt-v2");
  // The port is part of the Host header here because it is not the scheme's default; the secure
  // test below expects the bare name for 443.
  EXPECT_EQ(record.header("Host"), "127.0.0.1:" + std::to_string(server.port()));

  const std::string text = R"({"type":"config"})";
  ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Message, text.data(), text.size()), 0u);
  Received echoed = receiveMessage(u.webSocket);
  EXPECT_EQ(echoed.error, 0u);
  EXPECT_EQ(echoed.type, webSocketBufferType::utf8Message);
  EXPECT_EQ(echoed.data, text);

  // The explicit length matters: the data holds a zero byte, and without the 7 the string would
  // end after four bytes.
  const std::string binary("\x4f\x67\x67\x53\x00\x01\xff", 7);
  ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::binaryMessage, binary.data(), binary.size()), 0u);
  echoed = receiveMessage(u.webSocket);
  EXPECT_EQ(echoed.type, webSocketBufferType::binaryMessage);
  EXPECT_EQ(echoed.data, binary);

  ASSERT_TRUE(server.waitForMessages(2, socketBound));
  EXPECT_TRUE(server.messages()[0].text);
  EXPECT_FALSE(server.messages()[1].text);
}

TEST(WebSocketTests, LargeMessageArrivesInBufferSizedPartsThatJoinToTheWhole) {
  LoopbackWebSocketServer server;
  server.setMessageHandler(LoopbackWebSocketServer::echo());
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  // 1 << 20 is 1048576 bytes, which is 64 full buffers of 16384.
  const std::string big = pattern(1 << 20);
  ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::binaryMessage, big.data(), big.size()), 0u);
  std::size_t parts = 0;
  const Received r = receiveMessage(u.webSocket, 16384, &parts);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.type, webSocketBufferType::binaryMessage);
  EXPECT_EQ(r.data.size(), big.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of a megabyte each.
  EXPECT_TRUE(r.data == big);
  // At least 64 parts. More are allowed, since a receive may return before its buffer is full.
  EXPECT_GE(parts, big.size() / 16384);
}

TEST(WebSocketTests, FragmentsJoinInBothDirections) {
  LoopbackWebSocketServer server;
  // Answers with the text twice, joined by a bar. For the seven bytes sent below that is 7 + 1 + 7
  // = 15 bytes, so three frames of 5.
  server.setMessageHandler([](const ReceivedWebSocketMessage& m) {
    return std::vector<WebSocketServerAction>{WebSocketServerAction::textMessage(m.data + "|" + m.data, 5)};
  });
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  // The client sends one text message as three fragments.
  ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Fragment, "{\"a\"", 4), 0u);
  // A fragment of the other type may not interleave.
  EXPECT_EQ(webSocketSend(u.webSocket, webSocketBufferType::binaryMessage, "x", 1), win32::invalidParameter);
  // The refused send must not have disturbed the open message: this fragment continues it, and the
  // server ends up with 4 + 1 + 2 = 7 bytes in one piece.
  ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Fragment, ":", 1), 0u);
  // The message type, in place of the fragment type, marks the last part.
  ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Message, "1}", 2), 0u);
  ASSERT_TRUE(server.waitForMessages(1, socketBound));
  EXPECT_EQ(server.messages()[0].data, "{\"a\":1}");
  EXPECT_TRUE(server.messages()[0].text);

  // The reply comes in frames of 5 bytes; the receiver sees one message.
  const Received r = receiveMessage(u.webSocket);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.type, webSocketBufferType::utf8Message);
  EXPECT_EQ(r.data, "{\"a\":1}|{\"a\":1}");
}

TEST(WebSocketTests, ClientShutdownCompletesTheCloseHandshakeWithStatusAndReason) {
  LoopbackWebSocketServer server;
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  std::uint16_t status = 0;
  char reason[maxWebSocketCloseReasonLength] = {};
  std::uint32_t reasonLength = 0;
  // No close frame has arrived yet, so there is no status to report.
  EXPECT_EQ(webSocketQueryCloseStatus(u.webSocket, &status, reason, sizeof reason, &reasonLength),
            win32::invalidOperation);

  // Shutdown ends only the sending direction. A second shutdown and a further send are refused,
  // while the receive still works and has to be called to take in the server's answering close
  // frame.
  ASSERT_EQ(webSocketShutdown(u.webSocket, webSocketCloseStatus::success, "bye", 3), 0u);
  EXPECT_EQ(webSocketShutdown(u.webSocket, webSocketCloseStatus::success, nullptr, 0), win32::invalidOperation);
  EXPECT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Message, "late", 4), win32::invalidOperation);
  const Received r = receiveOnce(u.webSocket);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(r.type, webSocketBufferType::close);

  // Wait first: clientClose is dereferenced below and has a value only once the frame has arrived.
  // Index 0 is the server's first connection.
  ASSERT_TRUE(server.waitForClientClose(0, socketBound));
  EXPECT_EQ(server.clientClose(0)->status, 1000);
  EXPECT_EQ(server.clientClose(0)->reason, "bye");
  ASSERT_EQ(webSocketQueryCloseStatus(u.webSocket, &status, reason, sizeof reason, &reasonLength), 0u);
  // The server's answering frame repeats the status.
  EXPECT_EQ(status, 1000);
}

TEST(WebSocketTests, ServerCloseArrivesAsCloseBufferWithItsStatus) {
  struct Case {
    std::string_view name;
    std::uint16_t status;
    std::string reason;
  };
  const Case cases[] = {
      {"refused account", 4001, "authentication_invalid"},
      {"server error without reason", 1011, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWebSocketServer server;
    // The server closes as soon as the socket is open, so the first receive meets the close frame
    // without the client having sent anything.
    server.setOpenActions({WebSocketServerAction::closeWith(c.status, c.reason)});
    Upgrade u;
    ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
    const Received r = receiveOnce(u.webSocket);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.type, webSocketBufferType::close);
    std::uint16_t status = 0;
    char reason[maxWebSocketCloseReasonLength] = {};
    std::uint32_t reasonLength = 0;
    ASSERT_EQ(webSocketQueryCloseStatus(u.webSocket, &status, reason, sizeof reason, &reasonLength), 0u);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(std::string(reason, reasonLength), c.reason);
    // A reason that does not fit is refused with the length it needs.
    if (!c.reason.empty()) {
      EXPECT_EQ(webSocketQueryCloseStatus(u.webSocket, &status, reason, 2, &reasonLength), win32::insufficientBuffer);
      EXPECT_EQ(reasonLength, c.reason.size());
    }
    // The close frame is reported once.
    EXPECT_EQ(receiveOnce(u.webSocket).error, win32::invalidOperation);
    // The test never calls shutdown, yet the server gets a close frame with its own status: the
    // client answers the close by itself.
    ASSERT_TRUE(server.waitForClientClose(0, socketBound));
    EXPECT_EQ(server.clientClose(0)->status, c.status);
  }
}

TEST(WebSocketTests, ServerDropMidMessageFailsTheReceiveAsConnectionError) {
  LoopbackWebSocketServer server;
  // The server cuts the connection after 1000 of the 4000 bytes, with no close frame.
  server.setOpenActions({WebSocketServerAction::dropMidMessage(pattern(4000), 1000)});
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  const Received r = receiveMessage(u.webSocket, 16384);
  EXPECT_EQ(r.error, win32::winhttpConnectionError);
  // How much of the 1000 bytes is handed over before the error depends on timing, so only the
  // upper limit is fixed.
  EXPECT_LE(r.data.size(), 1000u);
  // The connection stays dropped.
  EXPECT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Message, "x", 1), win32::winhttpConnectionError);
}

TEST(WebSocketTests, ReceiveTimeOutDropsTheConnection) {
  LoopbackWebSocketServer server;  // sends nothing
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  // Set after the upgrade, so the 150 ms apply to the receive and not to the handshake.
  ASSERT_TRUE(setTimeouts(u.webSocket, 0, 0, 5000, 150));
  // The first receive names the timeout. The timeout also drops the connection, so the next
  // receive reports a connection error and does not wait another 150 ms.
  EXPECT_EQ(receiveOnce(u.webSocket).error, win32::winhttpTimeout);
  EXPECT_EQ(lastError(), win32::winhttpTimeout);
  EXPECT_EQ(receiveOnce(u.webSocket).error, win32::winhttpConnectionError);
  EXPECT_TRUE(server.waitForConnectionEnd(0, socketBound));
}

TEST(WebSocketTests, SecureUpgradeToARemappedProductionNameNeedsTheTrustedAuthority) {
  standins::TestCertificateAuthority authority;
  LoopbackWebSocketServer::Options options;
  options.authority = &authority;
  options.hostNames = {"stt.murmurquill.test"};
  LoopbackWebSocketServer server(options);
  server.setMessageHandler(LoopbackWebSocketServer::echo());

  struct Case {
    std::string_view name;
    bool trust;
    win32Error sendError;
  };
  // The trusted case comes first. The server is shared by both cases, and the count and the last
  // record checked below belong to that successful upgrade.
  const Case cases[] = {{"trusted test authority", true, 0}, {"unknown authority", false, win32::winhttpSecureFailure}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkOverrides overrides;
    // Only the TCP connection goes to the loopback port. The Host header and the name checked in
    // the certificate stay those of the caller.
    overrides.remaps.push_back({"stt.murmurquill.test", 443, server.port()});
    if (c.trust) overrides.extraTrustedCaPem.push_back(authority.certificatePem());
    setNetworkOverrides(overrides);
    Upgrade u;
    ASSERT_NO_FATAL_FAILURE(open(u, {.host = "stt.murmurquill.test", .port = 443, .secure = true}));
    // Needed only while connecting: the echo below runs over the open connection with the
    // overrides already gone.
    setNetworkOverrides({});
    EXPECT_EQ(u.sendError, c.sendError);
    if (c.sendError != 0) continue;
    ASSERT_EQ(u.status, 101u);
    ASSERT_TRUE(server.waitForUpgrades(1, socketBound));
    // The production name without a port, since 443 is the default for a secure connection, and
    // without a trace of the remap.
    EXPECT_EQ(server.upgrades().back().header("Host"), "stt.murmurquill.test");
    EXPECT_TRUE(server.upgrades().back().secure);
    ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Message, "hello", 5), 0u);
    EXPECT_EQ(receiveMessage(u.webSocket).data, "hello");
  }
}

// A synchronous https GET through the production name remapped to the loopback; the error of
// the send, 0 when the answer came.
win32Error fetchOnce(const std::string& host, const std::string& path) {
  const Handle session = openSession(u"MurmurQuill-Test/1.0", accessType::noProxy, {}, {}, 0);
  // EXPECT and not ASSERT, because this function returns a value and ASSERT works only in void
  // functions.
  EXPECT_NE(session, nullptr);
  const Handle connection = connect(session, wide(host), 443);
  const Handle request = openRequest(connection, u"GET", wide(path), flag::secure);
  win32Error error = 0;
  // Evaluation stops at the first step that fails, so lastError belongs to that step. The HTTP
  // status is not looked at: any answer counts as 0.
  if (!setTimeouts(request, 5000, 5000, 5000, 5000) || !sendRequest(request, {}, nullptr, 0, 0, 0) ||
      !receiveResponse(request)) {
    error = lastError();
  }
  for (Handle h : {request, connection, session})
    if (h) closeHandle(h);
  EXPECT_TRUE(waitForNoActiveSessions(socketBound));
  return error;
}

// The transfers and the web sockets verify their peers against one store for the run's list of
// extra authorities: an authority that store comes to trust is trusted by both, and a peer of an
// authority it does not hold, or with a certificate for another name, is refused by each.
TEST(WebSocketTests, TransfersAndWebSocketsVerifyAgainstOneSharedTrustStore) {
  const standins::TestCertificateAuthority listed("Listed root");
  const standins::TestCertificateAuthority added("Added root");
  const standins::TestCertificateAuthority unknown("Unknown root");
  const std::vector<std::string> extra{listed.certificatePem()};
  X509_STORE* shared = sharedTrustStore(extra);
  ASSERT_NE(shared, nullptr);
  // The same pointer, not merely an equal store: the change made below has to be visible to later
  // users of this list.
  EXPECT_EQ(sharedTrustStore(extra), shared) << "one store for one list";
  {
    BIO* bio = BIO_new_mem_buf(added.certificatePem().data(), static_cast<int>(added.certificatePem().size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(certificate, nullptr);
    // This authority goes into the store only, never into the list. A connection that accepts it
    // must therefore verify against this very store and not against one built from the list.
    ASSERT_EQ(X509_STORE_add_cert(shared, certificate), 1);
    // The store took its own reference, so this one has to be released here.
    X509_free(certificate);
  }

  struct Case {
    const char* what;
    const standins::TestCertificateAuthority* authority;
    bool otherName;  // the peers' certificates name another host
    bool accepted;
  };
  const Case cases[] = {
      {"the run's listed authority", &listed, false, true},
      {"an authority the shared store came to trust", &added, false, true},
      {"an authority the store does not hold", &unknown, false, false},
      {"the listed authority's certificate for another name", &listed, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The other name goes into the certificate only. Remap and request keep theirs, so in the last
    // case the authority is fine and the name alone causes the refusal.
    standins::LoopbackHttpServer files({c.authority, {c.otherName ? "other.murmurquill.test" : "api.murmurquill.test"}});
    files.handle("GET", "/v1/ping", [](const standins::RecordedRequest&) {
      return standins::ScriptedResponse::text(200, "pong");
    });
    LoopbackWebSocketServer::Options options;
    options.authority = c.authority;
    options.hostNames = {c.otherName ? "other.murmurquill.test" : "stt.murmurquill.test"};
    LoopbackWebSocketServer speech(options);
    speech.setMessageHandler(LoopbackWebSocketServer::echo());
    NetworkOverrides overrides;
    overrides.remaps.push_back({"api.murmurquill.test", 443, files.port()});
    overrides.remaps.push_back({"stt.murmurquill.test", 443, speech.port()});
    // The same list that was given to sharedTrustStore above, so that both clients get the store
    // holding the added authority.
    overrides.extraTrustedCaPem = extra;
    setNetworkOverrides(overrides);

    // One expectation for both clients, so a difference between them in any case fails the test.
    const win32Error refused = c.accepted ? 0 : win32::winhttpSecureFailure;
    EXPECT_EQ(fetchOnce("api.murmurquill.test", "/v1/ping"), refused) << "the transfer";
    {
      // The scope closes the web socket before the overrides are cleared and before the servers of
      // this case are destroyed.
      Upgrade u;
      ASSERT_NO_FATAL_FAILURE(open(u, {.host = "stt.murmurquill.test", .port = 443, .secure = true}));
      EXPECT_EQ(u.sendError, refused) << "the web socket";
      if (c.accepted) {
        EXPECT_EQ(u.status, 101u);
        ASSERT_NE(u.webSocket, nullptr);
        ASSERT_EQ(webSocketSend(u.webSocket, webSocketBufferType::utf8Message, "hello", 5), 0u);
        EXPECT_EQ(receiveMessage(u.webSocket).data, "hello");
      }
    }
    setNetworkOverrides({});
  }
}

TEST(WebSocketTests, RefusedUpgradeIsAnAnswerWithItsStatusAndCannotBeCompleted) {
  struct Case {
    std::string_view name;
    unsigned status;
  };
  const Case cases[] = {{"unauthorized", 401}, {"forbidden", 403}, {"server error", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWebSocketServer server;
    server.setUpgradeHandler(
        [&](const WebSocketUpgradeRecord&) { return WebSocketUpgradeReply::refuse(c.status, R"({"error":"no"})"); });
    Upgrade u;
    ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
    // A refusal is still an HTTP answer: the send succeeds and the status carries the outcome.
    EXPECT_EQ(u.sendError, 0u);
    EXPECT_EQ(u.status, c.status);
    EXPECT_EQ(u.webSocket, nullptr);
    // The request is still open, as open returned early. Completing it yields null and an error
    // about its state, not about its type.
    EXPECT_EQ(webSocketCompleteUpgrade(u.request, 0), nullptr);
    EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleState);
    EXPECT_EQ(server.acceptedConnections(), 0u);
  }
}

TEST(WebSocketTests, UpgradeOptionOnlyBeforeSendOnARequestOfASynchronousSession) {
  Handle asyncSession = openSession(u"t", accessType::noProxy, {}, {}, flag::async);
  // Nothing is sent in this test, so no server has to listen on the port.
  Handle asyncConnection = connect(asyncSession, u"127.0.0.1", 1);
  Handle asyncRequest = openRequest(asyncConnection, u"GET", u"/");
  EXPECT_FALSE(setOption(asyncRequest, option::upgradeToWebSocket, nullptr, 0));
  EXPECT_EQ(lastError(), win32::invalidOperation);
  // A connection handle gets the handle type error, although its session is asynchronous too: the
  // kind of handle decides here.
  EXPECT_FALSE(setOption(asyncConnection, option::upgradeToWebSocket, nullptr, 0));
  EXPECT_EQ(lastError(), win32::winhttpIncorrectHandleType);
  for (Handle h : {asyncRequest, asyncConnection, asyncSession}) closeHandle(h);
}

TEST(WebSocketTests, ClosingTheRequestEndsAHandshakeBlockedOnTheServer) {
  // Declared before the server, whose handler uses it, so it is destroyed after the server.
  BlockedUpgradeGate gate(socketBound);
  LoopbackWebSocketServer server;
  server.setUpgradeHandler(gate.handler());
  Handle session = openSession(u"t", accessType::noProxy);
  Handle connection = connect(session, u"127.0.0.1", server.port());
  Handle request = openRequest(connection, u"GET", u"/stt-v2");
  ASSERT_TRUE(setOption(request, option::upgradeToWebSocket, nullptr, 0));
  // The send blocks until the handshake ends, so it runs on a thread of its own, and lastError is
  // read on the thread that made the call.
  auto sent = std::async(std::launch::async, [&] {
    const bool ok = sendRequest(request, {}, nullptr, 0, 0, 0);
    return ok ? win32::success : lastError();
  });
  // Only now is the handshake known to be waiting on the server. Closing earlier could hit the
  // request before it was sent and would test something else.
  ASSERT_TRUE(gate.waitUntilHeld());
  ASSERT_TRUE(closeHandle(request));
  ASSERT_EQ(sent.wait_for(socketBound), std::future_status::ready);
  const win32Error error = sent.get();
  EXPECT_EQ(error, win32::winhttpOperationCancelled);
  EXPECT_NE(error, win32::winhttpTimeout);
  // Released only after the result is in, which shows that the close ended the send and not a late
  // answer. The server's handler can then return.
  gate.release();
  closeHandle(connection);
  closeHandle(session);
}

// Another thread may be about to use the handle, so it is aborted, not closed, and closed once
// the receive returned.
TEST(WebSocketTests, AbortingTheWebSocketEndsABlockedReceiveAndLaterCalls) {
  // A promise can be set only once, so just one message may reach the server; the second send
  // below comes after the abort and fails on the client.
  std::promise<void> gotMessage;
  LoopbackWebSocketServer server;
  server.setMessageHandler([&](const ReceivedWebSocketMessage&) {
    gotMessage.set_value();
    // No reply, so the receive has nothing to return and stays blocked until the abort.
    return std::vector<WebSocketServerAction>{};
  });
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  Handle webSocket = u.webSocket;
  auto received = std::async(std::launch::async, [&] {
    webSocketSend(webSocket, webSocketBufferType::utf8Message, "x", 1);
    return receiveOnce(webSocket).error;
  });
  // The server has the message, so the connection works. The other thread may be inside the
  // receive or just short of it; the abort must give the same error either way.
  ASSERT_EQ(gotMessage.get_future().wait_for(socketBound), std::future_status::ready);
  ASSERT_EQ(webSocketAbort(webSocket), 0u);
  ASSERT_EQ(received.wait_for(socketBound), std::future_status::ready);
  EXPECT_EQ(received.get(), win32::winhttpOperationCancelled);
  EXPECT_EQ(webSocketSend(webSocket, webSocketBufferType::utf8Message, "y", 1), win32::winhttpOperationCancelled);
  EXPECT_TRUE(server.waitForConnectionEnd(0, socketBound));
}

TEST(WebSocketTests, KeepaliveIntervalBelowTheMinimumIsRefused) {
  LoopbackWebSocketServer server;
  Upgrade u;
  ASSERT_NO_FATAL_FAILURE(open(u, {.port = server.port()}));
  // In milliseconds. 15000 is accepted and 1000 refused, so the minimum lies between the two, with
  // 15000 itself allowed.
  std::uint32_t interval = 15000;
  EXPECT_TRUE(setOption(u.webSocket, option::webSocketKeepaliveInterval, &interval, sizeof interval));
  interval = 1000;
  EXPECT_FALSE(setOption(u.webSocket, option::webSocketKeepaliveInterval, &interval, sizeof interval));
  EXPECT_EQ(lastError(), win32::invalidParameter);
}

}  // namespace
}  // namespace murmurquill::platform::http
