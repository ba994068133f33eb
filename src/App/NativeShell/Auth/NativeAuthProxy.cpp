#include "App/NativeShell/Auth/NativeAuthProxy.h"

#include <algorithm>
#include <stdexcept>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Http/HttpRequestContext.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/http/HttpClient.h"

namespace murmurquill {
namespace http = platform::http;

namespace {

constexpr std::size_t maxRawHeaderBytes = 262144;
constexpr std::size_t maxPreflightHeaderUnits = 512;
constexpr std::uint64_t authServiceLimitMs = 30000;
constexpr std::uint64_t backendLimitMs = 10000;

[[noreturn]] void refuse() { throw std::runtime_error("Native Clerk network request failed"); }

char16_t lowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

std::u16string lowered(std::u16string_view text) {
  std::u16string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lowerAscii);
  return out;
}

bool isAttemptIdCharacter(char16_t c) { return c == u'-' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

// Step 6: what the backend admits of the desktop sign-in attempts API.
bool backendPathAllowed(std::u16string_view method, std::u16string_view path, std::u16string_view extra) {
  if (method != u"GET" && method != u"POST") return false;
  if (!extra.empty()) return false;
  if (path != desktopAttemptsPathUtf16 && !path.starts_with(std::u16string(desktopAttemptsPathUtf16) + u"/"))
    return false;
  if (path.find(u"..") != std::u16string_view::npos || path.find(u'%') != std::u16string_view::npos) return false;
  if (path.size() > desktopAttemptsPathUtf16.size()) {
    const std::u16string_view rest = path.substr(desktopAttemptsPathUtf16.size() + 1);
    const auto slash = rest.find(u'/');
    const std::u16string_view id = rest.substr(0, slash);
    const std::u16string_view suffix = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
    if (id.size() != 36 || !std::all_of(id.begin(), id.end(), isAttemptIdCharacter)) return false;
    if (method == u"GET") return suffix.empty();
    return suffix == u"/exchange" || suffix == u"/ack" || suffix == u"/cancel";
  }
  return true;
}

// Step 15: the upstream lines the page may see, then the page's own two CORS lines.
std::string filterResponseHeaders(std::u16string& raw) {
  std::string block;
  std::size_t at = raw.find(u"\r\n");
  if (at != std::u16string::npos) {
    at += 2;
    while (true) {
      const auto end = raw.find(u"\r\n", at);
      if (end == std::u16string::npos || end == at) break;
      std::u16string line = raw.substr(at, end - at);
      const WipedOnExit wipeLine(line);
      at = end + 2;
      const auto colon = line.find(u':');
      if (colon == std::u16string::npos) continue;
      const std::u16string name = lowered(std::u16string_view(line).substr(0, colon));
      if (name == u"set-cookie" || name == u"content-length" || name == u"connection" || name == u"transfer-encoding" ||
          name == u"access-control-allow-origin" || name == u"access-control-expose-headers") {
        continue;
      }
      std::string narrow = platform::utf16ToUtf8(line).value_or(std::string());
      const WipedOnExit wipeNarrow(narrow);
      appendSecret(block, narrow);
      appendSecret(block, "\r\n");
    }
  }
  appendSecret(block, "Access-Control-Allow-Origin: null\r\n");
  appendSecret(block, "Access-Control-Expose-Headers: Authorization, Content-Type, Retry-After\r\n");
  return block;
}

bool isUrlSafeSecretCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A header name is an HTTP token: a name with a space or another separator could be read by the
// server as a header the page may not set ("Cookie :a=b" arrives as a cookie).
bool isHeaderToken(std::u16string_view name) {
  constexpr std::u16string_view symbols = u"!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [&](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           symbols.find(c) != std::u16string_view::npos;
  });
}

}  // namespace

NativeAuthHttpRequest::~NativeAuthHttpRequest() {
  for (auto& [name, value] : headers) wipeSecret(value);
  wipeSecret(body);
}

std::string authProxyEndpoint(AuthProxyTarget target, std::string_view environment) {
  const ServiceSettings settings = loadServiceSettings(environment);
  std::string host = target == AuthProxyTarget::AuthService ? settings.authFrontendHost : settings.apiHost;
  for (char& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return host;
}

bool isProxyMethod(std::u16string_view method) {
  return method == u"GET" || method == u"POST" || method == u"PATCH" || method == u"PUT" || method == u"DELETE" ||
         method == u"HEAD";
}

bool isForwardableRequestHeader(std::u16string_view name) {
  const std::u16string lower = lowered(name);
  if (lower == u"origin" || lower == u"referer" || lower == u"cookie" || lower == u"host" || lower == u"connection" ||
      lower == u"content-length" || lower == u"accept-encoding") {
    return false;
  }
  return !lower.starts_with(u"sec-");
}

std::optional<std::u16string> corsPreflightHeaders(std::u16string_view requestedMethod,
                                                   std::u16string_view requestedHeaders) {
  if (!isProxyMethod(requestedMethod) || requestedHeaders.size() > maxPreflightHeaderUnits) return std::nullopt;
  for (const char16_t c : requestedHeaders) {
    const bool allowed = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                         c == u' ' || c == u',' || c == u'-';
    if (!allowed) return std::nullopt;
  }
  return u"Access-Control-Allow-Origin: null\r\nAccess-Control-Allow-Methods: GET, POST, PATCH, PUT, DELETE, "
         u"HEAD\r\nAccess-Control-Allow-Headers: " +
         std::u16string(requestedHeaders) + u"\r\n";
}

NativeAuthHttpResponse proxyAuthServiceRequest(NativeAuthHttpRequest request, std::string_view environment,
                                               std::stop_token stopToken) {
  return proxyNativeAuthRequest(std::move(request), environment, std::move(stopToken), AuthProxyTarget::AuthService);
}

NativeAuthHttpResponse proxyBackendRequest(NativeAuthHttpRequest request, std::string_view environment,
                                           std::stop_token stopToken) {
  return proxyNativeAuthRequest(std::move(request), environment, std::move(stopToken), AuthProxyTarget::Backend);
}

NativeAuthHttpResponse proxyNativeAuthRequest(NativeAuthHttpRequest request, std::string_view environment,
                                              std::stop_token stopToken, AuthProxyTarget target) {
  // 1-3: sizes, environment and method, before anything else.
  if (stopToken.stop_requested() || request.body.size() > maxProxyBodyBytes || request.url.size() > maxProxyUrlUnits) {
    refuse();
  }
  if (environment != "test" && environment != "production") refuse();
  if (!isProxyMethod(request.method)) refuse();

  // 4-5: https on 443 to the target's own host, without credentials in the URL.
  http::UrlComponents url;
  if (!http::crackUrl(request.url, url)) refuse();
  const std::optional<std::u16string> endpoint = platform::utf8ToUtf16(authProxyEndpoint(target, environment));
  if (!endpoint || url.scheme != u"https" || url.port != 443 || endpoint->empty() || lowered(url.host) != *endpoint ||
      !url.userName.empty() || !url.password.empty()) {
    refuse();
  }
  // 6: the backend only serves the desktop sign-in attempts.
  if (target == AuthProxyTarget::Backend && !backendPathAllowed(request.method, url.path, url.extraInfo)) refuse();

  // 7: the first authorization header decides.
  const std::pair<std::u16string, std::string>* authorization = nullptr;
  for (const auto& header : request.headers) {
    if (lowered(header.first) == u"authorization") {
      authorization = &header;
      break;
    }
  }
  if (authorization) {
    if (authorization->second.size() <= 7 || !authorization->second.starts_with("Bearer ")) refuse();
  } else {
    const bool open = target == AuthProxyTarget::Backend
                          ? request.method == u"POST" && url.path == desktopAttemptsPathUtf16
                          : request.method == u"GET" && (url.path == u"/v1/environment" || url.path == u"/v1/client");
    if (!open) refuse();
  }

  // 8-9: the path with its query, and the time left.
  const std::u16string pathAndQuery = url.path + url.extraInfo;
  std::uint64_t limitMs = target == AuthProxyTarget::AuthService ? authServiceLimitMs : backendLimitMs;
  if (request.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*request.deadline - platform::steadyNow());
    if (left.count() < static_cast<std::int64_t>(limitMs))
      limitMs = left.count() < 1 ? 0 : static_cast<std::uint64_t>(left.count());
  }
  if (limitMs < 1) refuse();

  // 10: the exchange, with the application's own user agent.
  HttpRequestContext exchange(browserLikeUserAgent(u"", httpUserAgent()), *endpoint, 443, request.method.c_str(),
                              pathAndQuery, true, stopToken, limitMs);
  const std::uint32_t disabled = http::disableFeatureFlag::cookies | http::disableFeatureFlag::redirects |
                                 http::disableFeatureFlag::authentication;
  if (!http::setOption(exchange.request(), http::option::disableFeature, &disabled, sizeof disabled)) refuse();

  // 11: the forwardable headers, each checked for line breaks and separators.
  std::u16string headerBlock;
  const WipedOnExit wipeBlock(headerBlock);
  for (const auto& header : request.headers) {
    const auto& [name, value] = header;
    if (!isForwardableRequestHeader(name)) continue;
    // Only the authorization that was checked goes on; a second one would reach the service unchecked.
    if (&header != authorization && lowered(name) == u"authorization") continue;
    if (!isHeaderToken(name) || value.find_first_of("\r\n") != std::string::npos) refuse();
    // A value that is not UTF-8 cannot be forwarded as it stands (it was sent empty before).
    std::optional<std::u16string> wideValue = platform::utf8ToUtf16(value);
    if (!wideValue) refuse();
    std::u16string converted = std::move(*wideValue);
    const WipedOnExit wipeConverted(converted);
    appendSecret(headerBlock, name);
    appendSecret(headerBlock, u": ");
    appendSecret(headerBlock, converted);
    appendSecret(headerBlock, u"\r\n");
  }

  // 12: send the body, then wait for the answer's headers.
  exchange.body() = request.body;
  const auto length = static_cast<std::uint32_t>(exchange.body().size());
  exchange.beginStep();
  exchange.awaitCallback(http::sendRequest(exchange.request(), headerBlock, exchange.body().data(), length, length,
                                           exchange.contextValue()),
                         http::callbackStatus::sendRequestComplete);
  wipeSecret(headerBlock);
  exchange.beginStep();
  exchange.awaitCallback(http::receiveResponse(exchange.request()), http::callbackStatus::headersAvailable);
  wipeSecret(request.body);

  // 13-14: status and the raw header text, bounded before it is read.
  NativeAuthHttpResponse response;
  std::uint32_t size = sizeof response.status;
  if (!http::queryHeaders(exchange.request(), http::query::statusCode | http::query::flagNumber, {}, &response.status,
                          &size)) {
    refuse();
  }
  std::uint32_t rawBytes = 0;
  http::queryHeaders(exchange.request(), http::query::rawHeadersCrlf, {}, nullptr, &rawBytes);
  if (rawBytes == 0 || rawBytes > maxRawHeaderBytes) refuse();
  std::u16string raw(rawBytes / sizeof(char16_t), u'\0');
  const WipedOnExit wipeRaw(raw);
  if (!http::queryHeaders(exchange.request(), http::query::rawHeadersCrlf, {}, raw.data(), &rawBytes)) refuse();
  raw.resize(rawBytes / sizeof(char16_t));

  // 15-16.
  response.headers = filterResponseHeaders(raw);

  // 17: the body, in reads of at most 8192 bytes, never past 4 MiB. An exchange that fails half
  // way leaves no part of the answer (it may hold a token) behind unwiped.
  try {
    while (true) {
      exchange.beginStep();
      exchange.awaitCallback(http::readData(exchange.request(), exchange.buffer().data(),
                                            static_cast<std::uint32_t>(exchange.buffer().size()), nullptr),
                             http::callbackStatus::readComplete);
      const std::uint32_t read = exchange.bytesRead();
      if (read == 0) break;
      if (response.body.size() + read > maxProxyBodyBytes) refuse();
      appendSecret(response.body, std::string_view(exchange.buffer().data(), read));
    }
  } catch (...) {
    wipeSecret(response.body);
    wipeSecret(response.headers);
    platform::crypto::secureZero(exchange.buffer().data(), exchange.buffer().size());
    throw;
  }
  platform::crypto::secureZero(exchange.buffer().data(), exchange.buffer().size());
  // 18: the exchange clears the body it held when it closes.
  exchange.close();
  return response;
}

NativeAuthHttpRequest makeDesktopAttemptCancelRequest(std::string_view environment, std::string_view attemptId,
                                                      std::string_view attemptSecret, std::string_view reason) {
  if (environment != "test" && environment != "production") refuse();
  if (attemptId.size() != 36 || attemptSecret.size() != 43 ||
      !std::all_of(attemptId.begin(), attemptId.end(), isUrlSafeSecretCharacter) ||
      !std::all_of(attemptSecret.begin(), attemptSecret.end(), isUrlSafeSecretCharacter)) {
    refuse();
  }
  if (reason != "app_exit" && reason != "runtime_reset" && reason != "superseded") refuse();
  NativeAuthHttpRequest request;
  request.url = u"https://" + platform::utf8ToUtf16OrThrow(authProxyEndpoint(AuthProxyTarget::Backend, environment)) +
                std::u16string(desktopAttemptsPathUtf16) + u"/" + platform::utf8ToUtf16OrThrow(attemptId) + u"/cancel";
  request.method = u"POST";
  std::string bearer = "Bearer ";
  const WipedOnExit wipeBearer(bearer);
  bearer += attemptSecret;
  request.headers.emplace_back(u"Authorization", bearer);
  request.headers.emplace_back(u"Content-Type", "application/json");
  request.body = "{\"contract_version\":2,\"reason\":\"" + std::string(reason) + "\"}";
  return request;
}

}  // namespace murmurquill
