#include "platform/imaging/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

namespace murmurquill::platform::imaging {
namespace {

BgraImage picture(std::uint32_t width, std::uint32_t height, std::uint8_t alpha = 0xFF) {
  BgraImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60),
                                               static_cast<std::uint8_t>(200 - x - y), alpha});
    }
  }
  return image;
}

// A grey JPEG of the given size, written by the library the decoder reads with.
std::vector<std::uint8_t> greyJpeg(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<std::uint8_t> row(width * 3, level);
  while (info.next_scanline < height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&info, &r, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<std::uint8_t> file(out, out + size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return file;
}

// The PNG with its header claiming another size (checksum kept valid), as a hostile file would.
std::vector<std::uint8_t> withClaimedSize(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), IHDR length (4), "IHDR" (4), width (4), height (4), ... , CRC after 13 bytes.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

TEST(Image, PngKeepsPixelsAndAlphaOrDropsAlphaWhenAsked) {
  const auto translucent = picture(3, 2, 0x80);
  const auto kept = encodePng(translucent, AlphaMode::keep);
  ASSERT_TRUE(kept);
  const auto decoded = decodeImageToBgra(*kept);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->pixels, translucent.pixels);

  const auto opaque = decodeImageToBgra(*encodePng(translucent, AlphaMode::ignore));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->pixels, picture(3, 2, 0xFF).pixels);
}

TEST(Image, JpegDecodesToOpaqueBgra) {
  const auto decoded = decodeImageToBgra(greyJpeg(5, 4, 128));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 4u);
  ASSERT_EQ(decoded->pixels.size(), 5u * 4u * 4u);
  for (std::size_t i = 0; i < decoded->pixels.size(); i += 4) {
    EXPECT_NEAR(decoded->pixels[i], 128, 2);
    EXPECT_EQ(decoded->pixels[i + 3], 0xFF);
  }
}

// A lossless WebP of `image`, written by the library the decoder reads with.
std::vector<std::uint8_t> webpOf(const BgraImage& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size =
      WebPEncodeLosslessBGRA(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                             static_cast<int>(image.width * 4), &out);
  std::vector<std::uint8_t> file(out, out + size);
  WebPFree(out);
  return file;
}

// The WebP with its lossless header claiming another size (14 bits per side, minus one).
std::vector<std::uint8_t> webpClaiming(std::vector<std::uint8_t> webp, std::uint32_t width, std::uint32_t height) {
  // "RIFF" size "WEBP" "VP8L" chunk size, then the signature byte 0x2F and the packed sides.
  const std::uint32_t packed = (width - 1) | ((height - 1) << 14) | (static_cast<std::uint32_t>(webp[24]) >> 4 << 28);
  for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
  return webp;
}

TEST(Image, WebpDecodesWithItsAlpha) {
  const BgraImage source = picture(5, 3, 0x80);
  const auto file = webpOf(source);
  ASSERT_FALSE(file.empty());
  const auto decoded = decodeImageToBgra(file);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 5u);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->pixels, source.pixels);

  // The oversize fixture below really declares its size: the library reads 16383 x 16383 from it.
  const auto claimed = webpClaiming(file, 16383, 16383);
  int width = 0;
  int height = 0;
  ASSERT_TRUE(WebPGetInfo(claimed.data(), claimed.size(), &width, &height));
  EXPECT_EQ(width, 16383);
  EXPECT_EQ(height, 16383);
}

TEST(Image, DamagedUnknownAndOversizeFilesGiveNothing) {
  const auto png = *encodePng(picture(2, 2), AlphaMode::keep);
  const auto jpeg = greyJpeg(8, 8, 10);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"not an image", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
      {"png cut in half", std::vector<std::uint8_t>(png.begin(), png.begin() + png.size() / 2)},
      {"png signature alone", std::vector<std::uint8_t>(png.begin(), png.begin() + 8)},
      {"jpeg cut in half", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
      {"png claiming 4097 x 4097 pixels", withClaimedSize(png, 4097, 4097)},
      {"png claiming 20000 x 20000 pixels", withClaimedSize(png, 20000, 20000)},
      {"webp claiming 16383 x 16383 pixels", webpClaiming(webpOf(picture(2, 2)), 16383, 16383)},
      {"webp cut in half",
       [] {
         auto w = webpOf(picture(4, 4));
         w.resize(w.size() / 2);
         return w;
       }()},
      {"riff that is not webp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeImageToBgra(c.file));
  }
  EXPECT_FALSE(encodePng(BgraImage{0, 0, {}}, AlphaMode::keep));
  EXPECT_FALSE(encodePng(BgraImage{2, 2, std::vector<std::uint8_t>(15)}, AlphaMode::keep));
}

}  // namespace
}  // namespace murmurquill::platform::imaging
