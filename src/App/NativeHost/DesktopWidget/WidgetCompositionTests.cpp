#include "App/NativeHost/DesktopWidget/WidgetComposition.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/winui/HresultError.h"

namespace murmurquill {
namespace {

namespace sc = platform::winui::systemComposition;

// The tree uses the thread's system queue when there is one and makes its own only when there is
// none, letting it go with the tree; a window is composed by one tree at a time.
TEST(WidgetCompositionTest, MakesTheSystemQueueOnlyWhenTheThreadHasNoneAndComposesAWindowOnce) {
  ASSERT_FALSE(sc::hasDispatcherQueueForCurrentThread()) << "nothing else in these tests keeps one";
  {
    auto queue =
        sc::createDispatcherQueueController({sizeof(sc::DispatcherQueueOptions), sc::DispatcherQueueThreadType::current,
                                             sc::DispatcherQueueThreadApartmentType::none});
    WidgetComposition borrowed(5001, 1);
    EXPECT_FALSE(borrowed.ownsDispatcherQueue());
  }
  {
    WidgetComposition own(5002, 1.5f);
    EXPECT_TRUE(own.ownsDispatcherQueue());
    EXPECT_TRUE(sc::hasDispatcherQueueForCurrentThread());
    EXPECT_FLOAT_EQ(own.menuBrushScale(), 1.5f);
    try {
      WidgetComposition twice(5002, 1);
      ADD_FAILURE() << "a window composed twice";
    } catch (const platform::winui::hresult_error& error) {
      EXPECT_EQ(error.code(), sc::windowAlreadyComposed);
    }
  }
  EXPECT_FALSE(sc::hasDispatcherQueueForCurrentThread());
  EXPECT_EQ(sc::desktopWindowTargetOf(5002), nullptr);
  WidgetComposition again(5002, 1);
  EXPECT_NE(sc::desktopWindowTargetOf(5002), nullptr);
}

// The widget's window at rest is a capsule on a canvas of megabytes: what the window is handed is
// the part that shows anything, and pasted into a transparent window it is the whole picture the
// composition draws from the page's whole frame; the page's frame need not outlive the call
// that hands it over. Also with the capsule at the canvas's edge, with a menu open, at another
// scale and with a page that shows nothing.
TEST(WidgetCompositionTest, TheWindowIsHandedOnlyThePartThatShowsAndItIsTheWholePicturesPart) {
  namespace winui = platform::winui;
  constexpr int width = 526, height = 800;
  struct Case {
    const char* name;
    float scale;
    CapsuleBounds capsule;
    std::vector<MenuBackdrop> menus;
    bool pageDrawsCapsule;
  };
  const Case cases[] = {
      {"a capsule at rest", 1, {194, 700, 138, 38, 19}, {}, true},
      {"a capsule at the canvas's bottom-right edge", 1, {380, 756, 138, 38, 19}, {}, true},
      {"a capsule with its menu open above it", 1, {194, 700, 138, 38, 19}, {{180, 420, 180, 240, 7}}, true},
      {"a capsule at one and a half times the scale", 1.5f, {100, 500, 138, 38, 19}, {}, true},
      {"a hidden capsule and a page that draws nothing", 1, {0, 0, 0, 0, 0}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WidgetComposition composition(5100, c.scale);
    composition.updateCapsule(c.capsule.width > 0, c.capsule, c.scale);
    if (!c.menus.empty()) composition.setMenuBackdrops(c.menus, c.scale);
    EXPECT_FALSE(composition.hasPageFrame());
    winui::DecodedImage whole;
    {
      // The page draws its capsule's face with a transparent background everywhere else.
      auto page = std::make_unique<winui::DecodedImage>(
          winui::DecodedImage{width, height, std::vector<std::uint32_t>(width * height, 0u)});
      if (c.pageDrawsCapsule) {
        const int x0 = static_cast<int>(c.capsule.x * c.scale), y0 = static_cast<int>(c.capsule.y * c.scale);
        for (int y = y0; y < y0 + static_cast<int>(c.capsule.height * c.scale) && y < height; ++y)
          for (int x = x0; x < x0 + static_cast<int>(c.capsule.width * c.scale) && x < width; ++x)
            page->pixels[static_cast<std::size_t>(y) * width + x] = ((x + y) % 7 == 0) ? 0xFFFFFFFFu : 0xC0202020u;
      }
      whole = composition.drawWindow(*page, width, height, 0, false);
      composition.setPageFrame(*page);
    }
    ASSERT_TRUE(composition.hasPageFrame());
    const WidgetComposition::WindowPart drawn = composition.drawWindowPart(width, height);
    const winui::PixelRect shown = winui::visiblePixelBounds(whole);
    EXPECT_EQ(drawn.part, shown) << "the part is exactly what shows";
    ASSERT_EQ(drawn.pixels.width, drawn.part.width);
    ASSERT_EQ(drawn.pixels.height, drawn.part.height);
    if (shown.empty()) continue;
    std::vector<std::uint32_t> pasted(static_cast<std::size_t>(width) * height, 0u);
    for (int y = 0; y < drawn.part.height; ++y)
      for (int x = 0; x < drawn.part.width; ++x)
        pasted[static_cast<std::size_t>(drawn.part.y + y) * width + drawn.part.x + x] = drawn.pixels.pixel(x, y);
    EXPECT_TRUE(pasted == whole.pixels) << "the part pasted into a transparent window is not the whole picture";
    if (c.menus.empty()) {
      // The capsule and its shadows: a few percent of the canvas.
      EXPECT_LT(static_cast<long>(drawn.part.width) * drawn.part.height, static_cast<long>(width) * height / 10);
    }
  }
}

// A picture drawn at another scale goes with the scale: nothing is shown until the next one.
TEST(WidgetCompositionTest, AClearedPageFrameShowsNothingUntilTheNextOne) {
  namespace winui = platform::winui;
  WidgetComposition composition(5101, 1);
  composition.updateCapsule(true, {10, 10, 40, 20, 10}, 1);
  winui::DecodedImage page{64, 48, std::vector<std::uint32_t>(64 * 48, 0u)};
  page.pixels[20 * 64 + 20] = 0xFFFFFFFFu;
  composition.setPageFrame(page);
  EXPECT_FALSE(composition.drawWindowPart(64, 48).part.empty());
  composition.clearPageFrame();
  EXPECT_FALSE(composition.hasPageFrame());
  composition.setPageFrame(page);
  const auto drawn = composition.drawWindowPart(64, 48);
  ASSERT_FALSE(drawn.part.empty());
  EXPECT_EQ(drawn.pixels.pixel(20 - drawn.part.x, 20 - drawn.part.y), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace murmurquill
