#pragma once
// Internal: where one request's connection goes — a loopback remap, a proxy or straight to the
// host — from the session's access type, the system proxy settings and the overrides.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/http/HttpHandles.h"

namespace murmurquill::platform::http {

struct ProxyDecision {
  std::string proxy;                   // "" = no proxy
  std::string noProxy;                 // hosts that bypass `proxy`
  std::vector<std::string> connectTo;  // "host:port:127.0.0.1:loopbackPort" entries
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(std::string_view host);

// The proxy settings of the environment (https_proxy, http_proxy, all_proxy, no_proxy and their
// upper-case forms).
ProxySetting proxyFromEnvironment();

ProxyDecision chooseRoute(const SessionObject& session, const std::string& host, std::uint16_t port, bool secure);

}  // namespace murmurquill::platform::http
