/*
 * Converts between the page's DIPs and screen pixels, places the widget's canvas and the receipt,
 * and checks the bounds the page reports. The link between layouts is the anchor, the capsule's
 * bottom centre in screen pixels: capsuleAnchor derives it from a window, and both canvas layouts
 * place a window around it so the capsule stays where it was. The functions keep no state, and the
 * scale they divide by must not be zero.
 */
#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace murmurquill {

using platform::winmsg::Point;
using platform::winmsg::Rect;

// Rounds halves away from zero (2.5 to 3, -2.5 to -3) and turns NaN into 0. The limits are tested
// before the cast, because converting an out-of-range double to an integer is undefined.
std::int32_t roundPixel(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

std::int32_t scaleForDpi(std::int32_t value, std::uint32_t dpi) {
  // The product is taken in 64 bits, as it can exceed 32. Adding or subtracting 48, half of 96,
  // before the truncating division rounds halves away from zero: 5 at 144 dpi is (720 + 48) / 96 =
  // 8, and -5 gives -8.
  const std::int64_t product = static_cast<std::int64_t>(value) * static_cast<std::int64_t>(dpi);
  const std::int64_t scaled = product >= 0 ? (product + 48) / 96 : (product - 48) / 96;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(scaled, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Each field is rounded on its own, so equal widths stay equal wherever the rectangle lies. The
// right edge follows from the rounded parts: x 1 and width 1 at 144 dpi become 2 and 2.
DipRect scaleRectForDpi(const DipRect& rect, std::uint32_t dpi) {
  return {scaleForDpi(rect.x, dpi), scaleForDpi(rect.y, dpi), scaleForDpi(rect.width, dpi),
          scaleForDpi(rect.height, dpi)};
}

nlohmann::json writeWidgetSurface(const WidgetSurface& surface) {
  return nlohmann::json{{"x", surface.x},
                        {"y", surface.y},
                        {"width", surface.width},
                        {"height", surface.height},
                        {"screenLeft", surface.screenLeft},
                        {"screenTop", surface.screenTop},
                        {"scale", surface.scale},
                        {"anchorX", surface.anchorX},
                        {"anchorBottom", surface.anchorBottom},
                        {"revision", surface.revision}};
}

WidgetSurface describeWidgetSurface(const Rect& window, const Rect& work, double scale, double anchorX,
                                    double anchorBottom, std::uint64_t revision) {
  Rect visible{std::max(window.left, work.left), std::max(window.top, work.top), std::min(window.right, work.right),
               std::min(window.bottom, work.bottom)};
  // Rectangles that are apart or only touch give a zero size, never a negative one.
  if (visible.left >= visible.right || visible.top >= visible.bottom) visible = {};
  WidgetSurface surface;
  // The visible part is given relative to the window: a window at -100 on a work area starting at
  // 0, at scale 2, has x = 50.
  surface.x = (visible.left - window.left) / scale;
  surface.y = (visible.top - window.top) / scale;
  surface.width = visible.width() / scale;
  surface.height = visible.height() / scale;
  // The window's origin stays in screen pixels, unlike the other lengths; the anchor arrives in
  // screen pixels and is turned into window DIPs below.
  surface.screenLeft = window.left;
  surface.screenTop = window.top;
  surface.scale = scale;
  surface.anchorX = (anchorX - window.left) / scale;
  surface.anchorBottom = (anchorBottom - window.top) / scale;
  surface.revision = revision;
  return surface;
}

namespace {

// A canvas of that size at that place. A place the page's report put beyond every screen is
// held where the canvas's edges, and the distance between any two of its places, still fit the
// window system's coordinates: the canvas keeps its size, and nothing computed from its place
// wraps round to the other end of the screen.
Rect canvasAt(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
  constexpr std::int32_t reach = widgetCanvasReach;
  // The upper limit leaves room for the width, so the right edge stays within reach too.
  // std::clamp needs ordered limits, so the width may be at most twice the reach.
  left = std::clamp(left, -reach, reach - width);
  top = std::clamp(top, -reach, reach - height);
  return {left, top, left + width, top + height};
}

}  // namespace

// A capsule at 194, 700 sized 138 × 38, at scale 1.5 in a window at 100, 50, gives x = 263 × 1.5 +
// 100 = 494.5 and bottom = 738 × 1.5 + 50 = 1157.
ScreenAnchor capsuleAnchor(const CapsuleBounds& capsule, const Rect& window, double scale) {
  return {(capsule.x + capsule.width * 0.5) * scale + window.left, (capsule.y + capsule.height) * scale + window.top};
}

// The capsule's x and y go unchecked because layoutInitialCanvas works out its own.
bool isValidInitialReport(const CapsuleBounds& capsule, double inset) {
  return std::isfinite(capsule.width) && std::isfinite(capsule.height) && std::isfinite(capsule.cornerRadius) &&
         std::isfinite(inset) && capsule.width > 0 && capsule.height > 0 && capsule.cornerRadius >= 0 && inset >= 0;
}

InitialCanvas layoutInitialCanvas(const ScreenAnchor& anchor, double scale, const CapsuleBounds& capsule,
                                  double inset) {
  const std::int32_t width = roundPixel(widgetCanvasWidth * scale);
  const std::int32_t height = roundPixel(widgetInitialCanvasHeight * scale);
  const std::int32_t left = roundPixel(anchor.x - width * 0.5);
  // The canvas ends `inset` below the anchor and the capsule sits `inset` above the canvas's end,
  // so the capsule's bottom lands on the anchor, give or take pixel rounding, unless canvasAt has
  // to move the window.
  const std::int32_t top = roundPixel(inset * scale + anchor.bottom - height);
  InitialCanvas canvas;
  canvas.window = canvasAt(left, top, width, height);
  canvas.capsule = {(widgetCanvasWidth - capsule.width) * 0.5, widgetInitialCanvasHeight - inset - capsule.height,
                    capsule.width, capsule.height, capsule.cornerRadius};
  return canvas;
}

Rect proposeSurfaceCanvas(const ScreenAnchor& capsule, double scale, const Rect& work) {
  const std::int32_t width = roundPixel(widgetCanvasWidth * scale);
  // Twice the work height, centred on the capsule's bottom, leaves a full work height above and
  // below it. With a work height of 1040 and a bottom of 1000, the canvas runs from -40 to 2040.
  const std::int32_t height = 2 * work.height();
  const std::int32_t left = roundPixel(capsule.x - width * 0.5);
  const std::int32_t top = roundPixel(capsule.bottom - height * 0.5);
  return canvasAt(left, top, width, height);
}

bool pointInCapsule(const CapsuleBounds& capsule, double scale, double clientX, double clientY) {
  const double width = capsule.width;
  const double height = capsule.height;
  // Written as negated comparisons, here and below, so that NaN is rejected too.
  if (!(width > 0) || !(height > 0)) return false;
  const double u = clientX / scale - capsule.x;
  const double v = clientY / scale - capsule.y;
  if (!(u >= 0 && u <= width && v >= 0 && v <= height)) return false;
  const double r = std::clamp(capsule.cornerRadius, 0.0, std::min(width, height) / 2);
  if (!(r > 0)) return true;
  // Outside the corner squares the rectangle test is enough; only a point within `r` of two sides
  // goes on to the circle test.
  if ((u >= r && u <= width - r) || (v >= r && v <= height - r)) return true;
  // Distance to the centre of the nearest corner's circle. In a 138 × 38 capsule with radius 19,
  // the point 3, 3 is 16 away on both axes: 512 exceeds 361, so it is outside.
  const double du = u - (u < r ? r : width - r);
  const double dv = v - (v < r ? r : height - r);
  return du * du + dv * dv <= r * r;
}

MenuRegions parseMenuRegions(const nlohmann::json& regions, std::int32_t viewportWidth, std::int32_t viewportHeight,
                             double scale) {
  // One bad region rejects the whole list, since the throw discards what was gathered. A missing
  // key or a non-number throws from the JSON library instead of as invalid_argument.
  if (!regions.is_array() || regions.size() > 8) throw std::invalid_argument("Invalid DesktopWidget menu regions");
  // One DIP of slack admits a menu whose fractional edge passes the viewport slightly: 1000 pixels
  // at scale 1.5 allow up to about 667.67.
  const double maxRight = viewportWidth / scale + 1;
  const double maxBottom = viewportHeight / scale + 1;
  MenuRegions out;
  for (const nlohmann::json& region : regions) {
    if (!region.is_object() || region.size() != 4) throw std::invalid_argument("Invalid menu bounds");
    const double x = region.at("x").get<double>();
    const double y = region.at("y").get<double>();
    const double width = region.at("width").get<double>();
    const double height = region.at("height").get<double>();
    const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height);
    if (!finite || x < 0 || y < 0 || !(width > 0) || !(height > 0) || x + width > maxRight || y + height > maxBottom) {
      throw std::invalid_argument("DesktopWidget menu bounds outside viewport");
    }
    // Edges go outward so that partly covered pixels still count as hits: x 10.3 and width 20 at
    // scale 1.5 span 15.45 to 45.45, which becomes 15 to 46.
    out.hitRects.push_back(Rect{roundPixel(std::floor(x * scale)), roundPixel(std::floor(y * scale)),
                                roundPixel(std::ceil((x + width) * scale)),
                                roundPixel(std::ceil((y + height) * scale))});
    // The blurred panel is one DIP smaller on each side than the menu; a menu under two DIPs wide
    // or high gets a zero length there, not a negative one.
    out.backdrops.push_back(MenuBackdrop{x + 1, y + 1, std::max(width - 2, 0.0), std::max(height - 2, 0.0), 7});
  }
  return out;
}

Point placeClipboardReceipt(Point point, std::int32_t width, std::int32_t height, const Rect& work, std::uint32_t dpi) {
  const std::int32_t margin = platform::winmsg::mulDiv(8, static_cast<std::int32_t>(dpi), 96);
  const std::int32_t gap = platform::winmsg::mulDiv(12, static_cast<std::int32_t>(dpi), 96);
  std::int32_t x = point.x - width / 2;
  // The left limit is applied last, so a receipt too wide for the work area keeps its left margin
  // and runs over on the right.
  x = std::min(x, work.right - width - margin);
  x = std::max(x, work.left + margin);
  std::int32_t y = point.y - height - gap;
  // Above the point is preferred. At 96 dpi with the work area's top at 0, a 30-pixel receipt for
  // y = 40 would start at -2, inside the 8-pixel margin, so it goes below at 52, or higher if the
  // bottom margin requires it.
  if (y < work.top + margin) y = std::min(work.bottom - height - margin, point.y + gap);
  return {x, y};
}

}  // namespace murmurquill
