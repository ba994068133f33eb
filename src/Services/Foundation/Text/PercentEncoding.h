#pragma once
// RFC 3986 percent-encoding of UTF-8 bytes, shared by the backend's query parameters and the
// shortcut descriptors.

#include <string>
#include <string_view>

namespace murmurquill {

// Letters, digits, "-", ".", "_" and "~" stay; every other byte becomes "%XX" (upper case).
std::string percentEncode(std::string_view text);
// As `percentEncode`, but "~" is encoded too.
std::string percentEncodeComponent(std::string_view text);

}  // namespace murmurquill
