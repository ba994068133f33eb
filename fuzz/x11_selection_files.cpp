// A file manager's list another X client sends (text/uri-list or the gnome list with its action
// line), read as the local paths of a copy of files and written as the clipboard's file block:
// whatever the list holds, each path is non-empty, holds no NUL, and the block carries the paths
// in order.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/clipboard/X11SelectionFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace clipboard = murmurquill::platform::clipboard;
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  for (const auto kind : {clipboard::UriListKind::uriList, clipboard::UriListKind::gnomeCopiedFiles}) {
    const auto paths = clipboard::copiedFilePaths(bytes, kind);
    if (!paths) continue;
    std::size_t units = 1;
    for (const auto& path : *paths) {
      if (path.empty() || path.find(u'\0') != std::u16string::npos || path.front() != u'/') std::abort();
      units += path.size() + 1;
    }
    const auto block = clipboard::dropFilesBlock(*paths);
    if (block.size() != 20 + units * 2) std::abort();
    std::size_t at = 20;
    for (const auto& path : *paths) {
      for (const char16_t unit : path) {
        const auto read = static_cast<char16_t>(std::to_integer<unsigned>(block[at]) |
                                                (std::to_integer<unsigned>(block[at + 1]) << 8));
        if (read != unit) std::abort();
        at += 2;
      }
      if (block[at] != std::byte{0} || block[at + 1] != std::byte{0}) std::abort();
      at += 2;
    }
  }
  return 0;
}
