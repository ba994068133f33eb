#pragma once
// Which page and which web document a browser target's focused field belongs to, read through UI
// Automation against a deadline, and whether a process is a supported browser. Stateless; each
// read makes its own automation object with 50 ms time-outs. Answers carry a reason, never throw.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Focus/TargetRecords.h"
#include "Services/Pairs/Vocabulary/SourcePageAddress.h"

namespace murmurquill {

struct BrowserUrlReadResult {
  std::optional<std::string> url;
  std::string reason;
};

bool isBrowserProcess(const ApplicationIdentity& identity);
BrowserUrlReadResult readBrowserPageUrl(const TargetSnapshot& snapshot, const std::string& focusIdentity,
                                        std::uint64_t budgetMs);
// `collapse` is the configured collapse list of page-address sanitising; null means the shipped one.
BrowserPageReadResult readBrowserPage(const TargetSnapshot& snapshot, const std::string& focusIdentity,
                                      const std::vector<std::string>* collapse = nullptr);
BrowserPageReadResult toBrowserPageReadResult(const BrowserUrlReadResult& urlResult,
                                              const std::vector<std::string>* collapse = nullptr);
// The browser document id of the snapshot's field; `reasonOut` (when given) receives why not.
std::optional<std::string> browserDocumentId(const TargetSnapshot& snapshot, std::string* reasonOut);
std::optional<std::string> documentIdFromUrl(const std::string& url);

// The host of the web document editor whose document and presentation addresses are recognised.
inline constexpr std::string_view webDocumentEditorHost = "docs.google.com";

}  // namespace murmurquill
