#pragma once
// A WebSocket server on 127.0.0.1 (ephemeral port), ws or wss, for tests and stand-in programs.
// It records every upgrade request and every message it receives, answers upgrades as a handler
// decides (101, or a refusal such as 401 with a body), and carries out scripted actions on a
// connection: text and binary messages (whole or in fragments), a close with status and reason,
// a dropped connection (also in the middle of a message), a stall (no more reading or writing).
//
// 1. The server runs on its own thread from construction until `stop` or destruction (which
//    blocks until that thread has ended). Handlers run on that thread, one at a time.
// 2. Every other member may be called from any thread, also while connections are open.
// 3. Connections are numbered from 0 in the order their upgrade was accepted; a refused upgrade
//    gets no number. A client's close frame is answered with the same status, as the protocol
//    asks.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

struct WebSocketUpgradeRecord {
  std::string target;  // path with query
  std::string path;
  std::string query;   // after '?', without it
  HeaderList headers;  // in arrival order
  bool secure = false;
  unsigned answeredStatus = 0;

  std::optional<std::string> header(std::string_view name) const;
};

// How the server answers an upgrade request.
struct WebSocketUpgradeReply {
  unsigned status = 101;  // anything else refuses with that status and `body`
  std::string body;
  HeaderList headers;

  static WebSocketUpgradeReply accept() { return {}; }
  static WebSocketUpgradeReply refuse(unsigned status, std::string body = {});
};

struct ReceivedWebSocketMessage {
  std::size_t connection = 0;
  bool text = false;
  std::string data;
};

struct WebSocketClose {
  std::uint16_t status = 0;  // 0 when the frame carried none
  std::string reason;
};

struct WebSocketServerAction {
  enum class Kind {
    text,             // a text message
    binary,           // a binary message
    close,            // the close handshake with `closeStatus` and `closeReason`
    drop,             // close the TCP connection without a close frame
    partialThenDrop,  // the first `partialBytes` of a binary message as a fragment, then drop
    stall,            // stop reading and writing; the connection stays open until stop
  };
  Kind kind = Kind::text;
  std::string payload;
  std::size_t fragmentSize = 0;  // text/binary: frames of at most this many bytes (0 = one frame)
  std::uint16_t closeStatus = 1000;
  std::string closeReason;
  std::size_t partialBytes = 0;

  static WebSocketServerAction textMessage(std::string payload, std::size_t fragmentSize = 0);
  static WebSocketServerAction binaryMessage(std::string payload, std::size_t fragmentSize = 0);
  static WebSocketServerAction closeWith(std::uint16_t status, std::string reason = {});
  static WebSocketServerAction dropConnection();
  static WebSocketServerAction dropMidMessage(std::string payload, std::size_t partialBytes);
  static WebSocketServerAction stallConnection();
};

class LoopbackWebSocketServer {
 public:
  struct Options {
    // TLS when set: the server presents a certificate the authority issues for `hostNames`.
    const TestCertificateAuthority* authority = nullptr;
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
  };
  using UpgradeHandler = std::function<WebSocketUpgradeReply(const WebSocketUpgradeRecord&)>;
  using MessageHandler = std::function<std::vector<WebSocketServerAction>(const ReceivedWebSocketMessage&)>;

  // Plain ws. Throws std::runtime_error when it cannot listen.
  LoopbackWebSocketServer();
  explicit LoopbackWebSocketServer(Options options);
  ~LoopbackWebSocketServer();
  LoopbackWebSocketServer(const LoopbackWebSocketServer&) = delete;
  LoopbackWebSocketServer& operator=(const LoopbackWebSocketServer&) = delete;

  std::uint16_t port() const noexcept;
  bool secure() const noexcept;
  // "ws://127.0.0.1:<port><path>" or "wss://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;

  // Default: accept every upgrade.
  void setUpgradeHandler(UpgradeHandler handler);
  // Default: no reply. Its actions run on the message's connection, in order.
  void setMessageHandler(MessageHandler handler);
  // A handler that sends every message back as it came.
  static MessageHandler echo();
  // Actions every newly accepted connection runs first.
  void setOpenActions(std::vector<WebSocketServerAction> actions);
  // Runs the action on an accepted connection (ignored when it is gone or not numbered yet: see
  // `waitForConnections`).
  void act(std::size_t connection, WebSocketServerAction action);

  std::vector<WebSocketUpgradeRecord> upgrades() const;
  // The upgrade an accepted connection was opened with (its headers: the bearer token); none for
  // a number not given yet. Safe to call from the message handler.
  std::optional<WebSocketUpgradeRecord> upgradeOf(std::size_t connection) const;
  std::vector<ReceivedWebSocketMessage> messages() const;
  std::size_t acceptedConnections() const;
  // The client's close frame on that connection, once it arrived.
  std::optional<WebSocketClose> clientClose(std::size_t connection) const;

  // Each wait is true once the condition holds; false when `bound` passes first.
  bool waitForUpgrades(std::size_t count, std::chrono::milliseconds bound) const;
  bool waitForMessages(std::size_t count, std::chrono::milliseconds bound) const;
  // Upgrades accepted (the client may see the 101 before the server numbered the connection).
  bool waitForConnections(std::size_t count, std::chrono::milliseconds bound) const;
  bool waitForClientClose(std::size_t connection, std::chrono::milliseconds bound) const;
  // The connection's socket is closed (by either side).
  bool waitForConnectionEnd(std::size_t connection, std::chrono::milliseconds bound) const;

  // Stops accepting, closes every connection and ends the server thread. Idempotent; blocks.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
