#pragma once
// What the install attribution client puts on the wire: the signed JSON bodies of its installation,
// registration and milestone events, the request targets, the HTTPS POST and how its outcome is
// classed.
//
// Contract
// 1. Bodies are compact JSON with the members of every object in ascending byte order of their
//    names; text that is not valid UTF-8 makes building a body throw.
// 2. The signature is HMAC-SHA256 of the exact body bytes keyed with the developer key, as 64
//    lower-case hexadecimal digits. The key is never logged, stored or put into a body.
// 3. `sendAttributionRequest` never throws and never follows a redirect. A status is `definite`;
//    so is a request that certainly never reached the service (set-up failed, host not resolved,
//    no connection). Anything that failed after the connection was made is not definite: the
//    service may have counted it, and callers never send it again.
// 4. The response body is never read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill {

struct AttributionRequest {
  std::u16string path;
  std::string body;
  std::string signature;
};

struct AttributionSendResult {
  std::uint32_t status = 0;  // 0 when none was received
  bool definite = false;
};

enum class AttributionResultClass { accepted, retryable, rejected, unknown };

// accepted: definite 202; retryable: definite 0 or 429; rejected: definite 400-499 but 429;
// unknown: everything else (200, 3xx, 5xx, not definite).
AttributionResultClass classifyAttributionResult(const AttributionSendResult& result) noexcept;

struct AttributionEndpoint {
  std::string host;  // host name or address
  std::uint16_t port = 443;
};
// "host" or "host:port" (IPv6 in brackets); none when empty or malformed.
std::optional<AttributionEndpoint> parseAttributionEndpoint(std::string_view hostAndPort);

enum class AttributionInstallationEvent { firstOpen, session };
std::u16string attributionInstallationPath(AttributionInstallationEvent event, std::string_view appId);
std::u16string attributionInAppPath(std::string_view appId);

// ASCII letters, digits, '-' and '.', not empty.
bool isValidAttributionAppId(std::string_view appId) noexcept;
// 36 characters, '-' at 8, 13, 18 and 23, lower-case hexadecimal elsewhere.
bool isValidDeviceId(std::string_view id) noexcept;
// Not empty, at most `limit` characters, only digits, '-' and '.'.
bool isValidVersionText(std::string_view text, std::size_t limit) noexcept;

// "major.minor.build" of the running system; empty when it cannot tell.
std::string attributionOsVersionText();

// The base body: app_version, device_ids, device_model, device_os_version, limit_ad_tracking,
// request_id.
std::string buildAttributionBody(std::string_view requestId, std::string_view osVersion, std::string_view deviceId);
// The registration event's body: the base body with the account, "af_complete_registration",
// the method and the time of the sign-up.
std::string buildRegistrationBody(std::string_view requestId, std::string_view osVersion, std::string_view deviceId,
                                  std::string_view account, std::string_view authMethod, std::int64_t occurredAtMs);

// None when the signature cannot be made.
std::optional<std::string> signAttributionBody(std::string_view developerKey, std::string_view body);

// Synchronous POST on the calling thread: time-outs 1000/2000/2000/3000 ms, one connection retry,
// no redirects, "Content-Type: application/json" and the signature as "Authorization".
AttributionSendResult sendAttributionRequest(const AttributionEndpoint& endpoint, const AttributionRequest& request);

}  // namespace murmurquill
