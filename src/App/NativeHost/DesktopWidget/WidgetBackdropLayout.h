#pragma once
// What the composition draws beneath the widget page, in pixels: the capsule's frosted backdrop
// clipped to its rounded rectangle, two soft drop shadows in the same shape, and one blurred panel
// behind each context menu region. The page renders above all of it with a transparent
// background. Pure; the composition tree takes these values as they are.

#include <cstdint>
#include <vector>

#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"

namespace murmurquill {

struct WidgetDropShadow {
  float blurRadius = 0;
  float offsetX = 0, offsetY = 0, offsetZ = 0;
  std::uint8_t alpha = 0;  // black
};
// The wide and the tight shadow, bottom first.
inline constexpr WidgetDropShadow widgetWideShadow{24, 0, 6, 0, 26};
inline constexpr WidgetDropShadow widgetTightShadow{3, 0, 1, 0, 16};
inline constexpr char widgetMenuBlurName[] = "MenuBlur";
inline constexpr char widgetMenuBlurSource[] = "backdrop";
// The menu panels' blur amount at a scale.
inline float widgetMenuBlurAmount(float scale) { return 60 * scale; }

// The capsule's rounded rectangle in pixels; `visible` false hides the backdrop and both shadows
// (the menu panels and the page stay).
struct CapsuleVisual {
  bool visible = false;
  float x = 0, y = 0, width = 0, height = 0, cornerRadius = 0;
  friend bool operator==(const CapsuleVisual&, const CapsuleVisual&) = default;
};
CapsuleVisual layoutCapsuleVisual(bool shown, const CapsuleBounds& capsule, double scale);

// One menu panel sprite in pixels: offset, size and the radius of its rounded clip.
struct MenuPanelVisual {
  float x = 0, y = 0, width = 0, height = 0, cornerRadius = 0;
  friend bool operator==(const MenuPanelVisual&, const MenuPanelVisual&) = default;
};
std::vector<MenuPanelVisual> layoutMenuPanels(const std::vector<MenuBackdrop>& panels, double scale);

}  // namespace murmurquill
