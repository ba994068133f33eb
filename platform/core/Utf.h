#pragma once
// Strict conversion between UTF-8 (`std::string`) and UTF-16 (`std::u16string`).
//
// Guarantees:
// 1. Only well-formed input converts. Lone or reversed surrogates in UTF-16, and overlong forms,
//    encoded surrogates, truncated sequences, stray continuation bytes or values above U+10FFFF in
//    UTF-8 are refused; no replacement character is ever produced.
// 2. Embedded NUL characters are ordinary characters and convert like any other.
// 3. An empty input converts to an empty output. The optional forms never throw for bad input (only
//    memory exhaustion propagates as std::bad_alloc); the `OrThrow` forms, for callers whose own
//    contract makes ill-formed text an error of the call, throw UtfConversionError instead.
// 4. Inputs longer than 2,147,483,647 units are refused, as the system conversions this layer stands
//    in for count lengths in a signed 32-bit int.
// All functions are reentrant and may be called from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>

namespace murmurquill::platform {

// Ill-formed text given to an `OrThrow` conversion; what() is "Invalid UTF-8" or "Invalid UTF-16".
class UtfConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The UTF-16 form of `utf8`, or nullopt when `utf8` is not well-formed UTF-8.
std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);

// The UTF-8 form of `utf16`, or nullopt when `utf16` holds an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::u16string_view utf16);

// The same conversions, throwing UtfConversionError where the optional forms give nullopt.
std::u16string utf8ToUtf16OrThrow(std::string_view utf8);
std::string utf16ToUtf8OrThrow(std::u16string_view utf16);

// True when `utf8` is well-formed UTF-8 (the empty text is).
bool isWellFormedUtf8(std::string_view utf8);

// The largest length not above `maxBytes` at which `utf8` can be cut without splitting a multi-byte
// sequence. Bytes that are not part of a sequence (ill-formed input) count as one unit each, so a
// cut of ill-formed text never grows it and never stops making progress for maxBytes > 0.
std::size_t utf8CutLength(std::string_view utf8, std::size_t maxBytes);

}  // namespace murmurquill::platform
