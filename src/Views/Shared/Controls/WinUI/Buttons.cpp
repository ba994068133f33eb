/*
 * Builds each button from a new platform button in layers, where a later setter wins over an
 * earlier one: kind resources, size measures, text-like measures, enabled state, accessible name,
 * content. The variants call `button`, `actionButton` or `textButton` first and then override
 * measures or replace the content, so their own setters must stay after that call. Replacing the
 * content leaves the accessible name alone, which is why icon-only variants still take a label.
 */
#include "Views/Shared/Controls/WinUI/Buttons.h"

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::winUI {

namespace {
// Indexed by the number of the ButtonKind, so the order must match the enum. The names are also
// the ones the resource dictionaries are loaded by.
constexpr std::u16string_view kindNames[] = {u"standard", u"accent",   u"destructive", u"text",
                                             u"link",     u"selected", u"icon",        u"primary"};

bool isTextLike(ButtonKind k) { return k == ButtonKind::text || k == ButtonKind::link; }
}  // namespace

std::u16string_view buttonKindName(ButtonKind kind) {
  const auto i = static_cast<std::int32_t>(kind);
  // Catches numbers cast to the enum. A new kind needs an entry in the table and a higher bound
  // here.
  if (i < 0 || i > 7) throw winui::hresult_invalid_argument(u"Unknown button kind");
  return kindNames[i];
}

// The style is looked up in the shared dictionary, while the button gets one from
// loadResourceDictionary. On a throw the button already has its new resources but keeps its former
// style.
void applyIconButtonResources(winui::Button& button, std::u16string_view name) {
  auto shared = sharedResourceDictionary(name);
  button.setResources(loadResourceDictionary(name));
  auto found = shared->lookup(u"MqIconButtonStyle");
  auto style = found ? found->get<std::shared_ptr<winui::Style>>() : nullptr;
  if (!style) throw winui::hresult_invalid_argument(u"Generated icon resources require MqIconButtonStyle");
  button.setStyle(style);
}

std::shared_ptr<winui::Button> button(std::u16string_view label, ButtonOptions options) {
  auto b = std::make_shared<winui::Button>();
  const auto kind = options.kind;
  // The icon kind needs a style as well as brushes. The standard kind loads nothing and keeps the
  // platform's own look.
  if (kind == ButtonKind::icon)
    applyIconButtonResources(*b, u"icon");
  else if (kind != ButtonKind::standard)
    b->setResources(loadResourceDictionary(buttonKindName(kind)));
  // These kinds change their background at once, without the template's brush transition.
  if (isTextLike(kind) || kind == ButtonKind::icon) immediateBackground(*b);
  // Sets the base measures, so it must come before the adjustments below.
  applyControlSize(*b, options.size);
  const auto size = options.size;
  // With the fixed height cleared, a wide button can grow with its content, down to the minimum
  // height of its size.
  if (size == ControlSize::wideLarge || size == ControlSize::wideRegular) {
    b->clearValue(winui::FrameworkElement::HeightProperty());
    b->setMinWidth(120);
    b->setPadding(size == ControlSize::wideLarge ? winui::Thickness{12, 5, 12, 7} : winui::Thickness{11, 4, 11, 6});
    b->setVerticalAlignment(winui::VerticalAlignment::Top);
  }
  if (size == ControlSize::pill) {
    b->setHeight(24);
    b->setMinHeight(24);
    // Half of the height of 24, which makes the ends round.
    b->setCornerRadius({12, 12, 12, 12});
    b->setFontSize(12);
  }
  if (size == ControlSize::pill || size == ControlSize::small) {
    b->setMinWidth(55);
    b->setPadding({8, 0, 8, 0});
  }
  // Comes after the size rules on purpose: a link of pill size ends with minimum width 0 and side
  // padding 6, not 55 and 8.
  if (isTextLike(kind)) {
    b->setMinWidth(0);
    b->setBorderThickness({});
    b->setPadding({6, 0, 6, 0});
  }
  // Loading wins over `enabled`, so a loading button cannot be pressed.
  b->setIsEnabled(options.enabled && !options.loading);
  setAccessibleName(*b, label);
  // Loading also wins over `underlined`.
  if (options.loading) {
    setButtonLoading(*b, label, true);
  } else if (options.underlined) {
    auto text = std::make_shared<winui::TextBlock>(std::u16string(label));
    text->setTextDecorations(winui::TextDecorations::Underline);
    b->setContent(text);
  } else {
    b->setContent(std::u16string(label));
  }
  return b;
}

// The label serves only as accessible name and tooltip, since the content made by `button` is
// replaced. While loading, the item status set there stays on the button.
std::shared_ptr<winui::Button> actionButton(std::u16string_view label, ButtonOptions options) {
  auto b = button(label, options);
  if (options.kind == ButtonKind::icon) b->setCornerRadius({12, 12, 12, 12});
  b->setMinWidth(0);
  // Square for the sizes other than medium, which is 24 wide but 30 high.
  b->setWidth(options.size == ControlSize::medium ? 24 : controlHeight(options.size));
  b->setPadding({});
  if (options.loading)
    b->setContent(busyRing());
  else
    b->setContent(svgIcon(u"Icons/Actions/plus-bold.svg", 16, 16, u""));
  // An empty label sets no tooltip at all, rather than an empty one.
  if (!label.empty()) winui::ToolTipService::setToolTip(*b, std::u16string(label));
  return b;
}

std::shared_ptr<winui::Button> sizedButton(std::u16string_view label, SizedButtonOptions options) {
  return actionButton(
      label,
      {.kind = ButtonKind::icon, .size = ControlSize::large, .enabled = options.enabled, .loading = options.loading});
}

std::shared_ptr<winui::Button> plainButton(std::u16string_view label, ButtonOptions options) {
  auto b = button(label, options);
  b->setMinWidth(0);
  return b;
}

// Strips the measures of the size so that the button is as large as its content, which is
// stretched to fill it.
std::shared_ptr<winui::Button> textButton(std::u16string_view label) {
  auto b = button(label, {.kind = ButtonKind::text});
  b->clearValue(winui::FrameworkElement::HeightProperty());
  b->setMinHeight(0);
  b->setPadding({});
  b->setCornerRadius({20, 20, 20, 20});
  b->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  b->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Stretch);
  return b;
}

std::shared_ptr<winui::Button> dropdownButton(std::u16string_view label) {
  auto b = textButton(label);
  b->setWidth(16);
  b->setHeight(16);
  b->setCornerRadius({});
  auto icon = svgIcon(u"Icons/Navigation/arrow-down.svg", 16, 16, u"");
  // Transforms set on the arrow, such as a half turn, act about its middle instead of its top left
  // corner.
  icon->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
  b->setContent(icon);
  return b;
}

std::shared_ptr<winui::Button> hotkeyButton(std::u16string_view label) {
  auto b = textButton(label);
  // Replaces the brushes of the text kind but keeps the measures set by textButton.
  b->setResources(loadResourceDictionary(u"hotkey-button"));
  return b;
}

std::shared_ptr<winui::Button> carouselButton(std::u16string_view label, CarouselButtonLook look) {
  const bool disc = look == CarouselButtonLook::disc;
  auto b = actionButton(label, {.kind = disc ? ButtonKind::standard : ButtonKind::selected});
  // Must follow actionButton, whose standard kind brings no style; this one's template has the
  // part named Disc.
  if (disc) applyIconButtonResources(*b, u"carousel-button");
  b->setWidth(28);
  b->setHeight(28);
  b->setMinHeight(28);
  // Half of 28, so the button is a circle.
  b->setCornerRadius({14, 14, 14, 14});
  b->setBorderThickness({});
  return b;
}

std::shared_ptr<winui::Button> backButton(std::u16string_view label) {
  auto b = button(label, {.kind = ButtonKind::text});
  b->setMinWidth(0);
  b->setHeight(24);
  b->setMinHeight(24);
  b->setPadding({});
  b->setFontSize(18);
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Horizontal);
  panel->setSpacing(4);
  auto icon = svgIcon(u"Icons/Navigation/arrow-left-line.svg", 24, 24, u"MqTextPrimary");
  // Lets the arrow take the button's foreground in every state, as the text does.
  icon->clearValue(winui::IconElement::ForegroundProperty());
  auto text = std::make_shared<winui::TextBlock>(std::u16string(label));
  // Fixes each line at 24, the height of the arrow, whatever the font's own line height, so the
  // 18-pixel text and the arrow fill the same height.
  text->setValue(winui::TextBlock::LineHeightProperty(), 24.0);
  text->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  panel->children().append(icon);
  panel->children().append(text);
  b->setContent(panel);
  return b;
}

std::shared_ptr<winui::Button> iconBackButton(std::u16string_view label) {
  auto b = button(label, {.kind = ButtonKind::text});
  b->setMinWidth(0);
  // With 8 of padding above and below, 20 pixels remain for the icon and label.
  b->setHeight(36);
  b->setPadding({8, 8, 8, 8});
  b->setCornerRadius({12, 12, 12, 12});
  b->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  b->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  setIconLabelContent(*b, label, u"Icons/Navigation/arrow-left-line.svg");
  return b;
}

}  // namespace murmurquill::winUI
