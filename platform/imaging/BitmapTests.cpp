/*
 * Checks the bitmap writer byte by byte on one 2 × 2 image, then checks row padding through file
 * sizes alone, then the refusals. Header fields are read back at their fixed offsets.
 */
#include "platform/imaging/Bitmap.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::imaging {
namespace {

std::uint32_t read32(const std::vector<std::uint8_t>& file, std::size_t at) {
  // The top byte is made unsigned before its shift, since shifting it by 24 as an int could reach
  // the sign bit.
  return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (static_cast<std::uint32_t>(file[at + 3]) << 24);
}

TEST(Bitmap, RowsRunTopDownAsPaddedBgrAfterBothHeaders) {
  // 2 × 2: blue, green / red, translucent white. Rows of 6 bytes padded to 8.
  const BgraImage image{2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 10}};
  const auto file = encodeBmp24(image);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), 54u + 2 * 8);
  EXPECT_EQ((*file)[0], 'B');
  EXPECT_EQ((*file)[1], 'M');
  EXPECT_EQ(read32(*file, 2), 70u);
  EXPECT_EQ(read32(*file, 6), 0u) << "reserved words";
  EXPECT_EQ(read32(*file, 10), 54u);
  EXPECT_EQ(read32(*file, 14), 40u);
  EXPECT_EQ(read32(*file, 18), 2u);
  EXPECT_EQ(static_cast<std::int32_t>(read32(*file, 22)), -2) << "a negative height: rows top first";
  EXPECT_EQ((*file)[26] | ((*file)[27] << 8), 1);
  EXPECT_EQ((*file)[28] | ((*file)[29] << 8), 24);
  for (std::size_t at = 30; at < 54; at += 4) EXPECT_EQ(read32(*file, at), 0u) << "field at " << at;
  const std::vector<std::uint8_t> pixels(file->begin() + 54, file->end());
  // Two zero bytes follow each 6-byte row, and the last pixel's alpha of 10 appears nowhere.
  EXPECT_EQ(pixels, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0}));

  struct Case {
    std::uint32_t width;
    std::size_t stride;
  };
  // Width 1 needs one padding byte (3 to 4), while widths 4 and 48 need none.
  for (const Case& c : {Case{1, 4}, Case{3, 12}, Case{4, 12}, Case{5, 16}, Case{48, 144}}) {
    const auto sized = encodeBmp24(BgraImage{c.width, 3, std::vector<std::uint8_t>(c.width * 3 * 4, 7)});
    ASSERT_TRUE(sized);
    EXPECT_EQ(sized->size(), 54 + 3 * c.stride) << c.width;
  }
  EXPECT_FALSE(encodeBmp24(BgraImage{}));
  // 2 × 2 pixels need 16 bytes, so 15 is inconsistent.
  EXPECT_FALSE(encodeBmp24(BgraImage{2, 2, std::vector<std::uint8_t>(15)}));
}

}  // namespace
}  // namespace murmurquill::platform::imaging
