#pragma once
// Which cell of an evenly divided grid a point falls in, computed from the grid's measures
// instead of asking every cell: the gap after a cell (to its right, below it) counts as that
// cell, so a pointer moving across the grid never falls between two cells.

#include <cstdint>
#include <optional>

#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

struct UniformGridMeasures {
  double width = 0;  // the grid's actual width
  std::int32_t columns = 1;
  double columnSpacing = 0;
  double rowHeight = 0;
  double rowSpacing = 0;
  std::int32_t rows = 1;
};

struct GridCellIndex {
  std::int32_t column = 0;
  std::int32_t row = 0;
  friend bool operator==(const GridCellIndex&, const GridCellIndex&) = default;
};

// Empty for a point outside the grid (its right and bottom edges included), or for a grid
// without columns, rows or width.
std::optional<GridCellIndex> uniformGridCellAt(Point point, const UniformGridMeasures& grid);

}  // namespace murmurquill::platform::winui
