#include "Services/Focus/BlankText.h"

#include <stdexcept>

#include <unicode/utf16.h>

#include "Services/Foundation/Text/UnicodeText.h"

namespace murmurquill {

namespace {

bool isZeroWidth(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

}  // namespace

std::string_view classifyBlankText(std::u16string_view text) {
  if (text.empty()) return "empty_string";
  bool onlyZeroWidth = true;
  bool visible = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (U16_IS_LEAD(text[i])) {
      if (i + 1 >= text.size() || !U16_IS_TRAIL(text[i + 1])) throw std::invalid_argument("Invalid UTF-16 Pair text");
      c = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (U16_IS_TRAIL(text[i])) {
      throw std::invalid_argument("Invalid UTF-16 Pair text");
    }
    if (visible) continue;  // the whole text is still checked for well-formedness
    if (isZeroWidth(c)) continue;
    onlyZeroWidth = false;
    if (!isUnicodeWhiteSpace(c)) visible = true;
  }
  if (visible) return "none";
  return onlyZeroWidth ? "zero_width" : "whitespace_only";
}

}  // namespace murmurquill
