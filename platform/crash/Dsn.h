#pragma once
// The project address of the crash-report service ("https://<public key>@<host>/<project id>")
// and what the transport derives from it.

#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform::crash {

struct Dsn {
  std::string scheme;      // "https" or "http"
  std::string publicKey;   // the user part
  std::string host;        // with ":port" when the DSN names one
  std::string pathPrefix;  // path before the project id, "" or "/a/b"
  std::string projectId;   // digits

  // "<scheme>://<host><path prefix>/api/<project id>/envelope/"
  std::string envelopeUrl() const;
  // Value of the "X-Sentry-Auth" header.
  std::string authHeader(std::string_view clientName) const;
};

// nullopt unless the text has a scheme of http or https, a non-empty public key, a host and a
// numeric project id as the last path component.
std::optional<Dsn> parseDsn(std::string_view text);

inline constexpr std::string_view authHeaderName = "X-Sentry-Auth";
inline constexpr std::string_view clientName = "murmurquill.crash/1.0";

}  // namespace murmurquill::platform::crash
