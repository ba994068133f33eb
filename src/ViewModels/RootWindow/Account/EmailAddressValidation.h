#pragma once
// The reply address the contact form accepts: an ordinary internet address (a dot-atom or quoted
// local part; a domain of letter-digit-hyphen labels, internationalised labels in Unicode or
// ASCII form, a bracketed IPv4 or IPv6 literal, or "localhost"). Pure and thread-safe; the
// patterns are compiled once for the process.

#include <string>
#include <string_view>

namespace murmurquill {

// The text between the first and the last character that is not white space (iswspace).
std::u16string trimWideWhitespace(std::u16string_view text);

bool isValidEmailAddress(std::u16string_view text);

}  // namespace murmurquill
