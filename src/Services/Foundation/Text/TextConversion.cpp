/*
 * Both functions map a refused conversion to an empty string, so a caller detects failure by
 * comparing the result with its input.
 */
#include "Services/Foundation/Text/TextConversion.h"

#include "platform/core/Utf.h"

namespace murmurquill {

std::string toUtf8(std::u16string_view text) {
  if (text.empty()) return {};
  return platform::utf16ToUtf8(text).value_or(std::string{});
}

std::u16string toUtf16(std::string_view text) {
  if (text.empty()) return {};
  return platform::utf8ToUtf16(text).value_or(std::u16string{});
}

}  // namespace murmurquill
