#pragma once
// Absolute URIs as the system's URI class reads them, and the file URL of a local path.
//
// 1. `parseUri` splits "scheme:[//[user[:password]@]host[:port]]path[?query][#fragment]". The
//    scheme and the host are lower-cased; the port is the scheme's default (http 80, https 443,
//    ws 80, wss 443) when the URI names none; a URI without a scheme, with an empty host after
//    "//" (except for file URLs), a colon in a host outside brackets, a port that is not a number
//    from 0 to 65535, a blank or a control character is refused (nullopt). A URI has one reading:
//    one whose written-back form (`absoluteUri`) does not read, or reads as other parts, is
//    refused too, so what a caller checked is what it later sends or opens.
// 2. `absoluteUri` writes the parts back: lower-case scheme and host, the port only when it is
//    not the scheme's default, "/" for an empty path of a URI with an authority.
// 3. `fileUrlFromPath` gives "file://" + the absolute path with every byte outside the
//    unreserved characters, "/" and the sub-delimiters percent-encoded (UTF-8).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform {

struct Uri {
  std::u16string scheme;
  bool hasAuthority = false;
  std::u16string userName;
  std::u16string password;
  std::u16string host;
  std::int32_t port = -1;  // -1: none and no default for the scheme
  bool portGiven = false;
  std::u16string path;
  std::optional<std::u16string> query;     // without "?"
  std::optional<std::u16string> fragment;  // without "#"

  std::u16string absoluteUri() const;
  // The first value of `name` in the query ("a=1&b=2"), percent-decoded; nullopt when absent.
  std::optional<std::u16string> queryParameter(std::u16string_view name) const;
};

std::optional<Uri> parseUri(std::u16string_view text);

std::u16string fileUrlFromPath(const std::filesystem::path& path);

}  // namespace murmurquill::platform
