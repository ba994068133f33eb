/*
 * Splits a copied list into lines, turns each file: line into a local UTF-16 path, and separately
 * packs such paths into a byte block. A line passes the scheme check first, then loses its host
 * and query, and only then has its escapes decoded. One that fails on the way is dropped without
 * ending the walk. Nothing is kept between calls.
 */
#include "platform/clipboard/X11SelectionFiles.h"

#include <string_view>

#include "platform/core/AsciiCase.h"
#include "platform/core/Utf.h"

namespace murmurquill::platform::clipboard {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" decoded; nullopt for a broken escape.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Must hold before localPathOf is called, which cuts these five characters off unchecked.
bool startsWithFileScheme(std::string_view line) {
  return line.size() >= 5 && asciiLower(std::string(line.substr(0, 5))) == "file:";
}

// The local path of a file: URI; nullopt for another host or a path that cannot be one.
std::optional<std::u16string> localPathOf(std::string_view uri) {
  std::string_view rest = uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string host = asciiLower(std::string(rest.substr(0, slash)));
    // Only this machine's files are files here; another host's would be some other file.
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  // An absolute path is required, so "file:/x" passes without a host part while "file:x" does not.
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  // Cut before decoding, so an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const auto decoded = percentDecoded(rest);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  return utf8ToUtf16(*decoded);
}

}  // namespace

std::optional<std::vector<std::u16string>> copiedFilePaths(std::span<const std::byte> list, UriListKind kind) {
  const std::string_view text(reinterpret_cast<const char*>(list.data()), list.size());
  std::vector<std::u16string> paths;
  bool files = false;
  bool first = true;
  std::size_t at = 0;
  // With <= an empty list still gives one empty line, which makes an empty gnome list fail its
  // action check.
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (kind == UriListKind::gnomeCopiedFiles && first) {
      first = false;
      if (line != "copy" && line != "cut") return std::nullopt;
      files = true;
      continue;
    }
    first = false;
    if (line.empty() || line.front() == '#') continue;
    if (!startsWithFileScheme(line)) continue;
    // Set before the path is known, so a list naming only another host's files returns an empty
    // vector, not nullopt.
    files = true;
    if (auto path = localPathOf(line)) paths.push_back(std::move(*path));
  }
  if (!files) return std::nullopt;
  return paths;
}

std::vector<std::byte> dropFilesBlock(const std::vector<std::u16string>& paths) {
  constexpr std::size_t header = 20;
  // Starts at 1 for the closing NUL: "/a" and "/é" need 1 + 3 + 3 = 7 units, a block of 34 bytes.
  std::size_t units = 1;
  for (const auto& path : paths) units += path.size() + 1;
  std::vector<std::byte> block(header + units * 2);
  block[0] = std::byte{header};  // pFiles
  block[16] = std::byte{1};      // fWide
  std::size_t at = header;
  for (const auto& path : paths) {
    for (const char16_t unit : path) {
      block[at] = static_cast<std::byte>(unit & 0xFF);
      block[at + 1] = static_cast<std::byte>(unit >> 8);
      at += 2;
    }
    // The block starts zeroed, so skipping two bytes leaves the NUL in place, as does the last
    // unit, never written.
    at += 2;  // its NUL
  }
  return block;
}

}  // namespace murmurquill::platform::clipboard
