#include "platform/winui/GridHitTest.h"

#include <cmath>

namespace murmurquill::platform::winui {

std::optional<GridCellIndex> uniformGridCellAt(Point point, const UniformGridMeasures& grid) {
  if (grid.columns < 1 || grid.rows < 1 || !(grid.width > 0) || !(grid.rowHeight + grid.rowSpacing > 0)) {
    return std::nullopt;
  }
  const double height = grid.rows * grid.rowHeight + (grid.rows - 1) * grid.rowSpacing;
  if (!(point.x >= 0) || !(point.y >= 0) || point.x >= grid.width || point.y >= height) return std::nullopt;
  // Each column's share of the width carries one spacing: n columns and n - 1 gaps fill the
  // width, and the last column's share runs one gap past the edge, which the check above keeps
  // out.
  const double columnStep = (grid.width + grid.columnSpacing) / grid.columns;
  const double rowStep = grid.rowHeight + grid.rowSpacing;
  const double column = std::floor(point.x / columnStep);
  const double row = std::floor(point.y / rowStep);
  if (column >= grid.columns || row >= grid.rows) return std::nullopt;
  return GridCellIndex{static_cast<std::int32_t>(column), static_cast<std::int32_t>(row)};
}

}  // namespace murmurquill::platform::winui
