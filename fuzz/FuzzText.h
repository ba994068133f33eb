#pragma once
// Turns fuzz bytes into UTF-16 text so that seeds stay readable markup and links: each byte is one
// code unit, except that 0xFE followed by two bytes is the raw unit they spell (little-endian),
// which reaches lone surrogates and every other unit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The units split at zero units into at most `most` parts (later zeros stay in the last part);
// always at least one part.
inline std::vector<std::u16string> unitPartsFromBytes(const std::uint8_t* data, std::size_t size, std::size_t most) {
  std::vector<std::u16string> parts(1);
  for (const char16_t unit : unitsFromBytes(data, size)) {
    if (unit == 0 && parts.size() < most) {
      parts.emplace_back();
    } else {
      parts.back().push_back(unit);
    }
  }
  return parts;
}

}  // namespace murmurquill::fuzz
