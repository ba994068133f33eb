#pragma once
// Request-response HTTP in the shape the system's callers were written against: session,
// connection and request handles, a synchronous or an asynchronous mode with status callbacks,
// per-session time-outs, proxy choice by access type and the numeric errors callers branch on.
//
// Contract
// 1. Every function returns false (or null) on failure and leaves the reason in `lastError()`
//    of the calling thread; on success the thread's last error is `win32::success`.
// 2. Handles: `openSession` -> `connect` -> `openRequest`. A child keeps its parents' state alive,
//    so handles may be closed in any order. Each handle is closed exactly once.
// 3. Asynchronous mode (`flag::async` on the session): send, receive, query-data-available, read
//    and write return true at once and complete through the status callback, on the transfer
//    thread that serves the session, never on the calling thread and never inline. That thread is
//    shared by the process's asynchronous sessions: a callback must not block on another
//    asynchronous session's progress. A failure after the call was
//    accepted arrives as `callbackStatus::requestError` with an `AsyncResult`.
//    Synchronous mode: the same calls block until they complete and return the outcome; closing
//    the request handle from another thread ends a blocked call with winhttpOperationCancelled.
// 4. A status callback is called only for statuses in its notification mask. Callbacks of one
//    session run one at a time, in the order their events happened.
// 5. Closing a handle: once `closeHandle` returns, no pending read or write touches the caller's
//    buffer again and no further completion is delivered for the handle (one whose delivery had
//    already begun on the transfer thread may still run). `handleClosing` comes after any such
//    callback has returned and is the last call for the handle.
//    `handleClosing` is delivered only when the handle had a callback whose mask holds
//    `callbackFlag::handles`.
// 6. Proxy: `accessType::noProxy` never uses a proxy. `accessType::automaticProxy` uses the
//    system's proxy settings (on Linux, the https_proxy / http_proxy / all_proxy and no_proxy
//    environment, or `NetworkOverrides::systemProxy`). Loopback hosts (127.0.0.0/8, ::1,
//    localhost) never go through a proxy. A host remapped to loopback goes straight to its
//    stand-in, unless `NetworkOverrides::systemProxy` names a proxy for an automatic-proxy
//    request: then, as in production, the proxy is asked for the production host name.
// 7. Time-outs: resolve+connect, send and receive are each limits on one phase's inactivity; 0
//    means no limit; a phase that runs out fails with `win32::winhttpTimeout`.
// 8. Connections: a finished request's connection stays open for later requests to the same host,
//    port, route and trust, also those of the process's later asynchronous sessions (a
//    synchronous session's only for its own). Cookies stay with their session. A kept connection
//    that died meanwhile is replaced without failing the request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform {

// Error numbers of the HTTP layer (same values as the platform they come from).
namespace win32 {
inline constexpr win32Error winhttpOutOfHandles = 12001;
inline constexpr win32Error winhttpTimeout = 12002;
inline constexpr win32Error winhttpInternalError = 12004;
inline constexpr win32Error winhttpInvalidUrl = 12005;
inline constexpr win32Error winhttpUnrecognizedScheme = 12006;
inline constexpr win32Error winhttpNameNotResolved = 12007;
inline constexpr win32Error winhttpInvalidOption = 12009;
inline constexpr win32Error winhttpOptionNotSettable = 12011;
inline constexpr win32Error winhttpShutdown = 12012;
inline constexpr win32Error winhttpOperationCancelled = 12017;
inline constexpr win32Error winhttpIncorrectHandleType = 12018;
inline constexpr win32Error winhttpIncorrectHandleState = 12019;
inline constexpr win32Error winhttpCannotConnect = 12029;
inline constexpr win32Error winhttpConnectionError = 12030;
inline constexpr win32Error winhttpHeaderNotFound = 12150;
inline constexpr win32Error winhttpInvalidServerResponse = 12152;
inline constexpr win32Error winhttpInvalidHeader = 12153;
inline constexpr win32Error winhttpRedirectFailed = 12156;
inline constexpr win32Error winhttpSecureFailure = 12175;
}  // namespace win32

namespace http {

struct HandleObject;
// An open session, connection or request. Null is "no handle".
using Handle = HandleObject*;

// The calling thread's last error (set by every function of this module).
win32Error lastError() noexcept;
// Sets the calling thread's last error, for code that ends an asynchronous step on an error
// delivered through a status callback (as the system's SetLastError).
void setLastError(win32Error error) noexcept;

namespace accessType {
inline constexpr std::uint32_t defaultProxy = 0;  // treated as automaticProxy
inline constexpr std::uint32_t noProxy = 1;
inline constexpr std::uint32_t namedProxy = 3;
inline constexpr std::uint32_t automaticProxy = 4;
}  // namespace accessType

namespace flag {
inline constexpr std::uint32_t async = 0x10000000;   // session
inline constexpr std::uint32_t secure = 0x00800000;  // request
}  // namespace flag

// Statuses passed to the status callback.
namespace callbackStatus {
inline constexpr std::uint32_t handleCreated = 0x00000400;
inline constexpr std::uint32_t handleClosing = 0x00000800;
inline constexpr std::uint32_t headersAvailable = 0x00020000;
inline constexpr std::uint32_t dataAvailable = 0x00040000;
inline constexpr std::uint32_t readComplete = 0x00080000;
inline constexpr std::uint32_t writeComplete = 0x00100000;
inline constexpr std::uint32_t requestError = 0x00200000;
inline constexpr std::uint32_t sendRequestComplete = 0x00400000;
inline constexpr std::uint32_t getProxyForUrlComplete = 0x01000000;
inline constexpr std::uint32_t getProxySettingsComplete = 0x08000000;
}  // namespace callbackStatus

// Notification masks for `setStatusCallback`.
namespace callbackFlag {
inline constexpr std::uint32_t handles = callbackStatus::handleCreated | callbackStatus::handleClosing;
inline constexpr std::uint32_t allCompletions =
    callbackStatus::sendRequestComplete | callbackStatus::headersAvailable | callbackStatus::dataAvailable |
    callbackStatus::readComplete | callbackStatus::writeComplete | callbackStatus::requestError |
    callbackStatus::getProxyForUrlComplete | callbackStatus::getProxySettingsComplete;
inline constexpr std::uint32_t allNotifications = 0xFFFFFFFFu;
}  // namespace callbackFlag
static_assert((callbackFlag::allCompletions | callbackFlag::handles) == 0x097E0C00u);

// Which operation a request error belongs to (AsyncResult::result).
namespace asyncApi {
inline constexpr std::uintptr_t receiveResponse = 1;
inline constexpr std::uintptr_t queryDataAvailable = 2;
inline constexpr std::uintptr_t readData = 3;
inline constexpr std::uintptr_t writeData = 4;
inline constexpr std::uintptr_t sendRequest = 5;
}  // namespace asyncApi

// Status information of `callbackStatus::requestError`.
struct AsyncResult {
  std::uintptr_t result;  // asyncApi::*
  win32Error error;       // win32::winhttp*
};

// Status information by status: headersAvailable, sendRequestComplete, handleClosing: none
// (null, 0). readComplete: the caller's buffer, length = bytes read (0 = end of body).
// dataAvailable: a std::uint32_t with the bytes available (0 = end of body). writeComplete: a
// std::uint32_t with the bytes written. requestError: an AsyncResult. The pointer is valid for
// the duration of the call.
using StatusCallback = void (*)(Handle handle, std::uintptr_t context, std::uint32_t status, void* statusInformation,
                                std::uint32_t statusInformationLength);

namespace option {
inline constexpr std::uint32_t connectRetries = 4;   // u32; further attempts after a refused connection
inline constexpr std::uint32_t contextValue = 45;    // std::uintptr_t
inline constexpr std::uint32_t disableFeature = 63;  // u32 of disableFeatureFlag
inline constexpr std::uint32_t redirectPolicy = 88;  // u32 of redirectPolicy
// u32, non-zero: an asynchronous request's answer is left on the wire until receiveResponse (a
// request before it is sent). Until then the transfer thread neither watches the connection nor
// runs the receive time-out; that phase's limit starts when the caller asks. Asked for on the
// transfer thread, an answer already waiting is taken without the thread going to sleep first.
inline constexpr std::uint32_t holdResponse = 0x4D510001;
}  // namespace option

namespace disableFeatureFlag {
inline constexpr std::uint32_t cookies = 0x1;
inline constexpr std::uint32_t redirects = 0x2;
inline constexpr std::uint32_t authentication = 0x4;
}  // namespace disableFeatureFlag

namespace redirectPolicy {
inline constexpr std::uint32_t never = 0;
inline constexpr std::uint32_t disallowHttpsToHttp = 1;  // the default
inline constexpr std::uint32_t always = 2;
}  // namespace redirectPolicy

namespace query {
inline constexpr std::uint32_t contentType = 1;
inline constexpr std::uint32_t contentLength = 5;
inline constexpr std::uint32_t version = 18;
inline constexpr std::uint32_t statusCode = 19;
inline constexpr std::uint32_t statusText = 20;
inline constexpr std::uint32_t rawHeaders = 21;      // NUL-separated lines, ending in two NULs
inline constexpr std::uint32_t rawHeadersCrlf = 22;  // CR LF-separated lines, ending in an empty line
inline constexpr std::uint32_t contentEncoding = 29;
inline constexpr std::uint32_t location = 33;
inline constexpr std::uint32_t retryAfter = 36;
inline constexpr std::uint32_t etag = 54;
inline constexpr std::uint32_t contentRange = 68;
inline constexpr std::uint32_t custom = 65535;           // header named by the `name` argument
inline constexpr std::uint32_t flagNumber = 0x20000000;  // value as a std::uint32_t
}  // namespace query

namespace addHeaderFlag {
inline constexpr std::uint32_t add = 0x20000000;
inline constexpr std::uint32_t replace = 0x80000000;
inline constexpr std::uint32_t addIfNew = 0x10000000;
}  // namespace addHeaderFlag

inline constexpr std::uint16_t defaultHttpPort = 80;
inline constexpr std::uint16_t defaultHttpsPort = 443;

// Opens a session. `flags` may hold flag::async. Proxy name and bypass list apply to namedProxy.
Handle openSession(std::u16string_view userAgent, std::uint32_t accessType, std::u16string_view proxyName = {},
                   std::u16string_view proxyBypass = {}, std::uint32_t flags = 0);
// Time-outs in milliseconds (0 = none). On a session: inherited by requests opened afterwards;
// on a request: that request only.
bool setTimeouts(Handle handle, int resolveMs, int connectMs, int sendMs, int receiveMs);
// Port 0 means the scheme's default (chosen by the request's secure flag).
Handle connect(Handle session, std::u16string_view host, std::uint16_t port);
// `verb` empty means GET; `path` holds the query; `flags` may hold flag::secure.
Handle openRequest(Handle connection, std::u16string_view verb, std::u16string_view path, std::uint32_t flags = 0);
bool setOption(Handle handle, std::uint32_t option, const void* buffer, std::uint32_t length);
bool queryOption(Handle handle, std::uint32_t option, void* buffer, std::uint32_t* length);
// Installs the callback on the handle; children opened afterwards inherit it. Returns false
// when the handle is not valid.
bool setStatusCallback(Handle handle, StatusCallback callback, std::uint32_t notificationMask);
// Adds "Name: value" lines separated by CR LF, before the request is sent.
bool addRequestHeaders(Handle request, std::u16string_view headers, std::uint32_t modifiers = addHeaderFlag::add);
// Sends the request. `optional` (optionalLength bytes) must stay valid until the send completes;
// when totalLength > optionalLength the rest follows through writeData. `headers` lines are
// separated by CR LF. `context` replaces the request's context value when non-zero.
bool sendRequest(Handle request, std::u16string_view headers, const void* optional, std::uint32_t optionalLength,
                 std::uint32_t totalLength, std::uintptr_t context);
bool receiveResponse(Handle request);
// Reads the first (or *index-th) value of a response header. Text values are UTF-16 without the
// NUL; `*bufferLength` is in bytes. A too small or null buffer fails with insufficientBuffer and
// sets `*bufferLength` to the bytes needed (including a terminating NUL for text).
bool queryHeaders(Handle request, std::uint32_t infoLevel, std::u16string_view name, void* buffer,
                  std::uint32_t* bufferLength, std::uint32_t* index = nullptr);
// Synchronous mode: `*available` receives the count. Asynchronous mode: pass null; the count
// comes with dataAvailable.
bool queryDataAvailable(Handle request, std::uint32_t* available);
// The buffer must stay valid until the read completes (or the handle is closed). Asynchronous
// mode: `bytesRead` may be null; the count comes with readComplete.
bool readData(Handle request, void* buffer, std::uint32_t length, std::uint32_t* bytesRead);
bool writeData(Handle request, const void* buffer, std::uint32_t length, std::uint32_t* written);
// Closes the handle (see contract 5). Never blocks on the network.
bool closeHandle(Handle handle);

class TransferEngine;

// What the caller keeps of a task given to a transfer thread: a way to drop it unrun.
class TransferThreadTask {
 public:
  TransferThreadTask() = default;
  TransferThreadTask(std::weak_ptr<TransferEngine> engine, std::uint64_t id) : engine_(std::move(engine)), id_(id) {}
  explicit operator bool() const noexcept { return id_ != 0; }
  // Drops the task unless it has begun (or was dropped); it is then destroyed on the transfer
  // thread, not in this call. True when this call dropped it.
  bool cancel() const;

 private:
  std::weak_ptr<TransferEngine> engine_;
  std::uint64_t id_ = 0;
};

// Runs `task` once on the transfer thread that serves the asynchronous `session`, when the platform
// clock reaches `at`, first thing in that thread's turn: a request it sends goes out in the same
// turn. No other thread wakes for it; the thread sleeps until the earliest of its tasks, its
// transfers and its commands. Until the task ran or was dropped it holds the session, which stays
// counted in `activeSessionCount` (and its thread running) even once its handle is closed. What
// the task throws is dropped. An empty result (with `lastError()`) for an invalid handle or a
// synchronous session (incorrect handle type); the task is then destroyed unrun in the call.
TransferThreadTask runOnTransferThreadAt(Handle session, std::chrono::steady_clock::time_point at,
                                         std::function<void()> task);

// Parts of a URL ("https://host:port/path?query#fragment").
struct UrlComponents {
  std::u16string scheme;  // "http" or "https", lower case
  bool secure = false;
  std::u16string host;
  std::uint16_t port = 0;  // the scheme's default when the URL names none
  std::u16string userName;
  std::u16string password;
  std::u16string path;       // "/" when the URL has none
  std::u16string extraInfo;  // "?query#fragment" as written
};
// Splits an http or https URL ("/" as the path when it names none; host without brackets).
// False when the URL is malformed or its scheme is neither http nor https.
bool crackUrl(std::u16string_view url, UrlComponents& components);

// Process-wide settings that tests and the local run command use so that production host
// names, https and proxies work against loopback stand-ins. Empty by default; production
// never sets them.
struct ProxySetting {
  std::string httpsProxy;  // "host:port" or "http://host:port"; empty: none
  std::string httpProxy;
  std::string noProxy;  // comma-separated host suffixes
};
struct HostRemap {
  std::string host;        // as the caller names it (case-insensitive)
  std::uint16_t port = 0;  // 0: any port
  std::uint16_t loopbackPort = 0;
};
struct NetworkOverrides {
  std::vector<HostRemap> remaps;               // host[:port] -> 127.0.0.1:loopbackPort
  std::vector<std::string> extraTrustedCaPem;  // certificates trusted besides the system's
  std::optional<ProxySetting> systemProxy;     // replaces the environment's proxy settings
  // Fault injection: hold every handle-closing notification back this long.
  std::chrono::milliseconds handleClosingDelay{0};
};
// Replaces the overrides for sessions opened afterwards.
void setNetworkOverrides(NetworkOverrides overrides);
NetworkOverrides networkOverrides();
// Reads MURMURQUILL_HTTP_REMAP ("host[:port]=loopbackPort,...") and MURMURQUILL_HTTP_EXTRA_CA
// (a PEM file) when the composition root of a test or local run asks for it. Returns false when
// a value is present but malformed or unreadable.
bool applyNetworkOverridesFromEnvironment();

// Sessions not yet fully closed (each ends once every handle of the session is closed and
// confirmed; a synchronous session once its own transfer thread ended too). Tests wait for 0
// with a bound; false when the bound passes first.
std::size_t activeSessionCount() noexcept;
bool waitForNoActiveSessions(std::chrono::milliseconds bound);
// Sessions share transfer threads and the connections those keep open for the next request.
// Closes the kept connections of the threads no session uses any more, and ends those threads
// (a check that nothing a closed client opened is left open calls it first). A session whose
// handles were closed still uses its thread until it ended (`activeSessionCount`): such a check
// waits for `waitForNoActiveSessions` before calling it, or the thread keeps its connections.
void closeIdleConnections();

}  // namespace http
}  // namespace murmurquill::platform
