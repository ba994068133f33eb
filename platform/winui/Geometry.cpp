/*
 * Describes the geometry types to the type system: the base passes null where RectangleGeometry
 * passes its `makeObject` creator, and neither lists any properties.
 */
#include "platform/winui/Geometry.h"

namespace murmurquill::platform::winui {

const TypeInfo& Geometry::staticType() noexcept {
  static const TypeInfo t(u"Geometry", &DependencyObject::staticType(), nullptr, {});
  return t;
}
Geometry::Geometry() = default;

const TypeInfo& RectangleGeometry::staticType() noexcept {
  static const TypeInfo t(u"RectangleGeometry", &Geometry::staticType(), &makeObject<RectangleGeometry>, {});
  return t;
}
RectangleGeometry::RectangleGeometry() = default;

}  // namespace murmurquill::platform::winui
