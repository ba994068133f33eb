#include "platform/crash/Dsn.h"

#include <algorithm>

#include <fmt/format.h>

namespace murmurquill::platform::crash {

std::string Dsn::envelopeUrl() const {
  return fmt::format("{}://{}{}/api/{}/envelope/", scheme, host, pathPrefix, projectId);
}

std::string Dsn::authHeader(std::string_view client) const {
  return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}", publicKey, client);
}

std::optional<Dsn> parseDsn(std::string_view text) {
  Dsn dsn;
  const auto schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, schemeEnd));
  // The comparison is case-sensitive, so "HTTPS" is refused.
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(schemeEnd + 3);
  const auto at = rest.find('@');
  const auto slash = rest.find('/');
  // An '@' after the first slash belongs to the path and does not end a user part.
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
  std::string_view user = rest.substr(0, at);
  // Whatever follows a colon in the user part is dropped and never reaches the header.
  if (const auto colon = user.find(':'); colon != std::string_view::npos) user = user.substr(0, colon);
  dsn.publicKey = std::string(user);
  dsn.host = std::string(rest.substr(at + 1, slash - at - 1));
  std::string_view path = rest.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto lastSlash = path.rfind('/');
  const std::string_view project = lastSlash == std::string_view::npos ? path : path.substr(lastSlash + 1);
  if (dsn.publicKey.empty() || dsn.host.empty() || project.empty() ||
      !std::all_of(project.begin(), project.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  dsn.projectId = std::string(project);
  if (lastSlash != std::string_view::npos) dsn.pathPrefix = "/" + std::string(path.substr(0, lastSlash));
  return dsn;
}

}  // namespace murmurquill::platform::crash
