#pragma once
// Which page and which web document a browser target's focused field belongs to, read through UI
// Automation against a deadline, and whether a process is a supported browser. Stateless; each
// read makes its own automation object with 50 ms time-outs. Answers carry a reason, never throw.

#include <optional>
#include <string>
#include <string_view>

#include "Services/Focus/TargetRecords.h"

namespace murmurquill {

struct BrowserUrlReadResult {
  std::optional<std::string> url;
  std::string reason;
};

bool isBrowserProcess(const ApplicationIdentity& identity);
BrowserUrlReadResult readBrowserPageUrl(const TargetSnapshot& snapshot, const std::string& focusIdentity,
                                        std::uint64_t budgetMs);
BrowserPageReadResult readBrowserPage(const TargetSnapshot& snapshot, const std::string& focusIdentity);
BrowserPageReadResult toBrowserPageReadResult(const BrowserUrlReadResult& urlResult);
// The browser document id of the snapshot's field; `reasonOut` (when given) receives why not.
std::optional<std::string> browserDocumentId(const TargetSnapshot& snapshot, std::string* reasonOut);
std::optional<std::string> documentIdFromUrl(const std::string& url);

// The host of the web document editor whose document and presentation addresses are recognised.
inline constexpr std::string_view webDocumentEditorHost = "docs.google.com";

// The public host and the path of a page address, as analytics may record them: never a query, a
// fragment, credentials, a port other than 80 or 443, a private or reserved name, an address by
// number, or the customer part of a hosted workspace's address. Refused addresses give nothing and
// their reason ("url_property_empty", "url_too_long", "url_malformed", "unsupported_url_scheme",
// "url_credentials", "url_port_excluded", "url_host_excluded") in `reason` when given; `reason`
// is emptied first.
std::optional<BrowserPage> sanitizeSourcePageUrl(std::string_view url, std::string* reason);
// The form of an already lower-cased host that may be recorded ("www." prefixes dropped, workspace
// subdomains folded to their base domain), or nothing for a host that may not.
std::optional<std::string> normalizeSourcePageHost(std::string_view host);

}  // namespace murmurquill
