// Pictures from the clipboard and from the backend's clipboard history: PNG or JPEG files decoded
// to BGRA rows, and a decoded picture written back as PNG, which must decode to the same pixels.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/imaging/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace imaging = murmurquill::platform::imaging;
  const auto image = imaging::decodeImageToBgra(std::span<const std::uint8_t>(data, size));
  if (!image) return 0;
  if (image->width == 0 || image->height == 0 ||
      image->pixels.size() != static_cast<std::size_t>(image->width) * image->height * 4) {
    std::abort();
  }
  // Large pictures are valid but slow to write again; the round trip is checked on small ones.
  if (static_cast<std::uint64_t>(image->width) * image->height > 65536) return 0;
  const auto png = imaging::encodePng(*image, imaging::AlphaMode::keep);
  if (!png) std::abort();
  const auto again = imaging::decodeImageToBgra(*png);
  if (!again || again->pixels != image->pixels) std::abort();
  return 0;
}
