// The page address a browser's address bar shows for the focused field, cut down to what
// analytics may record. Input: the address bytes.
//
// Besides memory and undefined-behaviour faults, a finding is an accepted page whose recorded
// host or path still carries what the sanitizer must drop (a query, a fragment, credentials, a
// port, a blank or control character), a host that normalisation does not keep as it is, or a
// refusal without one of the documented reasons.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "Services/Focus/BrowserDocumentIdentity.h"
#include "Services/Pairs/Vocabulary/SourcePageAddress.h"

namespace {

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "page_address: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

bool hasBlankOrControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  std::string reason = "left over";
  const auto page = sanitizeSourcePageUrl(url, &reason);
  (void)documentIdFromUrl(std::string(url));
  if (!page) {
    static const std::set<std::string> reasons = {"url_property_empty",     "url_too_long",    "url_malformed",
                                                  "unsupported_url_scheme", "url_credentials", "url_port_excluded",
                                                  "url_host_excluded"};
    if (!reasons.count(reason)) finding("a refusal without a documented reason", reason);
    return 0;
  }
  if (!reason.empty()) finding("an accepted page with a reason", reason);
  if (page->host.empty()) finding("an accepted page without a host", url);
  for (const std::string_view part : {std::string_view(page->host), std::string_view(page->route)}) {
    if (part.find_first_of("?#") != std::string_view::npos || hasBlankOrControl(part)) {
      finding("a recorded part with a query, fragment or blank", part);
    }
  }
  // Credentials sit before the host; an "@" in the path ("/@name") is part of the page.
  if (page->host.find('@') != std::string::npos) finding("a recorded host with credentials", page->host);
  if (page->host.find(':') != std::string::npos) finding("a recorded host with a port", page->host);
  const auto again = normalizeSourcePageHost(page->host);
  if (!again || *again != page->host) finding("a recorded host that normalisation changes", page->host);
  return 0;
}
