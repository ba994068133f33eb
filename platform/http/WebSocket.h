#pragma once
// WebSockets over the request handles of HttpClient.h, in the shape callers written for the
// platform's WebSocket calls expect: a request marked for upgrade is sent and answered as usual,
// its status is read with `queryHeaders`, and `webSocketCompleteUpgrade` turns a 101 answer into a
// WebSocket handle for message sends, receives and the close handshake.
//
// Contract
// 1. Upgrade: `setOption(request, option::upgradeToWebSocket, nullptr, 0)` before `sendRequest`,
//    on a synchronous session only. `sendRequest` then connects (honouring the session's
//    `NetworkOverrides`: a remapped host goes to its loopback port, TLS verifies the production
//    name against the system's and the extra trusted certificates), writes the upgrade request
//    with the request's headers and reads the answer; `receiveResponse` hands that answer out.
//    Any status is an answer: 101 makes the request upgradable, anything else (401, 500, ...) is
//    read with `queryHeaders` and the request is then only good for closing. Proxies are not used
//    for WebSockets: the connection always goes straight to the host (or its loopback remap).
//    Phase limits: resolve+connect and the TLS handshake by the connect time-out, writing the
//    request and reading the answer by the receive time-out (0 = no limit).
// 2. The functions below return their error number directly (0 on success) and also leave it in
//    `lastError()`. Closing a handle from another thread ends a blocked call on it with
//    `winhttpOperationCancelled`; once `closeHandle` returns no call touches the caller's buffer.
// 3. One send and one receive may be in progress at a time, from different threads; a second
//    concurrent send (or receive) fails with `invalidOperation`. A fragmented message is sent as
//    fragments of one type followed by a message of that type.
// 4. Time-outs of the WebSocket handle (inherited from the request, changeable with
//    `setTimeouts`): send and receive each wait at most their limit (0 = no limit). A call that
//    runs out fails with `winhttpTimeout` and the connection is dropped: later calls fail with
//    `winhttpConnectionError`.
// 5. Close: `webSocketShutdown` sends the close frame and returns; the peer's close frame then
//    arrives through `webSocketReceive` as a `bufferType::close` with no data.
//    `webSocketClose` sends the close frame (if not sent yet) and waits for the peer's (bounded by
//    10 s). After the peer's close frame arrived, `webSocketQueryCloseStatus` reports its status
//    (1005 when the frame carried none) and reason. A dropped connection makes pending and later
//    calls fail with `winhttpConnectionError`.
// 6. While no receive is in progress, a close handshake started by `webSocketShutdown` or
//    `webSocketClose` discards data messages that arrive before the peer's close frame.

#include <cstdint>

#include "platform/http/HttpClient.h"

namespace murmurquill::platform {

namespace win32 {
inline constexpr win32Error invalidOperation = 4317;  // close already sent, second receive, ...
}  // namespace win32

namespace http {

namespace option {
inline constexpr std::uint32_t upgradeToWebSocket = 114;          // request; no buffer
inline constexpr std::uint32_t webSocketKeepaliveInterval = 116;  // WebSocket; u32 ms, 0 or >= 15000
}  // namespace option

// What a send carries and what a receive produced.
namespace webSocketBufferType {
inline constexpr std::uint32_t binaryMessage = 0;   // whole message, or the last part of one
inline constexpr std::uint32_t binaryFragment = 1;  // a part; more of the message follows
inline constexpr std::uint32_t utf8Message = 2;
inline constexpr std::uint32_t utf8Fragment = 3;
inline constexpr std::uint32_t close = 4;  // receive only: the peer's close frame
}  // namespace webSocketBufferType

namespace webSocketCloseStatus {
inline constexpr std::uint16_t success = 1000;
inline constexpr std::uint16_t endpointTerminated = 1001;
inline constexpr std::uint16_t protocolError = 1002;
inline constexpr std::uint16_t invalidDataType = 1003;
inline constexpr std::uint16_t empty = 1005;  // the close frame carried no status
inline constexpr std::uint16_t aborted = 1006;
inline constexpr std::uint16_t invalidPayload = 1007;
inline constexpr std::uint16_t policyViolation = 1008;
inline constexpr std::uint16_t messageTooBig = 1009;
inline constexpr std::uint16_t unsupportedExtensions = 1010;
inline constexpr std::uint16_t serverError = 1011;
}  // namespace webSocketCloseStatus

// The longest close reason (bytes of UTF-8) a close frame can carry.
inline constexpr std::uint32_t maxWebSocketCloseReasonLength = 123;

// Turns an upgraded request (101 received) into a WebSocket handle. The request handle stays
// open and is closed by the caller; the WebSocket lives on without it. Null on failure
// (`lastError()`: invalidHandle, winhttpIncorrectHandleType, winhttpIncorrectHandleState when the
// request was not upgraded or the answer was not 101).
Handle webSocketCompleteUpgrade(Handle request, std::uintptr_t context);

// Sends a message or a fragment (bufferType binaryMessage, binaryFragment, utf8Message,
// utf8Fragment). Blocks until the data was handed to the connection.
win32Error webSocketSend(Handle webSocket, std::uint32_t bufferType, const void* buffer, std::uint32_t length);

// Blocks until data or the peer's close frame arrives. Fills at most `length` bytes; a message
// longer than the buffer arrives in several parts typed *Fragment, the last one *Message.
win32Error webSocketReceive(Handle webSocket, void* buffer, std::uint32_t length, std::uint32_t* bytesRead,
                            std::uint32_t* bufferType);

// Sends the close frame with `status` and an optional reason (at most 123 bytes); returns once it
// is on its way.
win32Error webSocketShutdown(Handle webSocket, std::uint16_t status, const void* reason, std::uint32_t reasonLength);

// The close handshake: sends the close frame if not sent yet and waits for the peer's.
win32Error webSocketClose(Handle webSocket, std::uint16_t status, const void* reason, std::uint32_t reasonLength);

// Ends blocked and later calls on the handle (a WebSocket, or a request marked for upgrade) with
// `winhttpOperationCancelled` and drops its connection, without closing the handle. For callers
// whose handle another thread may be using at that moment: the handle stays valid, and its owner
// closes it once no call on it can be in flight.
win32Error webSocketAbort(Handle handle);

// The status and reason of the peer's close frame. `invalidOperation` before one arrived;
// `insufficientBuffer` (with `*reasonLengthConsumed` set to the length needed) when the reason
// does not fit.
win32Error webSocketQueryCloseStatus(Handle webSocket, std::uint16_t* status, void* reason, std::uint32_t reasonLength,
                                     std::uint32_t* reasonLengthConsumed);

}  // namespace http
}  // namespace murmurquill::platform
