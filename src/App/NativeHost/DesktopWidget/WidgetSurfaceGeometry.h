#pragma once
// The arithmetic of the widget's surface: the host window is a transparent canvas far larger than
// the capsule the page draws in it, and everything that keeps window, capsule and screen in step
// is computed here, free of any window: DIP to pixel rounding, the initial 1052 × 512 canvas
// around the anchor, the proposed surface canvas, the surface object the page reads, the capsule's
// rounded-rectangle hit test, the context menu's hit and backdrop rectangles, and where the
// clipboard receipt goes beside the point it names.
//
// 1. Pixels are physical screen pixels; DIPs are 1/96 inch. A floating value becomes pixels by
//    rounding half away from zero; an integer DIP value by the exact 64-bit rule of
//    `scaleForDpi`.
// 2. All functions are pure and reentrant; malformed page input raises std::invalid_argument
//    with the text the page is answered with, or the JSON library's own error.

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {

inline constexpr double widgetCanvasWidth = 1052;
inline constexpr double widgetInitialCanvasHeight = 512;

// Half away from zero, saturated to the 32-bit range (NaN gives 0).
std::int32_t roundPixel(double value);
// value × dpi / 96, rounded half away from zero, exactly in 64-bit integers.
std::int32_t scaleForDpi(std::int32_t value, std::uint32_t dpi);

struct DipRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const DipRect&, const DipRect&) = default;
};
DipRect scaleRectForDpi(const DipRect& rect, std::uint32_t dpi);

// The capsule inside the window, in DIPs relative to the window's top-left corner.
struct CapsuleBounds {
  double x = 0, y = 0, width = 0, height = 0, cornerRadius = 0;
  friend bool operator==(const CapsuleBounds&, const CapsuleBounds&) = default;
};

// The surface object of "widget.resize", "widget.contextMenu" and "desktopWidget.surfaceChanged".
struct WidgetSurface {
  double x = 0, y = 0, width = 0, height = 0;  // the part inside the work area, DIPs
  std::int32_t screenLeft = 0, screenTop = 0;
  double scale = 1;
  double anchorX = 0, anchorBottom = 0;  // DIPs relative to the window
  std::uint64_t revision = 0;
  friend bool operator==(const WidgetSurface&, const WidgetSurface&) = default;
};
nlohmann::json writeWidgetSurface(const WidgetSurface& surface);

// The surface of a window at `window` on a work area: the visible part is their intersection (the
// empty rectangle at the screen's origin when they do not meet, as IntersectRect leaves it, so
// its size is 0). The anchor is in screen pixels.
WidgetSurface describeWidgetSurface(const platform::winmsg::Rect& window, const platform::winmsg::Rect& work,
                                    double scale, double anchorX, double anchorBottom, std::uint64_t revision);

// Capsule centre x and bottom edge on the screen, pixels (unrounded).
struct ScreenAnchor {
  double x = 0, bottom = 0;
  friend bool operator==(const ScreenAnchor&, const ScreenAnchor&) = default;
};
ScreenAnchor capsuleAnchor(const CapsuleBounds& capsule, const platform::winmsg::Rect& window, double scale);

// The capsule report of the initial mode: valid when every value is finite, width and height are
// above 0, and radius and inset are not negative.
bool isValidInitialReport(const CapsuleBounds& capsule, double inset);
// The 1052 × 512 canvas that puts a capsule of that size with its bottom `inset` DIPs above the
// canvas's bottom on the anchor; `capsule` comes back with its place in that canvas.
struct InitialCanvas {
  platform::winmsg::Rect window;
  CapsuleBounds capsule;
};
// How far from the origin a canvas may be placed, pixels: beyond every screen, and near enough
// that the distance between two places fits a coordinate.
inline constexpr std::int32_t widgetCanvasReach = std::int32_t{1} << 30;
InitialCanvas layoutInitialCanvas(const ScreenAnchor& anchor, double scale, const CapsuleBounds& capsule, double inset);
// The surface canvas proposed around a capsule: 1052 DIPs wide, twice the work area's height,
// centred on the capsule's centre x and bottom edge.
platform::winmsg::Rect proposeSurfaceCanvas(const ScreenAnchor& capsule, double scale,
                                            const platform::winmsg::Rect& work);

// Client pixels inside the rounded capsule (the radius limited to half the shorter side).
bool pointInCapsule(const CapsuleBounds& capsule, double scale, double clientX, double clientY);

// The page's context menu regions turned into client-pixel hit rectangles and DIP backdrop
// panels (inset by 1, corner radius 7). Throws std::invalid_argument "Invalid DesktopWidget menu
// regions" unless `regions` is an array of at most 8, "Invalid menu bounds" for an element that is
// not an object of exactly four members, "DesktopWidget menu bounds outside viewport" for values
// that are not finite, negative, empty or more than 1 DIP past the viewport (pixels).
struct MenuBackdrop {
  double x = 0, y = 0, width = 0, height = 0, cornerRadius = 7;
  friend bool operator==(const MenuBackdrop&, const MenuBackdrop&) = default;
};
struct MenuRegions {
  std::vector<platform::winmsg::Rect> hitRects;
  std::vector<MenuBackdrop> backdrops;
};
MenuRegions parseMenuRegions(const nlohmann::json& regions, std::int32_t viewportWidth, std::int32_t viewportHeight,
                             double scale);

// The receipt's top-left corner for content of (width, height) pixels pointing at `point`: above
// it with a 12 DIP gap when that leaves 8 DIPs to the work area's top, else below; clamped into the
// work area with an 8 DIP margin (the left edge wins).
platform::winmsg::Point placeClipboardReceipt(platform::winmsg::Point point, std::int32_t width, std::int32_t height,
                                              const platform::winmsg::Rect& work, std::uint32_t dpi);

}  // namespace murmurquill
