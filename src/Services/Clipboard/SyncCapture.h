#pragma once
// The reading rules of the clipboard's rich content: the code editor's note beside a copied text
// (inside the browser's web custom data) and which clipboard texts the clipboard-history sync may
// carry. Pure functions over clipboard data blocks; never throw except where said.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "Services/Clipboard/ClipboardService.h"
#include "platform/clipboard/Clipboard.h"

namespace murmurquill::platform::imaging {
struct BgraImage;
}

namespace murmurquill {

// Largest PNG block read from the clipboard, encoded PNG sent, and image file written.
inline constexpr std::size_t syncImageByteLimit = 10000000;

using ImageHash = std::array<std::uint8_t, 32>;
// Filled by the asynchronous step of one image capture, read by the next one's.
using SharedImageHash = std::shared_ptr<std::optional<ImageHash>>;

// SHA-256 of the file's bytes.
std::optional<ImageHash> imageFileHash(std::span<const std::uint8_t> file);
// SHA-256 over the width and the height (32-bit little-endian, width first) and the BGRA rows,
// top row first, read in bands of about 64 KiB; nothing for a zero side or too many pixels.
std::optional<ImageHash> imagePixelHash(const platform::imaging::BgraImage& image);

// A bitmap object as a PNG transfer (alpha ignored, as the bitmap carries none); its pixel hash
// goes to `pixelHash`. Nothing when it is not a bitmap, or the PNG is empty or over the limit.
std::optional<ClipboardTransfer> encodeBitmapAsPng(const platform::clipboard::DataHandle& bitmap,
                                                   std::optional<ImageHash>& pixelHash);

// The off-thread end of an image capture: encodes a bitmap, hashes, and drops the picture when it
// is the one captured before (the same handle again, or the earlier bitmap now offered as PNG).
std::optional<ClipboardTransfer> finishSyncCapture(std::optional<ClipboardTransfer> transfer,
                                                   platform::clipboard::DataHandle bitmapCopy,
                                                   const SharedImageHash& newHash, const SharedImageHash& previousHash,
                                                   bool sameHandle, bool sameBitmap);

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
