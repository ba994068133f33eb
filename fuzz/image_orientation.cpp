// Picked pictures (JPEG or WebP files from anywhere on disk): the Exif orientation read from the
// file's own structure, then applied and the picture fitted and re-encoded as the picker does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/imaging/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace imaging = murmurquill::platform::imaging;
  const std::span<const std::uint8_t> file(data, size);
  const std::uint16_t orientation = imaging::exifOrientation(file);
  if (orientation < 1 || orientation > 8) std::abort();
  const auto image = imaging::decodeImageToBgra(file);
  if (!image || static_cast<std::uint64_t>(image->width) * image->height > 65536) return 0;
  const auto upright = imaging::applyOrientation(*image, orientation);
  if (upright.pixels.size() != image->pixels.size()) std::abort();
  const auto fitted = imaging::downscaleToFit(upright, 64);
  if (fitted.width > 64 || fitted.height > 64 || fitted.width == 0 || fitted.height == 0) std::abort();
  if (!imaging::encodeJpeg(fitted, 0.82f)) std::abort();
  return 0;
}
