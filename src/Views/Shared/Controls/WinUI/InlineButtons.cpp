/*
 * Builds inline text links, navigation rows and the menu button by taking a stock button and
 * overriding its size, padding, corners and colours. State colours are changed through the
 * button's resource dictionary, where its template looks them up, and a navigation row's selection
 * is a style generated as markup. A navigation row comes back as a record whose `selected` flag
 * must match the style applied, because setNavigationButtonSelected decides from that flag whether
 * there is work to do.
 */
#include "Views/Shared/Controls/WinUI/InlineButtons.h"

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/Application.h"
#include "platform/winui/Event.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Style.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// Underline on hover (never while disabled), gone on exit and on every change of IsEnabled. The
// handlers hold the text block weakly.
void underlineWhileHovered(winui::Button& button, const std::shared_ptr<winui::TextBlock>& text) {
  // Once the button's content is replaced, the old block can go and the handlers do nothing.
  std::weak_ptr<winui::TextBlock> weakText = text;
  auto set = [weakText](winui::TextDecorations decorations) {
    if (auto t = weakText.lock()) t->setTextDecorations(decorations);
  };
  button.addHandler(winui::UIElement::PointerEnteredEvent(),
                    [set](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
                      winui::invokeAsHandler([&] {
                        auto b = std::dynamic_pointer_cast<winui::Control>(sender);
                        if (b && b->isEnabled()) set(winui::TextDecorations::Underline);
                      });
                    });
  button.addHandler(winui::UIElement::PointerExitedEvent(),
                    [set](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                      winui::invokeAsHandler([&] { set(winui::TextDecorations::None); });
                    });
  // A button disabled under the pointer would otherwise keep its underline. When it is enabled
  // again, the underline returns with the next pointer entry.
  button.registerPropertyChangedCallback(winui::Control::IsEnabledProperty(),
                                         [set](winui::DependencyObject&, const winui::DependencyProperty&) {
                                           winui::invokeAsHandler([&] { set(winui::TextDecorations::None); });
                                         });
}

// The tone's brushes under the three state keys, one per theme: the application's own brush of
// `key` in that theme, so the tone follows theme changes without a rebuild. (A brush whose colour
// is bound to the theme resource would be evaluated once, when it is loaded.)
void setToneBrushes(winui::Button& button, std::u16string_view key) {
  // Without an application there are no brushes to take, and the button keeps the colours of its
  // kind.
  auto app = winui::Application::current();
  if (!app) return;
  auto resources = button.resources();
  constexpr const char16_t* stateKeys[] = {u"ButtonForeground", u"ButtonForegroundPointerOver",
                                           u"ButtonForegroundPressed"};
  // A brush directly in the dictionary is found before those in its theme dictionaries, so one
  // left here would hide the tone.
  for (const char16_t* k : stateKeys) resources->remove(k);
  for (auto theme : {winui::ThemeKey::Light, winui::ThemeKey::Dark, winui::ThemeKey::HighContrast}) {
    const auto brush = app->resources()->find(key, theme);
    // A theme in which the application lacks the key gets no tone brushes.
    if (!brush) continue;
    // The kind dictionaries keep their dark values under "Default"; a "Dark" one would hide them.
    const std::u16string name =
        theme == winui::ThemeKey::Dark ? u"Default" : std::u16string(winui::themeKeyName(theme));
    // Looking up a missing name adds a null entry, which is filled next. An existing theme
    // dictionary is extended, not replaced, so its other keys survive.
    auto& dictionary = resources->themeDictionaries()[name];
    if (!dictionary) dictionary = std::make_shared<winui::ResourceDictionary>();
    for (const char16_t* k : stateKeys) dictionary->insert(k, *brush);
  }
}

std::shared_ptr<winui::Style> navigationSelectionStyle(bool selected) {
  std::u16string markup = u"<Style ";
  // The fragment is parsed on its own, so it has to declare the XAML namespace itself.
  markup += presentationXmlns;
  markup +=
      u" TargetType=\"Button\" BasedOn=\"{StaticResource DefaultButtonStyle}\"><Setter Property=\"Background\" "
      u"Value=\"{ThemeResource ";
  // Both fills are theme resources, so a row follows a theme change without a new style. The
  // unselected one is set explicitly, in place of the default style's background.
  markup += selected ? u"MqNavigationSelected" : u"MqTransparent";
  markup += u"}\"/>";
  // Its own text colour only where it has a fill of its own; unselected it keeps the kind's.
  if (selected) markup += u"<Setter Property=\"Foreground\" Value=\"{ThemeResource MqNavigationSelectedText}\"/>";
  markup += u"</Style>";
  return winui::XamlReader::load<winui::Style>(markup);
}

}  // namespace

std::shared_ptr<winui::Button> inlineTextButton(std::u16string_view text, InlineTextButtonOptions options) {
  const auto tone = options.tone;
  const bool underlined = options.underlined;
  const bool plain = tone == InlineTextTone::plain;
  // The plain tone uses the text kind; link, secondary and strong all start as links and differ in
  // brushes and weight.
  auto b = button(text, {.kind = plain ? ButtonKind::text : ButtonKind::link, .underlined = underlined});
  b->setMinWidth(0);
  // Cleared rather than set to 0, which would collapse the button. With no minimums and no
  // padding, the line of text alone gives the size.
  b->clearValue(winui::FrameworkElement::HeightProperty());
  b->setMinHeight(0);
  b->setPadding({});
  b->setFontSize(options.small ? 12 : 14);
  b->setCornerRadius({2, 2, 2, 2});
  // Hover underlining needs a text block it can decorate, so the string content is replaced by
  // one. An always underlined button was set up by `button`, and a plain one never underlines.
  if (!underlined && !plain) {
    auto label = std::make_shared<winui::TextBlock>(std::u16string(text));
    b->setContent(label);
    underlineWhileHovered(*b, label);
  }
  // Link and plain keep the colours of their kind.
  if (tone == InlineTextTone::secondary || tone == InlineTextTone::strong)
    setToneBrushes(*b, tone == InlineTextTone::secondary ? u"MqTextSecondary" : u"MqTextPrimary");
  if (tone == InlineTextTone::strong) b->setValue(winui::Control::FontWeightProperty(), winui::FontWeights::SemiBold);
  // Sized by its line of text, as a link in a sentence is.
  winui::PageLayer::setIsInlineLink(*b, true);
  return b;
}

std::shared_ptr<winui::Button> inlineIconTextButton(std::u16string_view text, std::u16string_view iconPath) {
  // The plain tone attaches no hover handlers to a text block, so the content can be swapped for
  // the panel below.
  auto b = inlineTextButton(text, {.tone = InlineTextTone::plain});
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Horizontal);
  panel->setSpacing(4);
  auto label = std::make_shared<winui::TextBlock>(std::u16string(text));
  label->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel->children().append(label);
  panel->children().append(svgIcon(iconPath, 16, 16, u""));
  b->setContent(panel);
  return b;
}

NavigationButton navigationButton(std::u16string_view label, std::u16string_view iconPath,
                                  NavigationButtonOptions options) {
  const bool selected = options.selected;
  auto b = button(label, {});
  b->setResources(loadResourceDictionary(u"navigation"));
  immediateBackground(*b);
  b->setStyle(navigationSelectionStyle(selected));
  // Local values win over style setters, so this geometry survives when the selection swaps the
  // style. For the same reason Background and Foreground must be left to the style: a local value
  // would hide the selected look.
  b->setHeight(36);
  b->setPadding({8, 8, 8, 8});
  b->setBorderThickness({});
  b->setCornerRadius({12, 12, 12, 12});
  // The first stretch makes the row fill its parent's width, the second lets the icon and label
  // span the row.
  b->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  b->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  auto text = setIconLabelContent(*b, label, iconPath);
  return {b, text, selected};
}

void setNavigationButtonSelected(NavigationButton& record, bool selected) {
  if (record.selected == selected) return;
  record.selected = selected;
  // Only the style changes; resources, content and the local sizes set by navigationButton stay.
  record.button->setStyle(navigationSelectionStyle(selected));
}

std::shared_ptr<winui::DropDownButton> menuItem(std::u16string_view label) {
  // Made directly, not through `button`, so the accessible name has to be set here as well.
  auto b = std::make_shared<winui::DropDownButton>();
  b->setContent(std::u16string(label));
  setAccessibleName(*b, label);
  b->setResources(loadResourceDictionary(u"menu-text"));
  b->setPadding({8, 8, 8, 8});
  b->setBorderThickness({});
  b->setCornerRadius({12, 12, 12, 12});
  b->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  // Takes effect at Loaded, so it must be called before the control enters the tree.
  immediateBackground(*b);
  return b;
}

}  // namespace murmurquill::winUI
