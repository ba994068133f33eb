/*
 * Compares two frames tile by tile and gathers horizontal runs of differing tiles into rectangles,
 * after the checks that keep the reads inside both buffers.
 */
#include "platform/xdisplay/FrameDamage.h"

#include <algorithm>
#include <cstring>

namespace murmurquill::platform::xdisplay {

std::vector<PixelRect> changedTiles(std::span<const std::uint32_t> previous, int previousWidth, int previousHeight,
                                    std::span<const std::uint32_t> next, int width, int height, int tile) {
  std::vector<PixelRect> out;
  if (width <= 0 || height <= 0 || tile <= 0) return out;
  const auto area = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (next.size() < area) return out;
  if (previousWidth != width || previousHeight != height || previous.size() < area) {
    out.push_back({0, 0, width, height});
    return out;
  }
  for (int ty = 0; ty < height; ty += tile) {
    const int rows = std::min(tile, height - ty);
    // -1 means no run is open; each tile row starts anew, so rectangles never join downwards.
    int runStart = -1;
    auto closeRun = [&](int endX) {
      if (runStart >= 0) out.push_back({runStart, ty, endX - runStart, rows});
      runStart = -1;
    };
    for (int tx = 0; tx < width; tx += tile) {
      const int columns = std::min(tile, width - tx);
      bool differs = false;
      // The first differing row settles the tile.
      for (int y = ty; y < ty + rows && !differs; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * width + tx;
        differs = std::memcmp(previous.data() + at, next.data() + at, columns * sizeof(std::uint32_t)) != 0;
      }
      if (differs) {
        if (runStart < 0) runStart = tx;
      } else {
        closeRun(tx);
      }
    }
    // Closes a run that reaches the right edge. With width 10 and tile 4, a run from 8 ends at 10,
    // not 12.
    closeRun(width);
  }
  return out;
}

}  // namespace murmurquill::platform::xdisplay
