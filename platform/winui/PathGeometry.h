#pragma once
// Path markup ("M0,0 L10,0 L5,4 Z") parsed once into figures of moves, lines, cubic curves and
// closes, with the extent of what they trace. Layout sizes a `Path` by this extent and the
// renderer traces the same segments, so the two cannot disagree about the data.
//
// 1. Commands: M L H V C S Q T A Z, upper case absolute and lower case relative; pairs after a
//    move are lines; numbers may be packed ("10-5", "0.5.5", "1e-3"); arc flags may be packed
//    ("0 01 10,10"); a leading fill rule ("F0", "F1") is skipped.
// 2. Quadratic curves and elliptical arcs become cubic curves; an arc whose radii cannot span its
//    chord is scaled up as the markup standard says, and a zero radius draws a line.
// 3. `bounds` is the true extent of the traced outline: curve extremes, not control points, and
//    an arc's own extremes, not those of its cubic approximation.
// 4. Malformed data keeps what was read before the fault; the rest is ignored (the platform
//    refuses the whole string at load, which the markup checks of the kit already catch).

#include <string_view>
#include <vector>

#include "platform/winui/Layout.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

struct PathSegment {
  enum class Kind { Move, Line, Cubic, Close };
  Kind kind = Kind::Move;
  Point c1, c2;  // control points of a cubic curve
  Point to;      // end point (the figure's start for a close)
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

struct PathGeometry {
  std::vector<PathSegment> segments;
  Rect bounds;        // of every traced point; empty (all zero) without any
  bool empty = true;  // nothing was traced

  // The size an unstretched `Path` takes: from its origin to the far edges of its outline.
  Size extent() const;
};

PathGeometry parsePathGeometry(std::u16string_view data);

}  // namespace murmurquill::platform::winui
