/*
 * Lays children out in lines that wrap, with one line breaker shared by measuring and arranging.
 * Measuring asks the children for their sizes, breaks them into lines and adds up the room;
 * arranging breaks again at the final size and places them. `lines` reads desired sizes, so the
 * children must have been measured before it runs. Orientation decides which of the two spacings
 * is the gap along a line and which lies between lines.
 */
#include "platform/winui/WrapPanel.h"

#include <algorithm>
#include <cmath>

#include "platform/winui/ElementSupport.h"

namespace murmurquill::platform::winui {

namespace {
// Lengths along the flow are sums of many parts: a child that fits to within this still fits.
constexpr double kWrapTolerance = 1e-6;

bool shownInWrap(const UIElement& e) { return e.visibility() != Visibility::Collapsed; }
}  // namespace

MQ_WINUI_PROPERTY(WrapPanel, Orientation,
                  dpOptions(ValueKind::Enum, Orientation::Horizontal).withEnum(&orientationNames()))
MQ_WINUI_PROPERTY(WrapPanel, HorizontalSpacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(WrapPanel, VerticalSpacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(WrapPanel, Padding, dpOptions(ValueKind::Thickness, Thickness{}))

const TypeInfo& WrapPanel::staticType() noexcept {
  static const TypeInfo t(
      u"WrapPanel", &Panel::staticType(), &makeObject<WrapPanel>,
      {&OrientationProperty(), &HorizontalSpacingProperty(), &VerticalSpacingProperty(), &PaddingProperty()});
  return t;
}
WrapPanel::WrapPanel() = default;

// Walks the children once, keeping one open line and closing it when the next child would not fit.
// The `end` of a line is the index where the next one starts, so collapsed children can lie inside
// the range and the caller has to skip them.
std::vector<WrapPanel::Line> WrapPanel::lines(double limit) const {
  const bool horizontal = orientation() == Orientation::Horizontal;
  const double gap = horizontal ? horizontalSpacing() : verticalSpacing();
  const auto& children = visualChildren();
  std::vector<Line> out;
  Line line;
  bool empty = true;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto& c = *children[i];
    if (!shownInWrap(c)) continue;
    const Size d = c.desiredSize();
    const double length = horizontal ? d.width : d.height;
    const double depth = horizontal ? d.height : d.width;
    // With a limit of 60, a gap of 4 and children of 20, 30 and 20, the second makes 54 and stays;
    // the third would make 78 and wraps. An empty line takes its child whatever its length, and an
    // infinite limit is never passed.
    if (!empty && line.length + gap + length > limit + kWrapTolerance) {
      line.end = i;
      out.push_back(line);
      line = Line{i, i, 0, 0};
      empty = true;
    }
    if (empty) line.first = i;
    line.length += (empty ? 0 : gap) + length;
    line.depth = std::max(line.depth, depth);
    empty = false;
  }
  if (!empty) {
    line.end = children.size();
    out.push_back(line);
  }
  return out;
}

Size WrapPanel::measureOverride(Size available) {
  const auto pad = padding();
  const Size inner = deflateSize(available, pad);
  const bool horizontal = orientation() == Orientation::Horizontal;
  // A child is limited along the flow by the line; the lines stack without a limit.
  for (auto& c : visualChildren()) c->measure(horizontal ? Size{inner.width, inf} : Size{inf, inner.height});
  const auto broken = lines(horizontal ? inner.width : inner.height);
  const double lineGap = horizontal ? verticalSpacing() : horizontalSpacing();
  double length = 0, depth = 0;
  for (const auto& l : broken) {
    length = std::max(length, l.length);
    depth += l.depth;
  }
  // Gaps lie between lines only: three lines have two. The check also keeps the unsigned `size() -
  // 1` from wrapping round when there are no lines.
  if (broken.size() > 1) depth += lineGap * static_cast<double>(broken.size() - 1);
  const Size content = horizontal ? Size{length, depth} : Size{depth, length};
  return {content.width + pad.left + pad.right, content.height + pad.top + pad.bottom};
}

// Breaks again rather than reusing the measured lines, since the final size can differ from the
// offered one.
Size WrapPanel::arrangeOverride(Size finalSize) {
  const auto pad = padding();
  const Size inner = deflateSize(finalSize, pad);
  const bool horizontal = orientation() == Orientation::Horizontal;
  const double gap = horizontal ? horizontalSpacing() : verticalSpacing();
  const double lineGap = horizontal ? verticalSpacing() : horizontalSpacing();
  const auto& children = visualChildren();
  // Collapsed children are arranged to nothing wherever they are, so they keep no old place.
  for (auto& c : children)
    if (!shownInWrap(*c)) c->arrange({0, 0, 0, 0});
  double across = horizontal ? pad.top : pad.left;
  for (const auto& l : lines(horizontal ? inner.width : inner.height)) {
    double along = horizontal ? pad.left : pad.top;
    for (std::size_t i = l.first; i < l.end; ++i) {
      auto& c = *children[i];
      if (!shownInWrap(c)) continue;
      const Size d = c.desiredSize();
      if (horizontal) {
        c.arrange({along, across, d.width, l.depth});
        along += d.width + gap;
      } else {
        c.arrange({across, along, l.depth, d.height});
        along += d.height + gap;
      }
    }
    across += l.depth + lineGap;
  }
  return finalSize;
}

}  // namespace murmurquill::platform::winui
