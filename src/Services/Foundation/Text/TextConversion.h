#pragma once
// The two strict conversions at the boundary between the services (UTF-8) and the system
// interfaces (UTF-16). An empty result of a non-empty input means the input was not convertible:
// an unpaired surrogate in UTF-16, or a malformed, overlong or truncated sequence in UTF-8. No
// replacement character is ever produced. Never throw for bad input; reentrant.

#include <string>
#include <string_view>

namespace murmurquill {

std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view text);

}  // namespace murmurquill
