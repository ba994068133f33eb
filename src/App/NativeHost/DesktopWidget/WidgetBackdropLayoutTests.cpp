#include "App/NativeHost/DesktopWidget/WidgetBackdropLayout.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

TEST(WidgetBackdropLayoutTest, TheCapsuleOutlineFollowsTheScaleWithItsRadiusLimited) {
  struct Case {
    bool shown;
    CapsuleBounds capsule;
    double scale;
    CapsuleVisual visual;
  };
  for (const Case& c : {Case{true, {426, 454, 200, 48, 24}, 1.5, {true, 639, 681, 300, 72, 36}},
                        Case{true, {426, 454, 200, 48, 24}, 1.0, {true, 426, 454, 200, 48, 24}},
                        Case{true, {10, 10, 200, 48, 100}, 2.0, {true, 20, 20, 400, 96, 48}},
                        Case{true, {10, 10, 200, 48, -3}, 1.0, {true, 10, 10, 200, 48, 0}},
                        Case{false, {426, 454, 200, 48, 24}, 1.0, {}}, Case{true, {426, 454, 0, 48, 24}, 1.0, {}}}) {
    EXPECT_EQ(layoutCapsuleVisual(c.shown, c.capsule, c.scale), c.visual)
        << c.capsule.width << " x " << c.capsule.height << " at " << c.scale;
  }
}

TEST(WidgetBackdropLayoutTest, MenuPanelsAndTheBlurScaleWithTheWindow) {
  const std::vector<MenuBackdrop> panels{{401, 201, 198, 248, 7}, {11.5, 21.25, 98, 48.5, 7}};
  EXPECT_EQ(layoutMenuPanels(panels, 1.5),
            (std::vector<MenuPanelVisual>{{601.5f, 301.5f, 297, 372, 10.5f}, {17.25f, 31.875f, 147, 72.75f, 10.5f}}));
  EXPECT_TRUE(layoutMenuPanels({}, 2).empty());
  EXPECT_EQ(widgetMenuBlurAmount(1.25f), 75.0f);
}

}  // namespace
}  // namespace murmurquill
