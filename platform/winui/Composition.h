#pragma once
// The composition layer beneath the element tree, as far as the control kit animates it: every
// element has one visual (`ElementCompositionPreview::getElementVisual`), made by the UI
// thread's compositor; a visual holds a centre point and a rotation, and runs scalar key-frame
// animations started and stopped by property name.
//
// 1. Animations run on the compositor's clock, which is the UI thread's dispatcher-queue time
//    (manual in tests): reading an animated property evaluates its animation at that time, so
//    tests advance the queue and read the angle; the renderer draws what it reads.
// 2. A key-frame animation without a key frame at progress 0 starts from the property's value
//    when it was started. Each iteration runs from that value through the key frames.
//    `Forever` repeats without end; `Count` stops after IterationCount iterations, holding the
//    last key frame's value.
// 3. Stopping an animation leaves the property at the value it had at that moment.
// 4. UI thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/CompositionShapes.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

class UIElement;

struct Vector3 {
  float x = 0, y = 0, z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

enum class AnimationIterationBehavior : std::int32_t { Count = 0, Forever = 1 };

class CompositionEasingFunction : public Object {
 public:
  MQ_WINUI_TYPE()
  // Progress 0…1 within one key-frame segment → eased progress.
  virtual double ease(double t) const = 0;
};

class LinearEasingFunction : public CompositionEasingFunction {
 public:
  MQ_WINUI_TYPE()
  double ease(double t) const override { return t; }
};

class ScalarKeyFrameAnimation : public Object {
 public:
  MQ_WINUI_TYPE()
  struct KeyFrame {
    float progress;
    float value;
    std::shared_ptr<CompositionEasingFunction> easing;  // null: linear
  };
  // Replaces a key frame of the same progress. Progress outside 0…1 throws invalid-argument.
  void insertKeyFrame(float normalizedProgress, float value,
                      std::shared_ptr<CompositionEasingFunction> easing = nullptr);
  const std::vector<KeyFrame>& keyFrames() const noexcept { return frames_; }

  TimeSpan duration() const noexcept { return duration_; }
  void setDuration(TimeSpan d);
  AnimationIterationBehavior iterationBehavior() const noexcept { return iteration_; }
  void setIterationBehavior(AnimationIterationBehavior b) noexcept { iteration_ = b; }
  std::int32_t iterationCount() const noexcept { return count_; }
  void setIterationCount(std::int32_t c) noexcept { count_ = c; }

  // The value `elapsed` after a start from `startValue`.
  float evaluate(float startValue, TimeSpan elapsed) const;

 private:
  std::vector<KeyFrame> frames_;
  TimeSpan duration_{10'000'000};
  AnimationIterationBehavior iteration_ = AnimationIterationBehavior::Count;
  std::int32_t count_ = 1;
};

class Visual;
class SpriteVisual;
class DropShadow;

class Compositor : public Object, public CompositionShapeMaker {
 public:
  MQ_WINUI_TYPE()
  explicit Compositor(::murmurquill::platform::winui::DispatcherQueue queue);
  // The compositor of the calling UI thread, made on first use.
  static std::shared_ptr<Compositor> forCurrentThread();

  std::shared_ptr<ScalarKeyFrameAnimation> createScalarKeyFrameAnimation() const;
  std::shared_ptr<LinearEasingFunction> createLinearEasingFunction() const;
  std::shared_ptr<Visual> createVisual();
  std::shared_ptr<SpriteVisual> createSpriteVisual();
  std::shared_ptr<DropShadow> createDropShadow() const;
  // The compositor's clock (the queue's time; zero without a queue).
  TimeSpan now() const;

 private:
  ::murmurquill::platform::winui::DispatcherQueue queue_;
};

class Visual : public Object {
 public:
  MQ_WINUI_TYPE()
  explicit Visual(std::weak_ptr<Compositor> compositor);

  std::shared_ptr<Compositor> compositor() const { return compositor_.lock(); }
  Vector3 centerPoint() const noexcept { return center_; }
  void setCenterPoint(Vector3 c) noexcept { center_ = c; }
  float rotationAngleInDegrees() const { return scalar(u"RotationAngleInDegrees"); }
  void setRotationAngleInDegrees(float v) { setScalar(u"RotationAngleInDegrees", v); }
  float opacity() const { return scalar(u"Opacity"); }
  void setOpacity(float v) { setScalar(u"Opacity", v); }

  // Animatable scalars by name: "RotationAngleInDegrees", "Opacity". Unknown names throw
  // invalid-argument, as the platform refuses them.
  float scalar(std::u16string_view property) const;
  void setScalar(std::u16string_view property, float value);
  void startAnimation(std::u16string_view property, std::shared_ptr<ScalarKeyFrameAnimation> animation);
  void stopAnimation(std::u16string_view property);
  // The animation running on the property, or null (finished counted animations included).
  std::shared_ptr<ScalarKeyFrameAnimation> runningAnimation(std::u16string_view property) const;
  // Starts and stops so far: how tests tell a restart from a continued run.
  std::int32_t startCount() const noexcept { return starts_; }
  // The visual an element shows above its own content (ElementCompositionPreview).
  std::shared_ptr<Visual> childVisual() const { return child_; }
  void setChildVisual(std::shared_ptr<Visual> v) { child_ = std::move(v); }
  // Cuts what the element draws to the clip's geometry (drawn by the renderer); null: no clip.
  std::shared_ptr<CompositionGeometricClip> clip;

 private:
  std::shared_ptr<Visual> child_;
  struct Running {
    std::shared_ptr<ScalarKeyFrameAnimation> animation;
    TimeSpan startedAt;
    float startValue;
  };
  static std::u16string checkedName(std::u16string_view property);
  TimeSpan now() const;

  std::weak_ptr<Compositor> compositor_;
  Vector3 center_;
  std::map<std::u16string, float, std::less<>> values_;
  std::map<std::u16string, Running, std::less<>> running_;
  std::int32_t starts_ = 0;
};

// A mask taken from a shape's alpha at the moment it is asked for: the shape's kind, size and
// corner radius then (Shape::GetAlphaMask). A later change of the shape needs a fresh mask.
class CompositionAlphaMask : public Object {
 public:
  MQ_WINUI_TYPE()
  enum class Kind { Rectangle, Ellipse, Box };
  Kind kind = Kind::Box;
  float width = 0, height = 0;
  float radiusX = 0, radiusY = 0;
};
std::shared_ptr<CompositionAlphaMask> getAlphaMask(const UIElement& shape);

// A soft shadow under a sprite: the mask (or the sprite's box) blurred by BlurRadius, moved by
// Offset and filled with Color (whose alpha sets its strength).
class DropShadow : public Object {
 public:
  MQ_WINUI_TYPE()
  float blurRadius = 9;
  Vector3 offset;
  std::uint32_t color = 0xFF000000u;  // ARGB
  float opacity = 1;
  std::shared_ptr<CompositionAlphaMask> mask;
  // A brush mask (DropShadow.Mask given a surface brush); the renderer takes its rounded shape.
  std::shared_ptr<CompositionBrush> maskBrush;
};

class SpriteVisual : public Visual {
 public:
  MQ_WINUI_TYPE()
  using Visual::Visual;
  Vector2 size;
  std::shared_ptr<DropShadow> shadow;
};

struct ElementCompositionPreview {
  // The element's own visual, made by the thread's compositor on first use and kept with the
  // element.
  static std::shared_ptr<Visual> getElementVisual(const UIElement& element);
  // The visual shown above the element's content (drawn with it); null removes it.
  static void setElementChildVisual(const UIElement& element, std::shared_ptr<Visual> visual);
  static std::shared_ptr<Visual> getElementChildVisual(const UIElement& element);
};

// The user's system-wide settings the UI reads.
class UISettings {
 public:
  // Whether the system shows animations (the accessibility setting); true unless turned off.
  bool animationsEnabled() const;
  // The system setting, for tests and the host (process-wide).
  static void setAnimationsEnabled(bool on);
};

}  // namespace murmurquill::platform::winui
