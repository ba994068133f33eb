#pragma once
// Storyboards and animations, run on the clock of the thread's dispatcher queue.
//
// 1. `begin` writes each animation's value into the animation layer of its target (so it wins
//    over local and style values, as a running animation does) and moves it on with the queue's
//    clock: a frame as often as a window draws (60 a second on a grid from the begin, see
//    VisualRevision.h), and exactly at every
//    key time, begin and end, so a test on manual time sees a discrete step at the moment it is
//    due. Work of zero length (every key
//    frame at 0) is applied inside `begin`, and Completed is raised there too.
// 2. Timing: a child starts at the storyboard's BeginTime plus its own; a DoubleAnimation lasts
//    its Duration (Automatic: one second), a key-frame animation its Duration or else its latest
//    KeyTime; AutoReverse plays a child (or the whole storyboard) backwards after it ran forwards.
//    Before its begin a child leaves its property alone. RepeatBehavior "Forever" starts a
//    child's pass over each time it ends, so its storyboard never completes.
// 3. Values: From (else the value the property had when the child started) to To (else that
//    value); key frames step (discrete), move in a straight line (linear, easing) or along their
//    KeySpline (spline) from the previous frame's value, the first one from the starting value.
//    Key-frame values written as text take the target property's type; {ThemeResource} values
//    of object frames stay references resolved on the target.
// 4. Handoff: a child that starts on a property another running storyboard animates starts from
//    that animation's present value and takes the property over; the other one no longer writes
//    or clears it.
// 5. At the end Completed is raised; FillBehavior HoldEnd keeps the last values until `stop`,
//    Stop removes them (per child, and for the storyboard as a whole). `stop` removes every value
//    this storyboard still holds and raises nothing. `skipToFill` runs to the end at once.
// 6. A thread without a dispatcher queue has no clock: `begin` runs to the end at once.
// 7. A storyboard that nobody holds any more stops moving (its clock holds it weakly); the values
//    it wrote stay where they are.
// 8. A storyboard all of whose targets lie in the tree of a window that is not shown (hidden, in
//    the tray) moves no frames: its queue wakes for it only at its end, to complete it, and when
//    the window shows again it picks up at the present time. Targets outside any window's tree
//    move as before.
// Targets come from `setTarget` or, for storyboards of visual states, from Storyboard.TargetName in
// the template's name scope.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/DependencyObject.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"
#include "platform/winui/ObjectCollection.h"

namespace murmurquill::platform::winui {

class FrameworkElement;
class XamlRoot;

enum class ClockState : std::int32_t { Active = 0, Filling = 1, Stopped = 2 };

class Timeline : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& DurationProperty();
  static const DependencyProperty& FillBehaviorProperty();
  static const DependencyProperty& AutoReverseProperty();
  static const DependencyProperty& BeginTimeProperty();
  // "Forever" plays the child (with its reversal) over and over until the storyboard stops;
  // anything else plays it once.
  static const DependencyProperty& RepeatBehaviorProperty();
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

// Easing of a From/To animation's progress: EaseIn applies the curve, EaseOut its mirror image
// (fast start, gentle end), EaseInOut the first half of one and the second of the other.
enum class EasingMode : std::int32_t { EaseOut = 0, EaseIn = 1, EaseInOut = 2 };

class EasingFunctionBase : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& EasingModeProperty();
  EasingMode easingMode() const { return get<EasingMode>(EasingModeProperty()); }
  void setEasingMode(EasingMode m) { setValue(EasingModeProperty(), m); }
  // Progress 0…1 → eased progress, by the mode.
  double ease(double t) const;

 protected:
  EasingFunctionBase();
  // The curve itself, as EaseIn uses it.
  virtual double curve(double t) const = 0;
};

class CubicEase : public EasingFunctionBase {
 public:
  MQ_WINUI_TYPE()
  CubicEase();

 protected:
  double curve(double t) const override { return t * t * t; }
};

class DoubleAnimation : public Timeline {
 public:
  MQ_WINUI_TYPE()
  DoubleAnimation();
  static const DependencyProperty& FromProperty();
  static const DependencyProperty& ToProperty();
  static const DependencyProperty& EnableDependentAnimationProperty();
  static const DependencyProperty& EasingFunctionProperty();
  void setEasingFunction(std::shared_ptr<EasingFunctionBase> e) { setValue(EasingFunctionProperty(), std::move(e)); }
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

  ~Storyboard() override;

  // Starts (again) from the beginning (see above); `nameScope` resolves Storyboard.TargetName.
  void begin(const FrameworkElement* nameScope = nullptr);
  void stop();
  // Jumps to the end: the final values, Completed, then the fill.
  void skipToFill();
  ClockState currentState() const noexcept { return state_; }
  // Time since `begin` on the queue's clock (zero when stopped).
  TimeSpan currentTime() const;
  // From `begin` to the end, AutoReverse included; TimeSpan::max() when a child runs Forever.
  TimeSpan totalLength() const noexcept { return total_; }
  // Running or holding its end values.
  bool isActive() const noexcept { return state_ != ClockState::Stopped; }

  Event<const std::shared_ptr<Object>&> completed;

  struct Clip;  // one animated property of a running storyboard (Animation.cpp)

 private:
  void advance();
  void applyAt(TimeSpan elapsed);
  void arm(TimeSpan elapsed);
  void finish();
  void clearClips();
  // The roots of the hidden windows that hold every target; empty when a target may be seen.
  std::vector<std::shared_ptr<XamlRoot>> hiddenRoots() const;
  void ensureTimer();

  std::shared_ptr<TimelineCollection> children_ = std::make_shared<TimelineCollection>();
  std::vector<std::shared_ptr<Clip>> clips_;
  ClockState state_ = ClockState::Stopped;
  ::murmurquill::platform::winui::DispatcherQueue queue_;
  ::murmurquill::platform::winui::DispatcherQueueTimer timer_;
  TimeSpan startedAt_{};
  TimeSpan total_{};
  TimeSpan forwardLength_{};  // one forward pass of the whole storyboard
  bool reverses_ = false;
  std::uint64_t run_ = 0;  // which begin the clock belongs to
  // While every target is in a hidden window: the watches on those windows' roots.
  std::vector<EventRevoker> hostWatches_;
};

// "(UIElement.Opacity)", "Opacity" → the property of `target`'s type, or null.
const DependencyProperty* resolvePropertyPath(const DependencyObject& target, std::u16string_view path);

}  // namespace murmurquill::platform::winui
