/*
 * Builds a response head from lines fed in one by one, with the state between calls held by the
 * caller. A status line starts a fresh head, header lines collect under it, and the empty line
 * decides whether the head is handed out or passed over. Passed-over heads leave their headers
 * behind until the next status line clears them.
 */
#include "platform/http/ResponseHead.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/core/AsciiCase.h"

namespace murmurquill::platform::http {
namespace {

bool isLineSpace(char c) { return c == ' ' || c == '\t'; }

std::string trimmedField(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isLineSpace(text[begin])) ++begin;
  while (end > begin && (isLineSpace(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  return std::string(text.substr(begin, end - begin));
}

bool isFollowedRedirect(std::uint32_t code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

std::optional<ResponseHead> takeResponseHeadLine(ResponseHeadLines& lines, std::string_view line,
                                                 bool followsRedirects) {
  if (line == "\r\n" || line == "\n") {
    // Reset before any return below, so the line after an interim or redirect head can be read as
    // a status line.
    lines.started = false;
  } else if (!std::exchange(lines.started, true) && line.starts_with("HTTP/")) {
    lines.statusLine = trimmedField(line);
    lines.headers.clear();
    return std::nullopt;
  }
  if (line == "\r\n" || line == "\n") {
    std::uint32_t code = 0;
    // "HTTP/1.1 200 OK" has its spaces at 8 and 12, giving version "HTTP/1.1", code 200 and text
    // "OK".
    const auto firstSpace = lines.statusLine.find(' ');
    if (firstSpace != std::string::npos) {
      code = static_cast<std::uint32_t>(std::strtoul(lines.statusLine.c_str() + firstSpace + 1, nullptr, 10));
    }
    if (code >= 100 && code < 200) return std::nullopt;
    const bool follows = followsRedirects && isFollowedRedirect(code) &&
                         std::any_of(lines.headers.begin(), lines.headers.end(),
                                     [](const auto& h) { return equalsIgnoringAsciiCase(h.first, "location"); });
    if (follows) return std::nullopt;
    ResponseHead head;
    head.statusCode = code;
    head.version = firstSpace == std::string::npos ? lines.statusLine : lines.statusLine.substr(0, firstSpace);
    const auto secondSpace =
        firstSpace == std::string::npos ? std::string::npos : lines.statusLine.find(' ', firstSpace + 1);
    head.statusText = secondSpace == std::string::npos ? std::string() : lines.statusLine.substr(secondSpace + 1);
    head.headers = std::move(lines.headers);
    // Rebuilt from the trimmed parts, so bare line feeds become CR LF and lines without a colon
    // are absent.
    head.rawHeaders = lines.statusLine + "\r\n";
    for (const auto& [name, value] : head.headers) head.rawHeaders += name + ": " + value + "\r\n";
    head.rawHeaders += "\r\n";
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before more lines
    // arrive.
    lines.headers.clear();
    return head;
  }
  // The split is at the first colon, so a value such as a URL keeps its own colons.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    lines.headers.emplace_back(trimmedField(line.substr(0, colon)), trimmedField(line.substr(colon + 1)));
  return std::nullopt;
}

}  // namespace murmurquill::platform::http
