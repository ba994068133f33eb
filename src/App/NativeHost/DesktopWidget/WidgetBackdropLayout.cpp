#include "App/NativeHost/DesktopWidget/WidgetBackdropLayout.h"

#include <algorithm>

namespace murmurquill {

CapsuleVisual layoutCapsuleVisual(bool shown, const CapsuleBounds& capsule, double scale) {
  CapsuleVisual visual;
  visual.width = static_cast<float>(capsule.width * scale);
  visual.height = static_cast<float>(capsule.height * scale);
  visual.visible = shown && visual.width > 0 && visual.height > 0;
  if (!visual.visible) return {};
  const double radius = std::clamp(capsule.cornerRadius, 0.0, std::min(capsule.width, capsule.height) / 2);
  visual.cornerRadius = static_cast<float>(radius * scale);
  visual.x = static_cast<float>(capsule.x * scale);
  visual.y = static_cast<float>(capsule.y * scale);
  return visual;
}

std::vector<MenuPanelVisual> layoutMenuPanels(const std::vector<MenuBackdrop>& panels, double scale) {
  std::vector<MenuPanelVisual> out;
  out.reserve(panels.size());
  for (const MenuBackdrop& panel : panels) {
    out.push_back({static_cast<float>(panel.x * scale), static_cast<float>(panel.y * scale),
                   static_cast<float>(panel.width * scale), static_cast<float>(panel.height * scale),
                   static_cast<float>(panel.cornerRadius * scale)});
  }
  return out;
}

}  // namespace murmurquill
