/*
 * Turns the property values of the four concrete transforms into matrices. Each class registers
 * its properties and a type entry that ties it to Transform, and value() reads the properties and
 * builds the matrix anew at each call, so there is no cached matrix to keep in step. The origin
 * fraction of the element plays no part here; only the transform's own centre does.
 */
#include "platform/winui/Transforms.h"

namespace murmurquill::platform::winui {

// Scales default to 1 and everything else to 0, so a transform with nothing set leaves points
// where they are.
MQ_WINUI_PROPERTY(TranslateTransform, X, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(TranslateTransform, Y, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(ScaleTransform, ScaleX, dpOptions(ValueKind::Double, 1.0).asRenderedOnly())
MQ_WINUI_PROPERTY(ScaleTransform, ScaleY, dpOptions(ValueKind::Double, 1.0).asRenderedOnly())
MQ_WINUI_PROPERTY(ScaleTransform, CenterX, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(ScaleTransform, CenterY, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(RotateTransform, Angle, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(RotateTransform, CenterX, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(RotateTransform, CenterY, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, CenterX, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, CenterY, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, ScaleX, dpOptions(ValueKind::Double, 1.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, ScaleY, dpOptions(ValueKind::Double, 1.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, Rotation, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, TranslateX, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())
MQ_WINUI_PROPERTY(CompositeTransform, TranslateY, dpOptions(ValueKind::Double, 0.0).asRenderedOnly())

const TypeInfo& Transform::staticType() noexcept {
  // The null in place of a factory fits an abstract type: only the derived types can be created by
  // name.
  static const TypeInfo t(u"Transform", &DependencyObject::staticType(), nullptr, {});
  return t;
}
Transform::Transform() = default;

const TypeInfo& TranslateTransform::staticType() noexcept {
  // The list holds the type's own properties, so a property added above belongs here too.
  static const TypeInfo t(u"TranslateTransform", &Transform::staticType(), &makeObject<TranslateTransform>,
                          {&XProperty(), &YProperty()});
  return t;
}
TranslateTransform::TranslateTransform() = default;
Matrix TranslateTransform::value() const {
  return Matrix::translation(get<double>(XProperty()), get<double>(YProperty()));
}

const TypeInfo& ScaleTransform::staticType() noexcept {
  static const TypeInfo t(u"ScaleTransform", &Transform::staticType(), &makeObject<ScaleTransform>,
                          {&ScaleXProperty(), &ScaleYProperty(), &CenterXProperty(), &CenterYProperty()});
  return t;
}
ScaleTransform::ScaleTransform() = default;
// The centre is the point that stays put: with ScaleX 2 and CenterX 50, x 50 stays, 0 goes to -50
// and 100 goes to 150.
Matrix ScaleTransform::value() const {
  return Matrix::scaling(get<double>(ScaleXProperty()), get<double>(ScaleYProperty()), get<double>(CenterXProperty()),
                         get<double>(CenterYProperty()));
}

const TypeInfo& RotateTransform::staticType() noexcept {
  static const TypeInfo t(u"RotateTransform", &Transform::staticType(), &makeObject<RotateTransform>,
                          {&AngleProperty(), &CenterXProperty(), &CenterYProperty()});
  return t;
}
RotateTransform::RotateTransform() = default;
// Angle is in degrees. At 90 about (0, 0), the point (100, 20) goes to (-20, 100), which is
// clockwise on screen as y grows downwards.
Matrix RotateTransform::value() const {
  return Matrix::rotation(get<double>(AngleProperty()), get<double>(CenterXProperty()), get<double>(CenterYProperty()));
}

const TypeInfo& CompositeTransform::staticType() noexcept {
  static const TypeInfo t(u"CompositeTransform", &Transform::staticType(), &makeObject<CompositeTransform>,
                          {&CenterXProperty(), &CenterYProperty(), &ScaleXProperty(), &ScaleYProperty(),
                           &RotationProperty(), &TranslateXProperty(), &TranslateYProperty()});
  return t;
}
CompositeTransform::CompositeTransform() = default;
// The order matters because scaling and turning do not commute when the two scales differ. With
// ScaleX 2, Rotation 90, TranslateX 10 and the centre at 0, the point (1, 0) goes to (2, 0), then
// (0, 2), then (10, 2); turning first would end at (10, 1). Translation comes last, so its
// distance is neither scaled nor turned.
Matrix CompositeTransform::value() const {
  const double cx = get<double>(CenterXProperty()), cy = get<double>(CenterYProperty());
  const Matrix scale = Matrix::scaling(get<double>(ScaleXProperty()), get<double>(ScaleYProperty()), cx, cy);
  const Matrix turn = Matrix::rotation(get<double>(RotationProperty()), cx, cy);
  return Matrix::combine(Matrix::combine(scale, turn),
                         Matrix::translation(get<double>(TranslateXProperty()), get<double>(TranslateYProperty())));
}

}  // namespace murmurquill::platform::winui
