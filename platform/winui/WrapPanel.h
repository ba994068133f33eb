#pragma once
// A panel whose children flow in lines and wrap: with Orientation Horizontal (the default) from
// left to right, starting a new row below when the next child would pass the right edge; with
// Vertical from top to bottom, starting a new column to the right. HorizontalSpacing and
// VerticalSpacing are the gaps between neighbours and between lines; Padding is kept inside the
// panel's edges. A child longer than a line has a line of its own; a collapsed child takes no
// room and no gap. Each child keeps its own length along the line and is given the line's depth
// (its alignment places it there). Without a limit along the line, everything is one line.

#include <cstddef>
#include <vector>

#include "platform/winui/Panels.h"

namespace murmurquill::platform::winui {

class WrapPanel : public Panel {
 public:
  MQ_WINUI_TYPE()
  WrapPanel();
  static const DependencyProperty& OrientationProperty();
  static const DependencyProperty& HorizontalSpacingProperty();
  static const DependencyProperty& VerticalSpacingProperty();
  static const DependencyProperty& PaddingProperty();

  Orientation orientation() const { return get<Orientation>(OrientationProperty()); }
  void setOrientation(Orientation o) { setValue(OrientationProperty(), o); }
  double horizontalSpacing() const { return get<double>(HorizontalSpacingProperty()); }
  void setHorizontalSpacing(double v) { setValue(HorizontalSpacingProperty(), v); }
  double verticalSpacing() const { return get<double>(VerticalSpacingProperty()); }
  void setVerticalSpacing(double v) { setValue(VerticalSpacingProperty(), v); }
  Thickness padding() const { return get<Thickness>(PaddingProperty()); }
  void setPadding(Thickness t) { setValue(PaddingProperty(), t); }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;

 private:
  struct Line {
    std::size_t first = 0, end = 0;  // the children [first, end) of visualChildren()
    double length = 0, depth = 0;
  };
  // Breaks the shown children into lines no longer than `limit` along the flow.
  std::vector<Line> lines(double limit) const;
};

}  // namespace murmurquill::platform::winui
