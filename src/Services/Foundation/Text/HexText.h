#pragma once
// Internal to the text helpers: lowercase hexadecimal digits of bytes, high nibble first.

#include <cstdint>
#include <string>

namespace murmurquill::detail {

inline void appendLowerHex(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace murmurquill::detail
