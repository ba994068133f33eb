#pragma once
// A rounded surface that casts a soft drop shadow: a composition sprite with a drop shadow,
// masked by the surface rectangle's alpha, behind the rectangle and the caller's content. The
// shadow's colour comes from a theme brush, so it follows light, dark and high contrast (where
// the shadow brushes are transparent); its size follows the surface's. UI thread only.

#include <memory>
#include <string_view>

#include "platform/winui/Panels.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

// A Grid of four children: the shadow host Canvas, the surface Rectangle ("MqSurface", radius
// cornerRadius, not hit-test visible), `content` (which must have no parent) and a collapsed
// Border that carries the shadow brush `shadowBrushKey`. The shadow is refreshed on the Grid's
// Loaded and SizeChanged and when the carrier's theme or brush changes.
std::shared_ptr<winui::Grid> shadowSurface(const std::shared_ptr<winui::FrameworkElement>& content, double cornerRadius,
                                           double blurRadius, double offsetY, std::u16string_view shadowBrushKey);

}  // namespace murmurquill::winUI
