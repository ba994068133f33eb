#pragma once
// Whether a text read from a field shows anything: the blank-text classification that text
// delivery, the field reader and the pair capture share. Pure; callable on any thread.

#include <string_view>

namespace murmurquill {

// "empty_string" for an empty text; "none" when some code point is neither white space nor one of
// the zero-width characters (U+200B, U+200C, U+200D, U+2060, U+FEFF); "zero_width" when the text
// holds only zero-width characters; "whitespace_only" otherwise. Throws std::invalid_argument
// "Invalid UTF-16 Pair text" for a text with an unpaired surrogate.
std::string_view classifyBlankText(std::u16string_view text);

}  // namespace murmurquill
