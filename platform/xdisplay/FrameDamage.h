#pragma once
// Which parts of a window changed between two drawings of it, so only those go to the server.
//
// 1. Frames are premultiplied ARGB words, row by row, of the same size; `changedTiles` splits
//    them into square tiles of `tile` pixels (the last row and column cut to the frame) and
//    returns the tiles whose pixels differ, as rectangles in rows top to bottom, left to right,
//    with the runs of changed tiles in a row joined into one rectangle.
// 2. A previous frame of another size (or none) makes the whole frame one changed rectangle.

#include <cstdint>
#include <span>
#include <vector>

namespace murmurquill::platform::xdisplay {

struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

std::vector<PixelRect> changedTiles(std::span<const std::uint32_t> previous, int previousWidth, int previousHeight,
                                    std::span<const std::uint32_t> next, int width, int height, int tile = 64);

}  // namespace murmurquill::platform::xdisplay
