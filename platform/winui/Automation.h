#pragma once
// Automation peers: what assistive technology reads of an element. Only what the views raise
// is modelled: a peer per element, made on request and kept with the element, and the events
// raised on peers, kept per UI thread for tests (`takeRaisedAutomationEvents`).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/Object.h"

namespace murmurquill::platform::winui {

class UIElement;

enum class AutomationEvents : std::int32_t {
  ToolTipOpened = 0,
  ToolTipClosed = 1,
  MenuOpened = 2,
  MenuClosed = 3,
  AutomationFocusChanged = 4,
  LiveRegionChanged = 17,
};

class AutomationPeer : public Object {
 public:
  MQ_WINUI_TYPE()
  void raiseAutomationEvent(AutomationEvents event);

 protected:
  AutomationPeer() = default;
  virtual std::shared_ptr<UIElement> ownerElement() const = 0;
};

class FrameworkElementAutomationPeer : public AutomationPeer {
 public:
  MQ_WINUI_TYPE()
  explicit FrameworkElementAutomationPeer(const std::shared_ptr<UIElement>& owner) : owner_(owner) {}
  // The element's peer when one was made, else null (none is made here).
  static std::shared_ptr<AutomationPeer> fromElement(const UIElement& element);
  // The element's peer, made on first request.
  static std::shared_ptr<AutomationPeer> createPeerForElement(UIElement& element);
  std::shared_ptr<UIElement> owner() const { return owner_.lock(); }

 protected:
  std::shared_ptr<UIElement> ownerElement() const override { return owner_.lock(); }

 private:
  std::weak_ptr<UIElement> owner_;
};

struct RaisedAutomationEvent {
  std::weak_ptr<UIElement> element;
  AutomationEvents event;
  std::u16string name;  // the element's automation name when the event was raised
};
std::vector<RaisedAutomationEvent> takeRaisedAutomationEvents();

}  // namespace murmurquill::platform::winui
