/*
 * Decides how a request reaches its host: straight, through a proxy, or redirected to a loopback
 * port. The checks run in order of precedence: loopback hosts first, then remaps, then the
 * session's access type. An empty decision means a direct connection, so the early returns need to
 * fill in nothing.
 */
#include "platform/http/ProxyChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/core/AsciiCase.h"

namespace murmurquill::platform::http {
namespace {

// A variable that is set but empty counts as unset, and the lower-case name wins when both hold a
// value.
std::string environmentValue(const char* lowerName, const char* upperName) {
  if (const char* value = std::getenv(lowerName); value && *value) return value;
  if (const char* value = std::getenv(upperName); value && *value) return value;
  return {};
}

std::string joinNoProxy(std::string base, std::string_view extra) {
  if (extra.empty()) return base;
  if (!base.empty()) base += ',';
  base += extra;
  return base;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  const std::string h = asciiLower(host);
  if (h == "localhost" || h == "::1" || h == "[::1]") return true;
  if (!h.starts_with("127.")) return false;
  int dots = 0;
  for (char c : h) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

ProxySetting proxyFromEnvironment() {
  ProxySetting setting;
  const std::string all = environmentValue("all_proxy", "ALL_PROXY");
  setting.httpsProxy = environmentValue("https_proxy", "HTTPS_PROXY");
  if (setting.httpsProxy.empty()) setting.httpsProxy = all;
  // Only the lower-case http_proxy counts: the upper-case form can be set by a CGI request header.
  if (const char* value = std::getenv("http_proxy"); value && *value) setting.httpProxy = value;
  if (setting.httpProxy.empty()) setting.httpProxy = all;
  setting.noProxy = environmentValue("no_proxy", "NO_PROXY");
  return setting;
}

ProxyDecision chooseRoute(const SessionObject& session, const std::string& host, std::uint16_t port, bool secure) {
  ProxyDecision decision;
  if (isLoopbackHost(host)) return decision;  // loopback always goes straight to the socket

  const std::string wanted = asciiLower(host);
  std::optional<std::string> remapEntry;
  for (const HostRemap& remap : session.overrides.remaps) {
    // A remap port of 0 matches any port. The first match wins, so a specific entry must come
    // before a general one for the same host.
    if (asciiLower(remap.host) != wanted || (remap.port != 0 && remap.port != port)) continue;
    remapEntry = host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(remap.loopbackPort);
    break;
  }
  const bool automatic = session.accessType != accessType::noProxy && session.accessType != accessType::namedProxy;
  if (remapEntry) {
    // A remapped host goes to its loopback stand-in, unless the overrides name a proxy for the
    // automatic access type: then the proxy sees the production name, as it would in production.
    const ProxySetting* proxy = session.overrides.systemProxy ? &*session.overrides.systemProxy : nullptr;
    // A proxy setting with nothing for this scheme leaves this empty, and the remap is used after
    // all.
    const std::string chosen = proxy && automatic ? (secure ? proxy->httpsProxy : proxy->httpProxy) : std::string();
    if (chosen.empty()) {
      decision.connectTo.push_back(*remapEntry);
      return decision;
    }
    decision.proxy = chosen;
    return decision;
  }

  switch (session.accessType) {
    case accessType::noProxy:
      return decision;
    case accessType::namedProxy:
      decision.proxy = session.proxyName;
      decision.noProxy = joinNoProxy(session.proxyBypass, "localhost,127.0.0.1,::1");
      return decision;
    default: {
      // An override replaces the environment settings as a whole: if its proxy for the scheme is
      // empty, the environment's is not consulted.
      const ProxySetting& system =
          session.overrides.systemProxy ? *session.overrides.systemProxy : session.environmentProxy;
      decision.proxy = secure ? system.httpsProxy : system.httpProxy;
      decision.noProxy = joinNoProxy(system.noProxy, "localhost,127.0.0.1,::1");
      return decision;
    }
  }
}

}  // namespace murmurquill::platform::http
