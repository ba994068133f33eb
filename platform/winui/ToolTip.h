#pragma once
// Tooltips: a ToolTip shows its content in a popup next to the element it describes.
//
// 1. ToolTipService.ToolTip on an element (a ToolTip, or any other value, which is then shown in
//    a ToolTip the service makes) arms the element: when the pointer enters it, the platform's
//    show delay (`ToolTipService::initialShowDelay`, on the UI queue's clock) starts; if the
//    pointer is still over the element then, the tooltip opens. Leaving the element, its
//    unloading, or a new ToolTipService value closes it.
// 2. IsOpen opens the tooltip (when it has an element it describes that is in a window) in a
//    popup hosted on that window, placed by Placement (Top by default, flipping when there is no
//    room) next to that element, not hit-testable; Opened follows. IsOpen false closes it and
//    raises Closed.
// 3. The default style draws a rounded box in ToolTipBackground with ToolTipForeground text.
// 4. UI thread only.

#include <cstdint>
#include <memory>

#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Popup.h"

namespace murmurquill::platform::winui {

enum class PlacementMode : std::int32_t { Bottom = 2, Right = 4, Mouse = 7, Left = 9, Top = 10 };

class ToolTip : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  ToolTip();
  static const DependencyProperty& IsOpenProperty();
  static const DependencyProperty& PlacementProperty();
  bool isOpen() const { return get<bool>(IsOpenProperty()); }
  void setIsOpen(bool v) { setValue(IsOpenProperty(), v); }
  PlacementMode placement() const { return get<PlacementMode>(PlacementProperty()); }
  void setPlacement(PlacementMode v) { setValue(PlacementProperty(), v); }

  // The element the tooltip describes (set by ToolTipService when it opens the tooltip).
  std::shared_ptr<FrameworkElement> owner() const { return owner_.lock(); }
  void setOwner(const std::shared_ptr<FrameworkElement>& owner) { owner_ = owner; }
  // The popup showing the tooltip while it is open, else null.
  std::shared_ptr<Popup> popup() const { return popup_.lock(); }

  Event<const std::shared_ptr<Object>&> opened;
  Event<const std::shared_ptr<Object>&> closed;

 private:
  static void isOpenChanged(DependencyObject& d, const PropertyChangedArgs& args);
  std::weak_ptr<FrameworkElement> owner_;
  std::weak_ptr<Popup> popup_;
};

}  // namespace murmurquill::platform::winui
