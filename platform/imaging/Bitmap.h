#pragma once
// A BGRA image written as a 24-bit Windows bitmap file: a 14-byte file header ("BM", total size,
// pixel offset 54), a 40-byte BITMAPINFOHEADER with a negative height (rows top first), 1 plane,
// 24 bits, no compression and zero resolutions and colour counts, then the rows as BGR with each
// row padded to a multiple of 4 bytes. Alpha is dropped, as converting to 24-bit BGR drops it.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/imaging/Image.h"

namespace murmurquill::platform::imaging {

// Nothing for an empty or inconsistent image or one whose file would pass 2^31 bytes.
std::optional<std::vector<std::uint8_t>> encodeBmp24(const BgraImage& image);

}  // namespace murmurquill::platform::imaging
