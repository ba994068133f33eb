/*
 * Builds a Grid that draws a themed rounded rectangle with a composition drop shadow beneath the
 * caller's content, and a filter chip that puts a button on such a surface. The composition shadow
 * takes plain numbers and knows nothing of theme resources or layout, so a collapsed Border holds
 * the theme brush and one refresh copies size, mask and colour across. The event handlers hold
 * copies of that refresh, which share the same visuals. Until a first refresh succeeds, the shadow
 * has neither a size nor a mask.
 */
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/FilterChip.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"
#include "platform/winui/Media.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// One refresh, subscribed to four triggers: the shadow takes the grid's size, a fresh mask of
// the surface and the carrier's colour.
struct ShadowRefresh {
  std::shared_ptr<winui::Rectangle> surface;
  std::shared_ptr<winui::DropShadow> shadow;
  std::shared_ptr<winui::SpriteVisual> sprite;
  // Weak, because copies of this struct live in the handlers of the grid and the carrier
  // themselves; strong pointers would form a cycle that keeps both alive.
  std::weak_ptr<winui::Grid> grid;
  std::weak_ptr<winui::Border> carrier;

  void operator()() const {
    try {
      auto g = grid.lock();
      auto c = carrier.lock();
      if (!g || !c) return;
      auto brush = winui::as<winui::SolidColorBrush>(c->background());
      if (!brush) return;  // the shadow keeps its last size, mask and colour
      sprite->size = {static_cast<float>(g->actualWidth()), static_cast<float>(g->actualHeight())};
      shadow->mask = winui::getAlphaMask(*surface);
      shadow->color = brush->color().argb();
    } catch (...) {
      winui::returnHandlerFailure();
    }
  }
};

}  // namespace

std::shared_ptr<winui::Grid> shadowSurface(const std::shared_ptr<winui::FrameworkElement>& content, double cornerRadius,
                                           double blurRadius, double offsetY, std::u16string_view shadowBrushKey) {
  auto grid = std::make_shared<winui::Grid>();
  auto host = std::make_shared<winui::Canvas>();
  auto surface =
      winui::XamlReader::load<winui::Rectangle>(u"<Rectangle " + std::u16string(presentationXmlns) +
                                                u" Fill=\"{ThemeResource MqSurface}\" IsHitTestVisible=\"False\"/>");
  surface->setValue(winui::Rectangle::RadiusXProperty(), cornerRadius);
  surface->setValue(winui::Rectangle::RadiusYProperty(), cornerRadius);
  // ThemeResource in markup makes the framework resolve the brush again when the theme changes.
  // The key goes into the markup as it stands, so it has to be a plain resource key.
  auto carrier = winui::XamlReader::load<winui::Border>(
      u"<Border " + std::u16string(presentationXmlns) + u" Background=\"{ThemeResource " +
      std::u16string(shadowBrushKey) + u"}\" Visibility=\"Collapsed\"/>");
  auto compositor = winui::ElementCompositionPreview::getElementVisual(*host)->compositor();
  if (!compositor) compositor = winui::Compositor::forCurrentThread();
  auto shadow = compositor->createDropShadow();
  shadow->blurRadius = static_cast<float>(blurRadius);
  shadow->offset = {0, static_cast<float>(offsetY), 0};
  auto sprite = compositor->createSpriteVisual();
  sprite->shadow = shadow;
  winui::ElementCompositionPreview::setElementChildVisual(*host, sprite);
  // Children paint in the order they are added: the host comes first so the shadow lies behind,
  // and the content follows the rectangle so that it shows on top.
  grid->children().append(host);
  grid->children().append(surface);
  grid->children().append(content);
  grid->children().append(carrier);

  const ShadowRefresh refresh{surface, shadow, sprite, grid, carrier};
  grid->loaded.add([refresh](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { refresh(); });
  grid->sizeChanged.add([refresh](const std::shared_ptr<winui::Object>&,
                                  const winui::FrameworkElement::SizeChangedEventArgs&) { refresh(); });
  carrier->actualThemeChanged.add([refresh](const std::shared_ptr<winui::FrameworkElement>&) { refresh(); });
  carrier->registerPropertyChangedCallback(
      winui::Border::BackgroundProperty(),
      [refresh](winui::DependencyObject&, const winui::DependencyProperty&) { refresh(); });
  return grid;
}

// The surface gets the same radius of 8 as the button's corners, so the shadow's mask follows the
// button's outline. A height of 32 less the padding of 8 above and below leaves 16 for what the
// button shows.
FilterChip::FilterChip(std::u16string_view iconPath, Options options) {
  const bool accentPrefixFlag = options.accentPrefix;
  button = winUI::button(u"", {});
  surface = shadowSurface(button, 8, 3, 1, u"MqShadowSm");
  accentPrefix = accentPrefixFlag;
  styled = false;
  button->setMinWidth(0);
  button->setHeight(32);
  button->setMinHeight(32);
  button->setBorderThickness({0, 0, 0, 0});
  button->setPadding({10, 8, 10, 8});
  button->setCornerRadius({8, 8, 8, 8});
  if (!iconPath.empty()) {
    auto icon = svgIcon(iconPath, 12, 12, u"");
    icon->setMargin({0, 0, 4, 0});
    button->setTag(std::static_pointer_cast<winui::Object>(icon));
  } else {
    // The Tag gets an element on this path too: a collapsed Border, which takes up no room.
    auto none = std::make_shared<winui::Border>();
    none->setVisibility(winui::Visibility::Collapsed);
    button->setTag(std::static_pointer_cast<winui::Object>(none));
  }
}

}  // namespace murmurquill::winUI
