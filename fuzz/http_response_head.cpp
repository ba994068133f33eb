// The head of an HTTP response as a server sends it, line by line. The first byte picks whether
// redirects are followed; the rest is the lines, each with its line end. Besides memory and
// undefined-behaviour faults, a finding is: a final head with an interim code, a followed redirect
// given as the answer, or a raw head that does not hold its own status line and headers, CR LF
// ended, with the empty line last.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/core/AsciiCase.h"
#include "platform/http/ResponseHead.h"

namespace {

using namespace murmurquill::platform;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "http_response_head: %s: %s\n", what, detail.c_str());
  std::abort();
}

void checkHead(const http::ResponseHead& head, bool followsRedirects) {
  if (head.statusCode >= 100 && head.statusCode < 200) finding("an interim head given as the answer", head.rawHeaders);
  const bool redirect = head.statusCode == 301 || head.statusCode == 302 || head.statusCode == 303 ||
                        head.statusCode == 307 || head.statusCode == 308;
  const bool located = std::any_of(head.headers.begin(), head.headers.end(),
                                   [](const auto& h) { return equalsIgnoringAsciiCase(h.first, "location"); });
  if (followsRedirects && redirect && located) finding("a followed redirect given as the answer", head.rawHeaders);
  if (!head.rawHeaders.starts_with(head.version))
    finding("the raw head does not start with the version", head.rawHeaders);
  if (!head.rawHeaders.ends_with("\r\n\r\n")) finding("the raw head does not end with an empty line", head.rawHeaders);
  std::string expected = head.rawHeaders.substr(0, head.rawHeaders.find("\r\n") + 2);
  for (const auto& [name, value] : head.headers) expected += name + ": " + value + "\r\n";
  expected += "\r\n";
  if (expected != head.rawHeaders) finding("the raw head differs from its headers", head.rawHeaders);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool followsRedirects = (data[0] & 1) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  http::ResponseHeadLines lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto length = end == std::string_view::npos ? text.size() : end + 1;
    if (auto head = http::takeResponseHeadLine(lines, text.substr(0, length), followsRedirects)) {
      checkHead(*head, followsRedirects);
      if (!lines.headers.empty()) finding("headers kept after a head was given", head->rawHeaders);
    }
    text.remove_prefix(length);
  }
  return 0;
}
