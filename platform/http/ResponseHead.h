#pragma once
// The head of an HTTP response as the transfer library hands it over: one line at a time, each
// with its line end, the status line first. Lines come from the server as they stand, so nothing
// here trusts their shape: a status line without a code reads as code 0, a header line without a
// colon is passed over.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::platform::http {

struct ResponseHead {
  std::uint32_t statusCode = 0;
  std::string version;     // "HTTP/1.1"
  std::string statusText;  // everything after the code
  std::vector<std::pair<std::string, std::string>> headers;
  std::string rawHeaders;  // status line and header lines, CR LF each, then an empty line
};

// The head being read: a response may bring interim heads (1xx) and redirects that are followed
// before its final one, and each starts over at its status line.
struct ResponseHeadLines {
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  // A line of the current head was taken: only its first line is a status line, so a header
  // line that happens to start with "HTTP/" does not start the head over.
  bool started = false;
};

// Takes one line of the head. Returns the final head at the empty line that ends it; an interim
// head, and a redirect with a location when `followsRedirects`, end without one.
std::optional<ResponseHead> takeResponseHeadLine(ResponseHeadLines& lines, std::string_view line,
                                                 bool followsRedirects);

}  // namespace murmurquill::platform::http
