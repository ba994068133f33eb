/*
 * Converts selection text between UTF-8 bytes and UTF-16 blocks stored low byte first, leaving
 * validity checks to the conversion calls.
 */
#include "platform/clipboard/X11SelectionText.h"

#include <string_view>

#include "platform/core/Utf.h"

namespace murmurquill::platform::clipboard {

std::optional<std::vector<std::byte>> unicodeTextBlockFromUtf8(std::span<const std::byte> utf8) {
  const auto text = utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
  if (!text) return std::nullopt;
  // The vector starts zeroed and the loop stops short of its last two bytes, so these are the
  // terminator; empty text gives just them.
  std::vector<std::byte> bytes((text->size() + 1) * 2);
  for (std::size_t i = 0; i < text->size(); ++i) {
    bytes[i * 2] = static_cast<std::byte>((*text)[i] & 0xFF);
    bytes[i * 2 + 1] = static_cast<std::byte>((*text)[i] >> 8);
  }
  return bytes;
}

std::optional<std::string> utf8FromUnicodeTextBlock(std::span<const std::byte> block) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    const auto unit =
        static_cast<char16_t>(std::to_integer<unsigned>(block[i]) | (std::to_integer<unsigned>(block[i + 1]) << 8));
    // Without this break the terminator would become part of the text.
    if (unit == 0) break;
    text.push_back(unit);
  }
  return utf16ToUtf8(text);
}

}  // namespace murmurquill::platform::clipboard
