#include "platform/http/ProxyChoice.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace murmurquill::platform::http {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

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
  const std::string h = lower(host);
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
  const std::string wanted = lower(host);
  bool remapped = false;
  for (const HostRemap& remap : session.overrides.remaps) {
    if (lower(remap.host) != wanted || (remap.port != 0 && remap.port != port)) continue;
    decision.connectTo.push_back(host + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(remap.loopbackPort));
    remapped = true;
    break;
  }
  // Loopback, and everything remapped to it, goes straight to the socket.
  if (remapped || isLoopbackHost(host)) return decision;

  switch (session.accessType) {
    case accessType::noProxy: return decision;
    case accessType::namedProxy:
      decision.proxy = session.proxyName;
      decision.noProxy = session.proxyBypass;
      return decision;
    default: {
      const ProxySetting& system = session.overrides.systemProxy ? *session.overrides.systemProxy : session.environmentProxy;
      decision.proxy = secure ? system.httpsProxy : system.httpProxy;
      decision.noProxy = joinNoProxy(system.noProxy, "localhost,127.0.0.1,::1");
      return decision;
    }
  }
}

}  // namespace murmurquill::platform::http
