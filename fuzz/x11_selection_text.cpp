// Text another X client sends for the CLIPBOARD selection, as the clipboard's UTF-16 block, and
// what the clipboard holds sent back as UTF-8: valid text survives the round trip unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/clipboard/X11SelectionText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace clipboard = murmurquill::platform::clipboard;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  (void)clipboard::utf8FromUnicodeTextBlock(bytes);
  const auto block = clipboard::unicodeTextBlockFromUtf8(bytes);
  if (!block) return 0;
  if (block->size() < 2 || block->size() % 2 != 0) std::abort();
  const auto back = clipboard::utf8FromUnicodeTextBlock(*block);
  if (!back) std::abort();
  // Text with a NUL in it ends there, as the block's terminator does.
  const std::string_view sent(reinterpret_cast<const char*>(data), size);
  if (*back != sent.substr(0, sent.find('\0'))) std::abort();
  return 0;
}
