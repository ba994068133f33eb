/*
 * Defines the run-time types of the shared composition objects, the functions that make them and
 * two functions that read a rounded rectangle back out of the graph. The makers stamp each object
 * with their own origin and link it to the object passed in; the readers follow those links and
 * give nothing when a link is null or of another kind.
 */
#include "platform/winui/CompositionShapes.h"

namespace murmurquill::platform::winui {

// The TypeInfo is a local static, built on the first call; naming the base through its
// staticType() builds the base's first. The null third argument means that no maker function is
// given: these constructors need a CompositorOrigin.
#define MQ_COMPOSITION_TYPE(Class, Base)                    \
  const TypeInfo& Class::staticType() noexcept {            \
    static const TypeInfo t(u## #Class, Base, nullptr, {}); \
    return t;                                               \
  }
// The base named in each line has to repeat the class's C++ base, since nothing here checks that
// the two agree.
MQ_COMPOSITION_TYPE(CompositionObject, nullptr)
MQ_COMPOSITION_TYPE(CompositionBrush, &CompositionObject::staticType())
MQ_COMPOSITION_TYPE(CompositionColorBrush, &CompositionBrush::staticType())
MQ_COMPOSITION_TYPE(CompositionGeometry, &CompositionObject::staticType())
MQ_COMPOSITION_TYPE(CompositionRoundedRectangleGeometry, &CompositionGeometry::staticType())
MQ_COMPOSITION_TYPE(CompositionSpriteShape, &CompositionObject::staticType())
MQ_COMPOSITION_TYPE(ShapeVisual, &CompositionObject::staticType())
MQ_COMPOSITION_TYPE(CompositionVisualSurface, &CompositionObject::staticType())
MQ_COMPOSITION_TYPE(CompositionSurfaceBrush, &CompositionBrush::staticType())
MQ_COMPOSITION_TYPE(CompositionGeometricClip, &CompositionObject::staticType())
#undef MQ_COMPOSITION_TYPE

std::shared_ptr<CompositionColorBrush> CompositionShapeMaker::createColorBrush(std::uint32_t argb) const {
  auto b = std::make_shared<CompositionColorBrush>(origin_);
  b->color = argb;
  return b;
}

std::shared_ptr<CompositionRoundedRectangleGeometry> CompositionShapeMaker::createRoundedRectangleGeometry() const {
  // Offset, size and radii start at zero, so the shape covers no area until the caller sets a
  // size.
  return std::make_shared<CompositionRoundedRectangleGeometry>(origin_);
}

std::shared_ptr<CompositionSpriteShape> CompositionShapeMaker::createSpriteShape(
    std::shared_ptr<CompositionGeometry> geometry) const {
  // The fill brush stays null; the caller sets it if one is wanted.
  auto s = std::make_shared<CompositionSpriteShape>(origin_);
  s->geometry = std::move(geometry);
  return s;
}

std::shared_ptr<ShapeVisual> CompositionShapeMaker::createShapeVisual() const {
  return std::make_shared<ShapeVisual>(origin_);
}

std::shared_ptr<CompositionVisualSurface> CompositionShapeMaker::createVisualSurface() const {
  return std::make_shared<CompositionVisualSurface>(origin_);
}

std::shared_ptr<CompositionSurfaceBrush> CompositionShapeMaker::createSurfaceBrush(
    std::shared_ptr<CompositionVisualSurface> surface) const {
  auto b = std::make_shared<CompositionSurfaceBrush>(origin_);
  b->surface = std::move(surface);
  return b;
}

std::shared_ptr<CompositionGeometricClip> CompositionShapeMaker::createGeometricClip(
    std::shared_ptr<CompositionGeometry> geometry) const {
  auto c = std::make_shared<CompositionGeometricClip>(origin_);
  c->geometry = std::move(geometry);
  return c;
}

// A null geometry needs no check of its own, because dynamic_cast of a null pointer gives null and
// so an empty result.
std::optional<RoundedShape> roundedShapeOf(const CompositionGeometry* geometry) {
  auto r = dynamic_cast<const CompositionRoundedRectangleGeometry*>(geometry);
  if (!r) return std::nullopt;
  return RoundedShape{r->offset.x, r->offset.y, r->size.x, r->size.y, r->cornerRadius.x, r->cornerRadius.y};
}

// Walks from brush to surface to shape visual to first shape. The checks run in that order, so no
// pointer is followed before it is tested; later shapes, fill brushes and the surface's size are
// not looked at.
std::optional<RoundedShape> roundedMaskOf(const CompositionBrush* brush) {
  auto s = dynamic_cast<const CompositionSurfaceBrush*>(brush);
  if (!s || !s->surface || !s->surface->sourceVisual || s->surface->sourceVisual->shapes.empty()) return std::nullopt;
  const auto& shape = s->surface->sourceVisual->shapes.front();
  return shape ? roundedShapeOf(shape->geometry.get()) : std::nullopt;
}

}  // namespace murmurquill::platform::winui
