#include "platform/winui/Animation.h"

#include "platform/winui/FrameworkElement.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/ValueParsers.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo fillEnum{u"FillBehavior", {{u"HoldEnd", 0}, {u"Stop", 1}}};
}

MQ_WINUI_PROPERTY(Timeline, Duration, dpOptions(ValueKind::Duration, Duration{}))
MQ_WINUI_PROPERTY(Timeline, FillBehavior, dpOptions(ValueKind::Enum, FillBehavior::HoldEnd).withEnum(&fillEnum))
MQ_WINUI_PROPERTY(Timeline, AutoReverse, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(Timeline, BeginTime, dpOptions(ValueKind::Duration, Duration{}))
MQ_WINUI_PROPERTY(DoubleAnimation, From, dpOptions(ValueKind::Double))
MQ_WINUI_PROPERTY(DoubleAnimation, To, dpOptions(ValueKind::Double))
MQ_WINUI_PROPERTY(DoubleAnimation, EnableDependentAnimation, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(ColorAnimation, To, dpOptions(ValueKind::Color))
MQ_WINUI_PROPERTY(KeyFrame, KeyTime, dpOptions(ValueKind::Duration, Duration{}))
MQ_WINUI_PROPERTY(KeyFrame, Value, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(SplineDoubleKeyFrame, KeySpline, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(Storyboard, TargetName, dpOptions(ValueKind::String, std::u16string()).asAttached())
MQ_WINUI_PROPERTY(Storyboard, TargetProperty, dpOptions(ValueKind::String, std::u16string()).asAttached())

const TypeInfo& Timeline::staticType() noexcept {
  static const TypeInfo t(u"Timeline", &DependencyObject::staticType(), nullptr,
                          {&DurationProperty(), &FillBehaviorProperty(), &AutoReverseProperty(), &BeginTimeProperty()});
  return t;
}
Timeline::Timeline() = default;

const TypeInfo& DoubleAnimation::staticType() noexcept {
  static const TypeInfo t(u"DoubleAnimation", &Timeline::staticType(), &makeObject<DoubleAnimation>,
                          {&FromProperty(), &ToProperty(), &EnableDependentAnimationProperty()});
  return t;
}
DoubleAnimation::DoubleAnimation() = default;

const TypeInfo& ColorAnimation::staticType() noexcept {
  static const TypeInfo t(u"ColorAnimation", &Timeline::staticType(), &makeObject<ColorAnimation>, {&ToProperty()});
  return t;
}
ColorAnimation::ColorAnimation() = default;

const TypeInfo& KeyFrame::staticType() noexcept {
  static const TypeInfo t(u"KeyFrame", &DependencyObject::staticType(), nullptr,
                          {&KeyTimeProperty(), &ValueProperty()});
  return t;
}
KeyFrame::KeyFrame() = default;

#define MQ_KEYFRAME_TYPE(Name)                                                          \
  const TypeInfo& Name::staticType() noexcept {                                         \
    static const TypeInfo t(u## #Name, &KeyFrame::staticType(), &makeObject<Name>, {}); \
    return t;                                                                           \
  }
MQ_KEYFRAME_TYPE(DiscreteDoubleKeyFrame)
MQ_KEYFRAME_TYPE(LinearDoubleKeyFrame)
MQ_KEYFRAME_TYPE(EasingDoubleKeyFrame)
MQ_KEYFRAME_TYPE(DiscreteObjectKeyFrame)
#undef MQ_KEYFRAME_TYPE

const TypeInfo& SplineDoubleKeyFrame::staticType() noexcept {
  static const TypeInfo t(u"SplineDoubleKeyFrame", &KeyFrame::staticType(), &makeObject<SplineDoubleKeyFrame>,
                          {&KeySplineProperty()});
  return t;
}

MQ_WINUI_COLLECTION_TYPE(KeyFrameCollection)
MQ_WINUI_COLLECTION_TYPE(TimelineCollection)

const TypeInfo& KeyFrameAnimation::staticType() noexcept {
  static const TypeInfo t(u"KeyFrameAnimation", &Timeline::staticType(), nullptr, {});
  return t;
}
KeyFrameAnimation::KeyFrameAnimation() = default;

std::shared_ptr<KeyFrame> KeyFrameAnimation::lastFrame() const {
  // The frame with the latest key time; among equal times the last written.
  std::shared_ptr<KeyFrame> last;
  for (const auto& k : *keyFrames_)
    if (!last ||
        last->get<Duration>(KeyFrame::KeyTimeProperty()).span <= k->get<Duration>(KeyFrame::KeyTimeProperty()).span)
      last = k;
  return last;
}

Value KeyFrameAnimation::finalValue() const {
  auto last = lastFrame();
  return last ? last->getValue(KeyFrame::ValueProperty()) : Value{};
}

std::u16string KeyFrameAnimation::finalReference() const {
  auto last = lastFrame();
  return last ? last->layerReference(KeyFrame::ValueProperty(), ValueLayer::Local) : std::u16string{};
}

const TypeInfo& DoubleAnimationUsingKeyFrames::staticType() noexcept {
  static const TypeInfo t(u"DoubleAnimationUsingKeyFrames", &KeyFrameAnimation::staticType(),
                          &makeObject<DoubleAnimationUsingKeyFrames>, {});
  return t;
}
const TypeInfo& ObjectAnimationUsingKeyFrames::staticType() noexcept {
  static const TypeInfo t(u"ObjectAnimationUsingKeyFrames", &KeyFrameAnimation::staticType(),
                          &makeObject<ObjectAnimationUsingKeyFrames>, {});
  return t;
}

const TypeInfo& Storyboard::staticType() noexcept {
  static const TypeInfo t(u"Storyboard", &Timeline::staticType(), &makeObject<Storyboard>,
                          {&TargetNameProperty(), &TargetPropertyProperty()});
  return t;
}
Storyboard::Storyboard() = default;

void Storyboard::setTarget(Timeline& timeline, const std::shared_ptr<DependencyObject>& target) {
  timeline.target_ = target;
}

const DependencyProperty* resolvePropertyPath(const DependencyObject& target, std::u16string_view path) {
  if (path.size() >= 2 && path.front() == u'(' && path.back() == u')') path = path.substr(1, path.size() - 2);
  if (auto dot = path.rfind(u'.'); dot != std::u16string_view::npos) path = path.substr(dot + 1);
  return target.type().findProperty(path);
}

void Storyboard::begin(const FrameworkElement* nameScope) {
  stop();
  for (const auto& timeline : *children_) {
    auto target = timeline->target_.lock();
    if (!target && nameScope) target = nameScope->findName(timeline->get<std::u16string>(TargetNameProperty()));
    if (!target) continue;
    auto property = resolvePropertyPath(*target, timeline->get<std::u16string>(TargetPropertyProperty()));
    if (!property) continue;
    if (auto key = timeline->finalReference(); !key.empty()) {
      target->setLayerReference(*property, ValueLayer::Animation, key, timeline->finalValue());
      applied_.push_back({target, property});
      continue;
    }
    auto value = timeline->finalValue();
    if (value.empty()) continue;
    if (value.holds<std::u16string>() && property->kind() != ValueKind::String && property->kind() != ValueKind::Any) {
      // Key-frame values are written as text in markup; they take the target property's type.
      try {
        value = parsePropertyValue(*property, value.get<std::u16string>());
      } catch (const hresult_error&) {
        continue;
      }
    }
    if (!property->accepts(value)) continue;
    target->setLayerValue(*property, ValueLayer::Animation, value);
    applied_.push_back({target, property});
  }
  completed.invoke(shared_from_this());
  if (get<FillBehavior>(FillBehaviorProperty()) == FillBehavior::Stop) stop();
}

void Storyboard::stop() {
  auto applied = std::move(applied_);
  applied_.clear();
  for (const auto& a : applied)
    if (auto t = a.target.lock()) t->clearLayer(*a.property, ValueLayer::Animation);
}

}  // namespace murmurquill::platform::winui
