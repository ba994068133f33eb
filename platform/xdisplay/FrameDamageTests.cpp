/*
 * Changes chosen pixels of a uniform frame and compares the rectangles found, then covers the
 * sizes for which no tile comparison takes place.
 */
#include "platform/xdisplay/FrameDamage.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::xdisplay {
namespace {

std::vector<std::uint32_t> frame(int width, int height, std::uint32_t fill = 0xFF102030) {
  return std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, fill);
}

TEST(FrameDamage, OnlyTheTilesThatDifferAreSentWithRunsJoined) {
  constexpr int w = 10, h = 7;  // tiles of 4: columns 0,4,8 (the last 2 wide), rows 0,4 (the last 3 high)
  const auto before = frame(w, h);
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;  // pixels that differ
    std::vector<PixelRect> rects;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one pixel", {{5, 1}}, {{4, 0, 4, 4}}},
      {"the cut corner", {{9, 6}}, {{8, 4, 2, 3}}},
      {"a run in a row", {{0, 0}, {5, 3}}, {{0, 0, 8, 4}}},
      {"a gap splits the run", {{0, 0}, {9, 0}}, {{0, 0, 4, 4}, {8, 0, 2, 4}}},
      {"two rows", {{1, 1}, {1, 5}}, {{0, 0, 4, 4}, {0, 4, 4, 3}}},
  };
  for (const auto& c : cases) {
    auto after = before;
    // The XOR flips all colour bits and leaves alpha alone, so a listed pixel is sure to differ.
    // Pixel (5, 3) lies in the tile at (4, 0), which joins a changed tile at (0, 0).
    for (auto [x, y] : c.changed) after[static_cast<std::size_t>(y) * w + x] ^= 0x00FFFFFF;
    EXPECT_EQ(changedTiles(before, w, h, after, w, h, 4), c.rects) << c.what;
  }
}

TEST(FrameDamage, AFirstFrameOrANewSizeIsSentWhole) {
  const auto next = frame(6, 5);
  EXPECT_EQ(changedTiles({}, 0, 0, next, 6, 5), (std::vector<PixelRect>{{0, 0, 6, 5}}));
  // 5 by 6 and 6 by 5 both hold 30 pixels, so it takes the comparison of width and height to tell
  // them apart.
  EXPECT_EQ(changedTiles(frame(5, 6), 5, 6, next, 6, 5), (std::vector<PixelRect>{{0, 0, 6, 5}}));
  // A frame shorter than its stated size is refused rather than read past its end.
  EXPECT_TRUE(changedTiles(next, 6, 5, std::vector<std::uint32_t>(3), 6, 5).empty());
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
