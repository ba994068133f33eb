#pragma once
// The native network proxy of the sign-in page. The page never reaches the network itself: its
// requests to the sign-in service's frontend API are intercepted and carried out here, and its
// desktop sign-in attempt calls reach the backend through the same routine. Each request is
// checked against a fixed allow-list before anything is sent, goes out with cookies, redirects
// and automatic authentication switched off, and comes back with a filtered header block (no
// cookies, no upstream CORS lines; the page's own two CORS lines appended) and its body.
//
// Contract:
// 1. The proxy entry points block their thread until the exchange is over; never call them on the
//    UI thread. They keep no state and may run on several threads at once.
// 2. Every refusal throws std::runtime_error("Native Clerk network request failed"); refusals
//    before the exchange opens send nothing. Failures of the exchange itself (the stop token, the
//    time limit, the network) throw "Windows HTTP request failed".
// 3. An upstream error status is no failure: it is returned as received.
// 4. Bearers and bodies are secrets: every copy the proxy makes (converted header values, the
//    header block, the request body, header lines, the raw header text, the body the exchange
//    held) is overwritten with zeros before it is released, and none is logged.
// 5. Endpoints: the sign-in service's frontend host and the backend's API host of the
//    environment, from the service settings (ServiceSettings.h); always https on port 443.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill {

struct NativeAuthHttpRequest {
  std::u16string url;                                           // absolute; at most 65536 UTF-16 units
  std::u16string method;                                        // one of the proxy methods
  std::vector<std::pair<std::u16string, std::string>> headers;  // name, UTF-8 value; in order
  std::string body;                                             // at most 4194304 bytes
  std::optional<std::chrono::steady_clock::time_point> deadline;

  NativeAuthHttpRequest() = default;
  NativeAuthHttpRequest(NativeAuthHttpRequest&&) noexcept = default;
  NativeAuthHttpRequest& operator=(NativeAuthHttpRequest&&) noexcept = default;
  NativeAuthHttpRequest(const NativeAuthHttpRequest&) = default;
  NativeAuthHttpRequest& operator=(const NativeAuthHttpRequest&) = default;
  // Clears the header values and the body.
  ~NativeAuthHttpRequest();
};

struct NativeAuthHttpResponse {
  std::uint32_t status = 0;
  std::string headers;  // "Name: value" lines, each ended by CR LF; UTF-8
  std::string body;     // at most 4194304 bytes
};

enum class AuthProxyTarget { AuthService, Backend };

inline constexpr std::size_t maxProxyBodyBytes = 4194304;
inline constexpr std::size_t maxProxyUrlUnits = 65536;

// The backend's desktop sign-in attempts API: the only backend paths the proxy admits are this one
// and those under it. One path in two spellings: the proxy matches request URLs in UTF-16, the
// host and the page's session build and check their calls in UTF-8.
inline constexpr std::string_view desktopAttemptsPath = "/api/auth/desktop/attempts";
inline constexpr std::u16string_view desktopAttemptsPathUtf16 = u"/api/auth/desktop/attempts";

NativeAuthHttpResponse proxyNativeAuthRequest(NativeAuthHttpRequest request, std::string_view environment,
                                              std::stop_token stopToken, AuthProxyTarget target);
// The page's intercepted requests to the sign-in service's frontend API.
NativeAuthHttpResponse proxyAuthServiceRequest(NativeAuthHttpRequest request, std::string_view environment,
                                               std::stop_token stopToken);
// The desktop sign-in attempt calls (and the stored cancel request) to the backend.
NativeAuthHttpResponse proxyBackendRequest(NativeAuthHttpRequest request, std::string_view environment,
                                           std::stop_token stopToken);

// The header block of a CORS preflight answer, or nothing when the method is no proxy method or
// the requested-headers list is longer than 512 units or holds anything but letters, digits,
// blanks, commas and hyphens.
std::optional<std::u16string> corsPreflightHeaders(std::u16string_view requestedMethod,
                                                   std::u16string_view requestedHeaders);
// False for origin, referer, cookie, host, connection, content-length, accept-encoding and any
// "sec-" name (ASCII case-insensitive).
bool isForwardableRequestHeader(std::u16string_view name);
// Exactly GET, POST, PATCH, PUT, DELETE, HEAD.
bool isProxyMethod(std::u16string_view method);

// The request that cancels a desktop sign-in attempt, kept ready and sent later through
// `proxyBackendRequest`. Throws "Native Clerk network request failed" for an unknown environment,
// an attempt id other than 36 or a secret other than 43 characters of [A-Za-z0-9_-], or a reason
// other than "app_exit", "runtime_reset" and "superseded".
NativeAuthHttpRequest makeDesktopAttemptCancelRequest(std::string_view environment, std::string_view attemptId,
                                                      std::string_view attemptSecret, std::string_view reason);

// The host the proxy allows for `target` in `environment` ("test" or "production").
std::string authProxyEndpoint(AuthProxyTarget target, std::string_view environment);

}  // namespace murmurquill
