/*
 * Builds the About window in one go from ready texts: first the element tree, then the window's
 * frame, theme material, size and position, all in the constructor. The window is left hidden
 * until `show`. Sizes are worked out from the window's DPI, so the native handle has to be taken
 * before resizing, and the resize has to come before centring, which reads the size back. A window
 * subclass and a closed handler live as long as the view, and the destructor takes both away
 * before it closes a window that is still open.
 */
#include "Views/App/AboutWindowView.h"

#include <string>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {

namespace winui = platform::winui;
namespace wm = platform::winmsg;

namespace {

// Names the size-limit procedure on the window. Installing and removing must use the same value,
// or the destructor would not find the procedure it has to take off.
constexpr std::uintptr_t sizeLimitsSubclass = 0xAB0;

std::shared_ptr<winui::RowDefinition> row(winui::GridLength height) {
  auto definition = std::make_shared<winui::RowDefinition>();
  definition->setHeight(height);
  return definition;
}

}  // namespace

AboutWindowView::AboutWindowView(const AboutWindowTexts& texts)
    : title_(texts.title),
      productName_(texts.productName),
      versionText_(texts.versionText),
      copyrightText_(texts.copyrightText),
      window_(winui::Window::create()) {
  root_ =
      winui::XamlReader::load<winui::Grid>(winUI::oneElement(u"Grid", u"Background=\"{ThemeResource MqWindowTint}\""));
  // The first row is as high as the drag strip placed in it, 48; the second takes whatever height
  // is left.
  root_->rowDefinitions().append(row({48, winui::GridUnitType::Pixel}));
  root_->rowDefinitions().append(row({1, winui::GridUnitType::Star}));

  // The strip under the caption, by which the window is dragged. The caption itself shows the
  // title (the window manager's frame here); written again in the strip it read twice.
  auto titleBar = std::make_shared<winui::Grid>();
  titleBar->setHeight(48);
  titleBar->setMargin({0, 0, 144, 0});
  titleBar->setName(u"AboutTitleBar");
  root_->children().append(titleBar);

  auto content = std::make_shared<winui::Grid>();
  content->setMargin({32, 24, 32, 32});
  // Puts the content under the strip. Without a row it would land in row 0, on top of the drag
  // area.
  winui::Grid::setRow(*content, 1);
  auto header = std::make_shared<winui::StackPanel>();
  header->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  header->setVerticalAlignment(winui::VerticalAlignment::Top);
  auto logo = winUI::svgImage(u"Icons/Brands/murmurquill.svg", 64, 64);
  logo->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  logo->setName(u"AboutLogo");
  // The logo is a picture without text, so assistive technology is given the product's name for
  // it.
  winui::AutomationProperties::setName(*logo, productName_);
  header->children().append(logo);
  auto brand = winUI::themedTextBlock(productName_, {.fontSize = 24});
  brand->setValue(winui::TextBlock::LineHeightProperty(), 32.0);
  brand->setMargin({0, 16, 0, 0});
  brand->setValue(winui::TextBlock::FontFamilyProperty(),
                  std::u16string(u"ms-appx:///assets/Fonts/Outfit/Outfit-VariableFont_wght.ttf#Outfit"));
  brand->setValue(winui::TextBlock::FontWeightProperty(), std::int32_t{500});
  brand->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
  brand->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  brand->setName(u"AboutBrand");
  header->children().append(brand);
  auto version = winUI::themedTextBlock(versionText_, {.fontSize = 13, .brushKey = u"MqTextSecondary"});
  version->setMargin({0, 4, 0, 0});
  version->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
  version->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  version->setName(u"AboutVersion");
  header->children().append(version);
  content->children().append(header);
  // The secondary grey: the muted one does not reach a readable contrast on the tinted window.
  auto copyright = winUI::themedTextBlock(copyrightText_, {.fontSize = 12, .brushKey = u"MqTextSecondary"});
  copyright->setMaxWidth(320);
  copyright->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  copyright->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  copyright->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
  copyright->setName(u"AboutCopyright");
  content->children().append(copyright);
  root_->children().append(content);

  window_->setTitle(title_);
  window_->setContent(root_);
  // The content has to reach into the caption area before the strip made above can act as the
  // title bar there.
  window_->setExtendsContentIntoTitleBar(true);
  window_->setTitleBar(titleBar);
  auto& app = window_->appWindow();
  app.titleBar().preferredHeightOption = winui::TitleBarHeightOption::Tall;
  window_->setSystemBackdrop(std::make_shared<winui::DesktopAcrylicBackdrop>());
  hwnd_ = wm::windowHandleOf(*window_);
  const auto dpi = static_cast<std::int32_t>(wm::getDpiForWindow(hwnd_));
  // Device-independent units become physical pixels at 96 to the inch: at 144 DPI, 440 × 144 / 96
  // = 660 wide and 340 × 144 / 96 = 510 high.
  app.resize({wm::mulDiv(widthDip, dpi, 96), wm::mulDiv(heightDip, dpi, 96)});
  app.setIsShownInSwitchers(false);
  app.presenter() = {false, false, false};
  // A window that can neither be resized nor maximised keeps the size it has: its limits say so
  // to whoever frames it.
  wm::setWindowSubclass(
      hwnd_,
      [](wm::WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
         const wm::NextProcedure& next) -> std::intptr_t {
        // The next procedure runs first and fills the whole structure; only the two track sizes
        // are then overwritten, so its other values stay.
        const std::intptr_t result = next(message, wParam, lParam);
        if (message == wm::wmGetMinMaxInfo)
          if (auto* info = reinterpret_cast<wm::MinMaxInfo*>(lParam)) {
            // The limits come from the window's size at the moment of the message, not from the
            // constants, so they match the scaled size. When the rectangle cannot be read, the
            // values already filled in stand.
            if (const auto rect = wm::getWindowRect(window)) {
              info->minTrackSize = {rect->width(), rect->height()};
              info->maxTrackSize = {rect->width(), rect->height()};
            }
          }
        return result;
      },
      sizeLimitsSubclass);
  const auto rect = wm::getWindowRect(hwnd_);
  // If the window's rectangle cannot be read, an empty one is used and the fallback is the primary
  // monitor.
  const auto monitor = wm::monitorFromRect(rect.value_or(wm::Rect{}), wm::MonitorFallback::primary);
  if (const auto info = wm::getMonitorInfo(monitor)) {
    // Half of the free space goes before the window, counted from the work area's own origin,
    // which need not be zero. With a work area from 0 to 2880 and a width of 660, x is 1110. When
    // no monitor information is found, the window stays where it was created.
    const auto size = app.size();
    const auto& work = info->work;
    app.move({work.left + (work.right - size.width - work.left) / 2,
              work.top + (work.bottom - (size.height + work.top)) / 2});
  }
  // The window draws once and never renders again, so no render scope can silence its close.
  render_.on(window_->closed, [this](const std::shared_ptr<winui::Object>&, winui::WindowEventArgs&) { windowClosed_ = true; });
}

// The order matters: the closed handler is ended first, so closing the window here does not call
// back into a view being destroyed, and the subclass comes off while the handle is still at hand.
// A window that has already closed by itself is not closed again.
AboutWindowView::~AboutWindowView() {
  render_.close();
  wm::removeWindowSubclass(hwnd_, sizeLimitsSubclass);
  if (!windowClosed_) window_->close();
}

// The root's theme reaches the elements inside the window but not the caption buttons, which the
// title bar draws, so the title bar is given the matching value. `Default` falls through to
// following the application's mode.
void AboutWindowView::applyTheme(winui::ElementTheme theme) {
  root_->setRequestedTheme(theme);
  window_->appWindow().titleBar().preferredTheme = theme == winui::ElementTheme::Dark ? winui::TitleBarTheme::Dark
                                                   : theme == winui::ElementTheme::Light
                                                       ? winui::TitleBarTheme::Light
                                                       : winui::TitleBarTheme::UseDefaultAppMode;
}

// Restoring first brings back a hidden or minimised window; activation and the foreground call
// then put it before the others. It can be called again on a window already showing.
void AboutWindowView::show() {
  wm::showWindow(hwnd_, wm::ShowCommand::restore);
  window_->activate();
  wm::setForegroundWindow(hwnd_);
}

}  // namespace murmurquill
