#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"

#include "platform/winui/Event.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::winUI {

namespace {

// The window-wide pointer handler of one button while its tooltip is open.
struct PointerTracking {
  std::weak_ptr<winui::UIElement> root;
  bool installed = false;
  winui::EventToken moved, exited;
};

void closePopup(const std::shared_ptr<winui::Popup>& popup) {
  if (popup && popup->isOpen()) popup->setIsOpen(false);
}

bool inside(const winui::Button& button, const winui::PointerRoutedEventArgs& args) {
  const auto p = args.getPosition(&button);
  return p.x >= 0 && p.x < button.actualWidth() && p.y >= 0 && p.y < button.actualHeight();
}

// The label's body, made the first time it shows: most icon buttons are never hovered or
// focused, and a body for each would cost more than the button itself.
struct Label {
  IconButtonTooltipOptions options;
  std::shared_ptr<winui::TextBlock> text;
};

void show(const std::weak_ptr<winui::Button>& weakButton, const std::shared_ptr<winui::Popup>& popup,
          const std::shared_ptr<Label>& label) {
  auto button = weakButton.lock();
  if (!button || !button->isEnabled()) return;
  auto root = button->xamlRoot();
  if (!root) return;
  if (!label->text) {
    label->text = std::make_shared<winui::TextBlock>(
        button->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()));
    giveTooltipPopupBody(*popup, {label->text}, {.size = TooltipSize::Regular, .showArrow = label->options.showArrow});
  }
  popup->setXamlRoot(root);
  popup->setRequestedTheme(button->actualTheme());
  popup->setPlacementTarget(button);
  popup->setIsOpen(true);
}

}  // namespace

std::shared_ptr<winui::Popup> iconButtonTooltip(const std::shared_ptr<winui::Button>& button, std::u16string_view text,
                                                IconButtonTooltipOptions options) {
  auto label = std::make_shared<Label>(Label{.options = options, .text = nullptr});
  auto popup = tooltipPopupWithoutBody();
  button->registerPropertyChangedCallback(
      winui::AutomationProperties::HelpTextProperty(),
      [label](winui::DependencyObject& sender, const winui::DependencyProperty& dp) {
        if (label->text) label->text->setText(sender.get<std::u16string>(dp));
      });
  winui::ToolTipService::setToolTip(*button, winui::Value{});
  button->setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(text));

  std::weak_ptr<winui::Button> weakButton = button;
  std::weak_ptr<winui::Popup> weakPopup = popup;
  button->loaded.add([weakButton, popup](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (auto b = weakButton.lock()) popup->setPlacementTarget(b);
  });
  button->addHandler(winui::UIElement::PointerEnteredEvent(),
                     [weakButton, popup, label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                       winui::invokeAsHandler([&] { show(weakButton, popup, label); });
                     });
  button->addHandler(winui::UIElement::PointerExitedEvent(),
                     [weakButton, popup](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
                       auto b = weakButton.lock();
                       if (b && inside(*b, static_cast<winui::PointerRoutedEventArgs&>(a)))
                         return;  // moved onto a child
                       closePopup(popup);
                     });
  button->addHandler(winui::UIElement::GotFocusEvent(),
                     [weakButton, popup, label](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                       auto b = weakButton.lock();
                       if (b && b->focusState() == winui::FocusState::Keyboard)
                         winui::invokeAsHandler([&] { show(weakButton, popup, label); });
                     });
  button->addHandler(winui::UIElement::LostFocusEvent(),
                     [popup](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { closePopup(popup); });

  auto tracking = std::make_shared<PointerTracking>();
  popup->opened.add([weakButton, weakPopup, tracking](const std::shared_ptr<winui::Object>&) {
    winui::invokeAsHandler([&] {
      auto b = weakButton.lock();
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
    tracking->installed = false;
  });
  button->unloaded.add([popup](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    closePopup(popup);
    popup->setPlacementTarget(nullptr);
  });
  button->effectiveViewportChanged.add([popup](const std::shared_ptr<winui::Object>&) { closePopup(popup); });
  button->addHandler(winui::UIElement::KeyDownEvent(),
                     [popup](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs& a) {
                       if (static_cast<winui::KeyRoutedEventArgs&>(a).key == winui::VirtualKey::Escape)
                         closePopup(popup);
                     });
  auto stateChanged = [popup](winui::DependencyObject& sender, const winui::DependencyProperty&) {
    auto& b = static_cast<winui::Button&>(sender);
    if (!b.isEnabled() || b.visibility() != winui::Visibility::Visible) closePopup(popup);
  };
  button->registerPropertyChangedCallback(winui::Control::IsEnabledProperty(), stateChanged);
  button->registerPropertyChangedCallback(winui::UIElement::VisibilityProperty(), stateChanged);
  return popup;
}

}  // namespace murmurquill::winUI
