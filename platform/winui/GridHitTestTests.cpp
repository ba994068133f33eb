#include "platform/winui/GridHitTest.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::winui {
namespace {

// 26 columns of 8 pixels with 4 between them (26 * 8 + 25 * 4 = 308 wide), 7 rows of 8 and 4.
constexpr UniformGridMeasures heatmap{
    .width = 308, .columns = 26, .columnSpacing = 4, .rowHeight = 8, .rowSpacing = 4, .rows = 7};

TEST(UniformGridCellAt, GapsBelongToTheCellBeforeThemAndOutsideIsNothing) {
  struct Case {
    Point point;
    std::optional<GridCellIndex> cell;
  };
  const Case cases[] = {
      {{0, 0}, GridCellIndex{0, 0}},
      {{7.9, 7.9}, GridCellIndex{0, 0}},
      {{11.9, 11.9}, GridCellIndex{0, 0}},  // the gaps right of and below the first cell
      {{12, 12}, GridCellIndex{1, 1}},
      {{307.9, 79.9}, GridCellIndex{25, 6}},
      {{308, 0}, std::nullopt},  // the right edge
      {{0, 80}, std::nullopt},   // the bottom edge
      {{-0.1, 3}, std::nullopt},
      {{3, -0.1}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uniformGridCellAt(c.point, heatmap), c.cell) << c.point.x << "," << c.point.y;
  }
}

TEST(UniformGridCellAt, AGridWithoutSizeHasNoCells) {
  for (auto grid : {UniformGridMeasures{.width = 0}, UniformGridMeasures{.width = 10, .columns = 0, .rowHeight = 8},
                    UniformGridMeasures{.width = 10, .rowHeight = 0},
                    UniformGridMeasures{.width = 10, .rowHeight = 8, .rows = 0}}) {
    EXPECT_EQ(uniformGridCellAt({1, 1}, grid), std::nullopt);
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
