#pragma once
// Composition objects that both compositors make (the element tree's `Compositor` and the system
// compositor of `SystemBackdrop.h`): colour and surface brushes, rounded-rectangle geometries,
// sprite shapes, shape visuals, visual surfaces and geometric clips.
//
// 1. Nothing here draws by itself: the objects record what was asked so that tests can read the
//    graph, and the renderer reads the few shapes it knows (a surface brush of a visual surface
//    whose shape visual holds one rounded rectangle: `roundedMaskOf`).
// 2. Every object remembers which compositor made it (`origin`); a system backdrop target takes
//    only brushes of a system compositor.
// 3. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

struct Vector2 {
  float x = 0, y = 0;
  friend bool operator==(const Vector2&, const Vector2&) = default;
};

enum class CompositorOrigin : std::int32_t { element = 0, system = 1 };

class CompositionObject : public Object {
 public:
  MQ_WINUI_TYPE()
  CompositorOrigin origin() const noexcept { return origin_; }
  explicit CompositionObject(CompositorOrigin origin) : origin_(origin) {}

 private:
  CompositorOrigin origin_;
};

class CompositionBrush : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  using CompositionObject::CompositionObject;
};

class CompositionColorBrush : public CompositionBrush {
 public:
  MQ_WINUI_TYPE()
  using CompositionBrush::CompositionBrush;
  std::uint32_t color = 0;  // ARGB
};

class CompositionGeometry : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  using CompositionObject::CompositionObject;
};

class CompositionRoundedRectangleGeometry : public CompositionGeometry {
 public:
  MQ_WINUI_TYPE()
  using CompositionGeometry::CompositionGeometry;
  Vector2 offset;
  Vector2 size;
  Vector2 cornerRadius;
};

class CompositionSpriteShape : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  using CompositionObject::CompositionObject;
  std::shared_ptr<CompositionGeometry> geometry;
  std::shared_ptr<CompositionBrush> fillBrush;
};

// A visual that shows shapes (only as the source of a visual surface here).
class ShapeVisual : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  using CompositionObject::CompositionObject;
  Vector2 size;
  std::vector<std::shared_ptr<CompositionSpriteShape>> shapes;
};

class CompositionVisualSurface : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  using CompositionObject::CompositionObject;
  std::shared_ptr<ShapeVisual> sourceVisual;
  Vector2 sourceSize;
};

class CompositionSurfaceBrush : public CompositionBrush {
 public:
  MQ_WINUI_TYPE()
  using CompositionBrush::CompositionBrush;
  std::shared_ptr<CompositionVisualSurface> surface;
};

class CompositionGeometricClip : public CompositionObject {
 public:
  MQ_WINUI_TYPE()
  using CompositionObject::CompositionObject;
  std::shared_ptr<CompositionGeometry> geometry;
};

// What both compositors make.
class CompositionShapeMaker {
 public:
  explicit CompositionShapeMaker(CompositorOrigin origin) : origin_(origin) {}
  std::shared_ptr<CompositionColorBrush> createColorBrush(std::uint32_t argb) const;
  std::shared_ptr<CompositionRoundedRectangleGeometry> createRoundedRectangleGeometry() const;
  std::shared_ptr<CompositionSpriteShape> createSpriteShape(std::shared_ptr<CompositionGeometry> geometry) const;
  std::shared_ptr<ShapeVisual> createShapeVisual() const;
  std::shared_ptr<CompositionVisualSurface> createVisualSurface() const;
  std::shared_ptr<CompositionSurfaceBrush> createSurfaceBrush(std::shared_ptr<CompositionVisualSurface> surface) const;
  std::shared_ptr<CompositionGeometricClip> createGeometricClip(std::shared_ptr<CompositionGeometry> geometry) const;

 protected:
  ~CompositionShapeMaker() = default;

 private:
  CompositorOrigin origin_;
};

// The rounded rectangle a geometry or clip stands for, when it is one.
struct RoundedShape {
  float x = 0, y = 0, width = 0, height = 0, radiusX = 0, radiusY = 0;
};
std::optional<RoundedShape> roundedShapeOf(const CompositionGeometry* geometry);
// The rounded rectangle a mask brush shows: a surface brush of a visual surface whose shape
// visual's first shape is a rounded rectangle. Empty for anything else.
std::optional<RoundedShape> roundedMaskOf(const CompositionBrush* brush);

}  // namespace murmurquill::platform::winui
