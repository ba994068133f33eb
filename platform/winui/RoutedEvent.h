#pragma once
// Routed events: raised on an element, they travel the visual tree. Bubbling events go from the
// element to the root, tunnelling events (PreviewKeyDown) from the root to the element.
//
// 1. Each element's handlers run in the order they were added.
// 2. Once a handler sets `handled`, later handlers run only if they were added with
//    `handledEventsToo`.
// 3. `originalSource` is the element the event was raised on; `sender` is the element whose
//    handler runs.
// 4. Handler exceptions go to the unhandled-exception sink (Event.h) and the route goes on.

#include <functional>
#include <memory>
#include <string>

#include "platform/winui/Event.h"
#include "platform/winui/Object.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

class UIElement;

enum class RoutingStrategy { Bubble, Tunnel, Direct };

class RoutedEvent {
 public:
  RoutedEvent(std::u16string name, RoutingStrategy strategy) : name_(std::move(name)), strategy_(strategy) {}
  RoutedEvent(const RoutedEvent&) = delete;
  RoutedEvent& operator=(const RoutedEvent&) = delete;
  const std::u16string& name() const noexcept { return name_; }
  RoutingStrategy strategy() const noexcept { return strategy_; }

 private:
  std::u16string name_;
  RoutingStrategy strategy_;
};

struct RoutedEventArgs {
  virtual ~RoutedEventArgs() = default;
  std::shared_ptr<Object> originalSource;
  bool handled = false;
};

struct PointerPointProperties {
  bool isLeftButtonPressed = false;
  bool isRightButtonPressed = false;
};

struct PointerRoutedEventArgs : RoutedEventArgs {
  std::uint32_t pointerId = 1;
  Point position;  // relative to the window's content
  PointerPointProperties properties;
  // The position relative to `relativeTo`'s top-left corner (null: the window), by the last
  // layout pass (GetCurrentPoint(...).Position).
  Point getPosition(const UIElement* relativeTo) const;
};

struct TappedRoutedEventArgs : RoutedEventArgs {
  Point position;
};

struct KeyRoutedEventArgs : RoutedEventArgs {
  VirtualKey key = VirtualKey::None;
};

using RoutedEventHandler = std::function<void(const std::shared_ptr<Object>& sender, RoutedEventArgs& args)>;

}  // namespace murmurquill::platform::winui
