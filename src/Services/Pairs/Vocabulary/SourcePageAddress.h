#pragma once
// Page addresses as analytics may record them: a public host and a path, never a query, a
// fragment, credentials, a port other than 80 or 443, a private or reserved name, an address by
// number, or the customer part of a hosted workspace's address. Pure functions of their arguments
// and constant lists; any thread may call them. Nothing here throws for a bad address: a reason
// word is the only report, and properties that do not pass are removed silently.
//
// The collapse list (base domains whose subdomains are recorded as the base domain) is a setting
// of the configuration provider (`ServiceConfiguration::sourcePageCollapseDomains`); the forms
// without a list use its shipped default.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

struct BrowserPage {
  std::string host;
  std::string route;
  friend bool operator==(const BrowserPage&, const BrowserPage&) = default;
};

using SourcePageCollapseList = std::span<const std::string>;

// The shipped collapse list (the configuration's default), made once.
SourcePageCollapseList shippedSourcePageCollapseList();

// The host and the path of a page address. Refused addresses give nothing and their reason
// ("url_property_empty", "url_too_long", "url_malformed", "unsupported_url_scheme",
// "url_credentials", "url_port_excluded", "url_host_excluded") in `reason` when given; `reason`
// is emptied first.
std::optional<BrowserPage> sanitizeSourcePageUrl(std::string_view url, std::string* reason);
std::optional<BrowserPage> sanitizeSourcePageUrl(std::string_view url, std::string* reason,
                                                 SourcePageCollapseList collapse);
// The form of an already lower-cased host that may be recorded ("www." prefixes dropped, workspace
// subdomains folded to their base domain), or nothing for a host that may not.
std::optional<std::string> normalizeSourcePageHost(std::string_view host);
std::optional<std::string> normalizeSourcePageHost(std::string_view host, SourcePageCollapseList collapse);

// True exactly when "https://" + host + route sanitises to the same host and route, byte for byte.
bool isAllowedPageAddress(const BrowserPage& page);
bool isAllowedPageAddress(const BrowserPage& page, SourcePageCollapseList collapse);

// Cleans "source_page_host", "source_page_route", "source_page_status" and
// "source_page_failure_reason" of an event's properties. The address stays only when `mayKeep`,
// both parts are texts and `isAllowedPageAddress` accepts them; the failure reason only when the
// address may be kept but was not, and it is a known reason; the status only when it agrees
// ("captured" exactly when the address was kept). With `mayKeep` false all four go.
void sanitizeSourcePageProperties(MetricProperties& properties, bool mayKeep);
void sanitizeSourcePageProperties(MetricProperties& properties, bool mayKeep, SourcePageCollapseList collapse);

bool isSourcePageStatusName(std::string_view name);
bool isSourcePageFailureReasonName(std::string_view name);

}  // namespace murmurquill
