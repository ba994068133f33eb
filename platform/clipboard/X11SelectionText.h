#pragma once
// What crosses between an X selection and the clipboard as text: the UTF-8 another client sends
// for UTF8_STRING or text/plain, as a CF_UNICODETEXT block (UTF-16 with its terminator), and back.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace murmurquill::platform::clipboard {

// nullopt for text that is not UTF-8: nothing is rendered rather than something else.
std::optional<std::vector<std::byte>> unicodeTextBlockFromUtf8(std::span<const std::byte> utf8);
// The block's text up to its terminator (or the block's end) as UTF-8; nullopt when it is not
// well-formed UTF-16.
std::optional<std::string> utf8FromUnicodeTextBlock(std::span<const std::byte> block);

}  // namespace murmurquill::platform::clipboard
