#pragma once
// Themed vector icons: an ImageIcon showing an SVG file of the application's assets, its fill
// and stroke colours replaced by the icon's own Foreground brush, rasterised at four times the
// icon's size. The icon renders again when its asset path (Tag), its Foreground, that brush's
// colour or opacity, its loaded state or its theme changes.
//
// Four per-thread caches keep the work down: asset texts, recoloured texts, decoded image
// sources (each at most 256 entries, the smallest key dropped first) and the decodes in flight
// with the icons waiting for them. Icons of one asset, colour and size share one image source
// and one decode. UI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/Media.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

struct SvgDecodeState {
  std::string rendered;     // the recoloured text last requested; empty after a failed decode
  std::u16string assetKey;  // the asset path whose text is in svgText
  std::string svgText;      // that asset's file text
  std::uint64_t generation = 0;
};

struct SvgBrushSubscription {
  std::shared_ptr<winui::SolidColorBrush> brush;
  std::int64_t colorToken = 0;
  std::int64_t opacityToken = 0;

  ~SvgBrushSubscription() { reset(); }
  // Watches the icon's current Foreground (when it is a solid colour brush); a change of its
  // Color or Opacity calls `callback` with the icon and IconElement's Foreground property.
  void observe(const winui::ImageIcon& icon, const winui::DependencyObject::PropertyChangedCallback& callback);
  void reset();
};

struct SvgDecodeWaiter {
  std::weak_ptr<winui::ImageIcon> icon;
  std::weak_ptr<SvgDecodeState> state;
  std::uint64_t generation = 0;
};

struct SvgImageCache {
  std::map<std::string, std::shared_ptr<winui::SvgImageSource>> images;
  std::map<std::string, std::vector<SvgDecodeWaiter>> pending;
};

// A new icon of the asset (relative to the "assets" folder, "/"-separated, e.g.
// "Icons/Actions/search.svg"), width × height, coloured by the theme brush `brushKey` (empty:
// the SVG keeps its colours and the Foreground stays unset). The first render starts before it
// returns; a missing or invalid asset fails inside the icon's handler and leaves it empty.
std::shared_ptr<winui::ImageIcon> svgIcon(std::u16string_view assetPath, double width, double height,
                                          std::u16string_view brushKey);

// Sets the element's Tag to the text; on an icon of `svgIcon` this shows another asset.
void setTextTag(winui::FrameworkElement& element, std::u16string_view text);

// Loads, recolours and requests the image of one icon (the sender). Throws std::runtime_error
// "Shared SVG icon asset is missing" / "Shared SVG icon asset is invalid".
void renderSvgIcon(const std::shared_ptr<SvgDecodeState>& state, const std::shared_ptr<winui::Object>& sender);
void requestSvgImage(const std::shared_ptr<winui::ImageIcon>& icon, std::string recoloured,
                     const std::shared_ptr<SvgDecodeState>& state);
void decodeSvgImage(std::string imageKey, std::string recoloured, double rasterWidth, double rasterHeight);
SvgImageCache& svgImageCache();

// The recoloured text of `svg` for a colour and opacity, as the icons draw it.
std::string recolourSvg(const std::string& svg, winui::Color color, double brushOpacity);

// Tests: asset files read from disk on this thread so far; and empties this thread's caches
// (decodes in flight keep their entries), so each test starts cold.
std::uint64_t svgAssetReadsForTesting();
void clearSvgIconCachesForTesting();

}  // namespace murmurquill::winUI
