#pragma once
// Internal to the Unicode text services: the shared refusal texts and the length limit of ICU's
// 32-bit lengths.

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace murmurquill {

inline constexpr const char* kUnicodeUnavailable = "System Unicode capability unavailable";

// The text's length as ICU takes it; std::length_error "Text exceeds Unicode API limit" above
// 2,147,483,647 units.
inline std::int32_t checkedUnicodeLength(std::u16string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("Text exceeds Unicode API limit");
  return static_cast<std::int32_t>(text.size());
}

}  // namespace murmurquill
