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

// Which decoder read a file, as the content decides (never the file name).
enum class ImageCodec { png, jpeg, webp };

struct DecodedImage {
  ImageCodec codec = ImageCodec::png;
  BgraImage image;  // its width and height are the file's pixel size
};

// `decodeImageToBgra` with the decoder it used; the same refusals.
std::optional<DecodedImage> decodeImageWithCodec(std::span<const std::uint8_t> encoded);

enum class AlphaMode { keep, ignore };
// A PNG file of `image`; with AlphaMode::ignore the alpha bytes are dropped and the file is opaque
// RGB (as a bitmap without an alpha channel is written). Nothing for an empty or inconsistent image.
std::optional<std::vector<std::uint8_t>> encodePng(const BgraImage& image, AlphaMode alpha);

// The Exif orientation (1-8) a JPEG (APP1 block before the first scan) or WebP (EXIF chunk)
// declares; 1 when it declares none, or a damaged or unknown value. Reads the file's structure
// with every offset checked; decodes no pixels.
std::uint16_t exifOrientation(std::span<const std::uint8_t> encoded);

// The image as it is meant to be seen for an Exif orientation: 2-8 mirror and rotate (5-8 swap
// the sides), anything else returns it unchanged.
BgraImage applyOrientation(const BgraImage& image, std::uint16_t orientation);

// Scaled down, keeping the aspect ratio (sides rounded, at least 1), so the longer side is at most
// `maxSide`; each pixel the average of the source area it covers. A smaller image is returned as
// it is.
BgraImage downscaleToFit(const BgraImage& image, std::uint32_t maxSide);

// `encoded` decoded as `decodeImageToBgra` does and, when wider than `width` (above 0), scaled
// down to that width keeping the aspect ratio (the height rounded, at least 1); never scaled up.
std::optional<BgraImage> decodeImageToWidth(std::span<const std::uint8_t> encoded, std::uint32_t width);

// A baseline JPEG file of `image` at `quality` (0 to 1; the library's scale 1-100), alpha dropped.
// Nothing for an empty or inconsistent image or a quality outside 0..1.
std::optional<std::vector<std::uint8_t>> encodeJpeg(const BgraImage& image, float quality);

}  // namespace murmurquill::platform::imaging
