#pragma once
// Internal: one WebSocket connection on Boost.Beast, from the upgrade handshake to the close.
// Not for use outside platform/http.
//
// 1. Every Beast and socket call runs on the connection's own I/O thread (started by `upgrade`,
//    joined by the destructor). The blocking calls post their work there and wait for it.
// 2. `abort` may be called from any thread at any time: pending and later calls end with
//    winhttpOperationCancelled.
// 3. The destructor must not run on the I/O thread; completion handlers hold no share of the
//    connection, so the last share is always released by a caller's thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/HttpHandles.h"

namespace murmurquill::platform::http {

struct WebSocketUpgradeTarget {
  std::string host;  // as the caller named it: Host header, TLS name
  std::uint16_t port = 0;
  bool secure = false;
  std::string target;       // path and query
  std::string connectHost;  // where the TCP connection goes (a loopback remap, or `host`)
  std::uint16_t connectPort = 0;
  std::string userAgent;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> extraTrustedCaPem;
  int connectTimeoutMs = 0;  // 0 = no limit
  int receiveTimeoutMs = 0;
};

struct WebSocketUpgradeAnswer {
  win32Error error = 0;  // 0 when an HTTP answer was read (whatever its status)
  unsigned status = 0;
  std::string statusText;
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string rawHeaders;  // status line, header lines, empty line; CR LF each
};

struct WebSocketCloseInfo {
  std::uint16_t status = 0;
  std::string reason;
};

class WebSocketConnection {
 public:
  WebSocketConnection();
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // Connects and runs the handshake. Blocks. Only once per connection.
  WebSocketUpgradeAnswer upgrade(const WebSocketUpgradeTarget& target);
  // True after an upgrade answered 101.
  bool upgraded() const;

  win32Error send(std::uint32_t bufferType, const void* data, std::uint32_t length, int timeoutMs);
  win32Error receive(void* buffer, std::uint32_t length, std::uint32_t* bytesRead, std::uint32_t* bufferType,
                     int timeoutMs);
  win32Error shutdown(std::uint16_t status, std::string reason);
  win32Error close(std::uint16_t status, std::string reason, std::chrono::milliseconds bound);
  // The peer's close frame, once it arrived.
  bool closeStatus(WebSocketCloseInfo& info) const;
  // 0 stops the keep-alive frames.
  void setKeepAliveInterval(std::chrono::milliseconds interval);
  void abort();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The handle object of an upgraded WebSocket.
struct WebSocketObject : HandleObject {
  WebSocketObject() : HandleObject(HandleKind::webSocket) {}
  std::shared_ptr<WebSocketConnection> connection;
};

// Hooks called by the request functions of HttpClient.cpp.
// The upgrade option on a request (under the request's mutex).
win32Error markWebSocketUpgrade(RequestObject& request);
// Runs the handshake of a request marked for upgrade (no lock held); fills the response fields.
win32Error sendWebSocketUpgrade(const std::shared_ptr<RequestObject>& request);
// Options of a WebSocket handle (under the handle's mutex).
win32Error setWebSocketOption(HandleObject& handle, std::uint32_t option, const void* buffer, std::uint32_t length);
// The handle was closed: drop the connection.
void closeWebSocketObject(HandleObject& handle);

}  // namespace murmurquill::platform::http
