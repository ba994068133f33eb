#pragma once
// Storyboards and animations. Headless: a storyboard runs instantly. `begin` puts each
// animation's final value into the animation layer of its target (so it wins over local and
// style values, as a running animation does), raises Completed, and keeps the values while
// FillBehavior is HoldEnd; `stop` removes them. Targets come from `setTarget` or, for storyboards
// of visual states, from Storyboard.TargetName in the template's name scope.

#include <memory>
#include <string>
#include <vector>

#include "platform/winui/DependencyObject.h"
#include "platform/winui/Event.h"
#include "platform/winui/ObjectCollection.h"

namespace murmurquill::platform::winui {

class FrameworkElement;

class Timeline : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& DurationProperty();
  static const DependencyProperty& FillBehaviorProperty();
  static const DependencyProperty& AutoReverseProperty();
  static const DependencyProperty& BeginTimeProperty();
  // The value the animation ends on; empty when it has none.
  virtual Value finalValue() const { return {}; }
  // The theme-resource key the final value refers to, when it is one ({ThemeResource K} in a
  // template, resolved against the animated element); else empty.
  virtual std::u16string finalReference() const { return {}; }

 protected:
  Timeline();

 private:
  friend class Storyboard;
  std::weak_ptr<DependencyObject> target_;
};

class DoubleAnimation : public Timeline {
 public:
  MQ_WINUI_TYPE()
  DoubleAnimation();
  static const DependencyProperty& FromProperty();
  static const DependencyProperty& ToProperty();
  static const DependencyProperty& EnableDependentAnimationProperty();
  Value finalValue() const override { return getValue(ToProperty()); }
};

class ColorAnimation : public Timeline {
 public:
  MQ_WINUI_TYPE()
  ColorAnimation();
  static const DependencyProperty& ToProperty();
  Value finalValue() const override { return getValue(ToProperty()); }
};

class KeyFrame : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& KeyTimeProperty();
  static const DependencyProperty& ValueProperty();

 protected:
  KeyFrame();
};

#define MQ_WINUI_KEYFRAME(Name)  \
  class Name : public KeyFrame { \
   public:                       \
    MQ_WINUI_TYPE()              \
  };
MQ_WINUI_KEYFRAME(DiscreteDoubleKeyFrame)
MQ_WINUI_KEYFRAME(LinearDoubleKeyFrame)
MQ_WINUI_KEYFRAME(EasingDoubleKeyFrame)
MQ_WINUI_KEYFRAME(DiscreteObjectKeyFrame)
#undef MQ_WINUI_KEYFRAME

class SplineDoubleKeyFrame : public KeyFrame {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& KeySplineProperty();
};

MQ_WINUI_COLLECTION(KeyFrameCollection, KeyFrame)

class KeyFrameAnimation : public Timeline {
 public:
  MQ_WINUI_TYPE()
  KeyFrameCollection& keyFrames() noexcept { return *keyFrames_; }
  const TypeInfo* contentItemType() const noexcept override { return &KeyFrame::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override { keyFrames_->addContentItem(item); }
  Value finalValue() const override;
  std::u16string finalReference() const override;

 protected:
  KeyFrameAnimation();

 private:
  std::shared_ptr<KeyFrame> lastFrame() const;
  std::shared_ptr<KeyFrameCollection> keyFrames_ = std::make_shared<KeyFrameCollection>();
};

#define MQ_WINUI_KEYFRAME_ANIMATION(Name) \
  class Name : public KeyFrameAnimation { \
   public:                                \
    MQ_WINUI_TYPE()                       \
  };
MQ_WINUI_KEYFRAME_ANIMATION(DoubleAnimationUsingKeyFrames)
MQ_WINUI_KEYFRAME_ANIMATION(ObjectAnimationUsingKeyFrames)
#undef MQ_WINUI_KEYFRAME_ANIMATION

MQ_WINUI_COLLECTION(TimelineCollection, Timeline)

class Storyboard : public Timeline {
 public:
  MQ_WINUI_TYPE()
  Storyboard();
  static const DependencyProperty& TargetNameProperty();      // attached
  static const DependencyProperty& TargetPropertyProperty();  // attached

  static void setTarget(Timeline& timeline, const std::shared_ptr<DependencyObject>& target);
  static void setTargetName(Timeline& timeline, std::u16string name) {
    timeline.setValue(TargetNameProperty(), std::move(name));
  }
  static void setTargetProperty(Timeline& timeline, std::u16string path) {
    timeline.setValue(TargetPropertyProperty(), std::move(path));
  }

  TimelineCollection& children() noexcept { return *children_; }
  const TypeInfo* contentItemType() const noexcept override { return &Timeline::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override { children_->addContentItem(item); }

  // Runs to the end now (see above); `nameScope` resolves Storyboard.TargetName.
  void begin(const FrameworkElement* nameScope = nullptr);
  void stop();
  bool isActive() const noexcept { return !applied_.empty(); }

  Event<const std::shared_ptr<Object>&> completed;

 private:
  struct Applied {
    std::weak_ptr<DependencyObject> target;
    const DependencyProperty* property;
  };
  std::shared_ptr<TimelineCollection> children_ = std::make_shared<TimelineCollection>();
  std::vector<Applied> applied_;
};

// "(UIElement.Opacity)", "Opacity" → the property of `target`'s type, or null.
const DependencyProperty* resolvePropertyPath(const DependencyObject& target, std::u16string_view path);

}  // namespace murmurquill::platform::winui
