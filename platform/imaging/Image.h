#pragma once
// Image decoding and encoding as the imaging component gives it to the clipboard: an encoded file
// (PNG, JPEG or WebP) decoded to 32-bit BGRA rows, and BGRA rows encoded as a PNG file.
//
// Contract:
//  1. Pixels are 32-bit BGRA, rows top first, stride width × 4, no padding.
//  2. A decoded image has both sides at least 1 and at most `maxImagePixels` pixels; anything else
//     (unknown format, damaged or truncated data, a zero side, too many pixels) is nothing.
//  3. Failures are results, never exceptions; the functions are reentrant.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace murmurquill::platform::imaging {

inline constexpr std::uint64_t maxImagePixels = 16777216;

struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // height rows of width × 4 bytes
};

// PNG, JPEG or WebP, told apart by their signatures. The size a file declares is checked against
// `maxImagePixels` before anything is decoded, so a small file cannot claim a huge allocation.
std::optional<BgraImage> decodeImageToBgra(std::span<const std::uint8_t> encoded);

enum class AlphaMode { keep, ignore };
// A PNG file of `image`; with AlphaMode::ignore the alpha bytes are dropped and the file is opaque
// RGB (as a bitmap without an alpha channel is written). Nothing for an empty or inconsistent image.
std::optional<std::vector<std::uint8_t>> encodePng(const BgraImage& image, AlphaMode alpha);

}  // namespace murmurquill::platform::imaging
