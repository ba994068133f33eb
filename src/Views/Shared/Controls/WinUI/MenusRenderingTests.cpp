/*
 * Renders the window into an image in memory and compares single pixels with computed colours,
 * once at scale 1 and once at scale 2. Positions are worked out in device-independent pixels and
 * multiplied by the scale only when a pixel is read. The menu is judged against an image of the
 * same page taken before it opened, the toast against the fixed colour of its card.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Renderer.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using MenusRenderingTest = KitFixture;

int channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

// The page is rendered first in each round, because the menu surface is translucent and its
// expected colour depends on what lies below it.
TEST_F(MenusRenderingTest, TheMenuSurfaceIsDrawnInItsTintOverThePage) {
  window->appWindow().resize({500, 400});
  auto target = std::make_shared<winui::Button>();
  target->setWidth(100);
  target->setHeight(32);
  target->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  target->setMargin({40, 40, 0, 0});
  show(target);
  MenuEntry item;
  item.id = u"a";
  item.label = u"A";
  const std::vector<MenuEntry> entries{item, item, item};
  auto menu = contextMenu(entries, {200, winui::FlyoutPlacementMode::BottomEdgeAlignedLeft, 2});
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    const auto page = winui::renderToImage(*window->xamlRoot(), {scale});
    menu->showAt(target);
    const auto image = winui::renderToImage(*window->xamlRoot(), {scale});
    auto surface = findNamed<winui::Border>(menu->presenter(), u"MqMenuSurface");
    const auto at = winui::transformPoint(*surface, nullptr, {});
    // Right of the item texts, inside the surface's border.
    const int x = static_cast<int>((at.x + surface->actualWidth() - 20) * scale);
    const int y = static_cast<int>((at.y + surface->actualHeight() / 2) * scale);
    const auto below = page.pixel(x, y), drawn = image.pixel(x, y);
    // The shifts pick blue, green and red of an ARGB value; alpha is not compared.
    for (int shift : {0, 8, 16}) {
      // #D9FCFCFC over the page, with the noise's 2 % on top.
      const double expected = 0xFC * (0xD9 / 255.0) + channel(below, shift) * (1 - 0xD9 / 255.0);
      // Over a white page a channel comes to 252 × 217/255 + 255 × 38/255, about 252.4; over black
      // it is about 214.4. The tolerance of 6 leaves room for the noise, which at 2 % can move a
      // channel by about 5, and for rounding.
      EXPECT_NEAR(channel(drawn, shift), expected, 6.0) << std::hex << drawn;
    }
    const int outside = static_cast<int>((at.x + surface->actualWidth() + 30) * scale);
    EXPECT_EQ(image.pixel(outside, y), page.pixel(outside, y)) << "nothing beside the menu";
    // Without this the next round's page image would already contain the menu.
    menu->hide();
  }
}

TEST_F(MenusRenderingTest, TheToastIsDrawnTwentyFourPixelsFromTheBottomRightCorner) {
  window->appWindow().resize({600, 400});
  ui.queue().runUntilIdle();
  auto toast = MessageToast::create(*root);
  toast->show(u"Saved", MessageStatus::success, u"", nullptr, {});
  ui.queue().advanceBy(std::chrono::milliseconds(400));
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const auto image = winui::renderToImage(*window->xamlRoot(), {static_cast<double>(scale)});
    const double height = toast->border()->actualHeight();
    // At scale 1 the card's right and bottom edges lie at 576 and 376, at scale 2 at 1152 and 752.
    const int right = (600 - 24) * scale, bottom = (400 - 24) * scale;
    const int left = (600 - 24 - 320) * scale, top = static_cast<int>((400 - 24 - height) * scale);
    const std::uint32_t card = 0xFF1B1F24u;
    // Inside the card near each corner (clear of the rounding), and just outside it.
    EXPECT_EQ(image.pixel(right - 3 * scale, bottom - 3 * scale), card);
    EXPECT_EQ(image.pixel(left + 3 * scale, top + 3 * scale), card);
    EXPECT_NE(image.pixel(right + 2 * scale, bottom - 3 * scale), card);
    EXPECT_NE(image.pixel(right - 3 * scale, bottom + 2 * scale), card);
    EXPECT_NE(image.pixel(left - 2 * scale, top + 3 * scale), card);
  }
  toast->close();
}

}  // namespace
}  // namespace murmurquill::winUI
