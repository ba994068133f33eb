// Where a window's open popups lie in its picture, and which of them get windows of their own.

#include "platform/xdisplay/PopupWindows.h"

#include <gtest/gtest.h>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/ToolTip.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace winui = platform::winui;

// Each row opens one popup at an offset on a 400 × 300 window and compares its place with a
// rectangle worked out by hand.
TEST(PopupPlaceTest, ThePlaceIsTheChildsBoxInDevicePixelsInsideThePicture) {
  winui::testing::UiThread ui;
  auto window = winui::Window::create();
  window->appWindow().resize({400, 300});
  auto canvas = std::make_shared<winui::Canvas>();
  window->setContent(canvas);
  window->activate();
  struct Case {
    const char* what;
    double x, y, width, height, scale;
    bool coversRoot;
    std::optional<PixelRect> place;
  };
  // At scale 1.5, x runs from 41 × 1.5 = 61.5 to 141 × 1.5 = 211.5, so pixels 61 to 212 give width
  // 151; y runs from 45 to 121.5, so the height is 77. The last row's box would fit the picture
  // exactly, so only its `coversRoot` flag can make the result empty.
  const Case cases[] = {
      {"at scale 1", 40, 30, 100, 50, 1.0, false, PixelRect{40, 30, 100, 50}},
      {"at scale 1.5, a half pixel widening to hold the edge", 41, 30, 100, 51, 1.5, false, PixelRect{61, 45, 151, 77}},
      {"past the right edge: cut at the picture", 350, 30, 100, 50, 1.0, false, PixelRect{350, 30, 50, 50}},
      {"wholly outside the picture", 500, 30, 100, 50, 1.0, false, std::nullopt},
      {"covering the window: stays in it", 0, 0, 400, 300, 1.0, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto popup = std::make_shared<winui::Popup>();
    auto child = std::make_shared<winui::Border>();
    child->setWidth(c.width);
    child->setHeight(c.height);
    popup->setChild(child);
    popup->setHorizontalOffset(c.x);
    popup->setVerticalOffset(c.y);
    // Lets the popup keep its offset past the window's edge, which the cut and wholly outside rows
    // depend on.
    popup->setValue(winui::Popup::ShouldConstrainToRootBoundsProperty(), false);
    popup->setCoversRoot(c.coversRoot);
    canvas->children().append(popup);
    popup->setIsOpen(true);
    // `popupPlace` reads the child's actual size, which is set by layout; without this pass there
    // would be no size to measure.
    window->xamlRoot()->updateLayout();
    // The picture grows with the scale: 600 × 450 at 1.5.
    const int w = static_cast<int>(400 * c.scale), h = static_cast<int>(300 * c.scale);
    EXPECT_EQ(popupPlace(*popup, c.scale, w, h), c.place);
    // Closed and removed so that the next row's popup is alone on the canvas.
    popup->setIsOpen(false);
    canvas->children().clear();
  }
  auto empty = std::make_shared<winui::Popup>();
  EXPECT_EQ(popupPlace(*empty, 1.0, 400, 300), std::nullopt) << "a popup without a child";
  window->close();
}

// `popupKind` looks only at the light-dismiss property and the child's type, so these popups need
// no window and are never opened.
TEST(PopupPlaceTest, KindsAndCutPixels) {
  winui::testing::UiThread ui;
  auto menu = std::make_shared<winui::Popup>(), tooltip = std::make_shared<winui::Popup>(),
       list = std::make_shared<winui::Popup>();
  menu->setValue(winui::Popup::IsLightDismissEnabledProperty(), true);
  tooltip->setChild(std::make_shared<winui::ToolTip>());
  list->setChild(std::make_shared<winui::Border>());
  EXPECT_EQ(popupKind(*menu), PopupKind::menu);
  EXPECT_EQ(popupKind(*tooltip), PopupKind::tooltip);
  EXPECT_EQ(popupKind(*list), PopupKind::dropDown);

  // A 4 × 3 picture whose words name their place.
  std::vector<std::uint32_t> picture;
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) picture.push_back(y * 16 + x);
  // A word is y × 16 + x, so (1, 1) is 17 and the row below starts at 33. The second cut takes the
  // last column, where a wrong row stride would show.
  EXPECT_EQ(cutPixels(picture, 4, {1, 1, 2, 2}), (std::vector<std::uint32_t>{17, 18, 33, 34}));
  EXPECT_EQ(cutPixels(picture, 4, {3, 0, 1, 3}), (std::vector<std::uint32_t>{3, 19, 35}));
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
