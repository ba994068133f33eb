#pragma once
// Internal: the objects behind HTTP handles and the state one request shares between the
// caller's thread and the transfer thread that serves its session. Not for use outside
// platform/http.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/http/ResponseHead.h"

namespace murmurquill::platform::http {

class TransferEngine;
class WebSocketConnection;

// Sets the calling thread's `lastError()` (for the module's other files).
void setLastError(win32Error error) noexcept;

enum class HandleKind { session, connection, request, webSocket };

struct Timeouts {
  int resolveMs = 0;
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
};

struct HandleObject {
  explicit HandleObject(HandleKind k) : kind(k) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  const HandleKind kind;
  // The reference the caller's handle stands for; released by closeHandle.
  std::shared_ptr<HandleObject> self;

  std::mutex mutex;  // guards everything below and, for requests, the request state
  StatusCallback callback = nullptr;
  std::uint32_t notificationMask = 0;
  std::uintptr_t context = 0;
  Timeouts timeouts;
  // Further connection attempts after one that failed before anything was sent (session: the
  // default of its requests; request: its own).
  std::uint32_t connectRetries = 0;
  bool closed = false;
  // Callbacks of this handle running right now, on any thread: the closing notification may not
  // overtake one of them.
  int callbacksRunning = 0;
  // A request closed while one of them ran: the last to return confirms the closing.
  bool closingHeld = false;
};

// The caller's handle as a live object of the wanted kind, kept alive for the call; null with
// `error` set (invalid handle: null, closed or released; incorrect handle type: another kind).
template <typename T>
std::shared_ptr<T> resolveHandle(Handle handle, HandleKind kind, win32Error& error) {
  if (handle == nullptr) {
    error = win32::invalidHandle;
    return nullptr;
  }
  std::lock_guard lock(handle->mutex);
  if (handle->closed || !handle->self) {
    error = win32::invalidHandle;
    return nullptr;
  }
  if (handle->kind != kind) {
    error = win32::winhttpIncorrectHandleType;
    return nullptr;
  }
  return std::static_pointer_cast<T>(handle->self);
}

struct SessionObject : HandleObject {
  SessionObject() : HandleObject(HandleKind::session) {}
  ~SessionObject() override;

  std::string userAgent;
  std::uint32_t accessType = accessType::automaticProxy;
  std::string proxyName;
  std::string proxyBypass;
  bool async = false;
  ProxySetting environmentProxy;  // read when the session opened
  NetworkOverrides overrides;     // snapshot taken when the session opened
  std::shared_ptr<TransferEngine> engine;
  // The session's own cookies: sessions that share an engine never see each other's. Made by the
  // engine thread for the session's first transfer that keeps cookies, and used only there: a
  // session whose requests all turn cookies off (every backend request) never pays for one.
  std::shared_ptr<void> cookies;
};

struct ConnectionObject : HandleObject {
  ConnectionObject() : HandleObject(HandleKind::connection) {}
  std::shared_ptr<SessionObject> session;
  std::string host;
  std::uint16_t port = 0;
};

// Pending asynchronous or synchronous operation of a request.
enum class Operation { none, send, receive, queryAvailable, read, write };

struct Completion {
  bool ready = false;
  std::uint32_t status = 0;
  std::uint32_t count = 0;  // bytes read / available / written
  AsyncResult error{};
};

struct RequestObject : HandleObject {
  RequestObject() : HandleObject(HandleKind::request) {}
  // Wipes the copy of the body: callers that wipe their own (request bodies carry tokens) must
  // not find it left behind here.
  ~RequestObject() override;

  std::shared_ptr<ConnectionObject> connection;
  std::shared_ptr<SessionObject> session;
  std::string verb;
  std::string path;
  bool secure = false;
  std::uint32_t disabledFeatures = 0;
  std::uint32_t redirectPolicy = redirectPolicy::disallowHttpsToHttp;
  std::vector<std::pair<std::string, std::string>> requestHeaders;
  // Set by option::upgradeToWebSocket: send and receive run the WebSocket handshake on this
  // connection instead of a transfer (see WebSocket.h).
  std::shared_ptr<WebSocketConnection> webSocketUpgrade;

  // Request state, guarded by `mutex`.
  bool started = false;
  bool headersSent = false;
  bool sendComplete = false;
  bool receiveCalled = false;
  bool headersComplete = false;
  bool transferFinished = false;
  win32Error error = 0;

  // Upload. `optional` points into `ownedOptional`: a kept connection that turns out dead is
  // retried on a new one, which sends the body again after the caller may have freed its own.
  std::string ownedOptional;
  const char* optional = nullptr;
  std::uint32_t optionalLength = 0;
  std::uint64_t totalLength = 0;
  std::uint64_t uploaded = 0;
  const char* writeChunk = nullptr;
  std::uint32_t writeChunkLength = 0;
  std::uint32_t writeChunkOffset = 0;
  bool sendPaused = false;

  // Response.
  std::uint32_t statusCode = 0;
  std::string statusText;
  std::string version;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  std::string rawHeaders;  // status line and header lines, CR LF each, then an empty line
  ResponseHeadLines parsingHead;
  std::string body;
  std::size_t bodyOffset = 0;
  bool receivePaused = false;
  // Set by option::holdResponse: once the whole request is out, its answer stays on the wire,
  // unwatched and with no receive time-out running, until receiveResponse asks for it.
  bool holdResponse = false;

  // The one pending operation.
  Operation pending = Operation::none;
  char* readBuffer = nullptr;
  std::uint32_t readLength = 0;
  Completion completion;              // synchronous mode: filled for the waiting caller
  std::condition_variable completed;  // synchronous mode: wakes the waiting caller

  std::size_t buffered() const { return body.size() - bodyOffset; }
};

}  // namespace murmurquill::platform::http
