/*
 * Builds the containers that hold a page's content and keep it at a readable width, and the inline
 * messages shown within pages. A bounded host limits its own size, while the other kind passes
 * each new content to `fitPageContent`, which `addPage` also uses for panels. For a page that
 * scrolls, the limit goes to the content inside the scroller, whose width then follows the
 * viewport through a property callback. An inline message is found again by the name of its text
 * block, which links `inlineMessage` with `setInlineMessageText`.
 */
#include "Views/Shared/Controls/WinUI/PageContentHost.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/Application.h"
#include "platform/winui/Event.h"
#include "platform/winui/Media.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// Includes the page's left and right margins.
constexpr double pageWidthCap = 852;
constexpr double boundedWidth = 1080;
constexpr double boundedHeight = 720;

// Keeps the scroller's content as wide as the viewport less its margins, within its cap.
void updateScrollContentWidth(const winui::ScrollViewer& scroller, const std::weak_ptr<winui::FrameworkElement>& weak) {
  auto content = weak.lock();
  if (!content) return;
  // A callback left behind by an earlier content does nothing.
  if (scroller.content().object() != content) return;
  const auto margin = content->margin();
  const double viewport = scroller.get<double>(winui::ScrollViewer::ViewportWidthProperty());
  const double cap = content->maxWidth();
  // With a cap of 804 and margins of 24 on both sides, a viewport of 1000 gives 804 and one of 600
  // gives 552. Before the first layout the viewport is 0 and the cap is used. The inner `max`
  // keeps the upper bound from falling below the lower one, which `std::clamp` requires.
  const double target = viewport > 0 ? std::clamp(viewport - margin.left - margin.right, 0.0, std::max(0.0, cap)) : cap;
  const double current = content->width();
  // NaN stands for an automatic width. An unchanged width isn't set again, which spares a needless
  // layout.
  if (std::isnan(current) || current != target) content->setWidth(target);
}

// A centred element shrinks to what its content needs, so the width has to be set explicitly to
// keep filling the viewport. The caller must have limited `maxWidth` first, because it serves as
// the cap.
void centerScrollContent(winui::ScrollViewer& scroller, const std::shared_ptr<winui::FrameworkElement>& content) {
  content->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  // This also covers a second call for the same content: the first one has set a width, so no
  // further callback is registered.
  if (!std::isnan(content->width())) return;  // an explicit width is only centred
  // The scroller keeps the callback, so a strong pointer here would hold the content even after it
  // was replaced.
  std::weak_ptr<winui::FrameworkElement> weak = content;
  scroller.registerPropertyChangedCallback(
      winui::ScrollViewer::ViewportWidthProperty(),
      [weak](winui::DependencyObject& sender, const winui::DependencyProperty&) {
        winui::invokeAsHandler([&] { updateScrollContentWidth(static_cast<winui::ScrollViewer&>(sender), weak); });
      });
  updateScrollContentWidth(scroller, weak);
}

}  // namespace

std::shared_ptr<winui::ContentControl> pageContentHost(PageLayout layout) {
  auto host = std::make_shared<winui::ContentControl>();
  if (layout == PageLayout::Bounded) {
    // A stretched element that reaches its maximum size is centred in the space left over, so a
    // large window shows the page in the middle.
    host->setMaxWidth(boundedWidth);
    host->setMaxHeight(boundedHeight);
  } else {
    host->registerPropertyChangedCallback(winui::ContentControl::ContentProperty(),
                                          [](winui::DependencyObject& sender, const winui::DependencyProperty&) {
                                            winui::invokeAsHandler([&] {
                                              auto page = std::dynamic_pointer_cast<winui::UIElement>(
                                                  static_cast<winui::ContentControl&>(sender).content().object());
                                              // Content that is empty or not a UIElement is left
                                              // alone.
                                              if (page) fitPageContent(page);
                                            });
                                          });
  }
  host->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  host->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  host->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Stretch);
  // Keyboard focus passes over the host and goes to the page's own controls.
  host->setValue(winui::Control::IsTabStopProperty(), false);
  return host;
}

// Can be repeated for the same page: the limit is the smaller of the old and the new one, so it
// doesn't grow. A scroller without a FrameworkElement as content is left untouched.
void fitPageContent(const std::shared_ptr<winui::UIElement>& page) {
  auto scroller = std::dynamic_pointer_cast<winui::ScrollViewer>(page);
  // The scroller itself keeps its full width, so its scroll bar stays at the outer edge and not
  // beside the narrowed content.
  auto element = std::dynamic_pointer_cast<winui::FrameworkElement>(
      scroller ? std::dynamic_pointer_cast<winui::UIElement>(scroller->content().object()) : page);
  if (!element) return;
  const auto margin = element->margin();
  // Margins of 24 on both sides give 852 - 48 = 804, so content and margins together take 852.
  // Margins above 852 give 0, not a negative width.
  const double cap = std::max(0.0, pageWidthCap - margin.left - margin.right);
  element->setMaxWidth(std::min(cap, element->maxWidth()));
  if (!scroller) return;
  scroller->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  centerScrollContent(*scroller, element);
  // An element without a background brush takes no pointer input on its empty areas; a transparent
  // one does. A background the page has set stays.
  if (!scroller->background()) {
    auto app = winui::Application::current();
    // High contrast is asked first and so wins over a dark theme.
    const auto theme = !app                                                     ? winui::ThemeKey::Light
                       : app->highContrast()                                    ? winui::ThemeKey::HighContrast
                       : app->requestedTheme() == winui::ApplicationTheme::Dark ? winui::ThemeKey::Dark
                                                                                : winui::ThemeKey::Light;
    auto found =
        app && app->resources() ? app->resources()->find(u"MqTransparent", theme) : std::optional<winui::Value>();
    auto brush = found ? std::dynamic_pointer_cast<winui::Brush>(found->object()) : nullptr;
    // Reached as well when there is no application, it has no resources, or the key holds
    // something other than a brush.
    if (!brush) throw winui::hresult_error(platform::hr::invalidArg, u"The resource MqTransparent is missing");
    scroller->setBackground(brush);
  }
}

void addPage(winui::Panel& panel, const std::shared_ptr<winui::UIElement>& page) {
  // Fitting comes first, so a page for which it throws isn't added to the panel.
  fitPageContent(page);
  panel.children().append(page);
}

std::shared_ptr<winui::ContentControl> inlineMessage(std::u16string_view text, InlineMessageKind kind) {
  const bool warning = kind == InlineMessageKind::warning;
  // The colour sits on the control and is inherited by the text, which sets none of its own.
  auto control = winui::XamlReader::load<winui::ContentControl>(
      oneElement(u"ContentControl", warning ? u"Foreground='{ThemeResource MqWarning}' IsTabStop='False'"
                                            : u"Foreground='{ThemeResource MqErrorText}' IsTabStop='False'"));
  // The grid has to fill the control's width, or the text column would have no limit to wrap at.
  control->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  auto grid = std::make_shared<winui::Grid>();
  grid->setValue(winui::Grid::ColumnSpacingProperty(), 8.0);
  auto iconColumn = std::make_shared<winui::ColumnDefinition>();
  iconColumn->setWidth({0, winui::GridUnitType::Auto});
  grid->columnDefinitions().append(iconColumn);
  grid->columnDefinitions().append(std::make_shared<winui::ColumnDefinition>());
  std::shared_ptr<winui::IconElement> icon =
      warning ? accountMenuIcon(MenuIconKind::warning) : svgIcon(u"Icons/Status/warning.svg", 16, 16, u"MqError");
  icon->setWidth(16);
  icon->setHeight(16);
  icon->setVerticalAlignment(winui::VerticalAlignment::Top);
  grid->children().append(icon);
  auto message = std::make_shared<winui::TextBlock>();
  // `setInlineMessageText` searches for this name; the two must change together.
  message->setName(u"MqInlineMessageText");
  message->setText(std::u16string(text));
  message->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  winui::Grid::setColumn(*message, 1);
  grid->children().append(message);
  control->setContent(std::static_pointer_cast<winui::Object>(grid));
  winui::AutomationProperties::setName(*control, std::u16string(text));
  // 1 is polite and waits for the screen reader to finish, 2 is assertive and interrupts: a
  // warning can wait, an error can't.
  control->setValue(winui::AutomationProperties::LiveSettingProperty(), std::int32_t{warning ? 1 : 2});
  return control;
}

// Does nothing when the content isn't a Grid or has no text block of the expected name.
void setInlineMessageText(winui::ContentControl& message, std::u16string_view text) {
  auto grid = winui::as<winui::Grid>(message.content().object());
  if (!grid) return;
  for (std::size_t i = 0; i < grid->children().size(); ++i) {
    auto block = std::dynamic_pointer_cast<winui::TextBlock>(grid->children().at(i));
    if (!block || block->name() != u"MqInlineMessageText") continue;
    // The same text leaves the block and the accessible name untouched, so repeating a message
    // causes no change to announce.
    if (block->text() == text) return;
    block->setText(std::u16string(text));
    winui::AutomationProperties::setName(message, std::u16string(text));
    return;
  }
}

}  // namespace murmurquill::winUI
