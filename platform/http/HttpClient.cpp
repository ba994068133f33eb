#include "platform/http/HttpClient.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "platform/core/AsciiCase.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpHandles.h"
#include "platform/http/ProxyChoice.h"
#include "platform/http/TransferEngine.h"
#include "platform/http/WebSocket.h"
#include "platform/http/WebSocketConnection.h"

namespace murmurquill::platform::http {
namespace {

thread_local win32Error threadLastError = win32::success;

bool failWith(win32Error error) {
  threadLastError = error;
  return false;
}

Handle nullWith(win32Error error) {
  threadLastError = error;
  return nullptr;
}

bool succeed() {
  threadLastError = win32::success;
  return true;
}

std::mutex overridesMutex;
NetworkOverrides currentOverrides;

std::optional<std::string> narrow(std::u16string_view text) { return utf16ToUtf8(text); }

std::vector<std::pair<std::string, std::string>> parseHeaderLines(std::string_view block, bool& ok) {
  std::vector<std::pair<std::string, std::string>> lines;
  ok = true;
  while (!block.empty()) {
    auto end = block.find("\r\n");
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    if (line.empty()) continue;
    // A bare CR or LF inside a line would split it into two headers on the wire.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      ok = false;
      return {};
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      ok = false;
      return {};
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    lines.emplace_back(std::string(name), std::string(value));
  }
  return lines;
}

// Synchronous mode: wait until the transfer thread completed the pending operation.
Completion awaitCompletion(RequestObject& request, std::unique_lock<std::mutex>& lock) {
  request.completed.wait(lock, [&] { return request.completion.ready; });
  Completion c = request.completion;
  request.completion = {};
  return c;
}

// Registers `operation` as pending (one at a time) and lets the transfer thread complete it.
// Returns false with the error when the request cannot take it.
bool beginOperation(const std::shared_ptr<RequestObject>& request, Operation operation,
                    std::unique_lock<std::mutex>& lock) {
  if (request->pending != Operation::none) return failWith(win32::winhttpIncorrectHandleState);
  request->pending = operation;
  request->completion = {};
  (void)lock;
  return true;
}

bool finishSync(const std::shared_ptr<RequestObject>& request, std::unique_lock<std::mutex>& lock,
                std::uint32_t* count) {
  Completion c = awaitCompletion(*request, lock);
  if (c.status == callbackStatus::requestError) return failWith(c.error.error);
  if (count) *count = c.count;
  return succeed();
}

bool writeText(std::string_view utf8, void* buffer, std::uint32_t* bufferLength) {
  auto wide = utf8ToUtf16(utf8);
  if (!wide) return failWith(win32::winhttpInvalidServerResponse);
  const std::size_t needed = (wide->size() + 1) * sizeof(char16_t);
  if (needed > std::numeric_limits<std::uint32_t>::max()) return failWith(win32::insufficientBuffer);
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = static_cast<std::uint32_t>(needed);
    return failWith(win32::insufficientBuffer);
  }
  std::memcpy(buffer, wide->c_str(), needed);
  *bufferLength = static_cast<std::uint32_t>(wide->size() * sizeof(char16_t));
  return succeed();
}

bool writeNumber(std::string_view text, void* buffer, std::uint32_t* bufferLength) {
  std::uint64_t value = 0;
  if (text.empty()) return failWith(win32::invalidData);
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return failWith(win32::invalidData);
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return failWith(win32::invalidData);
  }
  if (buffer == nullptr || *bufferLength < sizeof(std::uint32_t)) {
    *bufferLength = sizeof(std::uint32_t);
    return failWith(win32::insufficientBuffer);
  }
  const auto number = static_cast<std::uint32_t>(value);
  std::memcpy(buffer, &number, sizeof number);
  *bufferLength = sizeof number;
  return succeed();
}

std::string_view headerNameForLevel(std::uint32_t level) {
  switch (level) {
    case query::contentType:
      return "Content-Type";
    case query::contentLength:
      return "Content-Length";
    case query::contentEncoding:
      return "Content-Encoding";
    case query::location:
      return "Location";
    case query::retryAfter:
      return "Retry-After";
    case query::etag:
      return "ETag";
    case query::contentRange:
      return "Content-Range";
    default:
      return {};
  }
}

}  // namespace

SessionObject::~SessionObject() {
  // Every transfer of the session is gone by now (each holds the session), so its cookie store
  // is no longer in use.
  cookies.reset();
  if (engine) engine->sessionClosed();
}

RequestObject::~RequestObject() {
  ownedOptional.resize(ownedOptional.capacity());
  volatile char* bytes = ownedOptional.data();
  for (std::size_t i = 0; i < ownedOptional.size(); ++i) bytes[i] = 0;
}

win32Error lastError() noexcept { return threadLastError; }

void setLastError(win32Error error) noexcept { threadLastError = error; }

void setNetworkOverrides(NetworkOverrides overrides) {
  std::lock_guard lock(overridesMutex);
  currentOverrides = std::move(overrides);
}

NetworkOverrides networkOverrides() {
  std::lock_guard lock(overridesMutex);
  return currentOverrides;
}

Handle openSession(std::u16string_view userAgent, std::uint32_t access, std::u16string_view proxyName,
                   std::u16string_view proxyBypass, std::uint32_t flags) {
  if (access != accessType::defaultProxy && access != accessType::noProxy && access != accessType::namedProxy &&
      access != accessType::automaticProxy) {
    return nullWith(win32::invalidParameter);
  }
  auto agent = narrow(userAgent);
  auto proxy = narrow(proxyName);
  auto bypass = narrow(proxyBypass);
  if (!agent || !proxy || !bypass) return nullWith(win32::invalidParameter);
  if (agent->find_first_of("\r\n") != std::string::npos) return nullWith(win32::invalidParameter);
  if (access == accessType::namedProxy && proxy->empty()) return nullWith(win32::invalidParameter);
  auto session = std::make_shared<SessionObject>();
  session->userAgent = std::move(*agent);
  session->accessType = access == accessType::defaultProxy ? accessType::automaticProxy : access;
  session->proxyName = std::move(*proxy);
  session->proxyBypass = std::move(*bypass);
  session->async = (flags & flag::async) != 0;
  session->environmentProxy = proxyFromEnvironment();
  session->overrides = networkOverrides();
  try {
    session->engine = TransferEngine::forSession(session->async, session->overrides.extraTrustedCaPem);
  } catch (const std::exception&) {
    return nullWith(win32::winhttpInternalError);
  }
  session->self = session;
  succeed();
  return session.get();
}

bool setTimeouts(Handle handle, int resolveMs, int connectMs, int sendMs, int receiveMs) {
  if (handle == nullptr) return failWith(win32::invalidHandle);
  if (resolveMs < -1 || connectMs < -1 || sendMs < -1 || receiveMs < -1) return failWith(win32::invalidParameter);
  std::lock_guard lock(handle->mutex);
  if (handle->closed) return failWith(win32::invalidHandle);
  if (handle->kind == HandleKind::connection) return failWith(win32::winhttpIncorrectHandleType);
  // -1 means "no limit" like 0.
  auto norm = [](int v) { return v < 0 ? 0 : v; };
  handle->timeouts = {norm(resolveMs), norm(connectMs), norm(sendMs), norm(receiveMs)};
  return succeed();
}

Handle connect(Handle sessionHandle, std::u16string_view host, std::uint16_t port) {
  win32Error error = 0;
  auto session = resolveHandle<SessionObject>(sessionHandle, HandleKind::session, error);
  if (!session) return nullWith(error);
  auto hostText = narrow(host);
  if (!hostText || hostText->empty()) return nullWith(win32::winhttpInvalidUrl);
  if (hostText->find_first_of("/?#@ \r\n\t") != std::string::npos) return nullWith(win32::winhttpInvalidUrl);
  auto connection = std::make_shared<ConnectionObject>();
  connection->session = session;
  connection->host = std::move(*hostText);
  if (connection->host.size() > 2 && connection->host.front() == '[' && connection->host.back() == ']') {
    connection->host = connection->host.substr(1, connection->host.size() - 2);
  }
  connection->port = port;
  {
    std::lock_guard lock(session->mutex);
    connection->callback = session->callback;
    connection->notificationMask = session->notificationMask;
    connection->context = session->context;
    connection->timeouts = session->timeouts;
  }
  connection->self = connection;
  succeed();
  return connection.get();
}

Handle openRequest(Handle connectionHandle, std::u16string_view verb, std::u16string_view path, std::uint32_t flags) {
  win32Error error = 0;
  auto connection = resolveHandle<ConnectionObject>(connectionHandle, HandleKind::connection, error);
  if (!connection) return nullWith(error);
  auto verbText = narrow(verb.empty() ? std::u16string_view(u"GET") : verb);
  auto pathText = narrow(path);
  if (!verbText || !pathText) return nullWith(win32::invalidParameter);
  // The verb and the path go onto the request line verbatim; nothing may break out of it.
  const bool verbOk = !verbText->empty() && std::all_of(verbText->begin(), verbText->end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
  if (!verbOk) return nullWith(win32::invalidParameter);
  if (pathText->find_first_of(" \r\n\t") != std::string::npos) return nullWith(win32::winhttpInvalidUrl);
  auto request = std::make_shared<RequestObject>();
  request->connection = connection;
  request->session = connection->session;
  request->verb = std::move(*verbText);
  request->path = std::move(*pathText);
  request->secure = (flags & flag::secure) != 0;
  {
    std::lock_guard lock(connection->mutex);
    request->callback = connection->callback;
    request->notificationMask = connection->notificationMask;
    request->context = connection->context;
  }
  {
    std::lock_guard lock(request->session->mutex);
    request->timeouts = request->session->timeouts;
    request->connectRetries = request->session->connectRetries;
  }
  request->self = request;
  succeed();
  return request.get();
}

bool setOption(Handle handle, std::uint32_t optionId, const void* buffer, std::uint32_t length) {
  if (handle == nullptr) return failWith(win32::invalidHandle);
  std::lock_guard lock(handle->mutex);
  if (handle->closed) return failWith(win32::invalidHandle);
  auto readU32 = [&](std::uint32_t& out) {
    if (buffer == nullptr || length != sizeof(std::uint32_t)) return false;
    std::memcpy(&out, buffer, sizeof out);
    return true;
  };
  switch (optionId) {
    case option::contextValue: {
      if (buffer == nullptr || length != sizeof(std::uintptr_t)) return failWith(win32::insufficientBuffer);
      std::memcpy(&handle->context, buffer, sizeof(std::uintptr_t));
      return succeed();
    }
    case option::disableFeature: {
      if (handle->kind != HandleKind::request) return failWith(win32::winhttpIncorrectHandleType);
      auto* request = static_cast<RequestObject*>(handle);
      std::uint32_t value = 0;
      if (!readU32(value)) return failWith(win32::insufficientBuffer);
      if (request->started) return failWith(win32::winhttpIncorrectHandleState);
      request->disabledFeatures |= value;
      return succeed();
    }
    case option::redirectPolicy: {
      if (handle->kind != HandleKind::request) return failWith(win32::winhttpIncorrectHandleType);
      auto* request = static_cast<RequestObject*>(handle);
      std::uint32_t value = 0;
      if (!readU32(value) || value > redirectPolicy::always) return failWith(win32::invalidParameter);
      request->redirectPolicy = value;
      return succeed();
    }
    case option::holdResponse: {
      if (handle->kind != HandleKind::request) return failWith(win32::winhttpIncorrectHandleType);
      auto* request = static_cast<RequestObject*>(handle);
      std::uint32_t value = 0;
      if (!readU32(value)) return failWith(win32::insufficientBuffer);
      // Only the transfer thread's own sessions drive a transfer that can wait unwatched; the
      // WebSocket handshake reads its answer itself.
      if (!request->session->async || request->webSocketUpgrade) return failWith(win32::winhttpIncorrectHandleState);
      if (request->started) return failWith(win32::winhttpIncorrectHandleState);
      request->holdResponse = value != 0;
      return succeed();
    }
    case option::connectRetries: {
      std::uint32_t value = 0;
      if (!readU32(value)) return failWith(win32::insufficientBuffer);
      handle->connectRetries = value;
      return succeed();
    }
    case option::upgradeToWebSocket: {
      if (handle->kind != HandleKind::request) return failWith(win32::winhttpIncorrectHandleType);
      const win32Error error = markWebSocketUpgrade(*static_cast<RequestObject*>(handle));
      return error == 0 ? succeed() : failWith(error);
    }
    default:
      if (handle->kind == HandleKind::webSocket) {
        const win32Error error = setWebSocketOption(*handle, optionId, buffer, length);
        return error == 0 ? succeed() : failWith(error);
      }
      return failWith(win32::winhttpInvalidOption);
  }
}

bool queryOption(Handle handle, std::uint32_t optionId, void* buffer, std::uint32_t* length) {
  if (handle == nullptr) return failWith(win32::invalidHandle);
  if (length == nullptr) return failWith(win32::invalidParameter);
  std::lock_guard lock(handle->mutex);
  if (handle->closed) return failWith(win32::invalidHandle);
  if (optionId != option::contextValue) return failWith(win32::winhttpInvalidOption);
  if (buffer == nullptr || *length < sizeof(std::uintptr_t)) {
    *length = sizeof(std::uintptr_t);
    return failWith(win32::insufficientBuffer);
  }
  std::memcpy(buffer, &handle->context, sizeof(std::uintptr_t));
  *length = sizeof(std::uintptr_t);
  return succeed();
}

bool setStatusCallback(Handle handle, StatusCallback callback, std::uint32_t notificationMask) {
  if (handle == nullptr) return failWith(win32::invalidHandle);
  std::lock_guard lock(handle->mutex);
  if (handle->closed) return failWith(win32::invalidHandle);
  handle->callback = callback;
  handle->notificationMask = callback ? notificationMask : 0;
  return succeed();
}

bool addRequestHeaders(Handle handle, std::u16string_view headers, std::uint32_t modifiers) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  auto text = narrow(headers);
  if (!text) return failWith(win32::invalidParameter);
  bool ok = false;
  auto lines = parseHeaderLines(*text, ok);
  if (!ok) return failWith(win32::winhttpInvalidHeader);
  std::lock_guard lock(request->mutex);
  if (request->started) return failWith(win32::winhttpIncorrectHandleState);
  for (auto& line : lines) {
    auto existing = std::find_if(request->requestHeaders.begin(), request->requestHeaders.end(),
                                 [&](const auto& h) { return equalsIgnoringAsciiCase(h.first, line.first); });
    if ((modifiers & addHeaderFlag::addIfNew) != 0 && existing != request->requestHeaders.end()) {
      return failWith(win32::invalidParameter);
    }
    if ((modifiers & addHeaderFlag::replace) != 0 && existing != request->requestHeaders.end()) {
      existing->second = std::move(line.second);
    } else {
      request->requestHeaders.push_back(std::move(line));
    }
  }
  return succeed();
}

bool sendRequest(Handle handle, std::u16string_view headers, const void* optional, std::uint32_t optionalLength,
                 std::uint32_t totalLength, std::uintptr_t context) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  if (optionalLength > 0 && optional == nullptr) return failWith(win32::invalidParameter);
  if (totalLength < optionalLength) totalLength = optionalLength;
  std::vector<std::pair<std::string, std::string>> lines;
  if (!headers.empty()) {
    auto text = narrow(headers);
    if (!text) return failWith(win32::invalidParameter);
    bool ok = false;
    lines = parseHeaderLines(*text, ok);
    if (!ok) return failWith(win32::winhttpInvalidHeader);
  }
  std::unique_lock lock(request->mutex);
  if (request->started) return failWith(win32::winhttpIncorrectHandleState);
  request->started = true;
  for (auto& line : lines) request->requestHeaders.push_back(std::move(line));
  if (optionalLength > 0) request->ownedOptional.assign(static_cast<const char*>(optional), optionalLength);
  request->optional = request->ownedOptional.data();
  request->optionalLength = optionalLength;
  request->totalLength = totalLength;
  if (context != 0) request->context = context;
  if (request->webSocketUpgrade) {
    // The handshake runs on the WebSocket's own connection, not as a transfer.
    lock.unlock();
    const win32Error upgradeError = sendWebSocketUpgrade(request);
    return upgradeError == 0 ? succeed() : failWith(upgradeError);
  }
  if (!beginOperation(request, Operation::send, lock)) return false;
  auto engine = request->session->engine;
  if (request->session->async) {
    // Let go first: the transfer thread's start takes this lock, and would wake only to wait for it.
    lock.unlock();
    engine->startTransfer(request);
    return succeed();
  }
  engine->startTransfer(request);
  return finishSync(request, lock, nullptr);
}

bool receiveResponse(Handle handle) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  std::unique_lock lock(request->mutex);
  if (!request->started || request->pending != Operation::none || request->receiveCalled) {
    return failWith(win32::winhttpIncorrectHandleState);
  }
  if (request->webSocketUpgrade) {
    // The upgrade's answer was read with the handshake.
    if (!request->headersComplete) return failWith(win32::winhttpIncorrectHandleState);
    request->receiveCalled = true;
    return succeed();
  }
  request->receiveCalled = true;
  beginOperation(request, Operation::receive, lock);
  if (request->session->async) {
    // The callback may run before this returns: the last error is set first.
    succeed();
    request->session->engine->begun(request, lock);
    return true;
  }
  request->session->engine->kick(request);
  return finishSync(request, lock, nullptr);
}

bool queryHeaders(Handle handle, std::uint32_t infoLevel, std::u16string_view name, void* buffer,
                  std::uint32_t* bufferLength, std::uint32_t* index) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  if (bufferLength == nullptr) return failWith(win32::invalidParameter);
  std::lock_guard lock(request->mutex);
  if (!request->headersComplete || !request->receiveCalled) return failWith(win32::winhttpIncorrectHandleState);
  const bool asNumber = (infoLevel & query::flagNumber) != 0;
  const std::uint32_t level = infoLevel & 0xFFFF;
  std::string value;
  switch (level) {
    case query::statusCode:
      value = std::to_string(request->statusCode);
      break;
    case query::statusText:
      value = request->statusText;
      break;
    case query::version:
      value = request->version;
      break;
    case query::rawHeadersCrlf:
      value = request->rawHeaders;
      break;
    case query::rawHeaders: {
      value = request->rawHeaders;
      std::string out;
      std::size_t start = 0;
      while (start < value.size()) {
        auto end = value.find("\r\n", start);
        if (end == std::string::npos) end = value.size();
        if (end > start) {
          out.append(value, start, end - start);
          out.push_back('\0');
        }
        start = end + 2;
      }
      out.push_back('\0');
      value = std::move(out);
      break;
    }
    default: {
      std::string wanted;
      if (level == query::custom) {
        auto text = narrow(name);
        if (!text || text->empty()) return failWith(win32::invalidParameter);
        wanted = std::move(*text);
      } else {
        wanted = std::string(headerNameForLevel(level));
        if (wanted.empty()) return failWith(win32::invalidParameter);
      }
      std::uint32_t skip = index ? *index : 0;
      bool found = false;
      for (const auto& [headerName, headerValue] : request->responseHeaders) {
        if (!equalsIgnoringAsciiCase(headerName, wanted)) continue;
        if (skip > 0) {
          --skip;
          continue;
        }
        value = headerValue;
        found = true;
        break;
      }
      if (!found) return failWith(win32::winhttpHeaderNotFound);
      break;
    }
  }
  const bool ok = asNumber ? writeNumber(value, buffer, bufferLength) : writeText(value, buffer, bufferLength);
  if (ok && index) ++*index;
  return ok;
}

bool queryDataAvailable(Handle handle, std::uint32_t* available) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  std::unique_lock lock(request->mutex);
  if (!request->headersComplete || !request->receiveCalled) return failWith(win32::winhttpIncorrectHandleState);
  if (!beginOperation(request, Operation::queryAvailable, lock)) return false;
  if (request->session->async) {
    succeed();
    request->session->engine->begun(request, lock);
    return true;
  }
  request->session->engine->kick(request);
  return finishSync(request, lock, available);
}

bool readData(Handle handle, void* buffer, std::uint32_t length, std::uint32_t* bytesRead) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  if (buffer == nullptr && length > 0) return failWith(win32::invalidParameter);
  std::unique_lock lock(request->mutex);
  if (!request->headersComplete || !request->receiveCalled) return failWith(win32::winhttpIncorrectHandleState);
  if (!beginOperation(request, Operation::read, lock)) return false;
  request->readBuffer = static_cast<char*>(buffer);
  request->readLength = length;
  if (bytesRead) *bytesRead = 0;
  if (request->session->async) {
    succeed();
    request->session->engine->begun(request, lock);
    return true;
  }
  request->session->engine->kick(request);
  return finishSync(request, lock, bytesRead);
}

bool writeData(Handle handle, const void* buffer, std::uint32_t length, std::uint32_t* written) {
  win32Error error = 0;
  auto request = resolveHandle<RequestObject>(handle, HandleKind::request, error);
  if (!request) return failWith(error);
  if (buffer == nullptr && length > 0) return failWith(win32::invalidParameter);
  std::unique_lock lock(request->mutex);
  if (!request->sendComplete || request->headersComplete) return failWith(win32::winhttpIncorrectHandleState);
  if (request->uploaded + length > request->totalLength) return failWith(win32::invalidParameter);
  if (!beginOperation(request, Operation::write, lock)) return false;
  request->writeChunk = static_cast<const char*>(buffer);
  request->writeChunkLength = length;
  request->writeChunkOffset = 0;
  if (written) *written = 0;
  if (request->session->async) {
    succeed();
    request->session->engine->begun(request, lock);
    return true;
  }
  request->session->engine->kick(request);
  return finishSync(request, lock, written);
}

bool closeHandle(Handle handle) {
  if (handle == nullptr) return failWith(win32::invalidHandle);
  std::shared_ptr<HandleObject> object;
  std::shared_ptr<WebSocketConnection> upgrade;
  bool notify = false;
  {
    std::lock_guard lock(handle->mutex);
    if (handle->closed || !handle->self) return failWith(win32::invalidHandle);
    handle->closed = true;
    object = std::move(handle->self);
    notify = handle->callback != nullptr && (handle->notificationMask & callbackStatus::handleClosing) != 0;
    if (handle->kind == HandleKind::request) {
      auto* request = static_cast<RequestObject*>(handle);
      // Nothing may touch the caller's buffers once this returns.
      request->readBuffer = nullptr;
      request->writeChunk = nullptr;
      request->optional = nullptr;
      request->optionalLength = 0;
      if (request->pending != Operation::none && !request->session->async) {
        // A caller blocked in a synchronous call on another thread returns with a cancellation.
        request->completion = {
            true, callbackStatus::requestError, 0, {asyncApi::sendRequest, win32::winhttpOperationCancelled}};
        request->completed.notify_all();
      }
      request->pending = Operation::none;
      // A handshake in progress on another thread ends with a cancellation; the connection is
      // released here, not on the transfer thread that may hold the request last.
      upgrade = std::move(request->webSocketUpgrade);
    }
  }
  if (upgrade) {
    upgrade->abort();
    upgrade.reset();
  }
  std::shared_ptr<TransferEngine> engine;
  switch (object->kind) {
    case HandleKind::session:
      engine = static_cast<SessionObject*>(object.get())->engine;
      break;
    case HandleKind::connection:
      engine = static_cast<ConnectionObject*>(object.get())->session->engine;
      break;
    case HandleKind::request:
      engine = static_cast<RequestObject*>(object.get())->session->engine;
      break;
    case HandleKind::webSocket:
      closeWebSocketObject(*object);
      return succeed();
  }
  if (notify || object->kind == HandleKind::request) engine->closeHandle(std::move(object), notify);
  return succeed();
}

}  // namespace murmurquill::platform::http
