/*
 * Turns path markup text into a list of move, line, cubic and close segments together with their
 * bounding box. The parser takes commands and numbers from a reader that walks the text once,
 * resolves relative coordinates against the current point, and passes absolute points to a
 * builder. Quadratic curves and arcs are converted to cubics, so users of the result need to
 * handle few kinds of segment. Reading stops at the first thing that does not parse, and the
 * segments gathered until then are returned.
 */
#include "platform/winui/PathGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

namespace murmurquill::platform::winui {

namespace {

constexpr double pathPi = std::numbers::pi;

// A cursor over the text. The reading methods skip separators first and return nullopt when the
// expected item is not there. A failed number() may still have consumed a sign or a point, so the
// caller should stop rather than try another reading at that place.
class PathReader {
 public:
  explicit PathReader(std::u16string_view data) : data_(data) {}

  // Any run of commas and blanks counts as one separator, so "10,,5" reads like "10 5".
  void skipSeparators() {
    while (i_ < data_.size() &&
           (data_[i_] == u' ' || data_[i_] == u',' || data_[i_] == u'\n' || data_[i_] == u'\t' || data_[i_] == u'\r'))
      ++i_;
  }
  bool atEnd() {
    skipSeparators();
    return i_ >= data_.size();
  }
  std::optional<char16_t> command() {
    skipSeparators();
    // The letter e belongs to exponents and is not taken as a command. On nullopt the cursor stays
    // where it is, which lets the parser go on to read numbers for a repeated command.
    if (i_ < data_.size() && isLetter(data_[i_]) && data_[i_] != u'e' && data_[i_] != u'E') return data_[i_++];
    return std::nullopt;
  }
  // A number: sign, digits, one point, digits, exponent. A sign or a second point ends the
  // previous number, as in "10-5" and "0.5.5".
  std::optional<double> number() {
    skipSeparators();
    std::string token;
    // The narrowing cast loses nothing, as only digits, signs, the point and the exponent letter
    // are ever taken.
    auto take = [&] { token += static_cast<char>(data_[i_++]); };
    auto digits = [&] {
      bool any = false;
      while (i_ < data_.size() && data_[i_] >= u'0' && data_[i_] <= u'9') take(), any = true;
      return any;
    };
    if (i_ < data_.size() && (data_[i_] == u'-' || data_[i_] == u'+')) take();
    bool any = digits();
    if (i_ < data_.size() && data_[i_] == u'.') {
      take();
      // digits() has to come first in this expression: with `any` first, the fraction of "1.5"
      // would be left unread. Both "5." and ".5" count as numbers, a lone "." does not.
      any = digits() || any;
    }
    if (!any) return std::nullopt;
    if (i_ < data_.size() && (data_[i_] == u'e' || data_[i_] == u'E')) {
      const auto mark = i_;
      const auto kept = token.size();
      take();
      if (i_ < data_.size() && (data_[i_] == u'-' || data_[i_] == u'+')) take();
      // Without digits the e is no exponent, so cursor and token go back to where they were before
      // it: "3e" yields 3 and leaves the cursor on the e.
      if (!digits()) i_ = mark, token.resize(kept);
    }
    const double v = std::strtod(token.c_str(), nullptr);
    // A value too large for a double, such as 1e999, becomes infinite and counts as a failed read,
    // which keeps infinities out of the bounds.
    return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
  }
  // An arc flag is one digit, so "01" is two flags.
  std::optional<bool> flag() {
    skipSeparators();
    if (i_ < data_.size() && (data_[i_] == u'0' || data_[i_] == u'1')) return data_[i_++] == u'1';
    return std::nullopt;
  }

 private:
  static bool isLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
  // A view, not a copy: the text must outlive the reader.
  std::u16string_view data_;
  std::size_t i_ = 0;
};

// Collects segments and grows the bounding box along with them. Points must be absolute by the
// time they arrive here.
class GeometryBuilder {
 public:
  void include(Point p) {
    // The first point sets the box instead of extending it. Extending from zeros would pull the
    // origin into the box of a path that lies wholly around (50, 50).
    if (g_.empty) {
      minX_ = maxX_ = p.x;
      minY_ = maxY_ = p.y;
      g_.empty = false;
      return;
    }
    minX_ = std::min(minX_, p.x), maxX_ = std::max(maxX_, p.x);
    minY_ = std::min(minY_, p.y), maxY_ = std::max(maxY_, p.y);
  }
  void move(Point p) {
    g_.segments.push_back({PathSegment::Kind::Move, {}, {}, p});
    include(p);
  }
  void line(Point p) {
    g_.segments.push_back({PathSegment::Kind::Line, {}, {}, p});
    include(p);
  }
  // `traced` is false for the pieces of an arc, whose extent the arc itself gives.
  void cubic(Point from, Point c1, Point c2, Point to, bool traced = true) {
    g_.segments.push_back({PathSegment::Kind::Cubic, c1, c2, to});
    if (!traced) return;
    include(to);
    // Extremes where the derivative of each coordinate vanishes inside (0, 1).
    auto extremes = [&](double p0, double p1, double p2, double p3, auto&& at) {
      // Coefficients of the derivative divided by 3, as a*t^2 + b*t + c. For the values 0, 10, 10,
      // 0 they are 0, -20 and 10, so t is 0.5 and the curve peaks at 7.5, well short of its
      // control points at 10.
      const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
      auto check = [&](double t) {
        if (t > 0 && t < 1) include(at(t));
      };
      // With a near 0 the derivative is linear, and the quadratic formula would divide by almost
      // nothing. If b vanishes as well there is no single turning point to add.
      if (std::abs(a) < 1e-12) {
        if (std::abs(b) > 1e-12) check(-c / b);
        return;
      }
      const double disc = b * b - 4 * a * c;
      if (disc < 0) return;
      const double root = std::sqrt(disc);
      check((-b + root) / (2 * a));
      check((-b - root) / (2 * a));
    };
    auto pointAt = [&](double t) {
      const double u = 1 - t;
      const double w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
      return Point{w0 * from.x + w1 * c1.x + w2 * c2.x + w3 * to.x, w0 * from.y + w1 * c1.y + w2 * c2.y + w3 * to.y};
    };
    // x and y turn at different t, hence one run for each. Including the whole point is harmless
    // to the other axis, because it lies on the curve.
    extremes(from.x, c1.x, c2.x, to.x, pointAt);
    extremes(from.y, c1.y, c2.y, to.y, pointAt);
  }
  void close(Point start) { g_.segments.push_back({PathSegment::Kind::Close, {}, {}, start}); }

  // Callable only on an rvalue, as it moves the geometry out and leaves the builder spent. If no
  // point was included, the bounds keep their initial value.
  PathGeometry finish() && {
    if (!g_.empty) g_.bounds = {minX_, minY_, maxX_ - minX_, maxY_ - minY_};
    return std::move(g_);
  }

 private:
  PathGeometry g_;
  double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
};

// An elliptical arc from `from` to `to` (the markup's endpoint form), as cubic pieces of at most a
// quarter turn, with the ellipse's own extremes in the bounds.
void appendArc(GeometryBuilder& out, Point from, double rx, double ry, double rotationDegrees, bool large, bool sweep,
               Point to) {
  // Coinciding ends do not determine an ellipse, so nothing is drawn; a zero radius below gives a
  // straight line instead and avoids dividing by it.
  if (from == to) return;
  rx = std::abs(rx), ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    out.line(to);
    return;
  }
  const double phi = rotationDegrees * pathPi / 180, cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  // Half the chord, then turned into the ellipse's own axes, where the centre can be found without
  // regard to the rotation.
  const double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  const double x1 = cosPhi * dx + sinPhi * dy, y1 = -sinPhi * dx + cosPhi * dy;
  const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // Above 1 the radii are too short to reach both ends, and both grow by the same factor until
  // they just do. From (0, 0) to (20, 0) with radii of 5, lambda is 100 / 25 = 4, so the radii
  // become 10.
  if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
  const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // After such scaling num should be 0 but may round to slightly below it, and the square root
  // would then be NaN.
  double k = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two ellipses of this size pass through both ends; the sign picks the centre that suits the two
  // flags.
  if (large == sweep) k = -k;
  const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
  const double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + to.x) / 2;
  const double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + to.y) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  const double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // atan2 gives the shorter way round, so a full turn is added or taken off when its sign
  // disagrees with sweep: -90 degrees with sweep set becomes 270.
  if (!sweep && delta > 0) delta -= 2 * pathPi;
  if (sweep && delta < 0) delta += 2 * pathPi;

  auto pointAt = [&](double t) {
    return Point{cx + rx * std::cos(t) * cosPhi - ry * std::sin(t) * sinPhi,
                 cy + rx * std::cos(t) * sinPhi + ry * std::sin(t) * cosPhi};
  };
  // The ellipse's extremes in x and y that lie within the swept angle.
  const double tx = std::atan2(-ry * sinPhi, rx * cosPhi), ty = std::atan2(ry * cosPhi, rx * sinPhi);
  for (double t : {tx, tx + pathPi, ty, ty + pathPi}) {
    // Measures how far t lies from the start in the direction of travel, so one comparison with
    // delta decides. For a start at 180 degrees and a delta of 180, the extreme at 270 has offset
    // 90 and counts, while the one at 90 has offset 270 and does not.
    double offset = std::fmod(t - theta1, 2 * pathPi);
    if (delta >= 0) {
      if (offset < 0) offset += 2 * pathPi;
      if (offset < delta) out.include(pointAt(t));
    } else {
      if (offset > 0) offset -= 2 * pathPi;
      if (offset > delta) out.include(pointAt(t));
    }
  }
  out.include(to);

  // The small subtraction keeps a rounding error from adding a piece: a half turn gives 2, not 3.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / (pathPi / 2) - 1e-9)));
  const double step = delta / pieces;
  // Length of the control handles relative to the derivative, about 0.5523 for a quarter turn. It
  // is negative for a negative step, which turns the handles along with the direction of travel.
  const double handle = 4.0 / 3 * std::tan(step / 4);
  auto derivative = [&](double t) {
    return Point{-rx * std::sin(t) * cosPhi - ry * std::cos(t) * sinPhi,
                 -rx * std::sin(t) * sinPhi + ry * std::cos(t) * cosPhi};
  };
  Point start = from;
  for (int n = 0; n < pieces; ++n) {
    const double a0 = theta1 + n * step, a1 = a0 + step;
    // The last piece ends exactly on `to` rather than on a computed point, so the next segment
    // joins without a gap.
    const Point end = n + 1 == pieces ? to : pointAt(a1);
    const Point d0 = derivative(a0), d1 = derivative(a1);
    out.cubic(start, {start.x + handle * d0.x, start.y + handle * d0.y}, {end.x - handle * d1.x, end.y - handle * d1.y},
              end, false);
    start = end;
  }
}

}  // namespace

Size PathGeometry::extent() const {
  if (empty) return {};
  // Measured from the origin, not from the corner of the bounds: a box from x = 10 with width 20
  // has extent 30. Parts at negative coordinates add nothing.
  return {std::max(0.0, bounds.x + bounds.width), std::max(0.0, bounds.y + bounds.height)};
}

PathGeometry parsePathGeometry(std::u16string_view data) {
  PathReader in(data);
  GeometryBuilder out;
  Point current, figureStart, lastControl;
  char16_t previous = 0;  // the previous command, upper case, for the smooth curves' reflection
  std::optional<char16_t> command;
  while (!in.atEnd()) {
    if (auto c = in.command()) {
      // The letter stays in force until another replaces it, so "L 1,1 2,2" draws two lines.
      // Numbers with no command in force end the reading.
      command = *c;
    } else if (!command) {
      break;
    }
    const bool rel = *command >= u'a';
    const char16_t op = rel ? static_cast<char16_t>(*command - (u'a' - u'A')) : *command;
    // Fixed before the command changes the current point, so all points of a relative curve count
    // from where that curve starts.
    const Point origin = rel ? current : Point{};
    auto point = [&]() -> std::optional<Point> {
      auto x = in.number();
      if (!x) return std::nullopt;
      auto y = in.number();
      if (!y) return std::nullopt;
      return Point{origin.x + *x, origin.y + *y};
    };
    auto reflected = [&](char16_t after1, char16_t after2) {
      // Mirrors the last control point through the current point, provided the previous command
      // was of the same family: with current (10, 10) and control (8, 6) the result is (12, 14).
      // Otherwise the control point coincides with the current point.
      return previous == after1 || previous == after2
                 ? Point{2 * current.x - lastControl.x, 2 * current.y - lastControl.y}
                 : current;
    };
    bool ok = true;
    switch (op) {
      case u'F': {
        ok = in.number().has_value();
        command.reset();
        break;
      }
      case u'M': {
        auto p = point();
        if (!(ok = p.has_value())) break;
        out.move(*p);
        current = figureStart = *p;
        // Further pairs after a move are lines, so "M 0,0 10,0" moves once and then draws.
        command = rel ? u'l' : u'L';
        break;
      }
      case u'L': {
        auto p = point();
        if (!(ok = p.has_value())) break;
        out.line(*p);
        current = *p;
        break;
      }
      case u'H':
      case u'V': {
        auto v = in.number();
        if (!(ok = v.has_value())) break;
        if (op == u'H')
          current.x = (rel ? current.x : 0) + *v;
        else
          current.y = (rel ? current.y : 0) + *v;
        out.line(current);
        break;
      }
      case u'C':
      case u'S': {
        // NaN marks a control point that could not be read, which the isfinite check turns into a
        // failure.
        const Point c1 = op == u'S' ? reflected(u'C', u'S') : point().value_or(Point{NAN, NAN});
        auto c2 = point();
        auto end = c2 ? point() : std::nullopt;
        if (!(ok = std::isfinite(c1.x) && end.has_value())) break;
        out.cubic(current, c1, *c2, *end);
        lastControl = *c2;
        current = *end;
        break;
      }
      case u'Q':
      case u'T': {
        const Point q = op == u'T' ? reflected(u'Q', u'T') : point().value_or(Point{NAN, NAN});
        auto end = std::isfinite(q.x) ? point() : std::nullopt;
        if (!(ok = end.has_value())) break;
        // The same curve as a cubic: both controls lie two thirds of the way from an end to q. For
        // 0, 30 and 60 they are 20 and 40.
        out.cubic(current, {current.x + 2.0 / 3 * (q.x - current.x), current.y + 2.0 / 3 * (q.y - current.y)},
                  {end->x + 2.0 / 3 * (q.x - end->x), end->y + 2.0 / 3 * (q.y - end->y)}, *end);
        // Keeps the quadratic control, not the cubic ones, because that is what a following T
        // mirrors.
        lastControl = q;
        current = *end;
        break;
      }
      case u'A': {
        // Every read depends on the one before it, so the first failure leaves all later values
        // empty and testing `end` covers them all.
        auto rx = in.number(), ry = rx ? in.number() : std::nullopt, rotation = ry ? in.number() : std::nullopt;
        auto large = rotation ? in.flag() : std::nullopt, sweep = large ? in.flag() : std::nullopt;
        auto end = sweep ? point() : std::nullopt;
        if (!(ok = end.has_value())) break;
        appendArc(out, current, *rx, *ry, *rotation, *large, *sweep, *end);
        current = *end;
        break;
      }
      case u'Z':
        out.close(figureStart);
        current = figureStart;
        // Closing takes no numbers, so a new letter has to follow; numbers right after Z end the
        // reading.
        command.reset();
        break;
      default:
        ok = false;
    }
    // Leaves the loop, not just the switch. A command that fails has added no segment, so the
    // result ends with the last complete one.
    if (!ok) break;
    previous = op;
  }
  return std::move(out).finish();
}

}  // namespace murmurquill::platform::winui
