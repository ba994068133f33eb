#pragma once
// Geometries an element can be clipped with (UIElement.Clip): a RectangleGeometry in the
// element's own coordinates. The renderer draws only inside it; layout does not change.

#include "platform/winui/DependencyObject.h"
#include "platform/winui/Layout.h"

namespace murmurquill::platform::winui {

class Geometry : public DependencyObject {
 public:
  MQ_WINUI_TYPE()

 protected:
  Geometry();
};

class RectangleGeometry : public Geometry {
 public:
  MQ_WINUI_TYPE()
  RectangleGeometry();
  Rect rect() const noexcept { return rect_; }
  void setRect(Rect r) noexcept { rect_ = r; }

 private:
  Rect rect_{};
};

}  // namespace murmurquill::platform::winui
