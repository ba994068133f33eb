/*
 * Keeps an automation peer with its element as an attached property value, and logs the events
 * raised on peers in a thread-local list. A request for a peer looks up the stored one first, so
 * asking again returns the same object. A peer refers back to its element weakly and can outlive
 * it.
 */
#include "platform/winui/Automation.h"

#include <utility>

#include "platform/winui/ElementSupport.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

namespace {
thread_local std::vector<RaisedAutomationEvent> raisedEvents;

const DependencyProperty& peerProperty() {
  static const DependencyProperty p(u"AutomationPeer", u"Peer", dpOptions(ValueKind::Any).asAttached());
  return p;
}
}  // namespace

const TypeInfo& AutomationPeer::staticType() noexcept {
  static const TypeInfo t(u"AutomationPeer", nullptr, nullptr, {});
  return t;
}
const TypeInfo& FrameworkElementAutomationPeer::staticType() noexcept {
  static const TypeInfo t(u"FrameworkElementAutomationPeer", &AutomationPeer::staticType(), nullptr, {});
  return t;
}

void AutomationPeer::raiseAutomationEvent(AutomationEvents event) {
  auto owner = ownerElement();
  // The name is copied now because the log holds the element only weakly; an owner already gone
  // gives an empty name.
  raisedEvents.push_back({owner, event, owner ? AutomationProperties::getName(*owner) : std::u16string()});
  // The log holds 64 events: a 65th pushes out the oldest, so it stays bounded when nobody takes
  // it.
  if (raisedEvents.size() > 64) raisedEvents.erase(raisedEvents.begin());
}

std::shared_ptr<AutomationPeer> FrameworkElementAutomationPeer::fromElement(const UIElement& element) {
  return as<AutomationPeer>(element.getValue(peerProperty()).object());
}

std::shared_ptr<AutomationPeer> FrameworkElementAutomationPeer::createPeerForElement(UIElement& element) {
  if (auto peer = fromElement(element)) return peer;
  auto peer =
      std::make_shared<FrameworkElementAutomationPeer>(std::static_pointer_cast<UIElement>(element.shared_from_this()));
  element.setValue(peerProperty(), std::static_pointer_cast<Object>(peer));
  return peer;
}

std::vector<RaisedAutomationEvent> takeRaisedAutomationEvents() { return std::exchange(raisedEvents, {}); }

}  // namespace murmurquill::platform::winui
