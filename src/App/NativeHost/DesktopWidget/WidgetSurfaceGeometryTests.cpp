/*
 * Checks the widget's surface arithmetic with hand-computed rectangles and no window. The cases
 * follow the way a capsule travels: DIP rounding first, then the initial canvas around an anchor,
 * the surface described to the page, the larger proposed canvas, and last the hit tests, menu
 * regions and receipt placement built on those coordinates. The tests share no state, so they run
 * in any order. Most are tables of rows run through one function, with the inputs or a name in the
 * failure message to tell which row broke.
 */
#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

using nlohmann::json;
using platform::winmsg::Point;
using platform::winmsg::Rect;

TEST(WidgetSurfaceGeometryTest, DipValuesRoundHalfAwayFromZeroInIntegers) {
  struct Case {
    std::int32_t value;
    std::uint32_t dpi;
    std::int32_t pixels;
  };
  // 3 DIPs at 120 DPI are 3.75 pixels and become 4. 1 DIP at 144 DPI is exactly 1.5 and becomes 2,
  // and -1 becomes -2, so ties move away from zero on both sides.
  for (const Case& c : {Case{3, 120, 4}, Case{-3, 120, -4}, Case{2, 144, 3}, Case{1, 144, 2}, Case{-1, 144, -2},
                        Case{1052, 144, 1578}, Case{512, 144, 768}, Case{1052, 96, 1052}, Case{0, 144, 0}}) {
    EXPECT_EQ(scaleForDpi(c.value, c.dpi), c.pixels) << c.value << " at " << c.dpi;
  }
  // At 192 DPI the value doubles to 4294967294, which a signed 32-bit integer cannot hold.
  EXPECT_EQ(scaleForDpi(std::numeric_limits<std::int32_t>::max(), 192), std::numeric_limits<std::int32_t>::max())
      << "a product past 32 bits saturates rather than wrapping";
  EXPECT_EQ(scaleRectForDpi({10, 10, 100, 40}, 144), (DipRect{15, 15, 150, 60}));

  EXPECT_EQ(roundPixel(-637.5), -638);
  EXPECT_EQ(roundPixel(637.5), 638);
  // Converting NaN to an integer is undefined in C++, so roundPixel has to handle it before the
  // cast.
  EXPECT_EQ(roundPixel(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(WidgetSurfaceGeometryTest, TheInitialCanvasPutsTheCapsuleOnTheAnchor) {
  // The anchor of a fresh host: the bottom centre of its 32 × 32 start window.
  const ScreenAnchor anchor{16, 32};
  // The canvas bottom lies one inset below the anchor, 32 + 10 = 42, and its top 512 higher at
  // -470. Its left edge is 16 - 526 = -510. Inside it the capsule is centred at (1052 - 200) / 2 =
  // 426 and starts at 512 - 10 - 48 = 454.
  const InitialCanvas canvas = layoutInitialCanvas(anchor, 1.0, {0, 0, 200, 48, 24}, 10);
  EXPECT_EQ(canvas.window, (Rect{-510, -470, 542, 42}));
  EXPECT_EQ(canvas.capsule, (CapsuleBounds{426, 454, 200, 48, 24}));
  EXPECT_EQ(capsuleAnchor(canvas.capsule, canvas.window, 1.0), (ScreenAnchor{16, 42 - 10}))
      << "the capsule's bottom edge lies on the anchor bottom, its centre on the anchor x";

  // 120 DPI: 1315 × 640 pixels, and -637.5 rounds away from zero.
  const InitialCanvas scaled = layoutInitialCanvas({20, 40}, 1.25, {0, 0, 200, 48, 0}, 10);
  // Right and bottom are the rounded left and top plus the scaled size. Rounding the right edge by
  // itself would turn 677.5 into 678 and make the window 1316 wide instead of 1315.
  EXPECT_EQ(scaled.window, (Rect{-638, -588, -638 + 1315, -588 + 640}));
  // 144 DPI: 1578 × 768.
  const InitialCanvas large = layoutInitialCanvas({24, 48}, 1.5, {0, 0, 200, 48, 0}, 10);
  EXPECT_EQ(large.window.width(), 1578);
  EXPECT_EQ(large.window.height(), 768);
  EXPECT_EQ(large.window.left, 24 - 789);
  // The inset scales too: 10 DIPs are 15 pixels at 1.5.
  EXPECT_EQ(large.window.top, 15 + 48 - 768);
}

TEST(WidgetSurfaceGeometryTest, ACanvasPlacedBeyondEveryScreenKeepsItsSizeWithinReach) {
  constexpr std::int32_t last = widgetCanvasReach;
  constexpr std::int32_t first = -widgetCanvasReach;
  struct Case {
    const char* name;
    ScreenAnchor anchor;
    double inset;
    Rect window;
  };
  // Each axis is limited separately: the huge inset moves only the vertical place, while left
  // stays at -510. The limit moves the whole canvas, so it is still 1052 × 512 at the edge of the
  // reach.
  const Case cases[] = {
      {"an inset beyond every coordinate", {16, 32}, 1e200, {-510, last - 512, 542, last}},
      {"an anchor beyond every coordinate", {1e308, 1e308}, 10, {last - 1052, last - 512, last, last}},
      {"an anchor before every coordinate", {-1e308, -1e308}, 10, {first, first, first + 1052, first + 512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Rect window = layoutInitialCanvas(c.anchor, 1.0, {0, 0, 200, 48, 24}, c.inset).window;
    EXPECT_EQ(window, c.window);
    // Off every screen: nothing of it is visible, and its distance from the screen still fits.
    const WidgetSurface surface = describeWidgetSurface(window, {0, 0, 1920, 1040}, 1.0, 0, 0, 1);
    EXPECT_EQ(surface.width, 0);
    // With no intersection the visible rectangle sits at the screen's origin, so x is 0 minus the
    // window's left. The reach of 2^30 keeps that negation within 32 bits.
    EXPECT_EQ(surface.x, -window.left);
  }
  const Rect surface = proposeSurfaceCanvas({1e308, 1e308}, 1.0, {0, 0, 1920, 1040});
  EXPECT_EQ(surface, (Rect{last - 1052, last - 2080, last, last}));
}

TEST(WidgetSurfaceGeometryTest, InitialReportsNeedAFiniteNonEmptyCapsule) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    CapsuleBounds capsule;
    double inset;
    bool valid;
  };
  // Zero is accepted for radius and inset but not for width or height. Infinity fails in the
  // capsule as well as in the inset.
  for (const Case& c : {Case{{0, 0, 200, 48, 24}, 10, true}, Case{{0, 0, 200, 48, 0}, 0, true},
                        Case{{0, 0, 0, 48, 24}, 10, false}, Case{{0, 0, 200, -1, 24}, 10, false},
                        Case{{0, 0, 200, 48, -1}, 10, false}, Case{{0, 0, 200, 48, 24}, -1, false},
                        Case{{0, 0, inf, 48, 24}, 10, false}, Case{{0, 0, 200, 48, 24}, inf, false}}) {
    EXPECT_EQ(isValidInitialReport(c.capsule, c.inset), c.valid)
        << c.capsule.width << " x " << c.capsule.height << " r " << c.capsule.cornerRadius << " inset " << c.inset;
  }
}

TEST(WidgetSurfaceGeometryTest, TheSurfaceDescribesTheVisiblePartOfTheWindow) {
  const Rect work{0, 0, 1920, 1040};
  // The window's part on the work area starts at screen (0, 0), which is 510 right of and 470
  // below the window's corner. The anchor moves by the same offset: 16 + 510 = 526 and 32 + 470 =
  // 502.
  const WidgetSurface surface = describeWidgetSurface({-510, -470, 542, 42}, work, 1.0, 16, 32, 3);
  EXPECT_EQ(surface, (WidgetSurface{510, 470, 542, 42, -510, -470, 1.0, 526, 502, 3}));
  // The JSON library compares integers and floating numbers by value, so this fixes the members
  // and their values but not which number type is written.
  EXPECT_EQ(writeWidgetSurface(surface), (json{{"x", 510.0},
                                               {"y", 470.0},
                                               {"width", 542.0},
                                               {"height", 42.0},
                                               {"screenLeft", -510},
                                               {"screenTop", -470},
                                               {"scale", 1.0},
                                               {"anchorX", 526.0},
                                               {"anchorBottom", 502.0},
                                               {"revision", 3}}));

  // This window lies wholly on the work area, so its visible size is its full size in DIPs, 1052 ×
  // 512, and the anchor is 889 - 100 = 789 pixels from its left edge.
  const WidgetSurface scaled = describeWidgetSurface({100, 200, 1678, 968}, work, 1.5, 889, 900, 1);
  EXPECT_DOUBLE_EQ(scaled.width, 1578 / 1.5);
  EXPECT_DOUBLE_EQ(scaled.height, 768 / 1.5);
  EXPECT_DOUBLE_EQ(scaled.anchorX, 789 / 1.5);

  const WidgetSurface outside = describeWidgetSurface({2000, 0, 3052, 512}, work, 1.0, 2526, 500, 1);
  EXPECT_EQ(outside.width, 0);
  EXPECT_EQ(outside.height, 0);
}

TEST(WidgetSurfaceGeometryTest, TheSurfaceCanvasIsTwiceTheWorkAreaHighAroundTheCapsule) {
  const Rect canvas = proposeSurfaceCanvas({16, 32}, 1.0, {0, 0, 1920, 1040});
  EXPECT_EQ(canvas, (Rect{-510, 32 - 1040, 542, 32 + 1040}));
  // Half of 1578 is 789, so the left edge is 100.5 - 789 = -688.5, rounded to -689. The height is
  // 2 × 1600 pixels and is not multiplied by the scale, because the work area is already in
  // pixels.
  const Rect scaled = proposeSurfaceCanvas({100.5, 600}, 1.5, {0, 0, 2880, 1600});
  EXPECT_EQ(scaled.width(), 1578);
  EXPECT_EQ(scaled.height(), 3200);
  EXPECT_EQ(scaled.left, roundPixel(100.5 - 789));
}

TEST(WidgetSurfaceGeometryTest, OnlyTheRoundedCapsuleTakesThePointer) {
  struct Case {
    double radius, scale, u, v;  // u, v in DIPs from the capsule's top-left corner
    bool hit;
  };
  // With radius 24 the corner's centre is (24, 24). The point (1, 1) is about 32.5 away and
  // misses, while (24, 1) is 23 away and hits. Points on the edge count as inside. A radius of 100
  // is cut to 24, half the height, so it gives the same corner.
  for (const Case& c :
       {Case{24, 1, 1, 1, false}, Case{24, 1, 24, 1, true}, Case{24, 1, 100, 24, true}, Case{24, 1, 199, 47, false},
        Case{24, 1, 200, 24, true}, Case{24, 1, 201, 24, false}, Case{24, 1, -1, 24, false}, Case{100, 1, 1, 1, false},
        Case{100, 1, 24, 0.5, true}, Case{0, 1, 0, 0, true}, Case{0, 1, 200, 48, true}, Case{24, 2, 1, 1, false},
        Case{24, 2, 100, 24, true}}) {
    const CapsuleBounds capsule{426, 454, 200, 48, c.radius};
    const double clientX = (capsule.x + c.u) * c.scale;
    const double clientY = (capsule.y + c.v) * c.scale;
    EXPECT_EQ(pointInCapsule(capsule, c.scale, clientX, clientY), c.hit)
        << "radius " << c.radius << " scale " << c.scale << " at " << c.u << ", " << c.v;
  }
  EXPECT_FALSE(pointInCapsule({0, 0, 0, 48, 0}, 1, 0, 10)) << "an empty capsule takes nothing";
}

json region(double x, double y, double width, double height) {
  return json{{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

TEST(WidgetSurfaceGeometryTest, MenuRegionsAreCheckedBeforeAnyIsUsed) {
  // Nine is one more than the limit; dropping the last element gives the largest list that is
  // accepted.
  json nine = json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(region(i, 0, 10, 10));
  json eight = nine;
  eight.erase(eight.end() - 1);
  json fifth = region(0, 0, 10, 10);
  fifth["cornerRadius"] = 7;

  struct Case {
    const char* name;
    json regions;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"nine regions", nine, "Invalid DesktopWidget menu regions"},
      {"eight regions", eight, nullptr},
      {"not an array", json::object(), "Invalid DesktopWidget menu regions"},
      {"a fifth member", json::array({region(0, 0, 10, 10), fifth}), "Invalid menu bounds"},
      {"not an object", json::array({json::array({0, 0, 10, 10})}), "Invalid menu bounds"},
      {"1.5 past the right edge", json::array({region(500, 0, 501.5, 10)}),
       "DesktopWidget menu bounds outside viewport"},
      {"1 past the right edge", json::array({region(500, 0, 501, 10)}), nullptr},
      {"1 past the bottom", json::array({region(0, 500, 10, 13)}), nullptr},
      {"1.5 past the bottom", json::array({region(0, 500, 10, 13.5)}), "DesktopWidget menu bounds outside viewport"},
      {"negative x", json::array({region(-0.5, 0, 10, 10)}), "DesktopWidget menu bounds outside viewport"},
      {"empty width", json::array({region(0, 0, 0, 10)}), "DesktopWidget menu bounds outside viewport"},
  };
  for (const Case& c : cases) {
    if (c.error == nullptr) {
      EXPECT_NO_THROW(parseMenuRegions(c.regions, 1000, 512, 1.0)) << c.name;
      continue;
    }
    // The message is compared as well as the type, because the page is answered with that text.
    try {
      parseMenuRegions(c.regions, 1000, 512, 1.0);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.error) << c.name;
    }
  }
  // The element has its four members and so passes the count check; reading the string as a number
  // is what throws.
  EXPECT_THROW(parseMenuRegions(json::array({json{{"x", "1"}, {"y", 0}, {"width", 1}, {"height", 1}}}), 1000, 512, 1),
               json::type_error)
      << "a member that is not a number is the JSON library's error";
  // Four members again, but one has the wrong name, so looking up the width fails.
  EXPECT_THROW(parseMenuRegions(json::array({json{{"x", 1}, {"y", 0}, {"w", 1}, {"height", 1}}}), 1000, 512, 1),
               json::out_of_range);
}

TEST(WidgetSurfaceGeometryTest, MenuRegionsGiveOutwardRoundedHitRectanglesAndInsetPanels) {
  const MenuRegions regions =
      parseMenuRegions(json::array({region(10.5, 20.25, 100, 50.5), region(0, 0, 1, 1)}), 1578, 768, 1.5);
  ASSERT_EQ(regions.hitRects.size(), 2u);
  // Left and top round down, right and bottom up: 15.75 to 15, 30.375 to 30, 110.5 × 1.5 = 165.75
  // to 166 and 70.75 × 1.5 = 106.125 to 107. The hit rectangle thus covers every pixel the region
  // touches.
  EXPECT_EQ(regions.hitRects[0], (Rect{15, 30, 166, 107}));
  EXPECT_EQ(regions.hitRects[1], (Rect{0, 0, 2, 2}));
  EXPECT_EQ(regions.backdrops[0], (MenuBackdrop{11.5, 21.25, 98, 48.5, 7}));
  EXPECT_EQ(regions.backdrops[1], (MenuBackdrop{1, 1, 0, 0, 7})) << "a panel never gets a negative size";
  EXPECT_TRUE(parseMenuRegions(json::array(), 100, 100, 1).hitRects.empty());
}

TEST(WidgetSurfaceGeometryTest, TheReceiptGoesAboveThePointWhenThereIsRoomElseBelow) {
  const Rect work{0, 0, 1920, 1040};
  struct Case {
    Point point;
    std::int32_t width, height;
    std::uint32_t dpi;
    Point at;
  };
  // Above would put the first receipt at 30 - 12 - 40 = -22, less than 8 from the top, so it goes
  // below at 30 + 12 = 42. At 144 DPI the gap is 18 pixels, giving 48. A receipt taller than the
  // work area keeps the bottom margin and ends up at -68, above the top.
  for (const Case& c : {Case{{500, 30}, 120, 40, 96, {440, 42}}, Case{{500, 500}, 120, 40, 96, {440, 448}},
                        Case{{10, 500}, 120, 40, 96, {8, 448}}, Case{{1910, 500}, 120, 40, 96, {1920 - 120 - 8, 448}},
                        Case{{500, 1035}, 120, 40, 96, {440, 1035 - 40 - 12}}, Case{{500, 30}, 180, 60, 144, {410, 48}},
                        Case{{500, 1030}, 120, 1100, 96, {440, 1040 - 1100 - 8}}}) {
    EXPECT_EQ(placeClipboardReceipt(c.point, c.width, c.height, work, c.dpi), c.at)
        << c.point.x << ", " << c.point.y << " at " << c.dpi;
  }
  EXPECT_EQ(placeClipboardReceipt({100, 500}, 1950, 40, work, 96).x, 8) << "the left margin wins";
}

}  // namespace
}  // namespace murmurquill
