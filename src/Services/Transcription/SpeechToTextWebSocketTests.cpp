#include "Services/Transcription/SpeechToTextWebSocket.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "Services/Transcription/SttTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/http/HttpClient.h"
#include "standins/common/BlockedUpgradeGate.h"
#include "standins/common/LoopbackWebSocketServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using standins::BlockedUpgradeGate;
using standins::LoopbackWebSocketServer;
using standins::ReceivedWebSocketMessage;
using standins::WebSocketServerAction;
using standins::WebSocketUpgradeRecord;
using standins::WebSocketUpgradeReply;
using Kind = TranscriptionFailureKind;

constexpr auto bound = 10s;

template <typename F>
std::optional<Kind> failureOf(F&& f) {
  try {
    f();
  } catch (const WorkerFailure& failure) {
    return failure.kind;
  }
  return std::nullopt;
}

class ScriptedTokens : public IAccessTokenProvider {
 public:
  std::optional<AccessToken> getToken() override {
    std::lock_guard lock(mutex);
    ++getCalls;
    if (networkError) throw AccessTokenNetworkError();
    return issue(first);
  }
  RejectedTokenResult recoverRejectedToken(std::uint64_t generation) override {
    std::lock_guard lock(mutex);
    recovered.push_back(generation);
    return {recoveryStatus, issue(recovery)};
  }
  RejectedTokenResult confirmRejectedToken(std::uint64_t generation) override {
    std::lock_guard lock(mutex);
    confirmed.push_back(generation);
    return {};
  }

  std::mutex mutex;
  // Tokens are move-only secrets; the script keeps their text and hands out a fresh one per call.
  struct ScriptedToken {
    std::string text;
    std::uint64_t generation = 0;
  };
  static std::optional<AccessToken> issue(const std::optional<ScriptedToken>& scripted) {
    if (!scripted) return std::nullopt;
    return AccessToken{SensitiveString(std::string_view(scripted->text)), scripted->generation};
  }

  std::optional<ScriptedToken> first = ScriptedToken{"token-1", 7};
  RejectedTokenStatus recoveryStatus = RejectedTokenStatus::refreshed;
  std::optional<ScriptedToken> recovery = ScriptedToken{"token-2", 8};
  bool networkError = false;
  int getCalls = 0;
  std::vector<std::uint64_t> recovered;
  std::vector<std::uint64_t> confirmed;
};

struct Fixture {
  std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
  std::shared_ptr<stttest::RecordingHistorySink> history = std::make_shared<stttest::RecordingHistorySink>();
  SttConnectionCache cache{tokens, history};
  std::atomic<bool> operationClosed{false};
  std::shared_ptr<SttTransport> adopted;

  SttOpenRequest request(const std::string& url) {
    SttOpenRequest r;
    r.sttUrl = url;
    r.connectTimeoutMs = 5000;
    r.closed = &operationClosed;
    r.adoptTransport = [this](const std::shared_ptr<SttTransport>& t) { adopted = t; };
    return r;
  }
};

// Waits until the transport closed; false when the bound passes first.
bool waitClosed(SttTransport& transport) {
  std::unique_lock lock(transport.mutex());
  return transport.changed().wait_for(lock, bound, [&] { return transport.closed(); });
}

// Waits until `count` messages are queued.
std::vector<QueuedSttMessage> waitMessages(SttTransport& transport, std::size_t count) {
  std::vector<QueuedSttMessage> out;
  const auto deadline = platform::realSteadyNow() + bound;
  std::unique_lock lock(transport.mutex());
  while (out.size() < count) {
    if (auto m = transport.takeMessageLocked()) {
      out.push_back(std::move(*m));
      continue;
    }
    if (transport.changed().wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  return out;
}

TEST(SpeechToTextWebSocketTests, EndpointFromTheConfiguredUrl) {
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<Kind> failure;
    std::u16string host;
    std::u16string target;
    std::uint16_t port;
    bool secure;
  };
  const Case cases[] = {
      {"plain with host and port only", "ws://stt.example.test:8080", {}, u"stt.example.test", u"/stt-v2", 8080, false},
      {"secure default port and path",
       "wss://stt.example.test/v2/listen?lang=en",
       {},
       u"stt.example.test",
       u"/v2/listen?lang=en",
       443,
       true},
      {"query without path", "ws://127.0.0.1:9000?x=1", {}, u"127.0.0.1", u"/stt-v2?x=1", 9000, false},
      {"scheme in capitals", "WSS://stt.example.test/", Kind::invalidRequest, {}, {}, 0, false},
      {"https scheme", "https://stt.example.test/", Kind::invalidRequest, {}, {}, 0, false},
      {"no host", "wss:///path", Kind::invalidRequest, {}, {}, 0, false},
      {"invalid UTF-8", "wss://stt.example.test/\xff", Kind::invalidRequest, {}, {}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SttEndpoint endpoint;
    const auto failure = failureOf([&] { endpoint = buildSttUrl(c.url, {}); });
    EXPECT_EQ(failure, c.failure);
    if (c.failure) continue;
    EXPECT_EQ(endpoint.host, c.host);
    EXPECT_EQ(endpoint.target, c.target);
    EXPECT_EQ(endpoint.port, c.port);
    EXPECT_EQ(endpoint.secure, c.secure);
  }
  // The client's parameters are added before the URL is split.
  const SttEndpoint decorated =
      buildSttUrl("ws://127.0.0.1:9000", [](std::string_view url) { return std::string(url) + "/?client-os=windows"; });
  EXPECT_EQ(decorated.target, u"/?client-os=windows");
}

TEST(SpeechToTextWebSocketTests, OpensWithTheBearerTokenAndQueuesWhatSessionsNeed) {
  LoopbackWebSocketServer server;
  server.setOpenActions({
      WebSocketServerAction::textMessage(R"({"type":"audio_started","audio_id":"a"})"),
      WebSocketServerAction::textMessage(R"({"type":"partial","text":"hel"})"),
      WebSocketServerAction::textMessage(R"({"type":"transcription","audio_id":"a","text":"hello"})", 7),
      WebSocketServerAction::textMessage(R"({"type":"mystery"})"),
      WebSocketServerAction::binaryMessage(R"({"type":"processed","audio_id":"a","text":"Hello."})"),
  });
  Fixture f;
  auto transport = openSttWebSocket(f.cache, f.request(server.url("")));
  ASSERT_TRUE(transport);
  EXPECT_EQ(transport, f.adopted);
  EXPECT_EQ(f.cache.cachedTransport(), transport);

  ASSERT_TRUE(server.waitForUpgrades(1, bound));
  const WebSocketUpgradeRecord upgrade = server.upgrades()[0];
  EXPECT_EQ(upgrade.path, "/stt-v2");
  EXPECT_EQ(upgrade.header("Authorization"), "Bearer token-1");
  ASSERT_TRUE(upgrade.header("User-Agent"));
  EXPECT_TRUE(upgrade.header("User-Agent")->ends_with(" stt-v2"));

  const auto messages = waitMessages(*transport, 2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].message.kind, SttServerMessageKind::transcription);
  EXPECT_EQ(messages[0].message.text, "hello");
  EXPECT_EQ(messages[1].message.kind, SttServerMessageKind::processed);
  EXPECT_LE(messages[0].receivedNs, messages[1].receivedNs);
  EXPECT_FALSE(transport->takeMessage());

  ASSERT_EQ(transport->sendText(R"({"type":"config"})"), 0u);
  ASSERT_TRUE(server.waitForMessages(1, bound));
  EXPECT_EQ(server.messages()[0].data, R"({"type":"config"})");
  EXPECT_TRUE(server.messages()[0].text);
}

TEST(SpeechToTextWebSocketTests, SameUrlReusesTheConnectionUntilInvalidated) {
  LoopbackWebSocketServer server;
  Fixture f;
  auto first = openSttWebSocket(f.cache, f.request(server.url("/stt-v2")));
  auto second = openSttWebSocket(f.cache, f.request(server.url("/stt-v2")));
  EXPECT_EQ(first, second);
  EXPECT_EQ(f.tokens->getCalls, 1);
  EXPECT_EQ(server.upgrades().size(), 1u);

  f.cache.invalidateConnections();
  auto third = openSttWebSocket(f.cache, f.request(server.url("/stt-v2")));
  EXPECT_NE(third, first);
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(f.tokens->getCalls, 2);
  EXPECT_EQ(server.upgrades().size(), 2u);
  EXPECT_TRUE(server.waitForConnectionEnd(0, bound));

  // Another URL text is another connection too.
  auto fourth = openSttWebSocket(f.cache, f.request(server.url("/stt-v2?v=2")));
  EXPECT_NE(fourth, third);
  EXPECT_TRUE(third->closed());
}

TEST(SpeechToTextWebSocketTests, ARefusedTokenIsRecoveredOnceThenConfirmed) {
  struct Case {
    std::string_view name;
    int refusals;
    bool recoveryIssues;
    std::optional<Kind> failure;
    std::size_t upgrades;
    std::size_t confirms;
  };
  const Case cases[] = {
      {"recovered token accepted", 1, true, {}, 2, 0},
      {"refused twice", 2, true, Kind::authenticationFailed, 2, 1},
      {"recovery refused", 1, false, Kind::authenticationFailed, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWebSocketServer server;
    std::atomic<int> refusalsLeft{c.refusals};
    server.setUpgradeHandler([&](const WebSocketUpgradeRecord&) {
      if (refusalsLeft.fetch_sub(1) > 0) return WebSocketUpgradeReply::refuse(401, "token expired");
      return WebSocketUpgradeReply::accept();
    });
    Fixture f;
    if (!c.recoveryIssues) {
      f.tokens->recoveryStatus = RejectedTokenStatus::failed;
      f.tokens->recovery = std::nullopt;
    }
    const auto failure = failureOf([&] { openSttWebSocket(f.cache, f.request(server.url("/stt-v2"))); });
    EXPECT_EQ(failure, c.failure);
    const auto upgrades = server.upgrades();
    ASSERT_EQ(upgrades.size(), c.upgrades);
    EXPECT_EQ(upgrades[0].header("Authorization"), "Bearer token-1");
    if (upgrades.size() > 1) {
      EXPECT_EQ(upgrades[1].header("Authorization"), "Bearer token-2");
    }
    EXPECT_EQ(f.tokens->recovered, std::vector<std::uint64_t>{7});
    EXPECT_EQ(f.tokens->confirmed.size(), c.confirms);
    if (c.confirms) {
      EXPECT_EQ(f.tokens->confirmed[0], 8u);
    }
    EXPECT_EQ(f.cache.cachedTransport() != nullptr, !c.failure);
  }
}

TEST(SpeechToTextWebSocketTests, HandshakeStatusesAndTokenProblemsBecomeTypedFailures) {
  struct Case {
    std::string_view name;
    unsigned status;
    bool noToken;
    bool tokenNetworkError;
    Kind failure;
  };
  const Case cases[] = {
      {"forbidden", 403, false, false, Kind::authenticationFailed},
      {"server error", 500, false, false, Kind::serverFailed},
      {"signed out", 101, true, false, Kind::authenticationFailed},
      {"token network failure", 101, false, true, Kind::networkFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWebSocketServer server;
    server.setUpgradeHandler([&](const WebSocketUpgradeRecord&) {
      return c.status == 101 ? WebSocketUpgradeReply::accept() : WebSocketUpgradeReply::refuse(c.status);
    });
    Fixture f;
    if (c.noToken) f.tokens->first = ScriptedTokens::ScriptedToken{"", 1};
    f.tokens->networkError = c.tokenNetworkError;
    EXPECT_EQ(failureOf([&] { openSttWebSocket(f.cache, f.request(server.url("/"))); }), c.failure);
    EXPECT_EQ(f.cache.cachedTransport(), nullptr);
    if (c.noToken || c.tokenNetworkError) {
      EXPECT_EQ(server.upgrades().size(), 0u);
    }
  }
}

TEST(SpeechToTextWebSocketTests, ClosedOperationOrStoppedServiceIsCancelled) {
  LoopbackWebSocketServer server;
  Fixture f;
  f.operationClosed = true;
  EXPECT_EQ(failureOf([&] { openSttWebSocket(f.cache, f.request(server.url("/"))); }), Kind::cancelled);
  f.operationClosed = false;
  f.cache.shutdown();
  EXPECT_EQ(failureOf([&] { openSttWebSocket(f.cache, f.request(server.url("/"))); }), Kind::cancelled);
  EXPECT_EQ(server.upgrades().size(), 0u);
}

TEST(SpeechToTextWebSocketTests, CloseFramesAndUnreadableMessagesEndTheTransportWithTheirFailure) {
  struct Case {
    std::string_view name;
    WebSocketServerAction action;
    Kind failure;
  };
  const Case cases[] = {
      {"refused account", WebSocketServerAction::closeWith(4001, "unauthorized"), Kind::authenticationFailed},
      {"normal close", WebSocketServerAction::closeWith(1000), Kind::networkFailed},
      {"text that is not an object", WebSocketServerAction::textMessage("[1,2]"), Kind::invalidResponse},
      {"dropped connection", WebSocketServerAction::dropConnection(), Kind::networkFailed},
      {"dropped mid-message", WebSocketServerAction::dropMidMessage(R"({"type":"processed"})", 5), Kind::networkFailed},
      // Held whole before parsing, a message without end would grow the client without bound.
      {"message one byte over the bound, in fragments",
       WebSocketServerAction::textMessage(
           R"({"type":"transcription","text":")" + std::string(maxSttMessageBytes, 'a') + R"("})", 65536),
       Kind::invalidResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackWebSocketServer server;
    server.setOpenActions({c.action});
    Fixture f;
    std::shared_ptr<SttTransport> transport;
    // The failure may end the transport before the opener publishes it.
    const auto failure = failureOf([&] { transport = openSttWebSocket(f.cache, f.request(server.url("/"))); });
    if (failure) {
      EXPECT_EQ(*failure, Kind::networkFailed);
      transport = f.adopted;
    }
    ASSERT_TRUE(transport);
    ASSERT_TRUE(waitClosed(*transport));
    EXPECT_EQ(transport->recordedFailure(), c.failure);
  }
}

TEST(SpeechToTextWebSocketTests, BearerTokenGoesOverPlainWebSocketsOnlyToThisMachine) {
  LoopbackWebSocketServer server;
  struct Case {
    std::string_view name;
    std::string url;
    std::optional<Kind> failure;
  };
  const Case cases[] = {
      {"remote name over ws", "ws://stt.example.test:" + std::to_string(server.port()) + "/stt-v2",
       Kind::invalidRequest},
      {"remote address over ws", "ws://192.0.2.7:" + std::to_string(server.port()) + "/stt-v2", Kind::invalidRequest},
      {"a name that only starts like loopback", "ws://127.0.0.1.example.test:1/", Kind::invalidRequest},
      {"loopback address", server.url("/stt-v2"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(failureOf([&] { openSttWebSocket(f.cache, f.request(c.url)); }), c.failure);
  }
  EXPECT_EQ(server.upgrades().size(), 1u) << "only the loopback opening reached a server";
}

TEST(SpeechToTextWebSocketTests, HistoryEntryIsAnnouncedOnceForAPendingAudioId) {
  LoopbackWebSocketServer server;
  Fixture f;
  auto transport = openSttWebSocket(f.cache, f.request(server.url("/")));
  transport->notePendingAudioId("pending", 1);
  transport->notePendingAudioId("other", 1);
  const char* scripted[] = {
      R"({"type":"history_entry_created","audio_id":"pending","id":0})",
      R"({"type":"history_entry_created","audio_id":"unknown","id":5})",
      R"({"type":"history_entry_created","audio_id":"pending","id":42})",
      R"({"type":"history_entry_created","audio_id":"pending","id":42})",
      // A queued message after them shows that all of them were read.
      R"({"type":"error","text":"done"})",
  };
  ASSERT_TRUE(server.waitForConnections(1, bound));
  for (const char* m : scripted) server.act(0, WebSocketServerAction::textMessage(m));
  ASSERT_EQ(waitMessages(*transport, 1).size(), 1u);
  const auto calls = f.history->snapshot();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "pending");
  EXPECT_EQ(calls[0].second, 42);
  EXPECT_FALSE(transport->isPendingAudioId("pending"));
  EXPECT_TRUE(transport->isPendingAudioId("other"));
  transport->prunePendingAudioIds(2);
  EXPECT_FALSE(transport->isPendingAudioId("other"));
}

TEST(SpeechToTextWebSocketTests, ClosingTheTransportEndsAnOpenerBlockedInTheHandshake) {
  BlockedUpgradeGate gate(bound);
  LoopbackWebSocketServer server;
  server.setUpgradeHandler(gate.handler());
  Fixture f;
  std::promise<std::shared_ptr<SttTransport>> adopted;
  SttOpenRequest request = f.request(server.url("/"));
  request.adoptTransport = [&](const std::shared_ptr<SttTransport>& t) { adopted.set_value(t); };
  auto opening = std::async(std::launch::async, [&] { return failureOf([&] { openSttWebSocket(f.cache, request); }); });
  auto transport = adopted.get_future().get();
  ASSERT_TRUE(gate.waitUntilHeld());
  transport->close();
  ASSERT_EQ(opening.wait_for(bound), std::future_status::ready);
  EXPECT_EQ(opening.get(), Kind::networkFailed);
  gate.release();
}

TEST(SpeechToTextWebSocketTests, ShutdownClosesWithStatus1000AndWaitsForTheAnswer) {
  LoopbackWebSocketServer server;
  Fixture f;
  auto transport = openSttWebSocket(f.cache, f.request(server.url("/")));
  f.cache.shutdown();
  EXPECT_TRUE(transport->closed());
  ASSERT_TRUE(server.waitForClientClose(0, bound));
  EXPECT_EQ(server.clientClose(0)->status, 1000);
  EXPECT_EQ(f.cache.cachedTransport(), nullptr);
}

TEST(SpeechToTextWebSocketTests, SecureConnectionToARemappedProductionName) {
  standins::TestCertificateAuthority authority;
  LoopbackWebSocketServer::Options options;
  options.authority = &authority;
  options.hostNames = {"stt.murmurquill.test"};
  LoopbackWebSocketServer server(options);
  platform::http::NetworkOverrides overrides;
  overrides.remaps.push_back({"stt.murmurquill.test", 443, server.port()});
  overrides.extraTrustedCaPem.push_back(authority.certificatePem());
  platform::http::setNetworkOverrides(overrides);
  Fixture f;
  auto transport = openSttWebSocket(f.cache, f.request("wss://stt.murmurquill.test/stt-v2"));
  platform::http::setNetworkOverrides({});
  ASSERT_TRUE(transport);
  ASSERT_EQ(transport->sendText(R"({"type":"config"})"), 0u);
  ASSERT_TRUE(server.waitForMessages(1, bound));
  EXPECT_TRUE(server.upgrades()[0].secure);
}

}  // namespace
}  // namespace murmurquill
