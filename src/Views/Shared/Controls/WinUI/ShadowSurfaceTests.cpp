/*
 * Checks the shadow surface by reading the composition sprite back from the built Grid and
 * comparing its size, mask and colour after each change. Size checks need the grid shown and a
 * layout pass; theme checks need the dispatcher queue run until it is idle, because the new colour
 * arrives through queued work. The remaining tests cover a brush without a single colour, hit
 * testing through the layers, and the filter chip built on the same surface.
 */
#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/FilterChip.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "platform/winui/Composition.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

// A brush that is not a solid colour (a pattern the shadow cannot take a colour from).
class ShadowPatternBrush : public winui::Brush {
 public:
  // Registers Brush as the base type, so the object can serve as a Background while a cast to
  // SolidColorBrush gives null, which is the case the refresh has to survive.
  static const winui::TypeInfo& staticType() noexcept {
    static const winui::TypeInfo t(u"ShadowPatternBrush", &winui::Brush::staticType(), nullptr, {});
    return t;
  }
  const winui::TypeInfo& type() const noexcept override { return staticType(); }
};

class ShadowSurfaceTest : public KitFixture {
 protected:
  std::shared_ptr<winui::Border> card(double w, double h) {
    auto b = std::make_shared<winui::Border>();
    b->setWidth(w);
    b->setHeight(h);
    b->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    return b;
  }
  // Relies on the host Canvas being the grid's first child, since the sprite hangs on that
  // element.
  static std::shared_ptr<winui::SpriteVisual> spriteOf(const winui::Grid& g) {
    return winui::as<winui::SpriteVisual>(winui::ElementCompositionPreview::getElementChildVisual(*g.children().at(0)));
  }
};

// Walks one surface through its life without rebuilding it: before Loaded, shown, resized, dark,
// then high contrast. The same sprite is read throughout, so a stale value from an earlier step
// would show up.
TEST_F(ShadowSurfaceTest, TheShadowFollowsSizeAndThemeAndVanishesInHighContrast) {
  auto content = card(120, 40);
  auto grid = shadowSurface(content, 16, 6, 2, u"MqShadowMd");
  // Left alignment lets the grid take its content's width; stretched, it would fill the window and
  // the 120 and 200 below would not hold.
  grid->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  auto sprite = spriteOf(*grid);
  ASSERT_TRUE(sprite && sprite->shadow);
  EXPECT_EQ(sprite->shadow->blurRadius, 6.0f);
  EXPECT_EQ(sprite->shadow->offset, (winui::Vector3{0, 2, 0})) << "straight down";
  EXPECT_FALSE(sprite->shadow->mask) << "nothing before Loaded";
  auto surface = std::dynamic_pointer_cast<winui::Rectangle>(grid->children().at(1));
  ASSERT_TRUE(surface);
  EXPECT_FALSE(surface->isHitTestVisible());
  EXPECT_EQ(grid->children().at(2), content);

  show(grid);
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(sprite->size, (winui::Vector2{120, 40}));
  ASSERT_TRUE(sprite->shadow->mask);
  EXPECT_EQ(sprite->shadow->mask->radiusX, 16.0f);
  EXPECT_EQ(sprite->shadow->color, 0x1A1C2A36u) << "light MqShadowMd";

  // Only the content is resized; the grid grows with it, and its SizeChanged runs the refresh.
  content->setWidth(200);
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(sprite->size, (winui::Vector2{200, 40}));
  EXPECT_EQ(sprite->shadow->mask->width, 200.0f) << "a fresh mask of the resized surface";

  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  EXPECT_EQ(sprite->shadow->color, 0x73000000u) << "dark, without rebuilding";
  ui.app().setHighContrast(true);
  ui.queue().runUntilIdle();
  // The top byte of the colour is alpha, so the shift tests for transparency whatever the other
  // three bytes hold.
  EXPECT_EQ(sprite->shadow->color >> 24, 0u) << "transparent in high contrast";
  EXPECT_NE(winui::testing::argbOf(surface->getValue(winui::Shape::FillProperty())), 0u) << "the surface still shows";
}

// The refresh returns before it writes anything when the brush is not solid, so even the size
// stays at zero although the grid has been laid out. The resource has to be inserted first, since
// the carrier's markup looks it up by key.
TEST_F(ShadowSurfaceTest, ABrushThatIsNotSolidLeavesTheShadowEmpty) {
  ui.app().resources()->insert(u"MqOddShadow",
                               std::static_pointer_cast<winui::Object>(std::make_shared<ShadowPatternBrush>()));
  auto grid = shadowSurface(card(50, 20), 8, 3, 1, u"MqOddShadow");
  show(grid);
  window->xamlRoot()->updateLayout();
  auto sprite = spriteOf(*grid);
  EXPECT_EQ(sprite->size, (winui::Vector2{0, 0}));
  EXPECT_FALSE(sprite->shadow->mask);
}

TEST_F(ShadowSurfaceTest, TheContentTakesTheClicks) {
  window->appWindow().resize({400, 200});
  auto b = button(u"Chip", {});
  int clicks = 0;
  b->click.add([&](const auto&, auto&) { ++clicks; });
  auto grid = shadowSurface(b, 8, 3, 1, u"MqShadowSm");
  grid->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  show(grid);
  window->xamlRoot()->updateLayout();
  // The button's origin in window coordinates; 5 units in from there lands on the button, with the
  // surface rectangle beneath the same point.
  const auto at = winui::transformPoint(*b, nullptr, {});
  winui::tap(*window->xamlRoot(), {at.x + 5, at.y + 5});
  EXPECT_EQ(clicks, 1);
}

TEST_F(ShadowSurfaceTest, AFilterChipIsAStandardButtonOnASmallSurface) {
  FilterChip withIcon(u"Icons/Actions/search.svg", {.accentPrefix = true});
  EXPECT_TRUE(withIcon.accentPrefix);
  EXPECT_FALSE(withIcon.styled);
  EXPECT_EQ(withIcon.button->height(), 32);
  EXPECT_EQ(withIcon.button->minHeight(), 32);
  EXPECT_EQ(withIcon.button->minWidth(), 0);
  EXPECT_EQ(withIcon.button->padding(), (winui::Thickness{10, 8, 10, 8}));
  EXPECT_EQ(withIcon.button->cornerRadius().topLeft, 8);
  auto icon = winui::as<winui::ImageIcon>(withIcon.button->tag().object());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 12);
  EXPECT_EQ(icon->margin(), (winui::Thickness{0, 0, 4, 0}));
  // Index 2 is the place of the caller's content in a shadow surface, here the chip's button.
  EXPECT_EQ(withIcon.surface->children().at(2), withIcon.button);
  auto sprite = spriteOf(*withIcon.surface);
  EXPECT_EQ(sprite->shadow->blurRadius, 3.0f);
  EXPECT_EQ(sprite->shadow->offset.y, 1.0f);

  // Without an icon path the Tag holds the collapsed Border, and the chip counts as styled once
  // applyFilterChipStyle has run.
  FilterChip plain(u"", {});
  auto none = winui::as<winui::Border>(plain.button->tag().object());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->visibility(), winui::Visibility::Collapsed);
  applyFilterChipStyle(plain, u"All", false);
  EXPECT_TRUE(plain.styled);
}

}  // namespace
}  // namespace murmurquill::winUI
