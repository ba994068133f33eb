#pragma once
// The pointer-over and pressed state of an element that is pressed and released as a button is
// (buttons, list containers): a left press on an enabled element that no inner control took
// presses it; a release while pressed and over it completes the press; leaving, losing the
// capture or a cancel ends it; Enter or Space clicks as a completed press does. UI thread only.

#include <string_view>

#include "platform/winui/RoutedEvent.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

struct PointerPressState {
  bool over = false;
  bool pressed = false;

  enum class Step { ignored, changed, completed };
  // Follows one pointer event raised on (or through) the element. `takePress` marks a press it
  // took as handled.
  Step follow(const RoutedEvent& event, PointerRoutedEventArgs& args, bool enabled, bool takePress) {
    if (&event == &UIElement::PointerEnteredEvent()) {
      over = true;
    } else if (&event == &UIElement::PointerExitedEvent() || &event == &UIElement::PointerCaptureLostEvent() ||
               &event == &UIElement::PointerCanceledEvent()) {
      if (&event == &UIElement::PointerExitedEvent()) over = false;
      pressed = false;
    } else if (&event == &UIElement::PointerPressedEvent()) {
      if (!args.properties.isLeftButtonPressed || !enabled || args.handled) return Step::ignored;
      pressed = true;
      over = true;
      if (takePress) args.handled = true;
    } else if (&event == &UIElement::PointerReleasedEvent()) {
      const bool completed = pressed && over;
      pressed = false;
      return completed ? Step::completed : Step::changed;
    } else {
      return Step::ignored;
    }
    return Step::changed;
  }

  // Whether a key event clicks (Enter or Space down); marks it handled when it does.
  static bool clicksOnKey(const RoutedEvent& event, KeyRoutedEventArgs& args) {
    if (&event != &UIElement::KeyDownEvent()) return false;
    if (args.key != VirtualKey::Enter && args.key != VirtualKey::Space) return false;
    args.handled = true;
    return true;
  }

  // The visual state the element shows: "Disabled", "Pressed", "PointerOver" or "Normal".
  std::u16string_view stateName(bool enabled) const noexcept {
    if (!enabled) return u"Disabled";
    if (pressed) return u"Pressed";
    if (over) return u"PointerOver";
    return u"Normal";
  }
};

}  // namespace murmurquill::platform::winui
