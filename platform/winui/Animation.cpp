/*
 * Drives storyboards by writing timed values into the Animation layer of their targets'
 * properties. Storyboard::begin resolves the children to targets and properties and turns them
 * into Clips, which applyAt then samples at a given time. A one-shot timer calls advance, which
 * applies the present time and has arm choose the next wake-up, until finish writes the end values
 * and raises completed. Clips on one thread share a claims map, so the clip that started last on a
 * property is the one that writes it. Calls that can re-enter the storyboard are guarded by run_,
 * which begin and stop both change.
 */
#include "platform/winui/Animation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/AsciiCase.h"
#include "platform/winui/FrameworkElement.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/ValueParsers.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo fillEnum{u"FillBehavior", {{u"HoldEnd", 0}, {u"Stop", 1}}};
}

// How a timeline runs and what it aims at lay nothing out: only the values it writes into its
// targets do, through those properties' own kinds (an offset moves the drawing, a width the layout).
MQ_WINUI_PROPERTY(Timeline, Duration, dpOptions(ValueKind::Duration, Duration{}).asRenderedOnly())
MQ_WINUI_PROPERTY(Timeline, FillBehavior,
                  dpOptions(ValueKind::Enum, FillBehavior::HoldEnd).withEnum(&fillEnum).asRenderedOnly())
MQ_WINUI_PROPERTY(Timeline, AutoReverse, dpOptions(ValueKind::Bool, false).asRenderedOnly())
MQ_WINUI_PROPERTY(Timeline, BeginTime, dpOptions(ValueKind::Duration, Duration{}).asRenderedOnly())
MQ_WINUI_PROPERTY(Timeline, RepeatBehavior, dpOptions(ValueKind::String, std::u16string()).asRenderedOnly())
MQ_WINUI_PROPERTY(DoubleAnimation, From, dpOptions(ValueKind::Double).asRenderedOnly())
MQ_WINUI_PROPERTY(DoubleAnimation, To, dpOptions(ValueKind::Double).asRenderedOnly())
MQ_WINUI_PROPERTY(DoubleAnimation, EnableDependentAnimation, dpOptions(ValueKind::Bool, false).asRenderedOnly())
MQ_WINUI_PROPERTY(ColorAnimation, To, dpOptions(ValueKind::Color).asRenderedOnly())
MQ_WINUI_PROPERTY(KeyFrame, KeyTime, dpOptions(ValueKind::Duration, Duration{}).asRenderedOnly())
MQ_WINUI_PROPERTY(KeyFrame, Value, dpOptions(ValueKind::Any).asRenderedOnly())
MQ_WINUI_PROPERTY(SplineDoubleKeyFrame, KeySpline, dpOptions(ValueKind::String, std::u16string()).asRenderedOnly())
MQ_WINUI_PROPERTY(Storyboard, TargetName, dpOptions(ValueKind::String, std::u16string()).asAttached().asRenderedOnly())
MQ_WINUI_PROPERTY(Storyboard, TargetProperty,
                  dpOptions(ValueKind::String, std::u16string()).asAttached().asRenderedOnly())

const TypeInfo& Timeline::staticType() noexcept {
  // The null third argument stands where the concrete types below pass makeObject, so this base
  // type offers no way to create an instance.
  static const TypeInfo t(u"Timeline", &DependencyObject::staticType(), nullptr,
                          {&DurationProperty(), &FillBehaviorProperty(), &AutoReverseProperty(), &BeginTimeProperty(),
                           &RepeatBehaviorProperty()});
  return t;
}
Timeline::Timeline() = default;

namespace {
const EnumInfo easingModeEnum{u"EasingMode", {{u"EaseOut", 0}, {u"EaseIn", 1}, {u"EaseInOut", 2}}};
}
MQ_WINUI_PROPERTY(EasingFunctionBase, EasingMode,
                  dpOptions(ValueKind::Enum, EasingMode::EaseOut).withEnum(&easingModeEnum).asRenderedOnly())
MQ_WINUI_PROPERTY(DoubleAnimation, EasingFunction,
                  dpOptions(ValueKind::Object).withObjectType(&EasingFunctionBase::staticType()).asRenderedOnly())

const TypeInfo& EasingFunctionBase::staticType() noexcept {
  static const TypeInfo t(u"EasingFunctionBase", &DependencyObject::staticType(), nullptr, {&EasingModeProperty()});
  return t;
}
EasingFunctionBase::EasingFunctionBase() = default;

// Builds the three modes from one ease-in curve. With a curve of t cubed and t = 0.5, EaseIn gives
// 0.125 and EaseOut gives 1 - 0.125 = 0.875.
double EasingFunctionBase::ease(double t) const {
  switch (easingMode()) {
    case EasingMode::EaseIn:
      return curve(t);
    case EasingMode::EaseInOut:
      // Each half runs the curve at double speed and half height. The halves meet at 0.5 only if
      // curve(1) is 1. With t cubed, t = 0.75 gives 1 - 0.125 / 2 = 0.9375.
      return t < 0.5 ? curve(2 * t) / 2 : 1 - curve(2 - 2 * t) / 2;
    default:
      return 1 - curve(1 - t);
  }
}

const TypeInfo& CubicEase::staticType() noexcept {
  static const TypeInfo t(u"CubicEase", &EasingFunctionBase::staticType(), &makeObject<CubicEase>, {});
  return t;
}
CubicEase::CubicEase() = default;

const TypeInfo& DoubleAnimation::staticType() noexcept {
  static const TypeInfo t(
      u"DoubleAnimation", &Timeline::staticType(), &makeObject<DoubleAnimation>,
      {&FromProperty(), &ToProperty(), &EnableDependentAnimationProperty(), &EasingFunctionProperty()});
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

// Defines staticType for key frames that add no property of their own. The type's name is the
// class name turned into a char16_t literal, so renaming a class also changes the name it is
// registered under.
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

// Walks the whole collection, because frames may be written in any time order. An empty collection
// gives null, which finalValue and finalReference turn into an empty value and an empty string.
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

// In begin a target set here takes precedence over TargetName. The timeline does not keep the
// target alive, so begin has to lock it again.
void Storyboard::setTarget(Timeline& timeline, const std::shared_ptr<DependencyObject>& target) {
  timeline.target_ = target;
}

// Reduces the path to its last name and looks that up on the target itself: "(UIElement.Opacity)"
// becomes "UIElement.Opacity" and then "Opacity". The result may be null, and begin then skips the
// child.
const DependencyProperty* resolvePropertyPath(const DependencyObject& target, std::u16string_view path) {
  // The outer parentheses go first; otherwise the closing one would stay attached to the name
  // taken after the last dot.
  if (path.size() >= 2 && path.front() == u'(' && path.back() == u')') path = path.substr(1, path.size() - 2);
  if (auto dot = path.rfind(u'.'); dot != std::u16string_view::npos) path = path.substr(dot + 1);
  return target.type().findProperty(path);
}

namespace {

// The first frame of the display's grid after `elapsed` (time since begin).
TimeSpan nextFrame(TimeSpan elapsed) {
  constexpr std::int64_t second = 10'000'000;
  // Whole seconds and the remainder are scaled separately, so a long elapsed time is not
  // multiplied as a whole and cannot overflow that way. The result is a frame at or before
  // `elapsed`.
  std::int64_t k =
      elapsed.count() / second * displayFramesPerSecond + elapsed.count() % second * displayFramesPerSecond / second;
  // Frame times round down to whole ticks, which is why the loop below may step more than once. At
  // 60 frames a second, elapsed 166666 gives k = 0, but frame 1 also falls at 166666, so the
  // answer is frame 2 at 333333.
  auto at = [](std::int64_t frame) {
    return TimeSpan{frame / displayFramesPerSecond * second +
                    frame % displayFramesPerSecond * second / displayFramesPerSecond};
  };
  while (at(k) <= elapsed) ++k;
  return at(k);
}
// A quarter of the range leaves room to add or double two spans below it without overflow. Test
// for it with >= rather than ==, since sums may land above it.
constexpr TimeSpan forever = TimeSpan::max() / 4;

// Gives a length that is never negative for explicit spans; `automatic` is used when the duration
// names neither a span nor Forever.
TimeSpan spanOf(const Duration& d, TimeSpan automatic) {
  switch (d.kind) {
    case Duration::Kind::TimeSpan:
      return d.span < TimeSpan::zero() ? TimeSpan::zero() : d.span;
    case Duration::Kind::Forever:
      return forever;
    default:
      return automatic;
  }
}

// Saturates, so adding a begin time to an endless length stays exactly `forever`.
TimeSpan sum(TimeSpan a, TimeSpan b) { return (a >= forever || b >= forever) ? forever : a + b; }

// How a frame is approached: step keeps the earlier value until the frame's time, line blends
// evenly, and spline bends the progress through a Bezier first.
enum class FrameMotion { step, line, spline };

// The default control points make x and y the same function of s, so an unset spline is a straight
// line.
struct Bezier {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  // y where the curve from (0,0) to (1,1) is at x = progress.
  double at(double progress) const {
    // One coordinate of a cubic Bezier whose ends are fixed at 0 and 1: the start term vanishes
    // and the end term is just s cubed.
    auto coord = [](double a, double b, double s) {
      const double r = 1 - s;
      return 3 * r * r * s * a + 3 * r * s * s * b + s * s * s;
    };
    // Solves x(s) = progress by bisection and then takes y at that s. Sixty halvings shrink the
    // interval to about 2^-60, finer than a double can resolve near 1.
    double lo = 0, hi = 1;
    for (int i = 0; i < 60; ++i) {  // x grows with s for control points inside the unit square
      const double mid = (lo + hi) / 2;
      (coord(x1, x2, mid) < progress ? lo : hi) = mid;
    }
    return coord(y1, y2, (lo + hi) / 2);
  }
};

// "x1,y1 x2,y2"; the straight line when the text is not four numbers inside the unit square.
Bezier parseSpline(const std::u16string& text) {
  std::string ascii;
  // Commas and non-ASCII characters become spaces, leaving one kind of separator to skip before
  // strtod reads a number.
  for (char16_t c : text) ascii.push_back(c < 128 && c != u',' ? static_cast<char>(c) : ' ');
  std::array<double, 4> v{};
  std::size_t at = 0;
  int count = 0;
  for (; count < 4; ++count) {
    while (at < ascii.size() && ascii[at] == ' ') ++at;
    if (at >= ascii.size()) break;
    char* endp = nullptr;
    v[static_cast<std::size_t>(count)] = std::strtod(ascii.c_str() + at, &endp);
    if (endp == ascii.c_str() + at) break;
    at = static_cast<std::size_t>(endp - ascii.c_str());
  }
  // Only the x values are range-checked, because the bisection needs x to grow with s. A y outside
  // 0 to 1 is let through, and interpolate clamps the progress that comes of it. The negated test
  // also rejects NaN.
  if (count != 4 || !(v[0] >= 0 && v[0] <= 1 && v[2] >= 0 && v[2] <= 1)) return {};
  return {v[0], v[1], v[2], v[3]};
}

Value interpolate(const Value& from, const Value& to, double t) {
  // Progress at or beyond an end returns that end's value unchanged, whatever its type, so no
  // rounding creeps into the final value.
  if (t <= 0) return from;
  if (t >= 1) return to;
  if (from.holds<double>() && to.holds<double>())
    return from.get<double>() + (to.get<double>() - from.get<double>()) * t;
  if (from.holds<Color>() && to.holds<Color>()) {
    const auto a = from.get<Color>(), b = to.get<Color>();
    // Works in double so a falling channel does not wrap, then rounds to nearest: 0 to 255 at t =
    // 0.5 is 127.5 and becomes 128.
    auto mix = [t](std::uint8_t x, std::uint8_t y) {
      return static_cast<std::uint8_t>(std::lround(x + (static_cast<double>(y) - x) * t));
    };
    return Color{mix(a.a, b.a), mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
  }
  return t < 1 ? from : to;  // nothing to blend: a step at the end
}

// Who animates a property now: the claim of the child that started on it last.
using ClaimKey = std::pair<const DependencyObject*, const DependencyProperty*>;
// Keyed by object and property together, so animations of two properties on one object do not
// compete. The pointers serve as keys and are not dereferenced through the map. Each thread has
// its own map.
std::map<ClaimKey, std::uint64_t>& claims() {
  thread_local std::map<ClaimKey, std::uint64_t> map;
  return map;
}
// Counting starts at 1, so the 0 held by a clip that has not started matches no claim given out
// here.
std::uint64_t nextClaim() {
  thread_local std::uint64_t counter = 0;
  return ++counter;
}

}  // namespace

// A child timeline resolved and copied at begin, so later edits to its times or values take effect
// at the next begin. The easing object is shared instead, and its mode is read at each write.
struct Storyboard::Clip {
  struct Frame {
    TimeSpan time;
    FrameMotion motion;
    Bezier spline;
    Value value;
    // When not empty, it is written as a layer reference in preference to the plain value.
    std::u16string reference;
  };
  // Weak, so a running animation does not keep its target alive; write and clear do nothing once
  // it is gone.
  std::weak_ptr<DependencyObject> target;
  const DependencyProperty* property = nullptr;
  TimeSpan begin{};
  TimeSpan length{};  // one forward pass
  bool reverses = false;
  bool repeats = false;  // RepeatBehavior Forever: the pass (and its reversal) starts over without end
  bool fillStop = false;
  // A DoubleAnimation or ColorAnimation: From and To (empty: the starting value).
  bool isFromTo = false;
  Value from, to;
  std::shared_ptr<EasingFunctionBase> easing;
  std::vector<Frame> frames;
  // Filled when the child first writes.
  bool started = false;
  // Keeps the end write from being repeated on later ticks; applyAt resets it when the time is
  // inside the active period again.
  bool ended = false;
  Value start;
  std::uint64_t claim = 0;

  // One pass, doubled when it reverses.
  TimeSpan cycleLength() const { return reverses && length < forever ? length * 2 : length; }
  // A 2 s pass that reverses lasts 4 s, and is endless if it repeats. A zero-length pass is never
  // endless, which also keeps applyAt from dividing by a zero cycle.
  TimeSpan activeLength() const { return repeats && length > TimeSpan::zero() ? forever : cycleLength(); }

  bool owns(const std::shared_ptr<DependencyObject>& t) const {
    auto it = claims().find({t.get(), property});
    return it != claims().end() && it->second == claim;
  }

  // The value at `local` time into one pass.
  void write(TimeSpan local) {
    auto t = target.lock();
    if (!t) return;
    // The claim is taken at the first write, not at begin, so a delayed child leaves an earlier
    // animation running until its own time comes. The value is read before anything is written, so
    // `start` is what the property showed at that moment.
    if (!started) {
      started = true;
      start = t->getValue(*property);  // a running animation's present value: the handoff
      claim = nextClaim();
      claims()[{t.get(), property}] = claim;
    }
    // After another clip claims the property this one stays silent for the rest of its run, since
    // `started` prevents a second claim.
    if (!owns(t)) return;
    if (isFromTo) {
      // A missing end is filled by the starting value. With a start of 10, only To = 30 and no
      // easing, halfway gives 20.
      const Value a = from.empty() ? start : from;
      const Value b = to.empty() ? start : to;
      // A zero length counts as complete, which avoids dividing by zero and goes straight to the
      // end value.
      double p = length.count() <= 0 ? 1.0 : static_cast<double>(local.count()) / static_cast<double>(length.count());
      if (easing) p = easing->ease(std::clamp(p, 0.0, 1.0));
      t->setLayerValue(*property, ValueLayer::Animation, interpolate(a, b, p));
      return;
    }
    // Blends from the last passed frame to the first one still ahead, so frames must be sorted by
    // time. With 10 at 1 s and 30 at 3 s, a local time of 2 s gives p = 0.5 and writes 20. Before
    // the first frame the blend begins at `start`.
    Value previous = start;
    TimeSpan previousTime{};
    for (const auto& f : frames) {
      if (local < f.time) {
        // A step frame, or one holding only a reference, cannot be blended towards; the code below
        // then holds the latest due frame.
        if (f.motion == FrameMotion::step || f.value.empty()) break;
        const double span = static_cast<double>((f.time - previousTime).count());
        double p = span <= 0 ? 1.0 : static_cast<double>((local - previousTime).count()) / span;
        if (f.motion == FrameMotion::spline) p = f.spline.at(p);
        t->setLayerValue(*property, ValueLayer::Animation, interpolate(previous, f.value, p));
        return;
      }
      previous = f.value;
      previousTime = f.time;
    }
    // The latest frame that is due (or the starting value before the first one).
    const Frame* due = nullptr;
    // Takes the last match, so among frames with equal times the later one in the list wins.
    for (const auto& f : frames)
      if (f.time <= local) due = &f;
    if (due && !due->reference.empty()) {
      t->setLayerReference(*property, ValueLayer::Animation, due->reference, due->value);
    } else if (due && !due->value.empty()) {
      t->setLayerValue(*property, ValueLayer::Animation, due->value);
    } else if (!due) {
      t->setLayerValue(*property, ValueLayer::Animation, start);
    }
  }

  // Only the present owner may clear the layer; a clip that was superseded would otherwise wipe
  // out the newer animation's value.
  void clear() {
    auto t = target.lock();
    if (!t || !started || !owns(t)) return;
    claims().erase({t.get(), property});
    t->clearLayer(*property, ValueLayer::Animation);
  }

  // Key times the clock must not step over.
  void dueTimes(std::vector<TimeSpan>& out) const {
    // Times are relative to the storyboard's start, as `begin` already includes its offset.
    out.push_back(begin);
    for (const auto& f : frames) {
      out.push_back(sum(begin, f.time));
      // A frame is met again on the way back: at 1 s in a 3 s pass, it returns at 3 * 2 - 1 = 5 s.
      if (reverses && length < forever) out.push_back(sum(begin, length * 2 - f.time));
    }
    out.push_back(sum(begin, length));
    out.push_back(sum(begin, activeLength()));
  }
};

namespace {

// A child's value written as markup text takes the property's type; null when it cannot.
std::optional<Value> typed(const DependencyProperty& property, Value value) {
  if (value.holds<std::u16string>() && property.kind() != ValueKind::String && property.kind() != ValueKind::Any) {
    try {
      value = parsePropertyValue(property, value.get<std::u16string>());
    } catch (const hresult_error&) {
      return std::nullopt;
    }
  }
  // An empty value passes as a valid result meaning "not given", distinct from the nullopt of a
  // value that does not fit.
  if (!value.empty() && !property.accepts(value)) return std::nullopt;
  return value;
}

// Returns null when the timeline has nothing usable for this property; begin then leaves that
// child out and still runs the others.
std::shared_ptr<Storyboard::Clip> makeClip(Timeline& timeline, const std::shared_ptr<DependencyObject>& target,
                                           const DependencyProperty& property, TimeSpan offset) {
  auto clip = std::make_shared<Storyboard::Clip>();
  clip->target = target;
  clip->property = &property;
  // A negative BeginTime is kept, so it can start the child partway in: with no offset, -1 s makes
  // its local time 1 s at the outset.
  clip->begin = sum(offset, timeline.get<Duration>(Timeline::BeginTimeProperty()).span);
  clip->reverses = timeline.get<bool>(Timeline::AutoReverseProperty());
  // Only the word Forever, in any ASCII case, makes the child repeat; other text plays it once.
  clip->repeats = equalsIgnoringAsciiCase(timeline.get<std::u16string>(Timeline::RepeatBehaviorProperty()), u"Forever");
  clip->fillStop = timeline.get<FillBehavior>(Timeline::FillBehaviorProperty()) == FillBehavior::Stop;
  const auto duration = timeline.get<Duration>(Timeline::DurationProperty());
  if (auto* frames = dynamic_cast<KeyFrameAnimation*>(&timeline)) {
    TimeSpan latest{};
    for (const auto& k : frames->keyFrames()) {
      Storyboard::Clip::Frame f;
      f.time = std::max(TimeSpan::zero(), k->get<Duration>(KeyFrame::KeyTimeProperty()).span);
      f.motion = dynamic_cast<DiscreteDoubleKeyFrame*>(k.get()) || dynamic_cast<DiscreteObjectKeyFrame*>(k.get())
                     ? FrameMotion::step
                 : dynamic_cast<SplineDoubleKeyFrame*>(k.get()) ? FrameMotion::spline
                                                                : FrameMotion::line;
      if (f.motion == FrameMotion::spline)
        f.spline = parseSpline(k->get<std::u16string>(SplineDoubleKeyFrame::KeySplineProperty()));
      f.reference = k->layerReference(KeyFrame::ValueProperty(), ValueLayer::Local);
      auto value = typed(property, k->getValue(KeyFrame::ValueProperty()));
      // A value that does not fit drops the frame unless a reference can take its place. Dropped
      // frames do not count towards `latest` either.
      if (!value && f.reference.empty()) continue;
      if (value) f.value = *value;
      latest = std::max(latest, f.time);
      clip->frames.push_back(std::move(f));
    }
    if (clip->frames.empty()) return nullptr;
    // The stable sort keeps written order among equal times, so the last written wins, in line
    // with lastFrame.
    std::stable_sort(clip->frames.begin(), clip->frames.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    // An explicit Duration overrides the last key time. With 2 s and a last line frame at 3 s, the
    // pass ends partway through that blend.
    clip->length = spanOf(duration, latest);
    return clip;
  }
  clip->isFromTo = true;
  if (auto* d = dynamic_cast<DoubleAnimation*>(&timeline)) {
    clip->from = d->getValue(DoubleAnimation::FromProperty());
    clip->to = d->getValue(DoubleAnimation::ToProperty());
    clip->easing = d->get<std::shared_ptr<EasingFunctionBase>>(DoubleAnimation::EasingFunctionProperty());
  } else if (auto* c = dynamic_cast<ColorAnimation*>(&timeline)) {
    clip->to = c->getValue(ColorAnimation::ToProperty());
  } else {
    return nullptr;
  }
  if (clip->from.empty() && clip->to.empty()) return nullptr;
  if (!property.accepts(clip->from.empty() ? clip->to : clip->from) ||
      (!clip->to.empty() && !property.accepts(clip->to)))
    return nullptr;
  // Without an explicit duration the animation lasts one second, 10,000,000 ticks.
  clip->length = spanOf(duration, TimeSpan{10'000'000});
  return clip;
}

}  // namespace

Storyboard::~Storyboard() {
  try {
    // An exception leaving a destructor would end the process, so a failure to stop the timer is
    // swallowed.
    if (timer_) timer_.stop();
  } catch (...) {  // a queue that has gone has no timer left to stop
  }
}

void Storyboard::begin(const FrameworkElement* nameScope) {
  // Ends the previous run first and clears its layer values, so they cannot be picked up as
  // starting values for the new one.
  stop();
  const TimeSpan offset = std::max(TimeSpan::zero(), get<Duration>(BeginTimeProperty()).span);
  for (const auto& timeline : *children_) {
    auto target = timeline->target_.lock();
    // The name lookup is a fallback for children without a live direct target. A child that finds
    // no target or property is skipped without an error.
    if (!target && nameScope) target = nameScope->findName(timeline->get<std::u16string>(TargetNameProperty()));
    if (!target) continue;
    auto property = resolvePropertyPath(*target, timeline->get<std::u16string>(TargetPropertyProperty()));
    if (!property) continue;
    if (auto clip = makeClip(*timeline, target, *property, offset)) clips_.push_back(std::move(clip));
  }
  forwardLength_ = offset;
  for (const auto& c : clips_) forwardLength_ = std::max(forwardLength_, sum(c->begin, c->activeLength()));
  // An explicit Duration on the storyboard replaces the longest child's end, so it can cut
  // children short or hold them longer.
  if (auto own = get<Duration>(DurationProperty()); own.kind == Duration::Kind::TimeSpan)
    forwardLength_ = std::max(TimeSpan::zero(), own.span);
  reverses_ = get<bool>(AutoReverseProperty()) && forwardLength_ < forever;
  total_ = reverses_ ? forwardLength_ * 2 : forwardLength_;
  // TimeSpan::max marks an endless run; arm and finish compare against exactly this value.
  if (total_ >= forever) total_ = TimeSpan::max();
  state_ = ClockState::Active;
  const auto run = ++run_;
  queue_ = ::murmurquill::platform::winui::DispatcherQueue::getForCurrentThread();
  // With no queue to tick on, or nothing to wait for, the end values are written at once and
  // completed is raised before begin returns.
  if (!queue_ || total_ == TimeSpan::zero()) {
    skipToFill();
    return;
  }
  startedAt_ = queue_.now();
  // The first write happens within begin, so children due at zero capture their starting value now
  // instead of a frame later. If something called from it stops or restarts the storyboard, run_
  // differs and this run must not arm the timer.
  applyAt(TimeSpan::zero());
  if (run_ == run && state_ == ClockState::Active) arm(TimeSpan::zero());
}

TimeSpan Storyboard::currentTime() const {
  if (state_ == ClockState::Stopped) return TimeSpan::zero();
  // When filling, the time stays at the end; when active, it is capped there, because the timer
  // may fire late.
  if (state_ == ClockState::Filling || !queue_) return total_;
  return std::min(total_, queue_.now() - startedAt_);
}

void Storyboard::applyAt(TimeSpan elapsed) {
  // The storyboard's own reversal folds its second half back onto the first.
  TimeSpan at = elapsed;
  // With a 3 s forward length, an elapsed time of 5 s maps back to 1 s.
  if (reverses_ && at > forwardLength_) at = std::max(TimeSpan::zero(), forwardLength_ * 2 - at);
  for (const auto& clip : clips_) {
    const TimeSpan local = at - clip->begin;
    if (local < TimeSpan::zero()) continue;
    const bool past = clip->length < forever && local >= clip->activeLength();
    if (past) {
      if (clip->ended) continue;
      // A reversing child ends where it began, so its final value is the one at time zero;
      // otherwise it is the one at full length.
      clip->write(clip->reverses ? TimeSpan::zero() : clip->length);
      if (!clip->ended && clip->fillStop) clip->clear();
      clip->ended = true;
      continue;
    }
    clip->ended = false;
    TimeSpan pass = local;
    // The repeat is removed before the reversal is folded. For a reversing 2 s pass at 7 s, 7 % 4
    // = 3, and 4 - 3 gives a local time of 1 s.
    if (clip->repeats && clip->length > TimeSpan::zero() && clip->length < forever) pass = pass % clip->cycleLength();
    if (clip->reverses && clip->length < forever && pass > clip->length) pass = clip->length * 2 - pass;
    clip->write(pass);
  }
}

// Gives the roots only if all live targets are elements in hidden windows. One visible target, or
// one whose window cannot be determined, gives an empty list, which arm takes as a reason to keep
// drawing frames.
std::vector<std::shared_ptr<XamlRoot>> Storyboard::hiddenRoots() const {
  std::vector<std::shared_ptr<XamlRoot>> roots;
  for (const auto& clip : clips_) {
    auto target = clip->target.lock();
    if (!target) continue;
    const auto* element = dynamic_cast<const UIElement*>(target.get());
    auto root = element ? element->xamlRoot() : nullptr;
    if (!root || !root->window() || root->isHostVisible()) return {};
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  return roots;
}

void Storyboard::ensureTimer() {
  if (timer_) return;
  timer_ = queue_.createTimer();
  timer_.setIsRepeating(false);
  // The storyboard owns the timer, so a strong capture in the tick handler would form a cycle and
  // keep the storyboard alive. shared_from_this also requires the storyboard to be held by a
  // shared_ptr.
  std::weak_ptr<Storyboard> weak = std::static_pointer_cast<Storyboard>(shared_from_this());
  timer_.tick([weak] {
    if (auto self = weak.lock()) self->advance();
  });
}

void Storyboard::arm(TimeSpan elapsed) {
  hostWatches_.clear();
  if (auto hidden = hiddenRoots(); !hidden.empty()) {
    // Nobody sees a frame: wake only to complete at the end, and catch up once a window shows.
    if (timer_) timer_.stop();
    std::weak_ptr<Storyboard> weak = std::static_pointer_cast<Storyboard>(shared_from_this());
    for (const auto& root : hidden)
      hostWatches_.push_back(root->changed.addRevocable([weak](const std::shared_ptr<XamlRoot>& changed) {
        if (!changed || !changed->isHostVisible()) return;
        if (auto self = weak.lock()) self->advance();
      }));
    // An endless hidden run sets no timer at all and waits for a window to show.
    if (total_ != TimeSpan::max() && total_ > elapsed) {
      ensureTimer();
      timer_.setInterval(total_ - elapsed);
      timer_.start();
    }
    return;
  }
  std::vector<TimeSpan> due{forwardLength_, total_};
  for (const auto& c : clips_) {
    const auto before = due.size();
    c->dueTimes(due);
    // Adds the mirrored time for the storyboard's own reversal. The loop also visits the entries
    // it appends, but those lie beyond forwardLength_ and are not mirrored again, so it ends.
    if (reverses_)
      for (auto i = before; i < due.size(); ++i)
        if (due[i] < forwardLength_) due.push_back(forwardLength_ * 2 - due[i]);
  }
  // Wakes at the next display frame, or sooner if a key time or an end falls before it, so short
  // steps between two frames are not missed.
  TimeSpan next = nextFrame(elapsed);
  for (auto d : due)
    if (d > elapsed && d < next) next = d;
  ensureTimer();
  timer_.setInterval(next - elapsed);
  timer_.start();
}

void Storyboard::advance() {
  // A tick or window change that arrives after the run has ended is ignored here.
  if (state_ != ClockState::Active || !queue_) return;
  const auto run = run_;
  // Time comes from the queue's clock and not from counting ticks, so late ticks skip frames
  // without slowing the animation.
  const TimeSpan elapsed = queue_.now() - startedAt_;
  if (elapsed >= total_) {
    finish();
    return;
  }
  applyAt(elapsed);
  if (run_ == run && state_ == ClockState::Active) arm(elapsed);
}

void Storyboard::skipToFill() {
  // Accepting only an active run keeps completed from being raised twice for the same run.
  if (state_ != ClockState::Active) return;
  hostWatches_.clear();
  if (timer_) timer_.stop();
  finish();
}

void Storyboard::finish() {
  hostWatches_.clear();
  const auto run = run_;
  // An endless run has no last instant, so it is sampled at forwardLength_, which leaves room for
  // the arithmetic in applyAt.
  applyAt(total_ == TimeSpan::max() ? forwardLength_ : total_);
  // The state changes before the handlers run, so they see a finished storyboard and may begin it
  // again. In that case run_ has changed, and the Stop behavior below must not end the new run.
  state_ = ClockState::Filling;
  completed.invoke(shared_from_this());
  if (run_ == run && state_ == ClockState::Filling && get<FillBehavior>(FillBehaviorProperty()) == FillBehavior::Stop)
    stop();
}

void Storyboard::clearClips() {
  // The list is moved out first, so a call back into this storyboard while layers are being
  // cleared cannot alter the list being walked.
  auto clips = std::move(clips_);
  clips_.clear();
  for (const auto& c : clips) c->clear();
}

void Storyboard::stop() {
  // Changing run_ tells a begin, advance or finish still on the call stack that its run is over.
  // Stopping does not raise completed.
  ++run_;
  hostWatches_.clear();
  if (timer_) timer_.stop();
  state_ = ClockState::Stopped;
  clearClips();
}

}  // namespace murmurquill::platform::winui
