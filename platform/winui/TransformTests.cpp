/*
 * Checks that render transforms, viewbox scaling and bring-into-view scrolling give the same
 * geometry to point mapping, hit testing and drawing. The fixture opens a real window with a
 * canvas; tests add elements, call layout, and only then measure, since positions are not known
 * before a layout pass. The scrolling fixture builds on the same window but replaces the canvas
 * with a list of rows of known height, so the expected offsets can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

// A 300 x 200 window whose content is a top-left canvas; tests place elements on it.
class TransformTest : public ::testing::Test {
 protected:
  TransformTest() {
    window = Window::create();
    window->appWindow().resize({300, 200});
    canvas = std::make_shared<Canvas>();
    window->setContent(canvas);
    window->activate();
  }
  ~TransformTest() override { window->close(); }

  static std::shared_ptr<Border> box(double w, double h, std::uint32_t argb) {
    auto b = std::make_shared<Border>();
    b->setWidth(w);
    b->setHeight(h);
    b->setBackground(std::make_shared<SolidColorBrush>(Color::fromArgb(argb)));
    return b;
  }
  // Sets the canvas position before the element joins the tree. It does not run layout, so a test
  // calls layout() after its last change.
  std::shared_ptr<Border> place(std::shared_ptr<Border> b, double left, double top) {
    Canvas::setLeft(*b, left);
    Canvas::setTop(*b, top);
    canvas->children().append(b);
    return b;
  }
  void layout() { window->xamlRoot()->updateLayout(); }

  // Declared first so that it is constructed before the window is created and destroyed after the
  // window and canvas are released.
  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<Canvas> canvas;
};

TEST_F(TransformTest, RenderTransformsMapPointsAboutTheirOriginForTransformToVisualHitTestingAndDrawing) {
  auto plain = place(box(100, 40, 0xFF0000FF), 10, 10);
  auto scaled = place(box(100, 40, 0xFFFF0000), 10, 100);
  auto composite = std::make_shared<CompositeTransform>();
  composite->setValue(CompositeTransform::ScaleXProperty(), 2.0);
  composite->setValue(CompositeTransform::TranslateXProperty(), 10.0);
  scaled->setValue(UIElement::RenderTransformProperty(), composite);
  scaled->setValue(UIElement::RenderTransformOriginProperty(), Point{0.5, 0.5});
  layout();
  EXPECT_EQ(scaled->actualWidth(), 100) << "layout does not see render transforms";
  // Twice as wide about its centre (local x 50), then 10 to the right: local 0 lands at
  // 10 + 50 - 2 * 50 + 10, and the drawing spans window x -30 to 170.
  EXPECT_EQ(transformPoint(*scaled, nullptr, {0, 0}), (Point{-30, 100}));
  // The far corner lands at 50 + 2 * 50 + 10 = 160 from the scaled box's own left edge. Both boxes
  // have the same left, so x stays 160; the tops differ by 90, so y is 40 + 90 = 130.
  EXPECT_EQ(scaled->transformToVisual(plain).transformPoint({100, 40}), (Point{160, 130}));
  // Window point (10, 10) lies 0 from the scaled box's left edge. Undoing the transform gives (0 -
  // 10 - 50) / 2 + 50 = 20, and y is 10 - 100 = -90.
  EXPECT_EQ(transformPoint(*plain, scaled.get(), {0, 0}), (Point{20, -90})) << "and back through the inverse";
  // Layout keeps the box at x 10 to 110, so 165 and 5 hit only through the transform, while 175 is
  // past the drawn edge at 170.
  EXPECT_EQ(hitTest(*window->xamlRoot(), {165, 110}), scaled) << "outside its box, inside its drawing";
  EXPECT_EQ(hitTest(*window->xamlRoot(), {5, 110}), scaled);
  EXPECT_EQ(hitTest(*window->xamlRoot(), {175, 110}), nullptr);
  PointerRoutedEventArgs args;
  args.position = {70, 120};
  // The event position is in window coordinates: x is (70 - 10 - 10 - 50) / 2 + 50 = 50, y is 120
  // - 100 = 20, the centre of the box.
  EXPECT_EQ(args.getPosition(scaled.get()), (Point{50, 20}));

  auto image = renderToImage(*window->xamlRoot(), {1.0});
  EXPECT_EQ(image.pixel(5, 110), 0xFFFF0000u) << "drawn where it is hit";
  EXPECT_EQ(image.pixel(165, 110), 0xFFFF0000u);
  EXPECT_EQ(image.pixel(175, 110), 0u);
  EXPECT_EQ(image.pixel(50, 20), 0xFF0000FFu) << "its neighbour is drawn as before";
}

TEST_F(TransformTest, RotationsTurnTheBoxThatIsHitAndMarkupMakesEveryTransform) {
  auto turned = place(box(100, 20, 0xFF00FF00), 100, 50);
  turned->setValue(UIElement::RenderTransformProperty(),
                   XamlReader::load<Transform>(testing::xaml(u"RotateTransform", u"Angle=\"90\"", u"")));
  layout();
  // With no origin set, the box turns about its own top-left corner, and a quarter turn takes (x,
  // y) to (-y, x). The corner (100, 20) becomes (-20, 100), plus the position (100, 50) gives (80,
  // 150). The comparison allows a tolerance because the sine and cosine of the angle are not
  // exact.
  const Point corner = transformPoint(*turned, nullptr, {100, 20});
  EXPECT_NEAR(corner.x, 80, 1e-9);
  EXPECT_NEAR(corner.y, 150, 1e-9);
  // The turned box covers x 80 to 100 and y 50 to 150.
  EXPECT_EQ(hitTest(*window->xamlRoot(), {90, 140}), turned) << "below and left of the unturned box";
  EXPECT_EQ(hitTest(*window->xamlRoot(), {150, 55}), nullptr) << "where the unturned box was";

  // Only proves that the markup yields a transform object in the property; the values are not
  // checked here.
  for (const char16_t* markup :
       {u"<TranslateTransform X=\"3\" Y=\"4\"/>", u"<ScaleTransform ScaleX=\"2\" ScaleY=\"3\" CenterX=\"1\"/>",
        u"<CompositeTransform Rotation=\"180\" TranslateY=\"5\"/>"}) {
    SCOPED_TRACE(utf16ToUtf8OrThrow(markup));
    auto b = XamlReader::load<Border>(
        testing::xaml(u"Border", u"Width=\"10\" Height=\"10\"",
                      u"<Border.RenderTransform>" + std::u16string(markup) + u"</Border.RenderTransform>"));
    ASSERT_TRUE(as<Transform>(b->getValue(UIElement::RenderTransformProperty()).object()));
  }
}

// Uniform takes the smaller of the two slot-to-child ratios, UniformToFill the larger, Fill one
// for each axis. A 200 x 200 slot gives 2 and 4, hence 2, 4 and (2, 4). The direction then limits
// the factor: DownOnly turns 2 into 1, and UpOnly turns 0.5 into 1.
TEST_F(TransformTest, AViewboxScalesItsChildByStretchWithinItsDirection) {
  struct Case {
    Stretch stretch;
    StretchDirection direction;
    double slotW, slotH;
    double sx, sy;
  };
  // The child is 100 x 50.
  const Case cases[] = {
      {Stretch::Uniform, StretchDirection::Both, 200, 200, 2, 2},
      {Stretch::Uniform, StretchDirection::Both, 50, 200, 0.5, 0.5},
      {Stretch::Fill, StretchDirection::Both, 200, 200, 2, 4},
      {Stretch::UniformToFill, StretchDirection::Both, 200, 200, 4, 4},
      {Stretch::None, StretchDirection::Both, 200, 200, 1, 1},
      {Stretch::Uniform, StretchDirection::DownOnly, 200, 200, 1, 1},
      {Stretch::Uniform, StretchDirection::DownOnly, 50, 200, 0.5, 0.5},
      {Stretch::Uniform, StretchDirection::UpOnly, 50, 200, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.stretch) << "/" << static_cast<int>(c.direction) << " in "
                                      << c.slotW << "x" << c.slotH);
    auto viewbox = std::make_shared<Viewbox>();
    viewbox->setStretch(c.stretch);
    viewbox->setStretchDirection(c.direction);
    auto child = box(100, 50, 0xFF000000);
    viewbox->setChild(child);
    auto slot = std::make_shared<Grid>();
    slot->setWidth(c.slotW);
    slot->setHeight(c.slotH);
    // Left and top alignment let the viewbox take the size of its scaled child instead of filling
    // the slot, which is what the size checks measure.
    viewbox->setHorizontalAlignment(HorizontalAlignment::Left);
    viewbox->setVerticalAlignment(VerticalAlignment::Top);
    slot->children().append(viewbox);
    window->setContent(slot);
    layout();
    EXPECT_EQ(child->actualWidth(), 100) << "the child keeps its natural size";
    EXPECT_NEAR(viewbox->actualWidth(), 100 * c.sx, 1e-9);
    EXPECT_NEAR(viewbox->actualHeight(), 50 * c.sy, 1e-9);
    // The child's own size stays 100 x 50, so the scale has to show up in the mapping from child
    // to viewbox.
    const Point far = transformPoint(*child, viewbox.get(), {100, 50});
    EXPECT_NEAR(far.x, 100 * c.sx, 1e-9);
    EXPECT_NEAR(far.y, 50 * c.sy, 1e-9);
    // The far corner of the scaled child (the slot is centred in the window).
    const Point probe = transformPoint(*viewbox, nullptr, {100 * c.sx - 1, 50 * c.sy - 1});
    EXPECT_EQ(hitTest(*window->xamlRoot(), probe), child);
    window->setContent(nullptr);
  }
}

// Ten rows of 30 in a viewport of 100 make 300 of content, so offsets run from 0 to 200 and row i
// starts at 30 * i.
class BringIntoViewTest : public TransformTest {
 protected:
  BringIntoViewTest() {
    viewer = std::make_shared<ScrollViewer>();
    viewer->setHeight(100);
    viewer->setVerticalAlignment(VerticalAlignment::Top);
    auto list = std::make_shared<StackPanel>();
    for (int i = 0; i < 10; ++i) {
      rows.push_back(box(50, 30, 0xFF102030));
      list->children().append(rows.back());
    }
    viewer->setContent(std::static_pointer_cast<Object>(list));
    window->setContent(viewer);
    layout();
    // Added after the first layout, so changes raised while the tree is set up are not counted.
    viewer->viewChanged.add([this](const auto&, const auto&) { ++changes; });
  }
  std::shared_ptr<ScrollViewer> viewer;
  std::vector<std::shared_ptr<Border>> rows;
  int changes = 0;
};

// With a ratio, the target offset is the row's top + ratio * 30 - ratio * 100 + the extra offset,
// clamped to 0..200. Row 9 at 0.5 gives 270 + 15 - 50 = 235 and ends at 200; row 0 at 1 gives -70
// and ends at 0.
TEST_F(BringIntoViewTest, TheViewMovesOnlyAsFarAsNeededOrToTheAlignmentRatio) {
  struct Step {
    int row;
    double ratio;  // NaN: as far as needed
    double offset;
    double expected;
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const Step steps[] = {
      {5, none, 0, 80},  // below: its bottom at the viewport's bottom (180 - 100)
      {4, none, 0, 80},  // already shown: no move
      {1, none, 0, 30},  // above: its top at the viewport's top
      {5, 0.5, 0, 115},  // centred: 150 + 15 - 50
      {5, 0, -10, 140},  // at the top, 10 pixels below the viewport's edge
      {9, 0.5, 0, 200},  // centring the last row would pass the end: clamped
      {0, 1, 0, 0},      // at the bottom would go before the start: clamped
  };
  int expectedChanges = 0;
  double previous = viewer->verticalOffset();
  // The steps share one viewer, so each starts where the one before it ended and their order
  // matters: row 4 (120 to 150) counts as shown only because the view is already at 80.
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << "row " << s.row << " ratio " << s.ratio);
    BringIntoViewOptions options;
    options.verticalAlignmentRatio = s.ratio;
    options.verticalOffset = s.offset;
    startBringIntoView(*rows[static_cast<std::size_t>(s.row)], options);
    EXPECT_EQ(viewer->verticalOffset(), s.expected);
    // A step that leaves the offset alone must raise no viewChanged.
    expectedChanges += s.expected != previous ? 1 : 0;
    previous = s.expected;
    EXPECT_EQ(changes, expectedChanges);
  }
  // A target area inside the element: the lower half of row 3, shown as far as needed from the top.
  viewer->changeView(std::nullopt, 0);
  BringIntoViewOptions lower;
  lower.targetRect = Rect{0, 15, 50, 15};
  startBringIntoView(*rows[3], lower);
  EXPECT_EQ(viewer->verticalOffset(), 20) << "the area 105..120 ends at the viewport's bottom";
}

}  // namespace
}  // namespace murmurquill::platform::winui
