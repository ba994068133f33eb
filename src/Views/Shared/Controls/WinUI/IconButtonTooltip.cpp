/*
 * Shows a button's help text in a popup driven by the button's own events. The handlers on the
 * button share one Label and keep it alive, while the Label refers back to the button weakly, so
 * the two form no ownership cycle. Showing makes the popup, then its body, then opens it; opening
 * puts pointer handlers on the window's root content and closing takes them off. The eager and the
 * lazy entry points share all of this and differ in when the popup is made.
 */
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"

#include "platform/winui/Event.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::winUI {

namespace {

// The window-wide pointer handler of one button while its tooltip is open.
struct PointerTracking {
  // The element the handlers were added to. It is remembered because they must come off that same
  // element, even if the button has left the window by then.
  std::weak_ptr<winui::UIElement> root;
  bool installed = false;
  // Meaningful only while `installed` is true.
  winui::EventToken moved, exited;
};

// Does nothing for a null or closed popup, so the event handlers can call it without knowing
// whether the label ever showed.
void closePopup(const std::shared_ptr<winui::Popup>& popup) {
  if (popup && popup->isOpen()) popup->setIsOpen(false);
}

bool inside(const winui::Button& button, const winui::PointerRoutedEventArgs& args) {
  // The position is relative to the button, and the right and bottom edges count as outside: on a
  // 32 by 32 button (0, 0) is inside and (32, 10) is not.
  const auto p = args.getPosition(&button);
  return p.x >= 0 && p.x < button.actualWidth() && p.y >= 0 && p.y < button.actualHeight();
}

// Declared early because Label::ensurePopup calls it before its definition.
void trackPointerWhileOpen(const std::weak_ptr<winui::Button>& weakButton, const std::shared_ptr<winui::Popup>& popup);

}  // namespace

// The label's popup and body, made the first time it shows: most icon buttons are never hovered
// or focused, and a popup with its body for each would cost more than the button itself.
struct IconButtonTooltip::Label {
  IconButtonTooltipOptions options;
  std::weak_ptr<winui::Button> button;
  std::shared_ptr<winui::Popup> popup;
  std::shared_ptr<winui::TextBlock> text;

  const std::shared_ptr<winui::Popup>& ensurePopup() {
    // Tracking is attached once, together with the popup's creation, so repeated shows do not add
    // further opened and closed handlers.
    if (!popup) {
      popup = tooltipPopupWithoutBody();
      trackPointerWhileOpen(button, popup);
      // A button that is not loaded yet gets its popup's target from the loaded handler in
      // lazyIconButtonTooltip.
      if (auto b = button.lock(); b && b->isLoaded()) popup->setPlacementTarget(b);
    }
    return popup;
  }
  void close() const { closePopup(popup); }
  void show() {
    auto b = button.lock();
    // A button that is gone, disabled or without a XamlRoot shows nothing, and no popup is made
    // for it.
    if (!b || !b->isEnabled()) return;
    auto root = b->xamlRoot();
    if (!root) return;
    ensurePopup();
    // The body reads the help text as it is at the first show. Later changes arrive through the
    // property callback, which writes only once this block exists.
    if (!text) {
      text =
          std::make_shared<winui::TextBlock>(b->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()));
      giveTooltipPopupBody(*popup, {text}, {.size = TooltipSize::Regular, .showArrow = options.showArrow});
    }
    // Set again on every show and before opening, since the button may have changed its window or
    // theme since the last time.
    popup->setXamlRoot(root);
    popup->setRequestedTheme(b->actualTheme());
    popup->setPlacementTarget(b);
    popup->setIsOpen(true);
  }
};

std::shared_ptr<winui::Popup> IconButtonTooltip::popup() const { return label_ ? label_->popup : nullptr; }

void IconButtonTooltip::close() const {
  if (label_) label_->close();
}

namespace {

// While the popup is open, a pointer that moves off the button anywhere in the window closes it.
void trackPointerWhileOpen(const std::weak_ptr<winui::Button>& weakButton, const std::shared_ptr<winui::Popup>& popup) {
  // The handlers below are stored in the popup's own events; a strong reference in them would keep
  // the popup alive for good.
  std::weak_ptr<winui::Popup> weakPopup = popup;
  auto tracking = std::make_shared<PointerTracking>();
  popup->opened.add([weakButton, weakPopup, tracking](const std::shared_ptr<winui::Object>&) {
    winui::invokeAsHandler([&] {
      auto b = weakButton.lock();
      // A second pair of handlers would overwrite the tokens of the first, which could then not be
      // removed.
      if (!b || tracking->installed) return;
      auto root = b->xamlRoot();
      auto content = root ? root->content() : nullptr;
      if (!content) return;
      tracking->root = content;
      auto handler = [weakButton, weakPopup](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
        auto btn = weakButton.lock();
        auto p = weakPopup.lock();
        if (!btn || !p) return;
        if (btn->focusState() == winui::FocusState::Keyboard) return;  // shown for keyboard focus: it stays
        if (inside(*btn, static_cast<winui::PointerRoutedEventArgs&>(a))) return;
        closePopup(p);
      };
      // The last argument asks for events already marked handled too, so a control that consumes
      // pointer moves does not keep the tooltip open.
      tracking->moved = content->addHandler(winui::UIElement::PointerMovedEvent(), handler, true);
      tracking->exited = content->addHandler(winui::UIElement::PointerExitedEvent(), handler, true);
      tracking->installed = true;
    });
  });
  popup->closed.add([tracking](const std::shared_ptr<winui::Object>&) {
    if (auto root = tracking->root.lock(); root && tracking->installed) {
      root->removeHandler(winui::UIElement::PointerMovedEvent(), tracking->moved);
      root->removeHandler(winui::UIElement::PointerExitedEvent(), tracking->exited);
    }
    // Reset even when the root is gone, otherwise the next opening would install nothing.
    tracking->installed = false;
  });
}

}  // namespace

IconButtonTooltip lazyIconButtonTooltip(const std::shared_ptr<winui::Button>& button, std::u16string_view text,
                                        IconButtonTooltipOptions options) {
  auto label = std::make_shared<IconButtonTooltip::Label>();
  label->options = options;
  label->button = button;
  button->registerPropertyChangedCallback(
      winui::AutomationProperties::HelpTextProperty(),
      [label](winui::DependencyObject& sender, const winui::DependencyProperty& dp) {
        if (label->text) label->text->setText(sender.get<std::u16string>(dp));
      });
  winui::ToolTipService::setToolTip(*button, winui::Value{});
  button->setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(text));

  std::weak_ptr<winui::Button> weakButton = button;
  // Restores the target that unloading clears, for a button that comes back into the tree, as a
  // recycled list row's does.
  button->loaded.add([weakButton, label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (auto b = weakButton.lock(); b && label->popup) label->popup->setPlacementTarget(b);
  });
  button->addHandler(winui::UIElement::PointerEnteredEvent(),
                     [label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                       winui::invokeAsHandler([&] { label->show(); });
                     });
  button->addHandler(winui::UIElement::PointerExitedEvent(),
                     [weakButton, label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
                       auto b = weakButton.lock();
                       if (b && inside(*b, static_cast<winui::PointerRoutedEventArgs&>(a)))
                         return;  // moved onto a child
                       label->close();
                     });
  button->addHandler(winui::UIElement::GotFocusEvent(),
                     [weakButton, label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                       auto b = weakButton.lock();
                       // Focus gained by a click does not show the label; only keyboard focus
                       // does.
                       if (b && b->focusState() == winui::FocusState::Keyboard)
                         winui::invokeAsHandler([&] { label->show(); });
                     });
  button->addHandler(winui::UIElement::LostFocusEvent(),
                     [label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { label->close(); });
  button->unloaded.add([label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    label->close();
    if (label->popup) label->popup->setPlacementTarget(nullptr);
  });
  // Scrolling moves the button away without any pointer event, so the popup would be left at the
  // old place.
  button->effectiveViewportChanged.add([label](const std::shared_ptr<winui::Object>&) { label->close(); });
  button->addHandler(winui::UIElement::KeyDownEvent(),
                     [label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
                       if (static_cast<winui::KeyRoutedEventArgs&>(a).key == winui::VirtualKey::Escape) label->close();
                     });
  // The cast holds because this callback is registered on the button alone. Making the button
  // enabled or visible again does not reopen the label.
  auto stateChanged = [label](winui::DependencyObject& sender, const winui::DependencyProperty&) {
    auto& b = static_cast<winui::Button&>(sender);
    if (!b.isEnabled() || b.visibility() != winui::Visibility::Visible) label->close();
  };
  button->registerPropertyChangedCallback(winui::Control::IsEnabledProperty(), stateChanged);
  button->registerPropertyChangedCallback(winui::UIElement::VisibilityProperty(), stateChanged);
  return IconButtonTooltip(std::move(label));
}

std::shared_ptr<winui::Popup> iconButtonTooltip(const std::shared_ptr<winui::Button>& button, std::u16string_view text,
                                                IconButtonTooltipOptions options) {
  auto tooltip = lazyIconButtonTooltip(button, text, options);
  // The handle ends here, but the button's handlers still hold the Label, so the tooltip goes on
  // working for a caller that keeps just the popup.
  return tooltip.label_->ensurePopup();
}

}  // namespace murmurquill::winUI
