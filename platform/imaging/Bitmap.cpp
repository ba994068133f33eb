/*
 * Turns BGRA rows into a complete 24-bit bitmap file held in one buffer. encodeBmp24 checks the
 * image and the file size, writes the little-endian header fields at fixed offsets, then copies
 * three of the four bytes of each pixel.
 */
#include "platform/imaging/Bitmap.h"

#include <limits>

namespace murmurquill::platform::imaging {
namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeBmp24(const BgraImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  // Rounds 3 bytes per pixel up to a multiple of 4: width 5 gives (15 + 3) / 4 * 4 = 16.
  const std::uint64_t stride = (3ull * image.width + 3) / 4 * 4;
  const std::uint64_t total = stride * image.height + 54;
  if (total > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
      image.height > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  // The zero fill supplies the row padding and each header field not written below.
  std::vector<std::uint8_t> file(static_cast<std::size_t>(total), 0);
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<std::uint32_t>(total));
  put32(file, 10, 54);
  put32(file, 14, 40);
  put32(file, 18, image.width);
  // The limit above keeps this cast in range; height 2 is stored as 0xFFFFFFFE, which reads back
  // as -2.
  put32(file, 22, static_cast<std::uint32_t>(-static_cast<std::int32_t>(image.height)));
  put16(file, 26, 1);
  put16(file, 28, 24);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const std::size_t row = 54 + static_cast<std::size_t>(y) * stride;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::size_t from = (static_cast<std::size_t>(y) * image.width + x) * 4;
      const std::size_t to = row + static_cast<std::size_t>(x) * 3;
      file[to] = image.pixels[from];
      file[to + 1] = image.pixels[from + 1];
      file[to + 2] = image.pixels[from + 2];
    }
  }
  return file;
}

}  // namespace murmurquill::platform::imaging
