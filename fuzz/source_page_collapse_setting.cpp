// The collapse list of page-address sanitising as the configuration reads it from the environment
// (MURMURQUILL_SOURCE_PAGE_COLLAPSE_DOMAINS): comma-separated host names.
//
// Besides memory and undefined-behaviour faults, a finding is: an accepted list with an entry that
// is not a lower-case host name of two or more labels, or an accepted list that does not join back
// to the input; an exception.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "source_page_collapse_setting: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = murmurquill::parseSourcePageCollapseDomains(text);
  if (!parsed) return 0;
  std::string joined;
  for (const auto& domain : *parsed) {
    if (!joined.empty()) joined += ',';
    joined += domain;
    if (domain.find('.') == std::string::npos || domain.front() == '.' || domain.back() == '.') finding("labels");
    for (const char c : domain) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) finding("character");
    }
  }
  if (parsed->empty() || joined != text) finding("the list does not join back to the input");
  return 0;
}
