#pragma once
// Turns fuzz bytes into UTF-16 text so that seeds stay readable markup and links: each byte is one
// code unit, except that 0xFE followed by two bytes is the raw unit they spell (little-endian),
// which reaches lone surrogates and every other unit.

#include <cstddef>
#include <cstdint>
#include <string>

namespace murmurquill::fuzz {

inline std::u16string unitsFromBytes(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFE && i + 2 < size) {
      text.push_back(static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8)));
      i += 2;
    } else {
      text.push_back(static_cast<char16_t>(data[i]));
    }
  }
  return text;
}

}  // namespace murmurquill::fuzz
