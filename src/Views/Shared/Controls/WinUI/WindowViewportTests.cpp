/*
 * Checks the minimum-size viewport in a real window layout: the content's size and scroll range at
 * several window sizes, a nested scroller, offsets after growing, and scrolling to keyboard focus.
 * The constructor builds one page and puts it in the window through minimumSizeViewport; each test
 * then resizes the window and reads positions after layout.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

// A window's content as a page lays it out: a star grid whose corner button follows the window's
// bottom-right corner, and a page scroller of its own with a tall column.
class WindowViewportTest : public KitFixture {
 protected:
  WindowViewportTest() {
    page = std::make_shared<winui::Grid>();
    corner = button(u"Corner", {});
    // A fixed width makes the expected positions plain sums: the left edge is the content's width
    // less 80.
    corner->setWidth(80);
    corner->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    corner->setVerticalAlignment(winui::VerticalAlignment::Bottom);
    page->children().append(corner);
    start = button(u"Start", {});
    start->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    start->setVerticalAlignment(winui::VerticalAlignment::Top);
    // Clear of the 200-wide page scroller, and within the first 640 pixels, so it is visible in
    // the narrowest window used here.
    start->setMargin({300, 0, 0, 0});
    page->children().append(start);
    pageScroller = std::make_shared<winui::ScrollViewer>();
    pageScroller->setWidth(200);
    pageScroller->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    auto column = std::make_shared<winui::StackPanel>();
    column->setHeight(2000);
    pageScroller->setContent(std::static_pointer_cast<winui::Object>(column));
    page->children().append(pageScroller);
    viewport = minimumSizeViewport(page, mainWindowMinimumSize);
    window->setContent(viewport);
    ui.queue().runUntilIdle();
  }

  // Runs layout at once, so callers can read sizes and offsets right after it.
  void resize(std::int32_t width, std::int32_t height) {
    window->appWindow().resize({width, height});
    window->xamlRoot()->updateLayout();
  }

  // In window coordinates, so scrolling the viewport by 440 moves the result 440 to the left.
  winui::Point cornerAt() const { return winui::transformPoint(*corner, nullptr, {0, 0}); }

  std::shared_ptr<winui::Grid> page;
  std::shared_ptr<winui::Button> corner;
  std::shared_ptr<winui::Button> start;
  std::shared_ptr<winui::ScrollViewer> pageScroller;
  std::shared_ptr<winui::ScrollViewer> viewport;
};

TEST_F(WindowViewportTest, ContentKeepsTheMinimumBelowItAndFollowsTheWindowAboveIt) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    double contentWidth, contentHeight;
    double scrollableWidth, scrollableHeight;
  };
  // The rows run in order on the same window, so the last one also checks growing back. The
  // scrollable part is content less window: 1080 - 640 = 440 for the narrow one, 720 - 500 = 220
  // for the short one.
  const Case cases[] = {
      {"at the minimum", 1080, 720, 1080, 720, 0, 0},
      {"above it", 1400, 900, 1400, 900, 0, 0},
      {"tiled narrow", 640, 720, 1080, 720, 440, 0},
      {"narrow and short", 800, 600, 1080, 720, 280, 120},
      {"wide but short", 1400, 500, 1400, 720, 0, 220},
      {"back above it", 1200, 800, 1200, 800, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resize(c.width, c.height);
    EXPECT_EQ(page->actualWidth(), c.contentWidth);
    EXPECT_EQ(page->actualHeight(), c.contentHeight);
    EXPECT_EQ(viewport->scrollableWidth(), c.scrollableWidth);
    EXPECT_EQ(viewport->scrollableHeight(), c.scrollableHeight);
    // The corner button sits in the content's corner: the window's own corner when the content
    // fills it, the minimum's corner otherwise.
    EXPECT_EQ(cornerAt().x, c.contentWidth - 80);
    EXPECT_EQ(cornerAt().y + corner->actualHeight(), c.contentHeight);
  }
}

TEST_F(WindowViewportTest, APageScrollerInsideKeepsScrollingItsOwnColumn) {
  // Measured without a bound, the page's scroller would grow to its column's height and the
  // window's viewport would scroll the whole column instead.
  for (const auto size : {winui::SizeInt32{1080, 720}, winui::SizeInt32{800, 600}}) {
    SCOPED_TRACE(size.height);
    resize(size.width, size.height);
    // Both sizes expect 720: the first window is that high, and in the second, 600 high, the
    // content stays at the minimum. That leaves 2000 - 720 = 1280 of the column to scroll.
    EXPECT_EQ(pageScroller->viewportHeight(), 720);
    EXPECT_EQ(pageScroller->scrollableHeight(), 2000 - 720);
  }
}

TEST_F(WindowViewportTest, ScrolledPartMovesBackWhenTheWindowGrows) {
  resize(640, 600);
  // The furthest offsets in this window: 1080 - 640 = 440 across and 720 - 600 = 120 down.
  viewport->changeView(440, 120);
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(cornerAt().x, 1080 - 80 - 440);
  resize(1200, 800);
  // At 1200 by 800 the content fits exactly and nothing is left to scroll, so the old offsets must
  // fall back to 0.
  EXPECT_EQ(viewport->horizontalOffset(), 0);
  EXPECT_EQ(viewport->verticalOffset(), 0);
  EXPECT_EQ(cornerAt().x, 1200 - 80);
}

TEST_F(WindowViewportTest, KeyboardFocusOutsideTheVisiblePartScrollsItIntoView) {
  struct Case {
    const char* name;
    winui::FocusState state;
    double expectedOffset;
  };
  const Case cases[] = {{"a pointer's focus leaves the view alone", winui::FocusState::Pointer, 0},
                        {"the keyboard's focus is shown", winui::FocusState::Keyboard, 1080 - 640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resize(640, 720);
    // The second case begins with the corner still focused from the first, so focus moves away and
    // the view is reset; otherwise focusing the corner again would be no change.
    ASSERT_TRUE(start->focus(winui::FocusState::Programmatic));
    viewport->changeView(0, 0);
    window->xamlRoot()->updateLayout();
    ASSERT_TRUE(corner->focus(c.state));
    window->xamlRoot()->updateLayout();
    // The corner button spans 1000 to 1080, beyond the 640 visible; aligning its end gives 1000 +
    // 80 - 640 = 440.
    EXPECT_EQ(viewport->horizontalOffset(), c.expectedOffset);
  }
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

}  // namespace
}  // namespace murmurquill::winUI
