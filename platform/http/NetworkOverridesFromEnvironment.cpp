/*
 * Reads host remaps and an extra certificate authority from two environment variables and adds
 * them to the overrides in force. Everything is gathered in a local copy that is stored by the
 * last step, so a malformed value or unreadable file returns false and leaves the current
 * overrides as they were. Calling it twice adds the same entries twice.
 */
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/http/HttpClient.h"

namespace murmurquill::platform::http {
namespace {

// Takes decimal digits for 1 to 65535 and writes the result on success alone. The five-character
// limit keeps the sum from overflowing: at most 99999 is reached before the range check.
bool parsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// "host[:port]=loopbackPort" entries separated by commas.
bool parseRemaps(std::string_view text, std::vector<HostRemap>& out) {
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view entry = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    // Empty entries are skipped, so a trailing or doubled comma does no harm.
    if (entry.empty()) continue;
    auto equals = entry.find('=');
    if (equals == std::string_view::npos) return false;
    HostRemap remap;
    std::string_view target = entry.substr(0, equals);
    if (!parsePort(entry.substr(equals + 1), remap.loopbackPort)) return false;
    // With "api.murmurquill.test:443=4431" the target splits at its last colon into the host and
    // port 443.
    if (auto colon = target.rfind(':'); colon != std::string_view::npos) {
      if (!parsePort(target.substr(colon + 1), remap.port)) return false;
      target = target.substr(0, colon);
    }
    if (target.empty()) return false;
    remap.host = std::string(target);
    out.push_back(std::move(remap));
  }
  return true;
}

}  // namespace

bool applyNetworkOverridesFromEnvironment() {
  NetworkOverrides overrides = networkOverrides();
  if (const char* remaps = std::getenv("MURMURQUILL_HTTP_REMAP"); remaps && *remaps) {
    std::vector<HostRemap> parsed;
    if (!parseRemaps(remaps, parsed)) return false;
    overrides.remaps.insert(overrides.remaps.end(), parsed.begin(), parsed.end());
  }
  if (const char* caFile = std::getenv("MURMURQUILL_HTTP_EXTRA_CA"); caFile && *caFile) {
    std::ifstream in(caFile, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file fails here too, as it holds no marker.
    if (text.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) return false;
    overrides.extraTrustedCaPem.push_back(text.str());
  }
  setNetworkOverrides(std::move(overrides));
  return true;
}

}  // namespace murmurquill::platform::http
