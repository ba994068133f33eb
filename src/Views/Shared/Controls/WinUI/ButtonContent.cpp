/*
 * Fills buttons with ready-made content and later changes that content in place. setButtonLoading
 * looks for a part named LoadingIcon in the button, builds the panel with loadingButtonContent
 * only if there is none, and passes the label through the panel's data context. The spinner is
 * started and stopped through setSpinnerRunning, both from the icon's loaded and unloaded handlers
 * and from setButtonLoading. Nothing is remembered outside the button: its present content decides
 * what is reused, so replacing the content makes the next call build anew.
 */
#include "Views/Shared/Controls/WinUI/ButtonContent.h"

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/Composition.h"
#include "platform/winui/Event.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {
std::shared_ptr<winui::StackPanel> horizontalPanel() {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Horizontal);
  panel->setSpacing(8);
  return panel;
}

}  // namespace

std::shared_ptr<winui::ProgressRing> busyRing() {
  // Written as markup so that the colour is a theme reference and follows a theme change, which a
  // brush assigned from code would not.
  return winui::XamlReader::load<winui::ProgressRing>(
      oneElement(u"ProgressRing",
                 u"Width=\"16\" Height=\"16\" MinWidth=\"16\" MinHeight=\"16\" IsActive=\"True\" "
                 u"Foreground=\"{ThemeResource MqTextDisabled}\""));
}

std::shared_ptr<winui::TextBlock> setButtonIconContent(winui::Button& button, std::u16string_view text,
                                                       std::u16string_view iconPath, IconContentOptions options) {
  const double iconSize = options.iconSize;
  const bool trailingIcon = options.trailingIcon;
  const bool keepIconColours = options.keepIconColours;
  auto panel = horizontalPanel();
  auto label = std::make_shared<winui::TextBlock>(std::u16string(text));
  label->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto icon = svgIcon(iconPath, iconSize, iconSize, u"MqTextPrimary");
  // Drops the local colour so the icon inherits the button's foreground, including the disabled
  // one.
  icon->clearValue(winui::IconElement::ForegroundProperty());
  std::shared_ptr<winui::FrameworkElement> iconElement = icon;
  if (keepIconColours) {
    auto image = std::make_shared<winui::Image>();
    auto source = std::make_shared<winui::SvgImageSource>();
    source->setUriSource(u"ms-appx:///assets/" + std::u16string(iconPath));
    image->setSource(source);
    image->setWidth(iconSize);
    image->setHeight(iconSize);
    // Both pictures lie in the same grid cell, and `apply` shows exactly one of them.
    auto grid = std::make_shared<winui::Grid>();
    grid->children().append(image);
    grid->children().append(icon);
    // The handlers live as long as the button, so they hold the pictures weakly. Once the content
    // is replaced and the pictures are freed, they find nothing to lock and return.
    std::weak_ptr<winui::Image> weakImage = image;
    std::weak_ptr<winui::ImageIcon> weakIcon = icon;
    auto apply = [weakImage, weakIcon](const winui::Control& owner) {
      auto i = weakImage.lock();
      auto c = weakIcon.lock();
      if (!i || !c) return;
      const bool enabled = owner.isEnabled();
      i->setVisibility(enabled ? winui::Visibility::Visible : winui::Visibility::Collapsed);
      c->setVisibility(enabled ? winui::Visibility::Collapsed : winui::Visibility::Visible);
    };
    // Sets the right picture for the present state; the callback covers later changes, and the
    // loaded handler reads the state again once the button is in a tree.
    apply(button);
    button.registerPropertyChangedCallback(
        winui::Control::IsEnabledProperty(),
        [apply](winui::DependencyObject& sender, const winui::DependencyProperty&) {
          winui::invokeAsHandler([&] { apply(static_cast<winui::Control&>(sender)); });
        });
    button.loaded.add([apply](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        if (auto c = winui::as<winui::Control>(sender)) apply(*c);
      });
    });
    iconElement = grid;
  }
  iconElement->setVerticalAlignment(winui::VerticalAlignment::Center);
  if (trailingIcon) {
    panel->children().append(label);
    panel->children().append(iconElement);
  } else {
    panel->children().append(iconElement);
    panel->children().append(label);
  }
  button.setContent(panel);
  return label;
}

// Hands the icon back through the parameter as well, so setButtonLoading need not search the panel
// it has just built.
std::shared_ptr<winui::StackPanel> loadingButtonContent(std::shared_ptr<winui::ImageIcon>& loadingIcon) {
  auto panel = horizontalPanel();
  auto icon = svgIcon(u"Icons/Status/loader-circle.svg", 16, 16, u"");
  icon->setName(u"LoadingIcon");
  // Keeps the decorative icon out of the views that screen readers use.
  icon->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  // An icon can be loaded while collapsed, so its visibility decides whether it turns. This also
  // starts an icon that was made visible before it was in a tree.
  icon->loaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto e = winui::as<winui::UIElement>(sender))
        setSpinnerRunning(*e, e->visibility() == winui::Visibility::Visible);
    });
  });
  // The animation has no end of its own, so leaving the tree must stop it.
  icon->unloaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto e = winui::as<winui::UIElement>(sender)) setSpinnerRunning(*e, false);
    });
  });
  // A binding without a path shows the data context itself, which the text block inherits from the
  // panel.
  auto label = winui::XamlReader::load<winui::TextBlock>(
      oneElement(u"TextBlock", u"Text=\"{Binding}\" VerticalAlignment=\"Center\""));
  panel->children().append(icon);
  panel->children().append(label);
  loadingIcon = icon;
  return panel;
}

void setSpinnerRunning(winui::UIElement& icon, bool run) {
  auto visual = winui::ElementCompositionPreview::getElementVisual(icon);
  // The system setting is read only at this moment: switching animations back on does not start an
  // icon that is already shown.
  if (!run || !winui::UISettings{}.animationsEnabled()) {
    visual->stopAnimation(u"RotationAngleInDegrees");
    return;
  }
  // Half of the 16 × 16 icon; another icon size needs another centre.
  visual->setCenterPoint({8, 8, 0});
  auto compositor = visual->compositor();
  auto animation = compositor->createScalarKeyFrameAnimation();
  auto linear = compositor->createLinearEasingFunction();
  // With no key frame at 0 the turn begins at the angle the visual has. From 90 degrees the first
  // round covers 270, so a quarter of a second later it stands at 157.5.
  animation->insertKeyFrame(1.0f, 360.0f, linear);
  // Counted in units of 100 nanoseconds: 10,000,000 make one second.
  animation->setDuration(winui::TimeSpan{10'000'000});
  animation->setIterationBehavior(winui::AnimationIterationBehavior::Forever);
  visual->startAnimation(u"RotationAngleInDegrees", animation);
}

void setButtonLoading(winui::Button& button, std::u16string_view label, bool loading) {
  // Content that is a plain string gives no panel, and a panel of another kind has no LoadingIcon.
  // Both are replaced when loading starts, and become a plain label when it does not.
  auto panel = winui::as<winui::StackPanel>(button.content().object());
  std::shared_ptr<winui::ImageIcon> icon;
  if (panel) icon = findTemplatePart<winui::ImageIcon>(panel, u"LoadingIcon");
  if (!icon && loading) {
    panel = loadingButtonContent(icon);
    button.setContent(panel);
  }
  if (icon) {
    panel->setDataContext(std::u16string(label));
    const auto wanted = loading ? winui::Visibility::Visible : winui::Visibility::Collapsed;
    // Acting only on a change lets a repeated loading call alter the label without restarting the
    // turn. A newly built icon is already visible, so its loaded handler starts it.
    if (icon->visibility() != wanted) {
      icon->setVisibility(wanted);
      if (icon->isLoaded()) setSpinnerRunning(*icon, loading);
    }
  } else {
    button.setContent(std::u16string(label));
  }
  button.setValue(winui::AutomationProperties::ItemStatusProperty(),
                  loading ? std::u16string(label) : std::u16string());
}

void setButtonBusy(winui::Button& button, std::u16string_view iconPath, bool busy, BusyIconOptions options) {
  const bool onAccent = options.onAccent;
  if (busy) {
    button.setContent(busyRing());
    return;
  }
  // An icon already shown is kept and pointed at the new path. Clearing the foreground removes a
  // colour left by an earlier accent icon.
  if (auto current = winui::as<winui::ImageIcon>(button.content().object()); current && !onAccent) {
    current->setWidth(20);
    current->setHeight(20);
    current->clearValue(winui::IconElement::ForegroundProperty());
    setTextTag(*current, iconPath);
    return;
  }
  std::u16string_view key;
  // The colour is picked once, from the enabled state at this moment, so the button must be
  // enabled or disabled before this call.
  if (onAccent) key = button.isEnabled() ? u"MqTooltipBackground" : u"MqTextDisabled";
  button.setContent(svgIcon(iconPath, 20, 20, key));
}

std::shared_ptr<winui::TextBlock> setIconLabelContent(winui::Button& button, std::u16string_view label,
                                                      std::u16string_view iconPath) {
  auto panel = horizontalPanel();
  panel->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto icon = svgIcon(iconPath, 16, 16, u"");
  auto text = winui::XamlReader::load<winui::TextBlock>(
      oneElement(u"TextBlock", u"FontFamily=\"Segoe UI Variable\" FontSize=\"14\" VerticalAlignment=\"Center\""));
  // Set from code, not in the markup, so quotes or braces in a label need no escaping.
  text->setText(std::u16string(label));
  panel->children().append(icon);
  panel->children().append(text);
  button.setContent(panel);
  return text;
}

}  // namespace murmurquill::winUI
