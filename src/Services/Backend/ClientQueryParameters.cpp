#include "Services/Backend/ClientQueryParameters.h"

#include <array>
#include <optional>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "platform/core/AsciiCase.h"
#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill {
namespace {

constexpr std::array<std::string_view, 12> reservedNames = {
    "client-app-version",   "client-platform",     "client-os",         "client-brand",
    "client-device-family", "client-device-model", "client-os-version", "client-language",
    "client-country-code",  "client-bundle-id",    "client-app-build",  "client-time-zone",
};

using platform::asciiLower;

// Host of "scheme://host[:port]..." lower-cased; nullopt when the URL has no "://".
std::optional<std::string> hostOf(std::string_view url) {
  if (url.size() < 3) return std::nullopt;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  std::string_view authority = url.substr(schemeEnd + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  authority = authority.substr(0, authority.find(':'));
  return asciiLower(authority);
}

std::string hostOfSetting(std::string_view apiHost) {
  // A bracketed IPv6 literal keeps its brackets only in URLs; the URL check above cuts at the first
  // ":" anyway, so such a host can never match and is left as written.
  return asciiLower(apiHost.substr(0, apiHost.find(':')));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '%' && i + 2 < name.size() && hexValue(name[i + 1]) >= 0 && hexValue(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(name[i + 1]) * 16 + hexValue(name[i + 2])));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool isReserved(std::string_view decodedName) {
  for (auto reserved : reservedNames) {
    if (decodedName == reserved) return true;
  }
  return false;
}

void appendPair(std::string& result, bool& hasQuery, std::string_view pair) {
  result.push_back(hasQuery ? '&' : '?');
  hasQuery = true;
  result.append(pair);
}

}  // namespace

std::vector<std::string> knownBackendHosts() {
  return {hostOfSetting(defaultServiceSettings("production").apiHost),
          hostOfSetting(defaultServiceSettings("test").apiHost), "127.0.0.1", "localhost"};
}

std::string trimmedOrUnknown(const std::optional<std::string>& value) {
  if (!value) return "unknown";
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = value->find_first_not_of(blanks);
  if (first == std::string::npos) return "unknown";
  const auto last = value->find_last_not_of(blanks);
  return value->substr(first, last - first + 1);
}

ClientParameterList currentClientParameters() {
  ClientParameterList list;
  list.emplace_back("client-app-version", std::string(applicationVersion()));
  list.emplace_back("client-platform", "windows");
  list.emplace_back("client-os", "windows");
  list.emplace_back("client-brand", trimmedOrUnknown(platform::sysinfo::systemManufacturer()));
  list.emplace_back("client-device-family", "pc");
  list.emplace_back("client-device-model", trimmedOrUnknown(platform::sysinfo::systemProductName()));
  if (const auto version = platform::sysinfo::operatingSystemVersion()) {
    list.emplace_back("client-os-version", std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                                               std::to_string(version->build));
  }
  const auto languages = platform::sysinfo::preferredUiLanguages();
  if (!languages.empty() && !languages.front().empty()) list.emplace_back("client-language", languages.front());
  if (const auto country = platform::sysinfo::defaultLocaleCountryCode())
    list.emplace_back("client-country-code", *country);
  return list;
}

std::string addClientQueryParameters(std::string_view url) {
  const auto host = hostOf(url);
  if (!host) return std::string(url);
  // Fixed for the process: built once, not for every request.
  static const std::vector<std::string> hosts = knownBackendHosts();
  bool known = false;
  for (const auto& h : hosts) known = known || (h == *host);
  if (!known) return std::string(url);
  return addClientQueryParameters(url, hosts, currentClientParameters());
}

std::string addClientQueryParameters(std::string_view url, const std::vector<std::string>& knownHosts,
                                     const ClientParameterList& parameters) {
  const auto host = hostOf(url);
  if (!host) return std::string(url);
  bool known = false;
  for (const auto& h : knownHosts) known = known || (h == *host);
  if (!known) return std::string(url);

  std::string_view rest = url;
  std::string_view fragment;
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash);
    rest = rest.substr(0, hash);
  }
  const auto question = rest.find('?');
  std::string result(rest.substr(0, question));
  bool hasQuery = false;
  if (question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::string_view name = pair.substr(0, pair.find('='));
      if (!isReserved(decodeName(name))) appendPair(result, hasQuery, pair);
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  for (const auto& [name, value] : parameters) {
    if (value.empty()) continue;
    appendPair(result, hasQuery, name + "=" + percentEncode(value));
  }
  result.append(fragment);
  return result;
}

}  // namespace murmurquill
