/*
 * Exercises the image functions on files built in memory, without fixtures on disk. The helpers
 * write small files with the same libraries the decoders use, then patch sizes or insert Exif
 * blocks at known byte offsets, so a helper and the file layout it relies on must change together.
 * Most tests run a table of named cases, with SCOPED_TRACE telling which one failed. PNG and
 * lossless WebP are compared exactly, JPEG within a tolerance.
 */
#include "platform/imaging/Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <zlib.h>

namespace murmurquill::platform::imaging {
namespace {

// Colours vary with position, so swapped channels, rows or columns show up in a comparison. The
// casts wrap on large images, which is harmless where only the size is checked.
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
  // With a null buffer the library allocates one itself with malloc, hence the std::free below.
  // The pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // The same row is fed for every line; equal red, green and blue make it grey.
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
  // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is
  // stored at 29. With a stale checksum the file could be refused for that and never reach the
  // size check.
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

  // The file carries no alpha, so decoding fills in 0xFF and the colours must match the opaque
  // version of the same picture.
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
    // JPEG is lossy even for a flat grey, so the level may be off by 2, while alpha must be exact.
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
  // The container and chunk headers take 20 bytes and the signature byte one more, so the packed
  // sides start at 21. The top four bits of byte 24 lie outside the two 14-bit sides and are kept
  // from the given file.
  for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<std::uint8_t>(packed >> (8 * i));
  return webp;
}

TEST(Image, WebpDecodesWithItsAlpha) {
  // Alpha 0x80 matters for the exact comparison: with its default settings the lossless encoder
  // may change colours under fully transparent pixels.
  const BgraImage source = picture(5, 3, 0x80);
  const auto file = webpOf(source);
  // The encoder returns size 0 on failure, which gives an empty file.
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

// A TIFF body holding one IFD entry: the orientation tag with `value`, in either byte order.
std::vector<std::uint8_t> tiffWithOrientation(std::uint16_t value, bool bigEndian, std::uint16_t type = 3) {
  const auto u16 = [&](std::uint16_t v) {
    return bigEndian ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
                     : std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  };
  // Built from two 16-bit halves, each already in the chosen byte order; only the order of the
  // halves is left to decide.
  const auto u32 = [&](std::uint32_t v) {
    auto hi = u16(static_cast<std::uint16_t>(v >> 16));
    auto lo = u16(static_cast<std::uint16_t>(v));
    if (bigEndian) {
      hi.insert(hi.end(), lo.begin(), lo.end());
      return hi;
    }
    lo.insert(lo.end(), hi.begin(), hi.end());
    return lo;
  };
  std::vector<std::uint8_t> t = bigEndian ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
  // In order: the TIFF magic number, the offset of the directory (8, right after this header), one
  // entry, its tag, type and count, the value, and no further directory. The value takes the first
  // two bytes of a 4-byte field, so a zero u16 fills the rest. The body is 26 bytes long; type 3
  // is a 16-bit integer.
  for (const auto& part : {u16(42), u32(8), u16(1), u16(0x0112), u16(type), u32(1), u16(value), u16(0), u32(0)}) {
    t.insert(t.end(), part.begin(), part.end());
  }
  return t;
}

// The JPEG with an Exif block (APP1) right after its start marker.
std::vector<std::uint8_t> withExif(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& tiff) {
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), tiff.begin(), tiff.end());
  // The segment length counts its own two bytes but not the marker: 6 + 26 + 2 = 34 for a body
  // from tiffWithOrientation.
  const std::size_t length = block.size() + 2;
  std::vector<std::uint8_t> segment = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length)};
  segment.insert(segment.end(), block.begin(), block.end());
  // Offset 2 is just past the start marker FF D8.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// A WebP container holding an EXIF chunk before the image chunk.
std::vector<std::uint8_t> webpWithExif(const std::vector<std::uint8_t>& webp, const std::vector<std::uint8_t>& tiff) {
  // The first 12 bytes are "RIFF", the length and "WEBP"; chunks start after them.
  std::vector<std::uint8_t> out(webp.begin(), webp.begin() + 12);
  const auto size = static_cast<std::uint32_t>(tiff.size());
  out.insert(out.end(), {'E', 'X', 'I', 'F', static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                         static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)});
  out.insert(out.end(), tiff.begin(), tiff.end());
  // RIFF chunks are padded to an even length, and the padding byte is not counted in the chunk
  // size.
  if (size & 1) out.push_back(0);
  out.insert(out.end(), webp.begin() + 12, webp.end());
  return out;
}

TEST(ImageTransforms, ExifOrientationIsReadFromJpegAndWebp) {
  const auto jpeg = greyJpeg(4, 4, 90);
  const auto webp = webpOf(picture(2, 2));
  auto truncated = withExif(jpeg, tiffWithOrientation(6, false));
  // Byte 4 is the high half of the segment length, after the start marker and the APP1 marker, so
  // 34 (0x0022) becomes 0xFF22, or 65314.
  truncated[4] = 0xFF;  // the segment claims more bytes than the file holds
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::uint16_t expected;
  };
  // Each way of having no usable orientation must give 1. In the cut short body the directory
  // offset is 0xF0, or 240, while the body is only 8 bytes long. The type 4 case holds a valid 6
  // but declares a 32-bit integer instead of a 16-bit one.
  const std::vector<Case> cases = {
      {"jpeg without exif", jpeg, 1},
      {"jpeg, little-endian 6", withExif(jpeg, tiffWithOrientation(6, false)), 6},
      {"jpeg, big-endian 3", withExif(jpeg, tiffWithOrientation(3, true)), 3},
      {"jpeg, value 9 is unknown", withExif(jpeg, tiffWithOrientation(9, false)), 1},
      {"jpeg, orientation of another type", withExif(jpeg, tiffWithOrientation(6, false, 4)), 1},
      {"jpeg, exif cut short", withExif(jpeg, std::vector<std::uint8_t>{'I', 'I', 42, 0, 0xF0, 0, 0, 0}), 1},
      {"jpeg, segment longer than the file", truncated, 1},
      {"webp, exif chunk with 8", webpWithExif(webp, tiffWithOrientation(8, false)), 8},
      {"webp without exif", webp, 1},
      {"png", *encodePng(picture(2, 2), AlphaMode::keep), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exifOrientation(c.file), c.expected);
  }
  EXPECT_TRUE(decodeImageToBgra(withExif(jpeg, tiffWithOrientation(6, false)))) << "still a JPEG";
}

TEST(ImageTransforms, OrientationsMirrorAndRotate) {
  // 3 x 2, each pixel's blue byte its index: 0 1 2 / 3 4 5.
  BgraImage image{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) image.pixels.insert(image.pixels.end(), {i, 0, 0, 255});
  const auto blues = [](const BgraImage& im) {
    std::vector<int> b;
    for (std::size_t i = 0; i < im.pixels.size(); i += 4) b.push_back(im.pixels[i]);
    return b;
  };
  struct Case {
    std::uint16_t orientation;
    std::uint32_t width;
    std::vector<int> expected;
  };
  // Orientation 6 turns the image clockwise: the left column read upwards (3, 0) becomes the top
  // row, giving 3 0 / 4 1 / 5 2. Orientation 5 swaps rows and columns instead: 0 3 / 1 4 / 2 5.
  // The unknown value 9 leaves the image alone, as 1 does.
  const Case cases[] = {
      {1, 3, {0, 1, 2, 3, 4, 5}}, {2, 3, {2, 1, 0, 5, 4, 3}}, {3, 3, {5, 4, 3, 2, 1, 0}},
      {4, 3, {3, 4, 5, 0, 1, 2}}, {5, 2, {0, 3, 1, 4, 2, 5}}, {6, 2, {3, 0, 4, 1, 5, 2}},
      {7, 2, {5, 2, 4, 1, 3, 0}}, {8, 2, {2, 5, 1, 4, 0, 3}}, {9, 3, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const auto turned = applyOrientation(image, c.orientation);
    EXPECT_EQ(turned.width, c.width);
    // Six pixels remain six whichever way they are turned, so the height follows from the width.
    EXPECT_EQ(turned.height, 6 / c.width);
    EXPECT_EQ(blues(turned), c.expected);
  }
}

TEST(ImageTransforms, DownscalingAveragesTheCoveredArea) {
  // 4 x 2 to 2 x 1: each output pixel is the mean of a 2 x 2 block.
  BgraImage image{4, 2, {}};
  // The left block holds 0, 100, 20 and 60, mean 45; the right one 200, 40, 0 and 0, mean 60.
  for (std::uint8_t v : {0, 100, 200, 40, 20, 60, 0, 0}) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  const auto small = downscaleToFit(image, 2);
  ASSERT_EQ(small.width, 2u);
  ASSERT_EQ(small.height, 1u);
  EXPECT_EQ(small.pixels, (std::vector<std::uint8_t>{45, 45, 45, 255, 60, 60, 60, 255}));
  // 3 to 2 across: the middle source pixel counts half for each output pixel.
  BgraImage row{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}};
  // Each output pixel covers 1.5 source pixels: (0 + 45) / 1.5 = 30 and (45 + 180) / 1.5 = 150.
  EXPECT_EQ(downscaleToFit(row, 2).pixels, (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
  // A photo turned upright, then fitted to 512: 1000 x 750 with orientation 6 becomes 384 x 512.
  const auto upright = downscaleToFit(applyOrientation(picture(1000, 750), 6), 512);
  // Turning gives 750 x 1000, and 512 / 1000 of 750 is 384.
  EXPECT_EQ(upright.width, 384u);
  EXPECT_EQ(upright.height, 512u);
  // The longer side equals the limit, so nothing is scaled.
  EXPECT_EQ(downscaleToFit(image, 4).pixels, image.pixels) << "already small enough";
}

TEST(ImageTransforms, JpegEncodingFollowsTheQuality) {
  // A smooth gradient, as photos mostly are: the lossy file must stay close to it.
  BgraImage photo{64, 48, {}};
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      photo.pixels.insert(photo.pixels.end(), {static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 4),
                                               static_cast<std::uint8_t>(128 + x), 255});
    }
  }
  const auto good = encodeJpeg(photo, 0.82f);
  const auto poor = encodeJpeg(photo, 0.10f);
  ASSERT_TRUE(good && poor);
  // Comparing sizes shows that the quality reaches the encoder without fixing exact file lengths.
  EXPECT_LT(poor->size(), good->size());
  const auto decoded = decodeImageToBgra(*good);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 48u);
  int worst = 0;
  // Covers all four bytes of each pixel; alpha is 255 on both sides, so only colours can add to
  // the error.
  for (std::size_t i = 0; i < photo.pixels.size(); ++i) {
    worst = std::max(worst, std::abs(int{photo.pixels[i]} - int{decoded->pixels[i]}));
  }
  EXPECT_LT(worst, 24);
  EXPECT_FALSE(encodeJpeg(photo, 1.5f));
  // NaN compares false with both bounds, so a check of the form "below 0 or above 1" would let it
  // through.
  EXPECT_FALSE(encodeJpeg(photo, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(encodeJpeg(BgraImage{2, 2, std::vector<std::uint8_t>(15)}, 0.8f));
}

TEST(Image, DamagedUnknownAndOversizeFilesGiveNothing) {
  const auto png = *encodePng(picture(2, 2), AlphaMode::keep);
  const auto jpeg = greyJpeg(8, 8, 10);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
  };
  // The files fail at different stages. The bare PNG signature gets as far as the PNG decoder, the
  // WAVE file stops at the container form, and the cut JPEG has a valid start but lacks its end.
  // 4097 x 4097 is 16785409 pixels, only 8193 over the limit, while the other claimed sizes are
  // far beyond it.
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
  // 2 x 2 pixels need 16 bytes; 15 must be refused before the encoder reads past the end.
  EXPECT_FALSE(encodePng(BgraImage{2, 2, std::vector<std::uint8_t>(15)}, AlphaMode::keep));
}

TEST(Image, TheCodecIsReportedFromTheContent) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    ImageCodec codec;
    std::uint32_t width;
    std::uint32_t height;
  };
  // The sides differ within each case, so a swapped width and height would be noticed.
  const std::vector<Case> cases = {
      {"png", *encodePng(picture(5, 3), AlphaMode::keep), ImageCodec::png, 5, 3},
      {"jpeg", greyJpeg(16, 9, 100), ImageCodec::jpeg, 16, 9},
      {"webp", webpOf(picture(4, 2)), ImageCodec::webp, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decodeImageWithCodec(c.file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->codec, c.codec);
    EXPECT_EQ(decoded->image.width, c.width);
    EXPECT_EQ(decoded->image.height, c.height);
  }
  // A hostile header is refused before any pixel memory is claimed, whichever entry point is used.
  EXPECT_FALSE(decodeImageWithCodec(withClaimedSize(*encodePng(picture(2, 2), AlphaMode::keep), 30000, 30000)));
  // This begins like a GIF, which matches none of the three signatures, so no decoder is called.
  EXPECT_FALSE(decodeImageWithCodec(std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}));
}

}  // namespace
}  // namespace murmurquill::platform::imaging
