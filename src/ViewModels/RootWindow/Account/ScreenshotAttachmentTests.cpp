// The screenshot check: size bound, type by content, the format's end, and the decoder's pixel
// bound read from the header.

#include "ViewModels/RootWindow/Account/ScreenshotAttachment.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/imaging/Image.h"

namespace murmurquill {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes big-endian, the byte order of PNG integers: 30000 is 0x7530 and becomes 00 00 75 30. The
// caller must leave four bytes of room at `at`.
void putU32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A PNG chunk's CRC covers its type and data but not its length field, hence the start at the type
// and the 4 extra bytes.
std::uint32_t chunkCrc(const Bytes& bytes, std::size_t typeAt, std::size_t length) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data() + typeAt, static_cast<uInt>(length + 4)));
}

platform::imaging::BgraImage smallImage() {
  platform::imaging::BgraImage image;
  image.width = 4;
  image.height = 4;
  image.pixels.assign(4 * 4 * 4, 0x80);
  return image;
}

Bytes smallPng() { return *platform::imaging::encodePng(smallImage(), platform::imaging::AlphaMode::ignore); }

// A valid PNG of exactly `size` bytes: a private ancillary chunk before IEND fills it up.
Bytes pngOfSize(std::size_t size) {
  Bytes png = smallPng();
  // IEND carries no data, so it is 12 bytes: length, type and CRC of 4 each.
  const std::size_t iendAt = png.size() - 12;
  // The new chunk has 12 bytes of its own framing. With an 80-byte PNG and a size of 100, the
  // filler is 8 and the chunk 20. A size below `png.size() + 12` would wrap around, as the
  // subtraction is unsigned.
  const std::size_t filler = size - png.size() - 12;
  Bytes chunk(12 + filler, 0);
  putU32(chunk, 0, static_cast<std::uint32_t>(filler));
  chunk[4] = 'p';
  chunk[5] = 'r';
  chunk[6] = 'V';
  chunk[7] = 't';
  putU32(chunk, 8 + filler, chunkCrc(chunk, 4, filler));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(iendAt), chunk.begin(), chunk.end());
  return png;
}

TEST(ScreenshotAttachment, APngOfTheLargestSizeIsTakenAndOneByteMoreIsNot) {
  const auto largest = pngOfSize(maxScreenshotBytes);
  ASSERT_EQ(largest.size(), maxScreenshotBytes);
  const auto taken = screenshotAttachment(largest);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->contentType, "image/png");
  EXPECT_EQ(taken->bytes.size(), maxScreenshotBytes);
  EXPECT_FALSE(screenshotAttachment(pngOfSize(maxScreenshotBytes + 1)));
}

TEST(ScreenshotAttachment, TheContentDecidesAndBrokenOrForeignFilesAreRefused) {
  const Bytes jpeg = *platform::imaging::encodeJpeg(smallImage(), 0.8f);
  const auto fromJpeg = screenshotAttachment(jpeg);
  ASSERT_TRUE(fromJpeg);
  EXPECT_EQ(fromJpeg->contentType, "image/jpeg");

  Bytes trailing = jpeg;
  // The last two bytes are now D9 00 instead of FF D9, so the end check fails before any decoding.
  trailing.push_back(0x00);
  const std::string gif = "GIF89a\x01\x00\x01\x00\x00\x00\x00;";
  Bytes cut = smallPng();
  cut.resize(cut.size() - 1);
  Bytes huge = smallPng();  // the header says 30000 × 30000
  // Width sits at 16, after the 8-byte signature and the chunk's length and type; height follows
  // at 20. The 13 data bytes end at 29, where the CRC is rewritten so that a checksum mismatch
  // cannot be the reason for the refusal.
  putU32(huge, 16, 30000);
  putU32(huge, 20, 30000);
  putU32(huge, 29, chunkCrc(huge, 12, 13));
  Bytes garbledPng = smallPng();  // right start and end, nothing decodable between
  // The 8 bytes kept at each end are what the start and end checks compare, so this case gets as
  // far as the decoder.
  std::fill(garbledPng.begin() + 8, garbledPng.end() - 8, 0x11);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  for (const Case& c : std::vector<Case>{{"bytes after the JPEG end", trailing},
                                         {"a GIF", Bytes(gif.begin(), gif.end())},
                                         {"a PNG cut short", cut},
                                         {"30000 × 30000 pixels declared", huge},
                                         {"a PNG frame around nothing", garbledPng},
                                         {"empty", {}}}) {
    EXPECT_FALSE(screenshotAttachment(c.bytes)) << c.what;
  }
}

}  // namespace
}  // namespace murmurquill
