/*
 * Checks the path parser and its two users, layout and renderer, against one table of markup
 * strings. The outline worked out for each row is compared first with the parsed bounds, then with
 * the size a laid-out `Path` takes and with the pixels it fills, which `drawnExtent` finds by
 * scanning alpha. Further tests cover data that traces nothing and a page whose label is placed
 * after an icon. A row added to the table is also rendered, so its outline has to fit the window
 * of the render test.
 */
#include "platform/winui/PathGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;
using testing::xaml;

struct ExtentCase {
  std::string_view name;
  std::u16string_view data;
  // Position and size, not two corners: "M0,0L10-5L20,0" spans y from -5 to 0, so it is {0, -5,
  // 20, 5}. For a curve the extreme counts: with both controls at y 8 and both ends at y 0, the
  // cubic's middle is at 3/8 * 8 + 3/8 * 8 = 6, hence a height of 6.
  Rect bounds;  // of the traced outline, worked out by hand
};

// Radius of the circle that has the chord from 0,0 to 10,10 as its diameter, about 7.07. Its
// centre is 5,5, so the half circle that passes the upper right reaches y = 5 - 7.07 and x = 5 +
// 7.07.
const double halfDiagonal = 5 * std::sqrt(2.0);

// One row per command form; the bounds are the true outline, not control points.
const ExtentCase extentCases[] = {
    {"absolute lines", u"M0,0 L10,0 L5,4 Z", {0, 0, 10, 4}},
    {"a minus sign starts the next number", u"M0,0L10-5L20,0", {0, -5, 20, 5}},
    {"a second point starts the next number", u"M0,0 L.5.5 L1,0", {0, 0, 1, 0.5}},
    {"an exponent is part of its number", u"M0,0 L1e1,0 L0,2E0", {0, 0, 10, 2}},
    {"relative lines walk from the current point", u"m2,2 l10,0 l0,10", {2, 2, 10, 10}},
    {"pairs after a move are lines", u"M1,1 4,1 4,6", {1, 1, 3, 5}},
    {"pairs after a relative move are relative lines", u"m1,1 3,0 0,5", {1, 1, 3, 5}},
    {"horizontal and vertical, absolute and relative", u"M1,1 H8 V5 h-3 v4", {1, 1, 7, 8}},
    {"a close returns to the figure's start", u"M2,2 l4,0 l0,4 z l-2,-2 l4,0", {0, 0, 6, 6}},
    {"a cubic's bulge, not its control points", u"M0,0 C0,8 10,8 10,0", {0, 0, 10, 6}},
    {"a relative cubic", u"M4,4 c0,8 10,8 10,0", {4, 4, 10, 6}},
    {"a smooth cubic reflects the previous control", u"M0,0 C0,4 4,4 4,0 S8,-4 8,0", {0, -3, 8, 6}},
    {"a quadratic's bulge", u"M0,0 Q5,10 10,0", {0, 0, 10, 5}},
    {"a smooth quadratic reflects the previous control", u"M0,0 Q2,4 4,0 T8,0", {0, -2, 8, 4}},
    {"a quarter arc", u"M0,5 A5,5 0 0 1 5,0", {0, 0, 5, 5}},
    {"radii too small for the chord grow to a half circle",
     u"M0,0 A5,5 0 0 1 10,10",
     {0, 5 - halfDiagonal, 5 + halfDiagonal, 10 - (5 - halfDiagonal)}},
    {"the large arc goes the long way round", u"M0,5 A5,5 0 1 1 5,0", {-5, -5, 10, 10}},
    {"packed arc flags", u"M0,5a5,5 0 0110,0", {0, 0, 10, 5}},
    {"a zero radius arc is a line", u"M0,0 A0,5 0 0 1 6,3 L0,3", {0, 0, 6, 3}},
    {"a leading fill rule is skipped", u"F1 M0,0 L3,4 L0,4", {0, 0, 3, 4}},
    {"the data before a fault is kept", u"M0,0 L4,0 L4,4 L7", {0, 0, 4, 4}},
};

TEST(PathGeometryTest, BoundsAreTheTrueOutlineOfEachCommandForm) {
  for (const auto& c : extentCases) {
    SCOPED_TRACE(c.name);
    const auto g = parsePathGeometry(c.data);
    // An ASSERT leaves the whole test, so the rows after a row that traced nothing are not
    // checked; the EXPECT lines below let the loop go on.
    ASSERT_FALSE(g.empty);
    // A tolerance instead of equality, because the extremes of curves and arcs come from
    // floating-point arithmetic.
    EXPECT_NEAR(g.bounds.x, c.bounds.x, 1e-9);
    EXPECT_NEAR(g.bounds.y, c.bounds.y, 1e-9);
    EXPECT_NEAR(g.bounds.width, c.bounds.width, 1e-9);
    EXPECT_NEAR(g.bounds.height, c.bounds.height, 1e-9);
  }
}

TEST(PathGeometryTest, EmptyOrUnreadableDataTracesNothingAndTakesNoSpace) {
  struct Case {
    std::string_view name;
    std::u16string_view data;
  };
  // The braced list lives until the loop ends, so the references bound to its elements stay valid.
  for (const auto& [name, data] :
       {Case{"nothing", u""}, Case{"blanks", u"   "}, Case{"a command without numbers", u"L"},
        Case{"numbers without a command", u"12,4"}, Case{"an unknown command", u"X1,2"}}) {
    SCOPED_TRACE(name);
    const auto g = parsePathGeometry(data);
    EXPECT_TRUE(g.empty);
    EXPECT_TRUE(g.segments.empty());
    EXPECT_EQ(g.extent().width, 0);
    EXPECT_EQ(g.extent().height, 0);
  }
}

// Where opaque pixels of the render fall, in layout units relative to `origin`.
struct Drawn {
  // While this is false the four edges are just their initial zeros and say nothing about the
  // picture.
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
};
// Scans every pixel and keeps the smallest and largest indices whose alpha, the top byte, is not
// zero. Faintly covered edge pixels count too, so the result can be up to a pixel wider than the
// outline on each side.
Drawn drawnExtent(const RenderedImage& image, double scale, Point origin) {
  Drawn d;
  // Starting values beyond the opposite ends: the first hit replaces all four, and a `maxX` still
  // at -1 means there was none.
  int minX = image.width, minY = image.height, maxX = -1, maxY = -1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if ((image.pixel(x, y) >> 24) != 0) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  if (maxX < 0) return d;
  d.any = true;
  // A pixel covers the span from its index to index + 1, so the far edges add one. At scale 4 and
  // origin 30, pixels 120 to 159 give left 120 / 4 - 30 = 0 and right 160 / 4 - 30 = 10.
  d.left = minX / scale - origin.x, d.right = (maxX + 1) / scale - origin.x;
  d.top = minY / scale - origin.y, d.bottom = (maxY + 1) / scale - origin.y;
  return d;
}

// Layout sizes the path by the geometry the renderer fills, so the laid-out extent and the
// filled pixels agree, for every form, to within the pixel an antialiased edge touches and the
// layout's rounding to device pixels.
TEST(PathGeometryTest, LaidOutExtentEqualsDrawnExtent) {
  UiThread ui;
  constexpr double scale = 4;
  // Keeps outlines with negative coordinates inside the image: the large arc starts at -5, which
  // lands at 25, and the widest row ends at 20, which lands at 50 of 80.
  constexpr Point origin{30, 30};
  auto window = Window::create();
  window->appWindow().resize({80, 80});
  window->activate();
  for (const auto& c : extentCases) {
    SCOPED_TRACE(c.name);
    // The canvas gets no background, since `drawnExtent` would count its pixels as part of the
    // path.
    auto canvas = std::make_shared<Canvas>();
    auto path = std::make_shared<Path>();
    path->setValue(Path::DataProperty(), std::u16string(c.data));
    path->setValue(Shape::FillProperty(), std::make_shared<SolidColorBrush>(Color::fromArgb(0xFF000000)));
    Canvas::setLeft(*path, origin.x);
    Canvas::setTop(*path, origin.y);
    canvas->children().append(path);
    window->setContent(canvas);
    const auto image = renderToImage(*window->xamlRoot(), {scale});
    const auto drawn = drawnExtent(image, scale, origin);
    const auto bounds = path->geometry().bounds;
    if (bounds.width == 0 || bounds.height == 0) {
      EXPECT_FALSE(drawn.any) << "a flat outline fills nothing";
    } else {
      ASSERT_TRUE(drawn.any);
      // One and a half device pixels, 0.375 units at scale 4: one for the antialiased edge and a
      // half for layout's rounding.
      const double pixel = 1.5 / scale;
      EXPECT_NEAR(drawn.left, bounds.x, pixel);
      EXPECT_NEAR(drawn.top, bounds.y, pixel);
      // The actual size runs from the path's origin to the far edge, so it is compared with the
      // right edge and not with the drawn width: "m2,2 l10,0 l0,10" is 10 wide but takes 12.
      EXPECT_NEAR(drawn.right, path->actualWidth(), pixel);
      EXPECT_NEAR(drawn.bottom, path->actualHeight(), pixel);
    }
    // Only rounding is allowed for here, half a device pixel or 0.125 units. The clamp covers an
    // outline wholly left of the origin, whose size is zero and not negative.
    EXPECT_NEAR(path->actualWidth(), std::max(0.0, bounds.x + bounds.width), 0.5 / scale);
    EXPECT_NEAR(path->actualHeight(), std::max(0.0, bounds.y + bounds.height), 0.5 / scale);
  }
  window->close();
}

// A label after an icon drawn with relative commands starts where the icon's drawing ends.
TEST(PathGeometryTest, APageWithARelativeCommandIconLaysOutAtItsDrawnSize) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({120, 40});
  window->activate();
  auto row = XamlReader::load<StackPanel>(xaml(u"StackPanel", u"Orientation=\"Horizontal\" VerticalAlignment=\"Top\"",
                                               uR"(
    <Path x:Name="Icon" Data="m2,2 l10,0 l0,10 z" Fill="#FF000000" VerticalAlignment="Top"/>
    <TextBlock x:Name="Label" Text="Go"/>)"));
  window->setContent(row);
  const auto image = renderToImage(*window->xamlRoot(), {1.0});
  auto icon = row->findName<Path>(u"Icon");
  auto label = row->findName<TextBlock>(u"Label");
  ASSERT_TRUE(icon && label);
  // The triangle starts at 2 and is 10 wide, so it takes 2 + 10 = 12; the offset before the
  // drawing belongs to the size.
  EXPECT_EQ(icon->actualWidth(), 12);
  EXPECT_EQ(icon->actualHeight(), 12);
  EXPECT_EQ(transformPoint(*label, nullptr, {}).x, 12) << "the label follows the icon's drawn right edge";
  // At scale 1 this pixel spans x 11 to 12 and y 5 to 6, wholly inside the triangle, so full alpha
  // is expected.
  EXPECT_EQ(image.pixel(11, 5) >> 24, 0xFFu) << "the icon's right edge is drawn";
  window->close();
}

}  // namespace
}  // namespace murmurquill::platform::winui
