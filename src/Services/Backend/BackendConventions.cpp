#include "Services/Backend/BackendConventions.h"

#include <stdexcept>

#include "Services/Backend/ClientQueryParameters.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"

namespace murmurquill {

std::string normaliseRestBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string result(base);
  if (!base.ends_with("/api")) result += "/api";
  return result;
}

HistoryEndpoint parseHistoryEndpoint(std::string_view url) {
  const std::u16string wide = platform::utf8ToUtf16OrThrow(addClientQueryParameters(url));
  platform::http::UrlComponents parts;
  if (!platform::http::crackUrl(wide, parts) || parts.host.empty()) {
    throw std::runtime_error("Invalid history endpoint");
  }
  HistoryEndpoint endpoint;
  endpoint.host = parts.host;
  // The fragment names a place inside the reply; it is never part of what is requested.
  std::u16string extra = parts.extraInfo.substr(0, parts.extraInfo.find(u'#'));
  endpoint.path = parts.path + extra;
  if (endpoint.path.empty()) endpoint.path = u"/";
  endpoint.port = parts.port;
  endpoint.secure = parts.secure;
  return endpoint;
}

std::string_view networkErrorType(std::uint32_t systemError) noexcept {
  switch (systemError) {
    case platform::win32::winhttpTimeout:
      return "url_session_timeout";
    case platform::win32::winhttpNameNotResolved:
      return "url_session_dns_lookup_failed";
    case platform::win32::winhttpCannotConnect:
      return "url_session_cannot_connect_to_host";
    case platform::win32::winhttpConnectionError:
      return "url_session_network_connection_lost";
    default:
      return "url_session_error";
  }
}

std::optional<std::uint64_t> parseRetryAfter(std::string_view value) noexcept {
  if (value.empty() || value.size() > 9) return std::nullopt;
  std::uint64_t seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return seconds;
}

bool pageMovesOn(bool hasMore, std::string_view nextCursor, std::string_view requestCursor) noexcept {
  return !hasMore || (!nextCursor.empty() && nextCursor != requestCursor);
}

}  // namespace murmurquill
