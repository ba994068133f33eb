#pragma once
// Character types of UTF-16 units, the system's own small table that text services fall back on
// when ICU is absent. Only units of the Basic Multilingual Plane have types; surrogate units have
// none. The table follows Unicode's general categories as ICU reports them for the BMP:
// - type 1: space = White_Space; digit = decimal digit (Nd); alpha = letter (L*);
// - type 3: nonspacing = non-spacing or enclosing mark (Mn, Me); diacritic = non-spacing mark that
//   is a Diacritic; vowel mark = spacing combining mark (Mc, chiefly the vowel signs of Indic
//   scripts).
// Pure functions; callable from any thread.

#include <cstdint>

namespace murmurquill::platform::unicode {

namespace ctype1 {
inline constexpr std::uint16_t digit = 0x0004;
inline constexpr std::uint16_t space = 0x0008;
inline constexpr std::uint16_t alpha = 0x0100;
}  // namespace ctype1

namespace ctype3 {
inline constexpr std::uint16_t nonspacing = 0x0001;
inline constexpr std::uint16_t diacritic = 0x0002;
inline constexpr std::uint16_t vowelMark = 0x0004;
}  // namespace ctype3

// The type-1 flags (ctype1::…) of `unit`.
std::uint16_t characterType1(char16_t unit) noexcept;
// The type-3 flags (ctype3::…) of `unit`.
std::uint16_t characterType3(char16_t unit) noexcept;

}  // namespace murmurquill::platform::unicode
