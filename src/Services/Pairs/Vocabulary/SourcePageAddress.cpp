#include "Services/Pairs/Vocabulary/SourcePageAddress.h"

#include <algorithm>
#include <array>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/core/AsciiCase.h"

namespace murmurquill {
namespace {

// Special-use names of the domain name system and the labels in common use for private networks.
constexpr std::array<std::string_view, 11> reservedHostNames = {
    "localhost", "local", "internal", "intranet", "lan", "home", "corp", "home.arpa", "test", "invalid", "example"};

constexpr std::array<std::string_view, 4> sourcePageStatusNames = {"captured", "unavailable", "pending",
                                                                   "not_requested"};

// The sanitiser's reasons and those of the browser page reading.
constexpr std::array<std::string_view, 25> sourcePageFailureReasonNames = {"not_requested",
                                                                           "pending",
                                                                           "worker_failed",
                                                                           "unsupported_browser",
                                                                           "no_focus_identity",
                                                                           "foreground_changed",
                                                                           "focus_changed",
                                                                           "focused_element_unavailable",
                                                                           "automation_unavailable",
                                                                           "walker_unavailable",
                                                                           "document_unavailable",
                                                                           "document_not_found",
                                                                           "url_too_long",
                                                                           "url_malformed",
                                                                           "unsupported_url_scheme",
                                                                           "url_credentials",
                                                                           "url_port_excluded",
                                                                           "url_host_excluded",
                                                                           "url_property_read_failed",
                                                                           "url_property_empty",
                                                                           "control_read_failed",
                                                                           "parent_read_failed",
                                                                           "timeout",
                                                                           "ancestor_limit",
                                                                           "window_not_reached"};

constexpr std::size_t maxSourceUrlBytes = 8192;
constexpr std::size_t maxHostCharacters = 253;

bool endsWithLabel(std::string_view host, std::string_view name) {
  return host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.';
}

bool isHostCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool hasValidLabels(std::string_view host) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

const std::string* textOf(const MetricProperties& properties, std::string_view key) {
  const auto it = properties.find(std::string(key));
  return it == properties.end() ? nullptr : std::get_if<std::string>(&it->second);
}

}  // namespace

SourcePageCollapseList shippedSourcePageCollapseList() {
  static const std::vector<std::string> list = defaultSourcePageCollapseDomains();
  return list;
}

std::optional<std::string> normalizeSourcePageHost(std::string_view host) {
  return normalizeSourcePageHost(host, shippedSourcePageCollapseList());
}

std::optional<std::string> normalizeSourcePageHost(std::string_view host, SourcePageCollapseList collapse) {
  if (host.size() > maxHostCharacters) return std::nullopt;
  while (host.size() >= 4 && host.starts_with("www.")) host.remove_prefix(4);
  const auto lastDot = host.rfind('.');
  if (host.empty() || lastDot == std::string_view::npos) return std::nullopt;
  const std::string_view topLevel = host.substr(lastDot + 1);
  if (topLevel.empty()) return std::nullopt;
  if (!topLevel.starts_with("xn--")) {
    for (char c : topLevel) {
      if (c < 'a' || c > 'z') return std::nullopt;
    }
  }
  for (const auto reserved : reservedHostNames) {
    if (host == reserved || endsWithLabel(host, reserved)) return std::nullopt;
  }
  for (const auto& base : collapse) {
    if (endsWithLabel(host, base)) return base;
  }
  return std::string(host);
}

std::optional<BrowserPage> sanitizeSourcePageUrl(std::string_view url, std::string* reason) {
  return sanitizeSourcePageUrl(url, reason, shippedSourcePageCollapseList());
}

std::optional<BrowserPage> sanitizeSourcePageUrl(std::string_view url, std::string* reason,
                                                 SourcePageCollapseList collapse) {
  if (reason) reason->clear();
  auto refuse = [&](const char* why) -> std::optional<BrowserPage> {
    if (reason) *reason = why;
    return std::nullopt;
  };
  if (url.empty()) return refuse("url_property_empty");
  if (url.size() > maxSourceUrlBytes) return refuse("url_too_long");
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return refuse("url_malformed");
  }
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return refuse("unsupported_url_scheme");
  }
  const std::size_t authorityEnd = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authorityEnd);
  if (authority.find('@') != std::string_view::npos) return refuse("url_credentials");
  std::string_view hostPart = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (port != "80" && port != "443") return refuse("url_port_excluded");
    hostPart = authority.substr(0, colon);
  }
  const std::string host = platform::asciiLower(hostPart);
  for (const char c : host) {
    if (!isHostCharacter(c)) return refuse("url_malformed");
  }
  if (!host.empty() && !hasValidLabels(host)) return refuse("url_malformed");
  auto normalized = normalizeSourcePageHost(host, collapse);
  if (!normalized) return refuse("url_host_excluded");
  std::string route = "/";
  if (authorityEnd != std::string_view::npos) {
    const std::string_view afterAuthority = rest.substr(authorityEnd);
    const std::string_view path = afterAuthority.substr(0, afterAuthority.find_first_of("?#"));
    if (!path.empty()) route = std::string(path);
  }
  return BrowserPage{std::move(*normalized), std::move(route)};
}

bool isAllowedPageAddress(const BrowserPage& page) {
  return isAllowedPageAddress(page, shippedSourcePageCollapseList());
}

bool isAllowedPageAddress(const BrowserPage& page, SourcePageCollapseList collapse) {
  const auto sanitized = sanitizeSourcePageUrl("https://" + page.host + page.route, nullptr, collapse);
  return sanitized && *sanitized == page;
}

bool isSourcePageStatusName(std::string_view name) {
  return std::find(sourcePageStatusNames.begin(), sourcePageStatusNames.end(), name) != sourcePageStatusNames.end();
}

bool isSourcePageFailureReasonName(std::string_view name) {
  return std::find(sourcePageFailureReasonNames.begin(), sourcePageFailureReasonNames.end(), name) !=
         sourcePageFailureReasonNames.end();
}

void sanitizeSourcePageProperties(MetricProperties& properties, bool mayKeep) {
  sanitizeSourcePageProperties(properties, mayKeep, shippedSourcePageCollapseList());
}

void sanitizeSourcePageProperties(MetricProperties& properties, bool mayKeep, SourcePageCollapseList collapse) {
  const std::string* host = textOf(properties, "source_page_host");
  const std::string* route = textOf(properties, "source_page_route");
  const bool kept = mayKeep && host && route && isAllowedPageAddress(BrowserPage{*host, *route}, collapse);
  if (!kept) {
    properties.erase("source_page_host");
    properties.erase("source_page_route");
  }
  const std::string* reason = textOf(properties, "source_page_failure_reason");
  if (!(mayKeep && !kept && reason && isSourcePageFailureReasonName(*reason))) {
    properties.erase("source_page_failure_reason");
  }
  const std::string* status = textOf(properties, "source_page_status");
  const bool statusAgrees = status && isSourcePageStatusName(*status) && ((*status == "captured") == kept);
  if (!(mayKeep && statusAgrees)) properties.erase("source_page_status");
}

}  // namespace murmurquill
