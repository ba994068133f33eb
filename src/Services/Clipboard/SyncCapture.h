#pragma once
// The reading rules of the clipboard's rich content: the code editor's note beside a copied text
// (inside the browser's web custom data) and which clipboard texts the clipboard-history sync may
// carry. Pure functions over clipboard data blocks; never throw except where said.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Services/Clipboard/ClipboardService.h"

namespace murmurquill {

// Largest CF_UNICODETEXT block the sync reads (65,536 units and the NUL, with room for one more).
inline constexpr std::size_t syncTextBlockLimit = 131074;

// From a web custom data block: true when the code editor copied a selection, false when it copied
// from an empty selection (the whole line); nothing when the block is malformed or holds no single
// well-formed entry of the editor. Allocation failure may throw.
std::optional<bool> readEditorSelectionFlag(const std::byte* data, std::size_t size);

// A history or cloud permission block allows the sync when it holds more than 3 bytes and starts
// with a non-zero 32-bit value.
bool syncFlagAllows(const std::byte* data, std::size_t size);

// The transfer for a CF_UNICODETEXT block: a "link" (one http or https address without a user
// name) or a "text", carried as copied; nothing for blanks, a block without a NUL, codes of 4 to 8
// digits, addresses whose authority carries a password and texts over 65,536 UTF-8 bytes.
std::optional<ClipboardTransfer> syncTransferFromTextBlock(const std::byte* data, std::size_t size);

}  // namespace murmurquill
