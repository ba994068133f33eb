#include "App/NativeHost/DesktopWidget/WidgetClipboardThumbnail.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <vector>

#include "platform/crypto/Base64.h"
#include "platform/imaging/Image.h"

namespace murmurquill {
namespace {

namespace imaging = platform::imaging;

std::string pngOf(std::uint32_t width, std::uint32_t height) {
  imaging::BgraImage image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = 200;
    image.pixels[i + 1] = 100;
    image.pixels[i + 2] = 50;
    image.pixels[i + 3] = 255;
  }
  const auto png = imaging::encodePng(image, imaging::AlphaMode::keep);
  return std::string(png->begin(), png->end());
}

// The PNG with its header claiming another size, its checksum kept valid, as a hostile file would.
std::string claiming(std::string png, std::uint32_t width, std::uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data()) + 12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

struct Decoded {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> file;
};

std::optional<Decoded> bitmapOf(const std::string& url) {
  const std::string prefix = "data:image/bmp;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  const auto decoded = platform::crypto::decodeBase64(url.substr(prefix.size()));
  if (!decoded || decoded.value().size() < 54) return std::nullopt;
  const std::span<const std::uint8_t> file = decoded.value().span();
  const auto read32 = [&](std::size_t at) {
    return static_cast<std::int32_t>(file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
                                     (static_cast<std::uint32_t>(file[at + 3]) << 24));
  };
  return Decoded{read32(18), -read32(22), std::vector<std::uint8_t>(file.begin(), file.end())};
}

TEST(WidgetClipboardThumbnailTest, TheLongerSideBecomesAtMost48Pixels) {
  struct Case {
    std::uint32_t width, height;
    std::int32_t thumbWidth, thumbHeight;
  };
  for (const Case& c : {Case{4000, 1000, 48, 12}, Case{30, 10, 30, 10}, Case{1000, 1, 48, 1}, Case{10, 480, 1, 48},
                        Case{48, 48, 48, 48}}) {
    const auto bitmap = bitmapOf(makeClipboardThumbnail(pngOf(c.width, c.height)));
    ASSERT_TRUE(bitmap) << c.width << " x " << c.height;
    EXPECT_EQ(bitmap->width, c.thumbWidth) << c.width << " x " << c.height;
    EXPECT_EQ(bitmap->height, c.thumbHeight) << c.width << " x " << c.height;
  }
  const auto small = bitmapOf(makeClipboardThumbnail(pngOf(2, 1)));
  ASSERT_TRUE(small);
  EXPECT_EQ(std::vector<std::uint8_t>(small->file.begin() + 54, small->file.end()),
            (std::vector<std::uint8_t>{200, 100, 50, 200, 100, 50, 0, 0}))
      << "the pixels as BGR rows padded to 4 bytes";
}

TEST(WidgetClipboardThumbnailTest, NothingForBytesOutOfBoundsOrAHugeDeclaredImage) {
  const std::string png = pngOf(30, 10);
  std::string atLimit = png;
  atLimit.resize(maxClipboardThumbnailSourceBytes, '\0');
  std::string pastLimit = png;
  pastLimit.resize(maxClipboardThumbnailSourceBytes + 1, '\0');
  EXPECT_TRUE(bitmapOf(makeClipboardThumbnail(atLimit))) << "10 MiB with trailing bytes is still read";
  EXPECT_EQ(makeClipboardThumbnail(pastLimit), "");
  EXPECT_EQ(makeClipboardThumbnail(""), "");
  EXPECT_EQ(makeClipboardThumbnail(claiming(png, 30000, 30000)), "") << "refused from its header, not decoded";
  EXPECT_EQ(makeClipboardThumbnail(png.substr(0, png.size() / 2)), "");
  EXPECT_EQ(makeClipboardThumbnail("GIF89a"), "");
}

}  // namespace
}  // namespace murmurquill
