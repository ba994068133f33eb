// Absolute URIs as parseUri reads them: links another process hands over (the application scheme),
// addresses the sign-in page asks for, and the service hosts of the settings. Input: the text as
// UTF-16 units (see FuzzText.h).
//
// Besides memory and undefined-behaviour faults, a finding is: a URI read with a control
// character, a blank, or a port outside 0 to 65535 in it; and one whose written-back form
// (absoluteUri) does not read back to the same parts, so that what a check looked at and what is
// later sent or opened could differ.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzText.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"

namespace {

using murmurquill::platform::Uri;

[[noreturn]] void finding(const char* what, const std::u16string& text) {
  std::fprintf(stderr, "parse_uri: %s: %s\n", what,
               murmurquill::platform::utf16ToUtf8(text).value_or("(not UTF-16)").c_str());
  std::abort();
}

bool hasBlankOrControl(const std::u16string& part) {
  for (char16_t unit : part) {
    if (unit <= 0x20 || unit == 0x7F) return true;
  }
  return false;
}

// Whether `again`, read from the written-back form of `first`, names the same resource: writing
// back adds "/" to the empty path of a URI with an authority, and leaves out a default port.
bool sameParts(const Uri& first, const Uri& again) {
  const std::u16string path = first.hasAuthority && first.path.empty() ? u"/" : first.path;
  return first.scheme == again.scheme && first.hasAuthority == again.hasAuthority && first.userName == again.userName &&
         first.password == again.password && first.host == again.host && first.port == again.port &&
         path == again.path && first.query == again.query && first.fragment == again.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::u16string text = fuzz::unitsFromBytes(data, size);
  const auto uri = platform::parseUri(text);
  if (!uri) return 0;
  for (const std::u16string* part : {&uri->scheme, &uri->userName, &uri->password, &uri->host, &uri->path}) {
    if (hasBlankOrControl(*part)) finding("a part with a blank or control character", text);
  }
  if (uri->port < -1 || uri->port > 65535) finding("a port outside 0 to 65535", text);
  (void)uri->queryParameter(u"state");
  (void)uri->queryParameter(u"");
  const std::u16string written = uri->absoluteUri();
  const auto again = platform::parseUri(written);
  if (!again) finding("a written-back URI that does not read", text);
  if (!sameParts(*uri, *again) || again->absoluteUri() != written) {
    finding("a written-back URI that reads as another", text);
  }
  return 0;
}
