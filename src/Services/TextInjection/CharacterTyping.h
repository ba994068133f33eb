#pragma once
// The operating system's character typing and single-unit case mapping as the text rules use them
// (type-1 classes: space, punctuation, upper, lower, alpha, digit; type-3 classes: non-spacing
// marks, diacritics, vowel marks). Pure functions over the Unicode character database; callable
// from any thread.

#include <cstdint>

namespace murmurquill::typing {

namespace c1 {
inline constexpr std::uint16_t upper = 0x0001;
inline constexpr std::uint16_t lower = 0x0002;
inline constexpr std::uint16_t digit = 0x0004;
inline constexpr std::uint16_t space = 0x0008;
inline constexpr std::uint16_t punct = 0x0010;
inline constexpr std::uint16_t alpha = 0x0100;
}  // namespace c1

namespace c3 {
inline constexpr std::uint16_t nonspacing = 0x0001;
inline constexpr std::uint16_t diacritic = 0x0002;
inline constexpr std::uint16_t vowelMark = 0x0004;
inline constexpr std::uint16_t combiningMark = nonspacing | diacritic | vowelMark;
}  // namespace c3

// Type-1 flags of a code point (a lone surrogate unit has none).
std::uint16_t type1(char32_t codePoint);
// Type-3 flags of a code point.
std::uint16_t type3(char32_t codePoint);
// Invariant upper / lower case of one unit; the unit itself when the mapping is not one unit.
char16_t toUpperUnit(char16_t unit);
char16_t toLowerUnit(char16_t unit);

}  // namespace murmurquill::typing
