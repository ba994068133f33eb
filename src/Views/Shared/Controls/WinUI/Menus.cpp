#include "Views/Shared/Controls/WinUI/Menus.h"

#include <cmath>
#include <cstring>
#include <functional>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/core/Uri.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/Style.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::menuMaterial {

namespace hr = ::murmurquill::platform::hr;

const winui::TypeInfo& BackdropBlur::staticType() noexcept {
  static const winui::TypeInfo t(u"BackdropBlur", nullptr, nullptr, {});
  return t;
}

BackdropBlur::BackdropBlur(std::shared_ptr<winui::IGraphicsEffectSource> source, float scale)
    : source_(std::move(source)), blurAmount_(60.0f * scale) {}

platform::hresult BackdropBlur::getEffectId(winui::Guid* id) {
  if (!id) return hr::pointer;
  *id = gaussianBlurEffectId;
  return hr::ok;
}

platform::hresult BackdropBlur::getNamedPropertyMapping(const char16_t* name, std::uint32_t* index,
                                                        winui::GraphicsEffectPropertyMapping* mapping) {
  if (!name || !index || !mapping) return hr::pointer;
  if (std::u16string_view(name) != u"BlurAmount") return hr::invalidArg;
  *index = 0;
  *mapping = winui::GraphicsEffectPropertyMapping::direct;
  return hr::ok;
}

platform::hresult BackdropBlur::getPropertyCount(std::uint32_t* count) {
  if (!count) return hr::pointer;
  *count = 3;
  return hr::ok;
}

platform::hresult BackdropBlur::getProperty(std::uint32_t index, std::shared_ptr<winui::PropertyValue>* value) {
  if (!value) return hr::pointer;
  switch (index) {
    case 0:
      *value = winui::PropertyValue::createSingle(blurAmount_);
      break;
    case 1:  // optimisation: balanced
    case 2:  // border mode: hard
      *value = winui::PropertyValue::createUInt32(1);
      break;
    default:
      return hr::invalidArg;
  }
  return *value ? hr::ok : hr::noInterface;
}

platform::hresult BackdropBlur::getSource(std::uint32_t index, std::shared_ptr<winui::IGraphicsEffectSource>* source) {
  if (!source) return hr::pointer;
  if (index != 0) return hr::invalidArg;
  if (!source_) return hr::noInterface;
  *source = source_;
  return hr::ok;
}

platform::hresult BackdropBlur::getSourceCount(std::uint32_t* count) {
  if (!count) return hr::pointer;
  *count = 1;
  return hr::ok;
}

platform::hresult BackdropBlur::getName(std::u16string* name) {
  if (!name) return hr::pointer;
  *name = u"MenuBlur";
  return hr::ok;
}

platform::hresult BackdropBlur::setName(std::u16string_view) { return hr::ok; }

std::shared_ptr<winui::IGraphicsEffect> makeBackdropBlur(const std::shared_ptr<winui::Object>& source, float scale) {
  return std::make_shared<BackdropBlur>(std::dynamic_pointer_cast<winui::IGraphicsEffectSource>(source), scale);
}

}  // namespace murmurquill::menuMaterial

namespace murmurquill::winUI {

namespace {

namespace hr = ::murmurquill::platform::hr;

constexpr std::u16string_view noiseTileUri = u"ms-appx:///assets/Illustrations/Common/acrylic-noise.png";
constexpr double noiseTileSize = 256;

platform::hresult resultOf(const std::function<void()>& body) {
  try {
    body();
    return hr::ok;
  } catch (const winui::hresult_error& e) {
    return e.code();
  } catch (...) {
    // The caller gets the failure as the generic code.
    return hr::fail;
  }
}

// The mask a brush shows through: an opaque white rounded rectangle of the given geometry in a
// surface of `size`.
std::shared_ptr<winui::CompositionSurfaceBrush> roundedMask(const winui::CompositionShapeMaker& maker,
                                                            std::shared_ptr<winui::CompositionGeometry> geometry,
                                                            winui::Vector2 size) {
  auto shape = maker.createSpriteShape(std::move(geometry));
  shape->fillBrush = maker.createColorBrush(0xFFFFFFFFu);
  auto visual = maker.createShapeVisual();
  visual->size = size;
  visual->shapes.push_back(shape);
  auto surface = maker.createVisualSurface();
  surface->sourceVisual = visual;
  surface->sourceSize = size;
  return maker.createSurfaceBrush(surface);
}

}  // namespace

// --- backdrop -----------------------------------------------------------------------------------

const winui::TypeInfo& MenuBackdrop::staticType() noexcept {
  static const winui::TypeInfo t(u"MenuBackdrop", &winui::SystemBackdrop::staticType(), nullptr, {});
  return t;
}

MenuBackdrop::MenuBackdrop() {
  // The system compositor needs a system dispatcher queue on this thread; the thread keeps the
  // one made here for its whole life, so it never gets two.
  thread_local std::unique_ptr<winui::systemComposition::DispatcherQueueController> controller;
  if (!winui::systemComposition::hasDispatcherQueueForCurrentThread())
    controller = winui::systemComposition::createDispatcherQueueController(
        {sizeof(winui::systemComposition::DispatcherQueueOptions),
         winui::systemComposition::DispatcherQueueThreadType::current,
         winui::systemComposition::DispatcherQueueThreadApartmentType::none});
  compositor_ = std::make_shared<winui::systemComposition::Compositor>();
}

platform::hresult MenuBackdrop::onTargetConnected(winui::ICompositionSupportsSystemBackdrop& target,
                                                  const std::shared_ptr<winui::XamlRoot>& root) {
  return resultOf([&] { apply(target, root); });
}

platform::hresult MenuBackdrop::onDefaultSystemBackdropConfigurationChanged(
    winui::ICompositionSupportsSystemBackdrop& target, const std::shared_ptr<winui::XamlRoot>& root) {
  return resultOf([&] { apply(target, root); });
}

platform::hresult MenuBackdrop::onTargetDisconnected(winui::ICompositionSupportsSystemBackdrop& target) {
  return resultOf([&] {
    target.setSystemBackdrop(nullptr);
    maskBrush_.reset();
  });
}

void MenuBackdrop::apply(winui::ICompositionSupportsSystemBackdrop& target,
                         const std::shared_ptr<winui::XamlRoot>& root) {
  if (winui::AccessibilitySettings{}.highContrast()) {
    target.setSystemBackdrop(nullptr);
    return;
  }
  const double rasterizationScale = root ? root->rasterizationScale() : 1.0;
  auto parameter = compositor_->createEffectSourceParameter(u"backdrop");
  auto blur = menuMaterial::makeBackdropBlur(parameter, static_cast<float>(rasterizationScale));
  auto factory = compositor_->createEffectFactory(blur);
  auto effectBrush = factory->createBrush();
  effectBrush->setSourceParameter(u"backdrop", compositor_->createHostBackdropBrush());
  scale_ = static_cast<float>(root ? root->rasterizationScale() : 1.0);
  maskBrush_ = compositor_->createMaskBrush();
  maskBrush_->source = effectBrush;
  resize(width_, height_);
  target.setSystemBackdrop(maskBrush_);
}

void MenuBackdrop::resize(double width, double height) {
  width_ = width;
  height_ = height;
  if (!maskBrush_ || width <= 0 || height <= 0) return;
  const float s = scale_;
  // The layers grid's 1-pixel margin, in whole device pixels.
  const float inset = std::round(s);
  const winui::Vector2 size{static_cast<float>(width * s), static_cast<float>(height * s)};
  auto geometry = compositor_->createRoundedRectangleGeometry();
  geometry->offset = {inset, inset};
  geometry->size = {size.x - 2 * inset, size.y - 2 * inset};
  geometry->cornerRadius = {7 * s, 7 * s};
  maskBrush_->mask = roundedMask(*compositor_, geometry, size);
}

// --- presenter style and layers ----------------------------------------------------------------

const std::u16string_view menuPresenterStyle =
    uR"(<Style xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
       xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml"
       TargetType="MenuFlyoutPresenter" BasedOn="{StaticResource DefaultMenuFlyoutPresenterStyle}">
  <Setter Property="Background" Value="{ThemeResource MqMenuTint}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource MqMenuStroke}"/>
  <Setter Property="Shadow" Value="{x:Null}"/>
  <Setter Property="Width" Value="240"/>
  <Setter Property="MinWidth" Value="240"/>
  <Setter Property="Padding" Value="0"/>
  <Setter Property="CornerRadius" Value="8"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="MenuFlyoutPresenter">
        <Grid x:Name="MqMenuLayers" Margin="1">
          <Border x:Name="MqMenuShadowToken" Background="{ThemeResource MqMenuShadow}" Visibility="Collapsed"/>
          <Canvas x:Name="MqMenuShadowHost" IsHitTestVisible="False"/>
          <Border x:Name="MqMenuSurface" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                  BorderThickness="1" CornerRadius="7" BackgroundSizing="InnerBorderEdge"/>
          <Canvas x:Name="MqMenuNoise" IsHitTestVisible="False"/>
          <Border Padding="1">
            <ScrollViewer x:Name="MenuFlyoutPresenterScrollViewer" Margin="{TemplateBinding Padding}"
                          HorizontalScrollMode="Disabled" HorizontalScrollBarVisibility="Disabled"
                          VerticalScrollMode="Auto" VerticalScrollBarVisibility="Auto" IsTabStop="False"
                          ZoomMode="Disabled" AutomationProperties.AccessibilityView="Raw">
              <ItemsPresenter/>
            </ScrollViewer>
          </Border>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>)";

void applyMenuLayers(const std::shared_ptr<winui::Grid>& layers) {
  if (!layers) return;
  auto noise = findNamed<winui::Canvas>(layers, u"MqMenuNoise");
  auto shadowHost = findNamed<winui::Canvas>(layers, u"MqMenuShadowHost");
  if (!noise || !shadowHost || !(layers->actualWidth() > 0) || !(layers->actualHeight() > 0)) return;
  auto compositor = winui::ElementCompositionPreview::getElementVisual(*layers)->compositor();
  if (!compositor) return;
  const double w = layers->actualWidth(), h = layers->actualHeight();
  const bool highContrast = winui::AccessibilitySettings{}.highContrast();
  noise->children().clear();
  if (highContrast) {
    winui::ElementCompositionPreview::setElementChildVisual(*shadowHost, nullptr);
    return;
  }
  const winui::Vector2 size{static_cast<float>(w), static_cast<float>(h)};
  auto geometry = compositor->createRoundedRectangleGeometry();
  geometry->size = size;
  geometry->cornerRadius = {7, 7};

  auto bitmap = std::make_shared<winui::BitmapImage>();
  bitmap->setUriSource(std::u16string(noiseTileUri));
  for (double y = 0; y < h; y += noiseTileSize)
    for (double x = 0; x < w; x += noiseTileSize) {
      auto tile = std::make_shared<winui::Image>();
      tile->setSource(bitmap);
      tile->setWidth(noiseTileSize);
      tile->setHeight(noiseTileSize);
      winui::Canvas::setLeft(*tile, x);
      winui::Canvas::setTop(*tile, y);
      noise->children().append(tile);
    }
  noise->setOpacity(0.02);
  winui::ElementCompositionPreview::getElementVisual(*noise)->clip = compositor->createGeometricClip(geometry);

  // The theme's shadow colour reaches composition through the hidden token's brush, read afresh.
  auto token = findNamed<winui::Border>(layers, u"MqMenuShadowToken");
  auto brush = token ? std::dynamic_pointer_cast<winui::SolidColorBrush>(token->background()) : nullptr;
  if (!brush) throw winui::hresult_error(hr::unexpected, u"Shared menu shadow token is missing");
  auto shadow = compositor->createDropShadow();
  shadow->color = brush->color().argb();
  shadow->blurRadius = 16;
  shadow->offset = {0, 8, 0};
  shadow->maskBrush = roundedMask(*compositor, geometry, size);
  auto sprite = compositor->createSpriteVisual();
  sprite->size = size;
  sprite->shadow = shadow;
  winui::ElementCompositionPreview::setElementChildVisual(*shadowHost, sprite);
}

// --- icons and items ---------------------------------------------------------------------------

std::shared_ptr<winui::IconElement> accountMenuIcon(MenuIconKind kind) {
  struct Row {
    MenuIconKind kind;
    std::u16string_view path;
  };
  static constexpr Row rows[] = {{MenuIconKind::gift, u"Objects/gift.svg"},
                                 {MenuIconKind::gear, u"Objects/gear.svg"},
                                 {MenuIconKind::discord, u"Brands/discord.png"},
                                 {MenuIconKind::message, u"Objects/message.svg"},
                                 {MenuIconKind::signOut, u"Navigation/sign-out.svg"},
                                 {MenuIconKind::external, u"Navigation/external.svg"},
                                 {MenuIconKind::warning, u"Status/warning.svg"},
                                 {MenuIconKind::messageQuestion, u"Objects/message-question.svg"}};
  if (kind == MenuIconKind::discord) {
    // A bitmap, not recoloured, read by file URI from beside the program. The folder is read
    // without a length limit and the URI percent-encodes what a path may hold ("#", "%", blanks).
    auto image = std::make_shared<winui::BitmapImage>();
    image->setUriSource(
        platform::fileUrlFromPath(winui::packageFolder() / "assets" / "Icons" / "Brands" / "discord.png"));
    auto icon = std::make_shared<winui::ImageIcon>();
    icon->setWidth(16);
    icon->setHeight(16);
    icon->setSource(image);
    return icon;
  }
  for (const auto& row : rows)
    if (row.kind == kind)
      return svgIcon(std::u16string(u"Icons/") + std::u16string(row.path), 16, 16,
                     kind == MenuIconKind::warning ? u"MqWarningIcon" : u"");
  return nullptr;
}

namespace {

constexpr std::u16string_view sectionHeaderTemplate =
    uR"(<ControlTemplate xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation" TargetType="MenuFlyoutItem">
  <TextBlock Text="{TemplateBinding Text}" TextTrimming="CharacterEllipsis" TextWrapping="NoWrap"
             Foreground="{ThemeResource TextFillColorSecondaryBrush}" Margin="16,0" VerticalAlignment="Center" FontSize="12"/>
</ControlTemplate>)";

// Item texts stay on one line and end in an ellipsis, at every load of the item's template.
void ellipsizeMenuText(winui::Control& control) {
  control.loaded.add([](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto text =
              findNamed<winui::TextBlock>(std::dynamic_pointer_cast<winui::DependencyObject>(sender), u"TextBlock")) {
        text->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
        text->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
      }
    });
  });
}

void addTrailingIcon(winui::MenuFlyoutItem& item, MenuIconKind kind) {
  item.loaded.add([kind](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      auto accelerator = findNamed<winui::TextBlock>(std::dynamic_pointer_cast<winui::DependencyObject>(sender),
                                                     u"KeyboardAcceleratorTextBlock");
      if (!accelerator) return;
      auto grid = std::dynamic_pointer_cast<winui::Grid>(accelerator->visualParent());
      if (!grid || findNamed<winui::FrameworkElement>(grid, u"MqTrailingIcon")) return;
      auto icon = accountMenuIcon(kind);
      if (!icon) return;
      icon->setName(u"MqTrailingIcon");
      icon->setVerticalAlignment(winui::VerticalAlignment::Center);
      icon->setHorizontalAlignment(winui::HorizontalAlignment::Right);
      icon->setMargin({24, 0, 0, 0});
      winui::Grid::setColumn(*icon, winui::Grid::getColumn(*accelerator));
      grid->children().append(icon);
    });
  });
}

void setRowSize(winui::Control& row, double fontSize, double height) {
  row.setFontSize(fontSize);
  row.setHeight(height);
  row.setMinHeight(height);
}

std::shared_ptr<winui::MenuFlyoutItemBase> menuItem(const MenuEntry& entry) {
  if (entry.separator) return std::make_shared<winui::MenuFlyoutSeparator>();
  if (entry.children.empty()) {
    std::shared_ptr<winui::MenuFlyoutItem> item;
    if (entry.checkable) {
      auto toggle = std::make_shared<winui::ToggleMenuFlyoutItem>();
      toggle->setIsChecked(entry.checked);
      item = toggle;
    } else {
      item = std::make_shared<winui::MenuFlyoutItem>();
    }
    ellipsizeMenuText(*item);
    item->setText(entry.label);
    item->setIcon(accountMenuIcon(entry.icon));
    item->setIsEnabled(entry.enabled);
    item->setTag(winui::Value(entry.id));
    setRowSize(*item, 14, 40);
    if (entry.header) {
      item->setIsEnabled(false);
      item->setValue(winui::Control::IsTabStopProperty(), false);
      setRowSize(*item, 12, 40);
      item->setMargin({});
      item->setTemplate(winui::XamlReader::load<winui::ControlTemplate>(sectionHeaderTemplate));
    }
    if (entry.trailingIcon != MenuIconKind::none) addTrailingIcon(*item, entry.trailingIcon);
    return item;
  }
  auto sub = std::make_shared<winui::MenuFlyoutSubItem>();
  sub->setText(entry.label);
  sub->setIcon(accountMenuIcon(entry.icon));
  sub->setIsEnabled(entry.enabled);
  ellipsizeMenuText(*sub);
  setRowSize(*sub, 14, 40);
  for (const auto& child : entry.children) sub->items().push_back(menuItem(child));
  return sub;
}

// The presenter style of a menu `width` wide, parsed once per width for the thread's application
// and theme and shared by every menu of that width (a page's rows each have one). Its base is a
// static reference resolved when it is parsed, so another application or theme parses it again.
std::shared_ptr<winui::Style> presenterStyle(double width) {
  thread_local ParsedPerContext<double, winui::Style> parsed;
  return parsed.get(width, [&] {
    auto style = winui::XamlReader::load<winui::Style>(menuPresenterStyle);
    for (const auto* property :
         {&winui::FrameworkElement::WidthProperty(), &winui::FrameworkElement::MinWidthProperty(),
          &winui::FrameworkElement::MaxWidthProperty()})
      style->setters().push_back(std::make_shared<winui::Setter>(*property, winui::Value(width)));
    return style;
  });
}

// What the Opened handler holds: the options, the backdrop and the layers grid it wired last.
struct OpenedState {
  MenuOptions options;
  std::shared_ptr<MenuBackdrop> backdrop;
  std::weak_ptr<winui::Grid> wiredLayers;
};

void wireLayers(OpenedState& state, const std::shared_ptr<winui::Grid>& layers,
                const std::shared_ptr<winui::MenuFlyoutPresenter>& presenter) {
  if (state.wiredLayers.lock() == layers) return;
  state.wiredLayers = layers;
  std::weak_ptr<MenuBackdrop> weakBackdrop = state.backdrop;
  std::weak_ptr<winui::MenuFlyoutPresenter> weakPresenter = presenter;
  layers->sizeChanged.add([weakBackdrop, weakPresenter](const std::shared_ptr<winui::Object>& sender,
                                                        const winui::FrameworkElement::SizeChangedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto grid = std::dynamic_pointer_cast<winui::Grid>(sender)) applyMenuLayers(grid);
      auto backdrop = weakBackdrop.lock();
      auto presenter = weakPresenter.lock();
      if (backdrop && presenter) backdrop->resize(presenter->actualWidth(), presenter->actualHeight());
    });
  });
  layers->actualThemeChanged.add([](const std::shared_ptr<winui::FrameworkElement>& sender) {
    winui::invokeAsHandler([&] {
      if (auto grid = std::dynamic_pointer_cast<winui::Grid>(sender)) applyMenuLayers(grid);
    });
  });
}

void menuOpened(OpenedState& state, const std::shared_ptr<winui::Object>& sender) {
  auto flyout = std::dynamic_pointer_cast<winui::MenuFlyout>(sender);
  if (!flyout) return;
  auto target = flyout->target();
  auto root = target ? target->xamlRoot() : nullptr;
  if (!root) return;
  std::shared_ptr<winui::Popup> popup;
  std::shared_ptr<winui::MenuFlyoutPresenter> presenter;
  for (const auto& open : winui::openPopupsForXamlRoot(*root)) {
    auto candidate = std::dynamic_pointer_cast<winui::MenuFlyoutPresenter>(open->child());
    if (candidate && !flyout->items().empty() && candidate->items().size() == flyout->items().size() &&
        candidate->items().front() == flyout->items().front()) {
      popup = open;
      presenter = candidate;
      break;
    }
  }
  if (!presenter) return;
  state.backdrop->resize(presenter->actualWidth(), presenter->actualHeight());
  if (auto layers = findNamed<winui::Grid>(presenter, u"MqMenuLayers")) {
    wireLayers(state, layers, presenter);
    applyMenuLayers(layers);
  }
  // The presenter's box goes gap − 1 from the target; with the layers grid's 1-pixel margin the
  // visible surface lies exactly `gap` away, above or below.
  const double targetTop = winui::transformPoint(*target, nullptr, {}).y;
  const double menuTop = winui::transformPoint(*presenter, nullptr, {}).y;
  const double targetHeight = target->actualHeight(), menuHeight = presenter->actualHeight();
  const double gap = state.options.gap;
  double newTop = menuTop;
  if (targetTop >= menuTop + menuHeight)
    newTop = targetTop - gap + 1 - menuHeight;
  else if (menuTop >= targetTop + targetHeight)
    newTop = targetTop + targetHeight + gap - 1;
  if (newTop != menuTop) {
    popup->setVerticalOffset(popup->get<double>(winui::Popup::VerticalOffsetProperty()) + newTop - menuTop);
    root->updateLayout();
  }
}

}  // namespace

std::shared_ptr<winui::MenuFlyout> contextMenu(std::span<const MenuEntry> entries, const MenuOptions& options) {
  auto flyout = std::make_shared<winui::MenuFlyout>();
  flyout->setPlacement(options.placement);
  auto backdrop = std::make_shared<MenuBackdrop>();
  flyout->setSystemBackdrop(backdrop);
  flyout->setMenuFlyoutPresenterStyle(presenterStyle(options.width));
  auto state = std::make_shared<OpenedState>(OpenedState{options, backdrop, {}});
  flyout->opened.add([state](const std::shared_ptr<winui::Object>& sender) {
    winui::invokeAsHandler([&] { menuOpened(*state, sender); });
  });
  for (const auto& entry : entries) flyout->items().push_back(menuItem(entry));
  return flyout;
}

std::shared_ptr<winui::MenuFlyoutItem> destructiveMenuItem(std::u16string_view text, std::u16string_view iconPath,
                                                           MenuItemOptions options) {
  auto item = std::make_shared<winui::MenuFlyoutItem>();
  if (options.destructive) item->setResources(loadResourceDictionary(u"destructive-menu"));
  ellipsizeMenuText(*item);
  item->setText(std::u16string(text));
  setRowSize(*item, 14, 32);
  item->setIcon(svgIcon(iconPath, 16, 16, u""));
  return item;
}

}  // namespace murmurquill::winUI
