/*
 * Shows a tooltip some time after the pointer enters an element, and hosts it in a popup. Setting
 * the attached tooltip value arms an element once: a state object stored on the element holds the
 * delay timer, and pointer and unload handlers start and stop it. When the timer ticks, the
 * current value is turned into a ToolTip, which gets its owner and then IsOpen. The IsOpen
 * callback does the work of building or tearing down the popup, so the owner has to be set before
 * IsOpen.
 */
#include "platform/winui/ToolTip.h"

#include "platform/winui/ElementSupport.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

namespace {
PopupPlacementMode popupPlacement(PlacementMode mode) {
  switch (mode) {
    case PlacementMode::Bottom:
      return PopupPlacementMode::Bottom;
    case PlacementMode::Left:
      return PopupPlacementMode::Left;
    case PlacementMode::Right:
      return PopupPlacementMode::Right;
    // Top and Mouse both end up here, so a Mouse tooltip is placed above its owner.
    default:
      return PopupPlacementMode::Top;
  }
}

// What the service keeps per armed element: the show timer and the tooltip it made for a value
// that is not a ToolTip.
class ToolTipServiceState : public Object {
 public:
  static const TypeInfo& staticType() noexcept {
    static const TypeInfo t(u"ToolTipServiceState", nullptr, nullptr, {});
    return t;
  }
  const TypeInfo& type() const noexcept override { return staticType(); }
  ::murmurquill::platform::winui::DispatcherQueueTimer timer;
  std::shared_ptr<ToolTip> made;  // wraps a value that is not a ToolTip
  // Weak, because a ToolTip set directly as the value belongs to the element's property, not to
  // the service.
  std::weak_ptr<ToolTip> shown;   // the tooltip the service opened last
  bool pointerOver = false;
};

// Holds the state on the element itself, so the timer and the made tooltip live no longer than the
// element needs them, and its presence marks the element as armed.
const DependencyProperty& serviceStateProperty() {
  static const DependencyProperty p(u"ToolTipService", u"ServiceState", dpOptions(ValueKind::Any).asAttached());
  return p;
}

// Gives the tooltip to open: null for an empty value, the value itself when it is a ToolTip, else
// the wrapper kept in the state. The value is read at tick time, so a changed value needs no new
// arming.
std::shared_ptr<ToolTip> toolTipFor(UIElement& element, ToolTipServiceState& state) {
  const auto value = ToolTipService::getToolTip(element);
  if (value.empty()) return nullptr;
  if (auto t = as<ToolTip>(value.object())) return t;
  if (!state.made) state.made = std::make_shared<ToolTip>();
  if (!(state.made->content() == value)) state.made->setContent(value);
  return state.made;
}

// Stopping the timer covers a tooltip still waiting for its delay; the second line covers one
// already open.
void closeShown(ToolTipServiceState& state) {
  state.timer.stop();
  if (auto t = state.shown.lock(); t && t->isOpen()) t->setIsOpen(false);
}

void arm(UIElement& element) {
  auto state = std::make_shared<ToolTipServiceState>();
  element.setValue(serviceStateProperty(), std::static_pointer_cast<Object>(state));
  // The callbacks hold weak pointers because the element owns the state and the state owns the
  // timer. A strong capture in the tick would close that circle and keep them alive.
  std::weak_ptr<UIElement> weak = std::static_pointer_cast<UIElement>(element.shared_from_this());
  std::weak_ptr<ToolTipServiceState> weakState = state;
  state->timer = element.dispatcherQueue().createTimer();
  state->timer.setIsRepeating(false);
  state->timer.setInterval(ToolTipService::initialShowDelay());
  state->timer.tick([weak, weakState] {
    auto e = std::dynamic_pointer_cast<FrameworkElement>(weak.lock());
    auto s = weakState.lock();
    // The pointer may have left or the element been unloaded during the delay. An element that is
    // not a FrameworkElement fails the cast and shows nothing.
    if (!e || !s || !s->pointerOver || !e->isLoaded()) return;
    auto tip = toolTipFor(*e, *s);
    if (!tip) return;
    tip->setOwner(e);
    s->shown = tip;
    tip->setIsOpen(true);
  });
  // The final true asks for handled events too, so another handler cannot keep the tooltip from
  // starting or closing.
  element.addHandler(
      UIElement::PointerEnteredEvent(),
      [weakState](const std::shared_ptr<Object>&, RoutedEventArgs&) {
        if (auto s = weakState.lock()) {
          s->pointerOver = true;
          s->timer.start();
        }
      },
      true);
  element.addHandler(
      UIElement::PointerExitedEvent(),
      [weakState](const std::shared_ptr<Object>&, RoutedEventArgs&) {
        if (auto s = weakState.lock()) {
          s->pointerOver = false;
          closeShown(*s);
        }
      },
      true);
  if (auto fe = dynamic_cast<FrameworkElement*>(&element))
    fe->unloaded.add([weakState](const std::shared_ptr<Object>&, RoutedEventArgs&) {
      if (auto s = weakState.lock()) {
        s->pointerOver = false;
        closeShown(*s);
      }
    });
}
}  // namespace

MQ_WINUI_PROPERTY(ToolTip, IsOpen, dpOptions(ValueKind::Bool, false).withChanged(&ToolTip::isOpenChanged))
MQ_WINUI_PROPERTY(ToolTip, Placement, dpOptions(ValueKind::Enum, PlacementMode::Top).withEnum(&toolTipPlacementNames()))

const TypeInfo& ToolTip::staticType() noexcept {
  static const TypeInfo t(u"ToolTip", &ContentControl::staticType(), &makeObject<ToolTip>,
                          {&IsOpenProperty(), &PlacementProperty()}, &ContentProperty());
  return t;
}

ToolTip::ToolTip() = default;

// Opening needs a loaded owner with a root and a tooltip that has no visual parent yet. A refusal
// sets IsOpen back to false, which runs this callback again; that inner run finds no popup and
// raises no Closed.
void ToolTip::isOpenChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& tip = static_cast<ToolTip&>(d);
  auto self = std::static_pointer_cast<ToolTip>(tip.shared_from_this());
  if (args.newValue.get<bool>()) {
    auto owner = tip.owner();
    auto root = owner && owner->isLoaded() ? owner->xamlRoot() : nullptr;
    if (!root || tip.visualParent()) {
      // Nothing to show it next to: it stays closed.
      tip.setIsOpen(false);
      return;
    }
    auto popup = std::make_shared<Popup>();
    popup->setXamlRoot(root);
    popup->setIsHitTestVisible(false);
    popup->setRequestedTheme(owner->actualTheme());
    popup->setPlacementTarget(owner);
    // Placement is read at this point only, so a change while the tooltip is open counts from the
    // next opening.
    popup->setValue(Popup::DesiredPlacementProperty(), popupPlacement(tip.placement()));
    popup->setChild(self);
    tip.popup_ = popup;
    popup->setIsOpen(true);
    tip.opened.invoke(self);
  } else {
    // The local pointer keeps the popup alive through the next calls, while popup_ is already
    // empty for anything they trigger.
    auto popup = tip.popup_.lock();
    tip.popup_.reset();
    if (!popup) return;  // refused above: it never opened
    popup->setIsOpen(false);
    // Releases the tooltip from this popup, since a tooltip with a visual parent is refused at the
    // next opening.
    popup->setChild(nullptr);
    tip.closed.invoke(self);
  }
}

TimeSpan ToolTipService::initialShowDelay() { return std::chrono::milliseconds(400); }

void ToolTipService::toolTipChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto element = dynamic_cast<UIElement*>(&d);
  if (!element) return;
  auto state = as<ToolTipServiceState>(element->getValue(serviceStateProperty()).object());
  if (!state) {
    arm(*element);
    return;
  }
  // A new value: whatever the service showed for the old one closes.
  closeShown(*state);
  // Dropping the wrapper means the next non-ToolTip value gets a fresh ToolTip. With the timer
  // stopped, it shows after the pointer enters again.
  state->made.reset();
}

}  // namespace murmurquill::platform::winui
