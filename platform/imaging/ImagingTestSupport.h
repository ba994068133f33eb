#pragma once
// Picture files for tests of code that decodes outside bytes: a small real PNG, and the same file
// with its header claiming another size (checksum kept valid), as a hostile file would.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/imaging/Image.h"

namespace murmurquill::platform::imaging::testing {

// A width × height PNG of opaque pixels of one colour (BGRA bytes).
inline std::string solidPng(std::uint32_t width, std::uint32_t height, std::uint32_t bgra = 0xff3366ccU) {
  BgraImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t n = 0; n < image.pixels.size(); n += 4) {
    for (int c = 0; c < 4; ++c) image.pixels[n + c] = static_cast<std::uint8_t>(bgra >> (8 * c));
  }
  const auto file = encodePng(image, AlphaMode::keep);
  return file ? std::string(file->begin(), file->end()) : std::string();
}

// `png` with its header claiming width × height.
inline std::string withClaimedSize(std::string png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), ... , CRC after 13 bytes.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data()) + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

}  // namespace murmurquill::platform::imaging::testing
