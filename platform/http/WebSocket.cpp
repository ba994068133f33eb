/*
 * Puts the handle-based WebSocket calls on top of WebSocketConnection. A request is first marked,
 * which gives it a connection; sending it runs the upgrade and stores the answer in the request;
 * completing it moves the connection into a new WebSocket handle. The later calls resolve that
 * handle, check their arguments and pass the work on. Object locks are released before a call that
 * may block, so that another thread can still abort or close.
 */
#include "platform/http/WebSocket.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/core/AsciiCase.h"
#include "platform/http/HttpHandles.h"
#include "platform/http/WebSocketConnection.h"

namespace murmurquill::platform::http {
namespace {

constexpr std::chrono::milliseconds closeHandshakeBound{10000};
constexpr std::uint32_t minimumKeepaliveMs = 15000;

// Sets the last error on success too, so a stale number from an earlier call does not remain.
win32Error report(win32Error error) {
  setLastError(error);
  return error;
}

// The shared pointer keeps the object alive for the length of a call, even if the handle is closed
// meanwhile.
std::shared_ptr<WebSocketObject> resolveWebSocket(Handle handle, win32Error& error) {
  return resolveHandle<WebSocketObject>(handle, HandleKind::webSocket, error);
}

}  // namespace

win32Error markWebSocketUpgrade(RequestObject& request) {
  if (request.started) return win32::winhttpIncorrectHandleState;
  if (request.session->async) return win32::invalidOperation;
  // Marking twice keeps the first connection.
  if (!request.webSocketUpgrade) request.webSocketUpgrade = std::make_shared<WebSocketConnection>();
  return 0;
}

// Copies what the upgrade needs out of the request under its lock, runs the upgrade without the
// lock, then locks again to store the answer. The local `connection` keeps the object alive in
// between, and webSocketAbort can take the request's lock to reach it while this call blocks.
win32Error sendWebSocketUpgrade(const std::shared_ptr<RequestObject>& request) {
  WebSocketUpgradeTarget target;
  std::shared_ptr<WebSocketConnection> connection;
  {
    std::lock_guard lock(request->mutex);
    connection = request->webSocketUpgrade;
    if (!connection) return win32::winhttpIncorrectHandleState;
    target.secure = request->secure;
    target.target = request->path.empty() ? "/" : request->path;
    target.headers = request->requestHeaders;
    target.connectTimeoutMs = request->timeouts.connectMs;
    target.receiveTimeoutMs = request->timeouts.receiveMs;
  }
  const auto& session = *request->session;
  target.host = request->connection->host;
  target.port =
      request->connection->port != 0 ? request->connection->port : (target.secure ? defaultHttpsPort : defaultHttpPort);
  target.userAgent = session.userAgent;
  target.extraTrustedCaPem = session.overrides.extraTrustedCaPem;
  target.connectHost = target.host;
  target.connectPort = target.port;
  // A production name remapped to its loopback stand-in keeps its name for Host and TLS.
  const std::string wanted = asciiLower(target.host);
  for (const HostRemap& remap : session.overrides.remaps) {
    if (asciiLower(remap.host) != wanted || (remap.port != 0 && remap.port != target.port)) continue;
    target.connectHost = "127.0.0.1";
    target.connectPort = remap.loopbackPort;
    break;
  }

  WebSocketUpgradeAnswer answer = connection->upgrade(target);
  std::lock_guard lock(request->mutex);
  // Only a failure to get an answer ends here. A 401 has error 0 and is stored below like a 101.
  if (answer.error != 0) {
    request->error = answer.error;
    request->transferFinished = true;
    return answer.error;
  }
  request->statusCode = answer.status;
  request->statusText = std::move(answer.statusText);
  request->version = std::move(answer.version);
  request->responseHeaders = std::move(answer.headers);
  request->rawHeaders = std::move(answer.rawHeaders);
  // The upgrade has already read the whole answer, so the request is marked as sent, answered and
  // finished in one go.
  request->sendComplete = true;
  request->headersComplete = true;
  request->transferFinished = true;
  return 0;
}

// The length has to be exactly four bytes, and the value is copied out because the buffer need not
// be aligned. 0 turns the keep-alive off; 14999 is refused, 15000 accepted.
win32Error setWebSocketOption(HandleObject& handle, std::uint32_t optionId, const void* buffer, std::uint32_t length) {
  auto& object = static_cast<WebSocketObject&>(handle);
  switch (optionId) {
    case option::webSocketKeepaliveInterval: {
      std::uint32_t value = 0;
      if (buffer == nullptr || length != sizeof value) return win32::insufficientBuffer;
      std::memcpy(&value, buffer, sizeof value);
      if (value != 0 && value < minimumKeepaliveMs) return win32::invalidParameter;
      object.connection->setKeepAliveInterval(std::chrono::milliseconds(value));
      return 0;
    }
    default:
      return win32::winhttpInvalidOption;
  }
}

// Dropping the reference alone would not end a blocked call, since that call holds the object
// itself; the abort wakes it.
void closeWebSocketObject(HandleObject& handle) {
  auto& object = static_cast<WebSocketObject&>(handle);
  if (object.connection) object.connection->abort();
}

// Takes a reference to the request under its lock after checking that the handle is open and of
// the right kind; the cast relies on that check.
Handle webSocketCompleteUpgrade(Handle handle, std::uintptr_t context) {
  if (handle == nullptr) {
    setLastError(win32::invalidHandle);
    return nullptr;
  }
  std::shared_ptr<RequestObject> request;
  {
    std::lock_guard lock(handle->mutex);
    if (handle->closed || !handle->self) {
      setLastError(win32::invalidHandle);
      return nullptr;
    }
    if (handle->kind != HandleKind::request) {
      setLastError(win32::winhttpIncorrectHandleType);
      return nullptr;
    }
    request = std::static_pointer_cast<RequestObject>(handle->self);
  }
  auto webSocket = std::make_shared<WebSocketObject>();
  {
    std::lock_guard lock(request->mutex);
    // A second call fails here as well, because the first one moved the connection out and left
    // the pointer null.
    if (!request->webSocketUpgrade || !request->receiveCalled || request->statusCode != 101 ||
        !request->webSocketUpgrade->upgraded()) {
      setLastError(win32::winhttpIncorrectHandleState);
      return nullptr;
    }
    // From here the connection belongs to the WebSocket: closing the request leaves it open.
    webSocket->connection = std::move(request->webSocketUpgrade);
    webSocket->timeouts = request->timeouts;
  }
  webSocket->context = context;
  // The object holds itself alive; without this the raw pointer returned below would dangle once
  // the local reference goes.
  webSocket->self = webSocket;
  setLastError(win32::success);
  return webSocket.get();
}

// The limit is copied under the lock and the lock released before sending, so a long send does not
// hold up other calls on the handle.
win32Error webSocketSend(Handle handle, std::uint32_t bufferType, const void* buffer, std::uint32_t length) {
  win32Error error = 0;
  auto webSocket = resolveWebSocket(handle, error);
  if (!webSocket) return report(error);
  int sendMs = 0;
  {
    std::lock_guard lock(webSocket->mutex);
    sendMs = webSocket->timeouts.sendMs;
  }
  return report(webSocket->connection->send(bufferType, buffer, length, sendMs));
}

win32Error webSocketReceive(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                            std::uint32_t* bufferType) {
  win32Error error = 0;
  auto webSocket = resolveWebSocket(handle, error);
  if (!webSocket) return report(error);
  int receiveMs = 0;
  {
    std::lock_guard lock(webSocket->mutex);
    receiveMs = webSocket->timeouts.receiveMs;
  }
  return report(webSocket->connection->receive(buffer, length, bytesRead, bufferType, receiveMs));
}

win32Error webSocketShutdown(Handle handle, std::uint16_t status, const void* reason, std::uint32_t reasonLength) {
  win32Error error = 0;
  auto webSocket = resolveWebSocket(handle, error);
  if (!webSocket) return report(error);
  // A control frame carries at most 125 bytes, two of them for the status, which leaves 123. A
  // null reason is accepted only with length 0.
  if (reasonLength > maxWebSocketCloseReasonLength || (reason == nullptr && reasonLength > 0)) {
    return report(win32::invalidParameter);
  }
  std::string text = reason ? std::string(static_cast<const char*>(reason), reasonLength) : std::string();
  return report(webSocket->connection->shutdown(status, std::move(text)));
}

// Unlike webSocketShutdown this blocks, for at most ten seconds, until the peer's close frame
// arrives or the connection ends.
win32Error webSocketClose(Handle handle, std::uint16_t status, const void* reason, std::uint32_t reasonLength) {
  win32Error error = 0;
  auto webSocket = resolveWebSocket(handle, error);
  if (!webSocket) return report(error);
  if (reasonLength > maxWebSocketCloseReasonLength || (reason == nullptr && reasonLength > 0)) {
    return report(win32::invalidParameter);
  }
  std::string text = reason ? std::string(static_cast<const char*>(reason), reasonLength) : std::string();
  return report(webSocket->connection->close(status, std::move(text), closeHandshakeBound));
}

// Accepts two kinds of handle and so does its own checks. A request whose upgrade was completed no
// longer has a connection and gives winhttpIncorrectHandleState; the WebSocket handle has to be
// used then.
win32Error webSocketAbort(Handle handle) {
  if (handle == nullptr) return report(win32::invalidHandle);
  std::shared_ptr<WebSocketConnection> connection;
  {
    std::lock_guard lock(handle->mutex);
    if (handle->closed || !handle->self) return report(win32::invalidHandle);
    if (handle->kind == HandleKind::webSocket) {
      connection = static_cast<WebSocketObject*>(handle)->connection;
    } else if (handle->kind == HandleKind::request) {
      connection = static_cast<RequestObject*>(handle)->webSocketUpgrade;
      if (!connection) return report(win32::winhttpIncorrectHandleState);
    } else {
      return report(win32::winhttpIncorrectHandleType);
    }
  }
  // Called outside the lock, with the local reference keeping the connection alive.
  connection->abort();
  return report(win32::success);
}

win32Error webSocketQueryCloseStatus(Handle handle, std::uint16_t* status, void* reason, std::uint32_t reasonLength,
                                     std::uint32_t* reasonLengthConsumed) {
  win32Error error = 0;
  auto webSocket = resolveWebSocket(handle, error);
  if (!webSocket) return report(error);
  if (status == nullptr || reasonLengthConsumed == nullptr || (reason == nullptr && reasonLength > 0)) {
    return report(win32::invalidParameter);
  }
  WebSocketCloseInfo info;
  if (!webSocket->connection->closeStatus(info)) return report(win32::invalidOperation);
  *reasonLengthConsumed = static_cast<std::uint32_t>(info.reason.size());
  // The needed length is already stored: a reason of 20 bytes with room for 10 reports 20 and
  // leaves `status` and `reason` untouched, so the caller can retry with a larger buffer.
  if (info.reason.size() > reasonLength) return report(win32::insufficientBuffer);
  *status = info.status;
  // An empty reason skips the copy, as `reason` may be null then.
  if (!info.reason.empty()) std::memcpy(reason, info.reason.data(), info.reason.size());
  return report(win32::success);
}

}  // namespace murmurquill::platform::http
