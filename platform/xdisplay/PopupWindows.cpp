/*
 * Turns an open popup into what a separate window needs: a pixel rectangle, a kind and a copy of
 * its pixels. The rectangle from `popupPlace` is already clamped to the picture, which is what
 * lets `cutPixels` copy rows without checking bounds. The functions keep no state, so the place is
 * only as current as the layout it was read from.
 */
#include "platform/xdisplay/PopupWindows.h"

#include <algorithm>
#include <cmath>

#include "platform/winui/FrameworkElement.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Popup.h"
#include "platform/winui/ToolTip.h"

namespace murmurquill::platform::xdisplay {

std::optional<PixelRect> popupPlace(const winui::Popup& popup, double scale, int width, int height) {
  if (popup.coversRoot() || scale <= 0) return std::nullopt;
  auto child = std::dynamic_pointer_cast<winui::FrameworkElement>(popup.child());
  if (!child || child->visibility() == winui::Visibility::Collapsed) return std::nullopt;
  const double w = child->actualWidth(), h = child->actualHeight();
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  // All four corners are needed because a rotation can make any of them the outermost; the
  // infinities let the first corner set every bound.
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (const winui::Point corner : {winui::Point{0, 0}, winui::Point{w, 0}, winui::Point{0, h}, winui::Point{w, h}}) {
    const auto p = winui::transformPoint(*child, nullptr, corner);
    left = std::min(left, p.x);
    top = std::min(top, p.y);
    right = std::max(right, p.x);
    bottom = std::max(bottom, p.y);
  }
  // Whole device pixels that hold any of the child, inside the picture.
  const int x0 = std::max(0, static_cast<int>(std::floor(left * scale + 1e-6)));
  const int y0 = std::max(0, static_cast<int>(std::floor(top * scale + 1e-6)));
  const int x1 = std::min(width, static_cast<int>(std::ceil(right * scale - 1e-6)));
  const int y1 = std::min(height, static_cast<int>(std::ceil(bottom * scale - 1e-6)));
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

PopupKind popupKind(const winui::Popup& popup) {
  // Tested first, so a light-dismissed popup is a menu even when its child is a tooltip.
  if (popup.get<bool>(winui::Popup::IsLightDismissEnabledProperty())) return PopupKind::menu;
  if (std::dynamic_pointer_cast<winui::ToolTip>(popup.child())) return PopupKind::tooltip;
  return PopupKind::dropDown;
}

std::vector<std::uint32_t> cutPixels(std::span<const std::uint32_t> picture, int width, const PixelRect& place) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(place.width) * place.height);
  for (int y = 0; y < place.height; ++y) {
    // Widened before multiplying, so the row offset is not computed in `int`. For place {1, 1, 2,
    // 2} in a picture 4 wide, the rows start at words 5 and 9.
    const auto from = picture.begin() + static_cast<std::ptrdiff_t>(place.y + y) * width + place.x;
    std::copy(from, from + place.width, out.begin() + static_cast<std::ptrdiff_t>(y) * place.width);
  }
  return out;
}

}  // namespace murmurquill::platform::xdisplay
