/*
 * Checks the wrapping panel through a table of layouts, alignment inside a line, properties read
 * from markup, and drawn pixels. The layout cases run one shared body: it builds the panel and its
 * children, offers limited or unlimited room through an outer element, updates the layout and
 * compares places in the panel's own coordinates. The fixtures hold a UI thread, because the
 * windows and elements are made and used while it exists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/WrapPanel.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;

// Picks the other branch of the layout test: a value that is not finite puts the panel in a stack
// instead of a frame of fixed size.
constexpr double kNoLimit = std::numeric_limits<double>::infinity();

struct WrapChild {
  double width, height;
  bool collapsed = false;
};

// One row of the layout table. `expectedPlaces` has an entry per shown child and none for a
// collapsed one, so it can be shorter than `children`; `expectedSize` includes the padding.
struct WrapCase {
  std::string name;
  Orientation orientation;
  double limit;  // the room along the flow the panel is offered; kNoLimit: none
  double horizontalSpacing, verticalSpacing;
  Thickness padding;
  std::vector<WrapChild> children;
  std::vector<Point> expectedPlaces;  // of the shown children, in the panel's coordinates
  Size expectedSize;
};

// `ui` is declared before `window`, so the thread's queue and application exist before the
// constructor body creates the window and outlive it. The destructor closes the window while they
// are still there.
class WrapPanelLayout : public ::testing::TestWithParam<WrapCase> {
 protected:
  WrapPanelLayout() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    window->activate();
  }
  ~WrapPanelLayout() override { window->close(); }

  UiThread ui;
  std::shared_ptr<Window> window;
};

TEST_P(WrapPanelLayout, PlacesChildrenInLinesAndAsksForWhatTheLinesTake) {
  const auto& c = GetParam();
  auto panel = std::make_shared<WrapPanel>();
  panel->setOrientation(c.orientation);
  panel->setHorizontalSpacing(c.horizontalSpacing);
  panel->setVerticalSpacing(c.verticalSpacing);
  panel->setPadding(c.padding);
  // Without these alignments the panel would stretch to its container, and its actual size would
  // no longer equal the size it asked for.
  panel->setHorizontalAlignment(HorizontalAlignment::Left);
  panel->setVerticalAlignment(VerticalAlignment::Top);
  std::vector<std::shared_ptr<Border>> shown;
  for (const auto& wanted : c.children) {
    auto child = std::make_shared<Border>();
    child->setWidth(wanted.width);
    child->setHeight(wanted.height);
    child->setHorizontalAlignment(HorizontalAlignment::Left);
    child->setVerticalAlignment(VerticalAlignment::Top);
    // A collapsed child still goes into the panel, but not into `shown`, which keeps the indexes
    // in step with `expectedPlaces`.
    if (wanted.collapsed)
      child->setVisibility(Visibility::Collapsed);
    else
      shown.push_back(child);
    panel->children().append(child);
  }
  std::shared_ptr<UIElement> content;
  // The limit is set on a frame around the panel, along the flow only, so the panel is offered
  // that room without having a size of its own.
  if (std::isfinite(c.limit)) {
    auto frame = std::make_shared<Border>();
    frame->setHorizontalAlignment(HorizontalAlignment::Left);
    frame->setVerticalAlignment(VerticalAlignment::Top);
    if (c.orientation == Orientation::Horizontal)
      frame->setWidth(c.limit);
    else
      frame->setHeight(c.limit);
    frame->setChild(panel);
    content = frame;
  } else {
    // A stack offers its children unlimited room along itself.
    auto stack = std::make_shared<StackPanel>();
    stack->setOrientation(c.orientation);
    stack->children().append(panel);
    content = stack;
  }
  window->setContent(content);
  window->xamlRoot()->updateLayout();

  EXPECT_EQ(panel->desiredSize(), c.expectedSize);
  EXPECT_EQ(panel->actualWidth(), c.expectedSize.width);
  EXPECT_EQ(panel->actualHeight(), c.expectedSize.height);
  // Stops the test here when the counts differ, because the loop below indexes both lists with one
  // counter.
  ASSERT_EQ(shown.size(), c.expectedPlaces.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Maps the child's origin into the panel's coordinates, so where the frame or stack sits in
    // the window does not matter.
    const Point p = transformPoint(*shown[i], panel.get(), {});
    EXPECT_EQ(p.x, c.expectedPlaces[i].x) << "child " << i;
    EXPECT_EQ(p.y, c.expectedPlaces[i].y) << "child " << i;
  }
}

// The vertical case, traced: with room for 30 and gaps of 2 down the column, 20 + 2 + 20 = 42 does
// not fit, so the second child opens a column at x = 10 + 3 = 13. The third fits exactly, 20 + 2 +
// 8 = 30, and starts at y = 22. The width is 10 + 3 + 12 = 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapPanelLayout,
    ::testing::Values(
        WrapCase{"FitsOnOneLine",
                 Orientation::Horizontal,
                 100,
                 4,
                 6,
                 {},
                 {{20, 10}, {30, 16}, {20, 10}},
                 {{0, 0}, {24, 0}, {58, 0}},
                 {78, 16}},
        // 20 + 4 + 30 = 54 fits in 60; a third child would need 78; the fourth would need 64.
        WrapCase{"WrapsToTheNextLineBelowTheDeepestChild",
                 Orientation::Horizontal,
                 60,
                 4,
                 6,
                 {},
                 {{20, 10}, {30, 10}, {20, 12}, {40, 10}},
                 {{0, 0}, {24, 0}, {0, 16}, {0, 34}},
                 {54, 44}},
        WrapCase{"FillsALineExactly",
                 Orientation::Horizontal,
                 54,
                 4,
                 0,
                 {},
                 {{20, 10}, {30, 10}, {1, 10}},
                 {{0, 0}, {24, 0}, {0, 10}},
                 {54, 20}},
        // The wide child is measured within the line (50) and has that line to itself.
        WrapCase{"GivesAChildWiderThanTheLineALineOfItsOwn",
                 Orientation::Horizontal,
                 50,
                 4,
                 2,
                 {},
                 {{20, 10}, {80, 10}, {20, 10}},
                 {{0, 0}, {0, 12}, {0, 24}},
                 {50, 34}},
        WrapCase{"KeepsSpacingBetweenNeighboursOnly",
                 Orientation::Horizontal,
                 100,
                 10,
                 10,
                 {},
                 {{20, 10}},
                 {{0, 0}},
                 {20, 10}},
        WrapCase{
            "TakesOnlyItsPaddingWithoutChildren", Orientation::Horizontal, 100, 4, 6, {5, 5, 5, 5}, {}, {}, {10, 10}},
        WrapCase{"KeepsOneLineWithoutALimit",
                 Orientation::Horizontal,
                 kNoLimit,
                 4,
                 6,
                 {},
                 {{20, 10}, {30, 10}, {40, 10}},
                 {{0, 0}, {24, 0}, {58, 0}},
                 {98, 10}},
        WrapCase{"GivesACollapsedChildNoRoomAndNoGap",
                 Orientation::Horizontal,
                 100,
                 4,
                 6,
                 {},
                 {{20, 10}, {30, 10, true}, {20, 10}},
                 {{0, 0}, {24, 0}},
                 {44, 10}},
        // Padding narrows the line to 55: two children of 30 no longer fit side by side.
        WrapCase{"WrapsInsideItsPadding",
                 Orientation::Horizontal,
                 60,
                 0,
                 0,
                 {5, 3, 0, 0},
                 {{30, 10}, {30, 10}},
                 {{5, 3}, {5, 13}},
                 {35, 23}},
        WrapCase{"FlowsDownwardAndWrapsToTheRightWhenVertical",
                 Orientation::Vertical,
                 30,
                 3,
                 2,
                 {},
                 {{10, 20}, {12, 20}, {10, 8}},
                 {{0, 0}, {13, 0}, {13, 22}},
                 {25, 30}}),
    [](const auto& info) { return info.param.name; });

class WrapPanelTest : public ::testing::Test {
 protected:
  UiThread ui;
};

// The child 30 high sets the depth of the line, and the three children of width 10 fit side by
// side in a window 200 wide.
TEST_F(WrapPanelTest, GivesEachChildItsLineDepthForItsAlignment) {
  auto window = Window::create();
  window->appWindow().resize({200, 100});
  window->activate();
  auto panel = std::make_shared<WrapPanel>();
  panel->setHorizontalAlignment(HorizontalAlignment::Left);
  panel->setVerticalAlignment(VerticalAlignment::Top);
  auto tall = std::make_shared<Border>();
  tall->setWidth(10);
  tall->setHeight(30);
  auto centred = std::make_shared<Border>();
  centred->setWidth(10);
  centred->setHeight(10);
  centred->setVerticalAlignment(VerticalAlignment::Center);
  auto stretched = std::make_shared<Border>();
  stretched->setWidth(10);
  panel->children().append(tall);
  panel->children().append(centred);
  panel->children().append(stretched);
  window->setContent(panel);
  window->xamlRoot()->updateLayout();
  // Centred in the line's depth: (30 - 10) / 2 = 10 above it.
  EXPECT_EQ(transformPoint(*centred, panel.get(), {}).y, 10);
  // It has no height of its own, so the default stretch fills the 30 of the line.
  EXPECT_EQ(stretched->actualHeight(), 30);
  window->close();
}

TEST_F(WrapPanelTest, ReadsItsPropertiesFromMarkup) {
  auto panel = XamlReader::load<WrapPanel>(testing::xaml(
      u"WrapPanel", u"Orientation=\"Vertical\" HorizontalSpacing=\"4\" VerticalSpacing=\"6\" Padding=\"1,2,3,4\"",
      u"<Border Width=\"10\" Height=\"10\"/><Border Width=\"10\" Height=\"10\"/>"));
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->orientation(), Orientation::Vertical);
  EXPECT_EQ(panel->horizontalSpacing(), 4);
  EXPECT_EQ(panel->verticalSpacing(), 6);
  // The four values differ, so a swap of sides while parsing would show.
  EXPECT_EQ(panel->padding(), (Thickness{1, 2, 3, 4}));
  EXPECT_EQ(panel->children().size(), 2u);
  // A panel made in code keeps the default, which shows that Vertical above came from the markup.
  EXPECT_EQ(WrapPanel().orientation(), Orientation::Horizontal);
}

std::shared_ptr<SolidColorBrush> wrapBrush(std::uint32_t argb) {
  return std::make_shared<SolidColorBrush>(Color::fromArgb(argb));
}

class WrapPanelDrawing : public ::testing::TestWithParam<double> {
 protected:
  UiThread ui;
};

// Red and green share the first line, blue wraps below them; the gaps show the panel's white.
TEST_P(WrapPanelDrawing, DrawsChildrenWhereTheLinesPutThemAtTheScale) {
  const double s = GetParam();
  auto window = Window::create();
  window->appWindow().resize({100, 60});
  window->activate();
  auto panel = std::make_shared<WrapPanel>();
  panel->setBackground(wrapBrush(0xFFFFFFFF));
  panel->setHorizontalSpacing(4);
  panel->setVerticalSpacing(6);
  panel->setWidth(60);
  panel->setHorizontalAlignment(HorizontalAlignment::Left);
  panel->setVerticalAlignment(VerticalAlignment::Top);
  // Traced at width 60: red covers x from 0 to 20, green from 24 to 54, and blue would end at 78,
  // so it starts a second line at y = 10 + 6 = 16.
  for (auto [w, colour] : {std::pair{20.0, 0xFFFF0000u}, std::pair{30.0, 0xFF00FF00u}, std::pair{20.0, 0xFF0000FFu}}) {
    auto b = std::make_shared<Border>();
    b->setWidth(w);
    b->setHeight(10);
    b->setBackground(wrapBrush(colour));
    panel->children().append(b);
  }
  window->setContent(panel);
  const auto image = renderToImage(*window->xamlRoot(), {s});
  ASSERT_EQ(image.width, static_cast<int>(100 * s));
  // Takes layout coordinates and multiplies them by the scale, so the same sample points serve
  // both scales: (22, 5) reads pixel (44, 10) at scale 2.
  auto px = [&](double x, double y) { return image.pixel(static_cast<int>(x * s), static_cast<int>(y * s)); };
  EXPECT_EQ(px(10, 5), 0xFFFF0000u) << "first child";
  EXPECT_EQ(px(22, 5), 0xFFFFFFFFu) << "the gap between neighbours";
  EXPECT_EQ(px(39, 5), 0xFF00FF00u) << "second child, after the gap";
  EXPECT_EQ(px(10, 13), 0xFFFFFFFFu) << "the gap between lines";
  EXPECT_EQ(px(10, 21), 0xFF0000FFu) << "third child, on the second line";
  EXPECT_EQ(px(30, 21), 0xFFFFFFFFu) << "the rest of the second line";
  window->close();
}

INSTANTIATE_TEST_SUITE_P(Scales, WrapPanelDrawing, ::testing::Values(1.0, 2.0),
                         [](const auto& info) { return info.param == 1.0 ? "One" : "Two"; });

}  // namespace
}  // namespace murmurquill::platform::winui
