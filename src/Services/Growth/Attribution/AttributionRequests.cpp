/*
 * Builds the signed JSON requests for attribution events, posts them over HTTPS and sorts the
 * outcome by whether sending again is allowed. A caller builds a body, signs that same string,
 * picks a path and hands all three to sendAttributionRequest with an endpoint. The result needs
 * both its fields to be read: a zero status is retryable or unknown depending on the definite
 * flag. No builder or path function calls the validators, so checking the inputs is up to the
 * caller.
 */
#include "Services/Growth/Attribution/AttributionRequests.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Utf.h"
#include "platform/crypto/HmacSha256.h"
#include "platform/http/HttpClient.h"
#include "platform/http/ScopedHttpHandle.h"
#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill {
namespace {

namespace http = platform::http;
// nlohmann's default object keeps its members ordered by name, byte by byte: the order the
// service verifies the signature against.
using Json = nlohmann::json;

// Copies each char to one UTF-16 unit with no decoding, which is right only for ASCII, such as a
// validated app id or a hexadecimal signature.
std::u16string widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

using HandleGuard = http::ScopedHttpHandle;

Json baseBody(std::string_view requestId, std::string_view osVersion, std::string_view deviceId) {
  Json body = Json::object();
  body["app_version"] = std::string(applicationVersion());
  // The explicit array call is needed because nlohmann reads a brace list of string-keyed pairs as
  // an object: the inner list becomes that object, and the call wraps it in an array.
  body["device_ids"] = Json::array({Json{{"type", "custom"}, {"value", std::string(deviceId)}}});
  body["device_model"] = "Windows 64-bit";
  body["device_os_version"] = std::string(osVersion);
  body["limit_ad_tracking"] = false;
  body["request_id"] = std::string(requestId);
  return body;
}

}  // namespace

AttributionResultClass classifyAttributionResult(const AttributionSendResult& result) noexcept {
  if (!result.definite) return AttributionResultClass::unknown;
  if (result.status == 202) return AttributionResultClass::accepted;
  // A definite 0 means the request never reached the service, and 429 must be caught before the
  // 400-499 range below would reject it.
  if (result.status == 0 || result.status == 429) return AttributionResultClass::retryable;
  if (result.status >= 400 && result.status <= 499) return AttributionResultClass::rejected;
  return AttributionResultClass::unknown;
}

std::optional<AttributionEndpoint> parseAttributionEndpoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  AttributionEndpoint endpoint;
  std::string_view host = text;
  std::string_view port;
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:8443" close is 4, so host is "::1" and rest is ":8443", which leaves "8443" as
    // the port.
    host = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon, so an address such as "fe80::1" without brackets gets the port
    // ":1" and fails the digit check below.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  endpoint.host = std::string(host);
  // The test on the last character tells "h:" from "h": both have an empty port, but only the
  // second may fall back to 443.
  if (!port.empty() || text.back() == ':') {
    // Five digits keep value at 99999 or less, so the sum cannot overflow before the range check.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(value);
  }
  return endpoint;
}

// Puts the app id into the path unescaped, so it has to pass isValidAttributionAppId first: that
// rule keeps out '/', '?' and '%'.
std::u16string attributionInstallationPath(AttributionInstallationEvent event, std::string_view appId) {
  return u"/v1.0/c2s/" + widen(event == AttributionInstallationEvent::firstOpen ? "first_open" : "session") +
         u"/app/nativepc/" + widen(appId);
}

std::u16string attributionInAppPath(std::string_view appId) { return u"/v1.0/c2s/inapp/app/nativepc/" + widen(appId); }

bool isValidAttributionAppId(std::string_view appId) noexcept {
  if (appId.empty()) return false;
  for (const char c : appId) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool isValidDeviceId(std::string_view id) noexcept { return isLowerCaseUuidText(id); }

// Checks characters, not shape, so "1..2" passes. The empty text that attributionOsVersionText
// gives for an unknown version does not.
bool isValidVersionText(std::string_view text, std::size_t limit) noexcept {
  if (text.empty() || text.size() > limit) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return true;
}

std::string attributionOsVersionText() {
  const auto version = platform::sysinfo::operatingSystemVersion();
  if (!version) return {};
  return fmt::format("{}.{}.{}", version->major, version->minor, version->build);
}

std::string buildAttributionBody(std::string_view requestId, std::string_view osVersion, std::string_view deviceId) {
  return baseBody(requestId, osVersion, deviceId).dump();
}

std::string buildRegistrationBody(std::string_view requestId, std::string_view osVersion, std::string_view deviceId,
                                  std::string_view account, std::string_view authMethod, std::int64_t occurredAtMs) {
  // Members may be added in any order, since the object sorts them: customer_user_id lands between
  // app_version and device_ids.
  Json body = baseBody(requestId, osVersion, deviceId);
  body["customer_user_id"] = std::string(account);
  body["event_name"] = "af_complete_registration";
  body["event_parameters"] = Json{{"af_registration_method", std::string(authMethod)}};
  body["event_custom_parameters"] = Json{{"occurred_at_ms", occurredAtMs}, {"platform", "windows"}};
  return body.dump();
}

std::optional<std::string> signAttributionBody(std::string_view developerKey, std::string_view body) {
  auto signature = platform::crypto::hmacSha256Hex(developerKey, body);
  if (!signature) return std::nullopt;
  return std::move(signature).value();
}

AttributionSendResult sendAttributionRequest(const AttributionEndpoint& endpoint, const AttributionRequest& request) {
  // The answer for failures that leave the service untouched; status 0 with definite set classes
  // as retryable.
  const AttributionSendResult never{0, true};
  // The try spans the set-up too, so an exception thrown there also ends as {0, false}, which
  // classifyAttributionResult puts under unknown and not under retryable.
  try {
    const auto host = platform::utf8ToUtf16(endpoint.host);
    if (!host) return never;
    HandleGuard session(http::openSession(httpUserAgent() + u" AppsFlyer", http::accessType::automaticProxy));
    if (session.get() == nullptr) return never;
    if (!http::setTimeouts(session.get(), 1000, 2000, 2000, 3000)) return never;
    const std::uint32_t retries = 1;
    if (!http::setOption(session.get(), http::option::connectRetries, &retries, sizeof retries)) return never;
    HandleGuard connection(http::connect(session.get(), *host, endpoint.port));
    if (connection.get() == nullptr) return never;
    HandleGuard call(http::openRequest(connection.get(), u"POST", request.path, http::flag::secure));
    if (call.get() == nullptr) return never;
    // Has to be set before sending. A 302 then comes back as the status itself and classes as
    // unknown, and the signed body is not passed on to another address.
    const std::uint32_t policy = http::redirectPolicy::never;
    if (!http::setOption(call.get(), http::option::redirectPolicy, &policy, sizeof policy)) return never;
    const std::u16string headers =
        u"Content-Type: application/json\r\nAuthorization: " + widen(request.signature) + u"\r\n";
    const auto length = static_cast<std::uint32_t>(request.body.size());
    if (!http::sendRequest(call.get(), headers, request.body.data(), length, length, 0)) {
      // Read at once, before another call can replace the error. Errors other than the two below,
      // a time-out among them, leave open whether the body arrived.
      const auto error = http::lastError();
      // Never reached the service: safe to send again later.
      if (error == platform::win32::winhttpNameNotResolved || error == platform::win32::winhttpCannotConnect) {
        return never;
      }
      return {0, false};
    }
    if (!http::receiveResponse(call.get())) return {0, false};
    std::uint32_t status = 0;
    std::uint32_t size = sizeof status;
    if (!http::queryHeaders(call.get(), http::query::statusCode | http::query::flagNumber, {}, &status, &size)) {
      return {0, false};
    }
    return {status, true};
  } catch (...) {
    // The caller is told no status was read, and treats the request as not delivered.
    return {0, false};
  }
}

}  // namespace murmurquill
