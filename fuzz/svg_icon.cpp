// The shipped icons: an SVG asset of the control kit as an icon draws it, recoloured for its
// brush and decoded through the platform's SVG image source at four times its size. A damaged
// install or an edited asset makes the text anything. Input: a colour and opacity (4 bytes),
// then the asset's bytes.
//
// Besides memory and undefined-behaviour faults, a finding is a load that never completes (the
// decode has no queue to wait for here, so it ends inside the call), or a decoded picture of
// another size than the one asked for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/Media.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "svg_icon: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  if (size < 4) return 0;
  const platform::winui::Color colour{data[0], data[1], data[2], data[3]};
  const std::string asset(reinterpret_cast<const char*>(data + 4), size - 4);
  // A 16 × 16 icon, as the kit's buttons and menus show them.
  constexpr double raster = 64;
  const std::string key = "fuzz";
  auto& cache = winUI::svgImageCache();
  cache.images.erase(key);
  winUI::decodeSvgImage(key, winUI::recolourSvg(asset, colour, 0.5 + data[3] / 510.0), raster, raster);
  if (cache.pending.count(key) != 0) finding("the load did not complete");
  if (const auto found = cache.images.find(key); found != cache.images.end()) {
    const auto picture = found->second->decoded();
    if (!picture || picture->width != static_cast<int>(raster) || picture->height != static_cast<int>(raster) ||
        picture->pixels.size() != static_cast<std::size_t>(raster * raster)) {
      finding("a decoded icon is not the size asked for");
    }
  }
  return 0;
}
