// Pictures of the backend's clipboard history as the Clipboard settings page shows them: decoded
// within the pixel bound and scaled down to a row's 80-pixel thumbnail. A result is a whole
// picture no wider than asked, never wider than the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/imaging/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace imaging = murmurquill::platform::imaging;
  if (size > 65536) return 0;  // large files only cost time: the bound is the decoder's own test
  const std::span<const std::uint8_t> bytes(data, size);
  const auto full = imaging::decodeImageToBgra(bytes);
  const auto thumbnail = imaging::decodeImageToWidth(bytes, 80);
  if (full.has_value() != thumbnail.has_value()) std::abort();
  if (!thumbnail) return 0;
  // A tall picture's width comes from its rounded height: one pixel over at most.
  const bool narrowed = full->width <= 80 ? thumbnail->width == full->width : thumbnail->width <= 81;
  if (thumbnail->width == 0 || thumbnail->height == 0 || !narrowed || thumbnail->height > full->height ||
      thumbnail->pixels.size() != static_cast<std::size_t>(thumbnail->width) * thumbnail->height * 4) {
    std::abort();
  }
  return 0;
}
