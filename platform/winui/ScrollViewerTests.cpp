/*
 * Lays out a scroll viewer with ten rows in a real window, then scrolls it and checks offsets,
 * events and hit testing.
 */
#include <gtest/gtest.h>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

// The viewer is 100 high in a 300 by 200 window and holds ten rows of 30, so the content is 300
// high and can scroll by 200.
class ScrollViewerTest : public ::testing::Test {
 protected:
  ScrollViewerTest() {
    window = Window::create();
    window->appWindow().resize({300, 200});
    viewer = std::make_shared<ScrollViewer>();
    viewer->setHeight(100);
    viewer->setVerticalAlignment(VerticalAlignment::Top);
    list = std::make_shared<StackPanel>();
    for (int i = 0; i < 10; ++i) {
      auto row = std::make_shared<Border>();
      row->setHeight(30);
      // In WinUI a Border without a background is not hit, so each row is painted to be found by
      // hitName.
      row->setBackground(std::make_shared<SolidColorBrush>(Color{0xFF, 0x10, 0x20, static_cast<std::uint8_t>(i)}));
      row->setName(std::u16string(u"row") + static_cast<char16_t>(u'0' + i));
      list->children().append(row);
    }
    viewer->setContent(std::static_pointer_cast<Object>(list));
    window->setContent(viewer);
    window->activate();
    // Sizes and hit tests are read right after construction, so the layout is run here and not
    // left for later.
    window->xamlRoot()->updateLayout();
  }
  ~ScrollViewerTest() override { window->close(); }
  std::u16string hitName(Point p) {
    auto hit = std::dynamic_pointer_cast<FrameworkElement>(hitTest(*window->xamlRoot(), p));
    return hit ? hit->name() : u"<none>";
  }

  // Declared first, so it exists before the constructor creates the window and is destroyed after
  // the pointers below.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ScrollViewer> viewer;
  std::shared_ptr<StackPanel> list;
};

TEST_F(ScrollViewerTest, OffsetsMoveTheContentWithinTheExtentAndRaiseViewChanged) {
  EXPECT_EQ(viewer->viewportHeight(), 100);
  EXPECT_EQ(viewer->extentHeight(), 300) << "the content keeps its own height";
  EXPECT_EQ(viewer->scrollableHeight(), 200);
  EXPECT_EQ(viewer->viewportWidth(), 300);
  EXPECT_EQ(viewer->scrollableWidth(), 0) << "no horizontal scrolling by default";
  int changes = 0;
  viewer->viewChanged.add([&](const auto&, const ScrollViewerViewChangedEventArgs& a) {
    EXPECT_FALSE(a.isIntermediate);
    ++changes;
  });
  EXPECT_EQ(hitName({10, 10}), u"row0");
  viewer->changeView(std::nullopt, 45);
  EXPECT_EQ(viewer->verticalOffset(), 45);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(transformPoint(*list, nullptr, {}).y, -45);
  // Row 1 spans 30 to 60 in the content, and the point at 10 now falls on 10 + 45 = 55.
  EXPECT_EQ(hitName({10, 10}), u"row1");
  viewer->changeView(std::nullopt, 1000);
  EXPECT_EQ(viewer->verticalOffset(), 200) << "clamped to the scrollable height";
  viewer->changeView(std::nullopt, 200);
  EXPECT_EQ(changes, 2) << "no move, no event";
  EXPECT_EQ(hitName({10, 150}), u"<none>") << "rows scrolled past the box are not under the pointer";
  // A negative offset is clamped to 0.
  viewer->changeView(0.0, -5.0);
  EXPECT_EQ(viewer->verticalOffset(), 0);
}

}  // namespace
}  // namespace murmurquill::platform::winui
