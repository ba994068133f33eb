#pragma once
// The one escaper of text written into hand-built JSON bodies.
//
// `appendJsonEscaped` appends `text` as the inside of a JSON string (no quotes): the quote, the
// backslash and the control characters below U+0020 escaped (\b \t \n \f \r by name, the rest as
// \u00xx in lowercase hex); every other byte as it is, so valid UTF-8 stays UTF-8. It does not
// check the UTF-8: a caller whose text may be broken repairs it first.

#include <string>
#include <string_view>

namespace murmurquill {

void appendJsonEscaped(std::string& out, std::string_view text);

}  // namespace murmurquill
