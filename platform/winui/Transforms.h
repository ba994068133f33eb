#pragma once
// Render transforms: how an element is drawn, hit and mapped to other elements without changing
// its layout. `UIElement::RenderTransform` applies about `RenderTransformOrigin` (a fraction of
// the element's size); the transforms' own Center values are in the element's coordinates.

#include "platform/winui/DependencyObject.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

class Transform : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  virtual Matrix value() const = 0;

 protected:
  Transform();
};

class TranslateTransform : public Transform {
 public:
  MQ_WINUI_TYPE()
  TranslateTransform();
  static const DependencyProperty& XProperty();
  static const DependencyProperty& YProperty();
  Matrix value() const override;
};

class ScaleTransform : public Transform {
 public:
  MQ_WINUI_TYPE()
  ScaleTransform();
  static const DependencyProperty& ScaleXProperty();
  static const DependencyProperty& ScaleYProperty();
  static const DependencyProperty& CenterXProperty();
  static const DependencyProperty& CenterYProperty();
  Matrix value() const override;
};

class RotateTransform : public Transform {
 public:
  MQ_WINUI_TYPE()
  RotateTransform();
  static const DependencyProperty& AngleProperty();
  static const DependencyProperty& CenterXProperty();
  static const DependencyProperty& CenterYProperty();
  Matrix value() const override;
};

// Scale, then rotation, both about (CenterX, CenterY), then translation.
class CompositeTransform : public Transform {
 public:
  MQ_WINUI_TYPE()
  CompositeTransform();
  static const DependencyProperty& CenterXProperty();
  static const DependencyProperty& CenterYProperty();
  static const DependencyProperty& ScaleXProperty();
  static const DependencyProperty& ScaleYProperty();
  static const DependencyProperty& RotationProperty();
  static const DependencyProperty& TranslateXProperty();
  static const DependencyProperty& TranslateYProperty();
  Matrix value() const override;
};

}  // namespace murmurquill::platform::winui
