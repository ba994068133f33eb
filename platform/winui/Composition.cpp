/*
 * Runs scalar animations on visuals without any ticking: a started animation is kept with its
 * start time and start value, and its value is worked out whenever it is read. The time comes from
 * the dispatcher queue of the visual's compositor, and a thread keeps one compositor until its
 * queue changes. An element's own visual is made on first request and kept in a slot on the
 * element.
 */
#include "platform/winui/Composition.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/winui/HresultError.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

const TypeInfo& CompositionEasingFunction::staticType() noexcept {
  static const TypeInfo t(u"CompositionEasingFunction", nullptr, nullptr, {});
  return t;
}
const TypeInfo& LinearEasingFunction::staticType() noexcept {
  // Asking the base for its type through its function builds that one first, whatever order the
  // types are used in.
  static const TypeInfo t(u"LinearEasingFunction", &CompositionEasingFunction::staticType(), nullptr, {});
  return t;
}
const TypeInfo& ScalarKeyFrameAnimation::staticType() noexcept {
  static const TypeInfo t(u"ScalarKeyFrameAnimation", nullptr, nullptr, {});
  return t;
}
const TypeInfo& Compositor::staticType() noexcept {
  static const TypeInfo t(u"Compositor", nullptr, nullptr, {});
  return t;
}
const TypeInfo& Visual::staticType() noexcept {
  static const TypeInfo t(u"Visual", nullptr, nullptr, {});
  return t;
}

void ScalarKeyFrameAnimation::insertKeyFrame(float normalizedProgress, float value,
                                             std::shared_ptr<CompositionEasingFunction> easing) {
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  if (!(normalizedProgress >= 0.0f && normalizedProgress <= 1.0f))
    throw hresult_invalid_argument(u"A key frame's progress lies between 0 and 1");
  // A frame at the same progress is replaced, and the list is sorted again, because `evaluate`
  // walks it in rising order.
  std::erase_if(frames_, [&](const KeyFrame& f) { return f.progress == normalizedProgress; });
  frames_.push_back({normalizedProgress, value, std::move(easing)});
  std::sort(frames_.begin(), frames_.end(),
            [](const KeyFrame& a, const KeyFrame& b) { return a.progress < b.progress; });
}

void ScalarKeyFrameAnimation::setDuration(TimeSpan d) {
  // `evaluate` takes a remainder by the duration and divides by it, so zero must not get in.
  if (d.count() <= 0) throw hresult_invalid_argument(u"An animation's duration must be positive");
  duration_ = d;
}

float ScalarKeyFrameAnimation::evaluate(float startValue, TimeSpan elapsed) const {
  if (frames_.empty()) return startValue;
  const auto d = duration_.count();
  double progress;
  // A counted animation rests at its end once all its rounds are over; a count below 1 is taken as
  // 1. With a duration of 200 and a count of 2 that is from 400 on.
  if (iteration_ == AnimationIterationBehavior::Count && elapsed.count() >= d * std::max(count_, 1)) {
    progress = 1.0;
  } else {
    // The remainder restarts each round: 450 elapsed with a duration of 200 leaves 50, a progress
    // of 0.25. A time before the start counts as the start.
    const auto within = elapsed.count() < 0 ? 0 : elapsed.count() % d;
    progress = static_cast<double>(within) / static_cast<double>(d);
  }
  // The start value acts as a frame at progress 0. From 0, with frames of 10 at 0.5 and 30 at 1, a
  // progress of 0.75 is halfway through the second span and gives 20 without easing.
  float fromProgress = 0.0f;
  float fromValue = startValue;
  for (const auto& f : frames_) {
    if (progress <= f.progress) {
      const double span = f.progress - fromProgress;
      // A frame at progress 0 has no span, so its value applies at once and nothing is divided by
      // zero.
      double t = span <= 0 ? 1.0 : (progress - fromProgress) / span;
      if (f.easing) t = f.easing->ease(t);
      return static_cast<float>(fromValue + (f.value - fromValue) * t);
    }
    fromProgress = f.progress;
    fromValue = f.value;
  }
  // Past the last frame, when that lies before 1, its value holds for the rest of the round.
  return fromValue;
}

Compositor::Compositor(::murmurquill::platform::winui::DispatcherQueue queue)
    : CompositionShapeMaker(CompositorOrigin::element), queue_(std::move(queue)) {}

std::shared_ptr<Compositor> Compositor::forCurrentThread() {
  thread_local std::shared_ptr<Compositor> compositor;
  auto queue = ::murmurquill::platform::winui::DispatcherQueue::getForCurrentThread();
  // A changed queue means a new compositor, as the old one would go on reading time from the
  // earlier queue. Visuals hold their compositor weakly, so they do not keep the old one alive.
  if (!compositor || !(compositor->queue_ == queue)) compositor = std::make_shared<Compositor>(queue);
  return compositor;
}

std::shared_ptr<ScalarKeyFrameAnimation> Compositor::createScalarKeyFrameAnimation() const {
  return std::make_shared<ScalarKeyFrameAnimation>();
}
std::shared_ptr<LinearEasingFunction> Compositor::createLinearEasingFunction() const {
  return std::make_shared<LinearEasingFunction>();
}
std::shared_ptr<Visual> Compositor::createVisual() {
  // `shared_from_this` needs a compositor already owned by a shared pointer, as the one from
  // `forCurrentThread` is.
  return std::make_shared<Visual>(std::static_pointer_cast<Compositor>(shared_from_this()));
}
TimeSpan Compositor::now() const { return queue_ ? queue_.now() : TimeSpan{}; }

Visual::Visual(std::weak_ptr<Compositor> compositor) : compositor_(std::move(compositor)) {
  // Both names that `checkedName` lets through get a value here, so the lookup with `at` in
  // `scalar` finds one.
  values_[u"RotationAngleInDegrees"] = 0.0f;
  values_[u"Opacity"] = 1.0f;
}

std::u16string Visual::checkedName(std::u16string_view property) {
  if (property != u"RotationAngleInDegrees" && property != u"Opacity")
    throw hresult_invalid_argument(u"The visual has no animatable property " + std::u16string(property));
  return std::u16string(property);
}

TimeSpan Visual::now() const {
  auto c = compositor_.lock();
  // With the compositor gone the time reads as zero, so a running animation no longer advances.
  return c ? c->now() : TimeSpan{};
}

float Visual::scalar(std::u16string_view property) const {
  const auto name = checkedName(property);
  if (auto it = running_.find(name); it != running_.end())
    return it->second.animation->evaluate(it->second.startValue, now() - it->second.startedAt);
  return values_.at(name);
}

void Visual::setScalar(std::u16string_view property, float value) {
  const auto name = checkedName(property);
  // A running animation hides this value from `scalar`, and stopping that animation writes its
  // current value over it.
  values_[name] = value;
}

void Visual::startAnimation(std::u16string_view property, std::shared_ptr<ScalarKeyFrameAnimation> animation) {
  if (!animation) throw hresult_invalid_argument(u"An animation is required");
  const auto name = checkedName(property);
  // Read before the entry is replaced: if an animation is already running, the new one starts from
  // the value it has reached, without a jump.
  const float from = scalar(name);
  running_[name] = Running{std::move(animation), now(), from};
  ++starts_;
}

void Visual::stopAnimation(std::u16string_view property) {
  const auto name = checkedName(property);
  auto it = running_.find(name);
  if (it == running_.end()) return;
  // The reached value is stored before the entry goes, so the property stays where the animation
  // left it.
  values_[name] = it->second.animation->evaluate(it->second.startValue, now() - it->second.startedAt);
  running_.erase(it);
}

std::shared_ptr<ScalarKeyFrameAnimation> Visual::runningAnimation(std::u16string_view property) const {
  // Evaluating does not remove an entry, so an animation that has reached its end is still
  // returned until it is stopped or replaced.
  auto it = running_.find(checkedName(property));
  return it == running_.end() ? nullptr : it->second.animation;
}

std::shared_ptr<SpriteVisual> Compositor::createSpriteVisual() {
  return std::make_shared<SpriteVisual>(std::static_pointer_cast<Compositor>(shared_from_this()));
}
std::shared_ptr<DropShadow> Compositor::createDropShadow() const { return std::make_shared<DropShadow>(); }

const TypeInfo& CompositionAlphaMask::staticType() noexcept {
  static const TypeInfo t(u"CompositionAlphaMask", nullptr, nullptr, {});
  return t;
}
const TypeInfo& DropShadow::staticType() noexcept {
  static const TypeInfo t(u"DropShadow", nullptr, nullptr, {});
  return t;
}
const TypeInfo& SpriteVisual::staticType() noexcept {
  static const TypeInfo t(u"SpriteVisual", &Visual::staticType(), nullptr, {});
  return t;
}

void ElementCompositionPreview::setElementChildVisual(const UIElement& element, std::shared_ptr<Visual> visual) {
  // Makes the element's visual if there is none yet, whereas reading the child visual makes
  // nothing and returns null.
  getElementVisual(element)->setChildVisual(std::move(visual));
}
std::shared_ptr<Visual> ElementCompositionPreview::getElementChildVisual(const UIElement& element) {
  auto v = as<Visual>(element.compositionVisualSlot());
  return v ? v->childVisual() : nullptr;
}

std::shared_ptr<Visual> ElementCompositionPreview::getElementVisual(const UIElement& element) {
  // Taken by reference, so the assignment below stores the new visual in the element and the next
  // call finds it.
  auto& slot = element.compositionVisualSlot();
  if (auto v = as<Visual>(slot)) return v;
  auto v = Compositor::forCurrentThread()->createVisual();
  slot = v;
  return v;
}

namespace {
// One switch shared by all `UISettings` objects, atomic so that threads can read and set it
// without a lock.
std::atomic<bool> animationsOn{true};
}

bool UISettings::animationsEnabled() const { return animationsOn.load(); }
void UISettings::setAnimationsEnabled(bool on) { animationsOn.store(on); }

}  // namespace murmurquill::platform::winui
