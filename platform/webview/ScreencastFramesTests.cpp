/*
 * Checks screencastFramePicture with one small PNG built in memory: first inside its limits, where
 * single pixels are compared, then in a table of inputs that must each give null.
 */
#include "platform/webview/ScreencastFrames.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/Base64.h"
#include "platform/imaging/Image.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::webview {
namespace {

// A 3 × 2 PNG: an opaque red pixel, a half-transparent white one, the rest transparent.
std::string smallPng() {
  imaging::BgraImage image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0)};
  // Bytes run blue, green, red, alpha, and the colours are still straight, not yet multiplied by
  // alpha.
  const std::uint8_t red[] = {0, 0, 255, 255}, halfWhite[] = {255, 255, 255, 128};
  std::copy(std::begin(red), std::end(red), image.pixels.begin());
  std::copy(std::begin(halfWhite), std::end(halfWhite), image.pixels.begin() + 4);
  const auto png = imaging::encodePng(image, imaging::AlphaMode::keep);
  return crypto::encodeBase64(std::string(png->begin(), png->end()));
}

TEST(ScreencastFrames, APngWithinTheViewportIsItsPremultipliedPicture) {
  const auto picture = screencastFramePicture(smallPng(), 3, 2);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 3);
  EXPECT_EQ(picture->height, 2);
  EXPECT_EQ(picture->pixel(0, 0), 0xFFFF0000u);
  EXPECT_EQ(picture->pixel(1, 0) >> 24, 128u);
  // Blue is the low byte: straight white would leave 255 there, premultiplied it is about 255 ×
  // 128 / 255 = 128.
  EXPECT_LE(picture->pixel(1, 0) & 0xFFu, 128u) << "colour premultiplied by its alpha";
  EXPECT_EQ(picture->pixel(2, 1), 0u);
}

TEST(ScreencastFrames, AnythingButAPngThatFitsGivesNothing) {
  // The picture is 3 × 2, so 2 × 2 and 3 × 1 each break one dimension. Forty Base64 characters
  // decode to 30 bytes, which end inside the PNG's header chunk.
  const struct {
    const char* what;
    std::string data;
    int maxWidth, maxHeight;
  } cases[] = {
      {"wider than the viewport", smallPng(), 2, 2},
      {"taller than the viewport", smallPng(), 3, 1},
      {"no viewport", smallPng(), 0, 0},
      {"not Base64", "%%%%", 10, 10},
      {"empty", "", 10, 10},
      {"not a picture", crypto::encodeBase64("hello, world"), 10, 10},
      {"a cut-off PNG", smallPng().substr(0, 40), 10, 10},
  };
  for (const auto& c : cases) EXPECT_FALSE(screencastFramePicture(c.data, c.maxWidth, c.maxHeight)) << c.what;
}

}  // namespace
}  // namespace murmurquill::platform::webview
