#pragma once
// ASCII case folding for names that protocols and the platform compare without regard to case
// (header names, URI schemes and hosts, registry key names, colour names, language tags).
//
// Contract: only A-Z and a-z are folded; every other unit, non-ASCII bytes and UTF-16 units
// included, stays as it is and compares exactly, whatever the process's locale. Header-only.

#include <algorithm>
#include <string>
#include <string_view>

namespace murmurquill::platform {

constexpr char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char16_t asciiLower(char16_t c) noexcept {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLower(c);
  return out;
}
inline std::u16string asciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = asciiLower(c);
  return out;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}
constexpr bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return asciiLower(x) == asciiLower(y); });
}

}  // namespace murmurquill::platform
