/*
 * Turns an SVG's text into the word list that serves as a window's icon, and loads the packaged
 * SVG that can be fed to it. Both functions report failure with an empty result.
 */
#include "platform/xdisplay/WindowIcon.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/winui/AppPackage.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::xdisplay {

std::vector<std::uint32_t> windowIconProperty(std::string_view svg, std::initializer_list<int> sides) {
  std::vector<std::uint32_t> out;
  for (const int side : sides) {
    const auto image = winui::decodeSvgText(svg, side, side);
    // One side that fails discards those already drawn, so a caller gets every size or none.
    if (!image || image->width != side || image->height != side) return {};
    out.push_back(static_cast<std::uint32_t>(side));
    out.push_back(static_cast<std::uint32_t>(side));
    // The renderer's pixels are premultiplied; the window manager expects straight colour.
    for (const std::uint32_t p : image->pixels) {
      const std::uint32_t a = p >> 24;
      if (a == 0) {
        out.push_back(0);
        continue;
      }
      // Adding a / 2 rounds to nearest: a = 128, c = 64 gives (16320 + 64) / 128 = 128. The cap
      // keeps a channel larger than its alpha from spilling into its neighbour's bits.
      auto straight = [a](std::uint32_t c) { return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a); };
      out.push_back((a << 24) | (straight((p >> 16) & 0xFF) << 16) | (straight((p >> 8) & 0xFF) << 8) |
                    straight(p & 0xFF));
    }
  }
  return out;
}

std::string applicationIconSvg() {
  const auto path = winui::resolvePackageUri(u"ms-appx:///assets/Icons/Brands/murmurquill.svg");
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace murmurquill::platform::xdisplay
