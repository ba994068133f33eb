/*
 * Gives elements text tooltips and builds popups that look like tooltips, and sees to it that
 * opening one closes the other kit tooltip still open on the thread. Two weak references, one for
 * tips and one for popups, record the last opened of each kind; the opened handlers close what
 * they find there and then store their own sender. A popup is made in two steps, the bare popup
 * with its handlers and then its body, so the body can also be supplied separately.
 */
#include "Views/Shared/Controls/WinUI/Tooltips.h"

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "platform/winui/Event.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

// Stored as the tip's name, these let setTooltip recognise a tip it made earlier and tell which
// appearance it has.
constexpr std::u16string_view customMarker = u"MqCustomTooltip";
constexpr std::u16string_view standardMarker = u"MqStandardTooltip";

// The one open kit tooltip of this UI thread; weak, so a closed or dropped one is not kept.
thread_local std::weak_ptr<winui::Popup> activeTooltipPopup;
// Not cleared when a tip closes, so it can name a closed one; closing that again changes nothing.
thread_local std::weak_ptr<winui::ToolTip> activeTooltip;

struct SizeLook {
  double fontSize, lineHeight, radius;
  winui::Thickness padding;
};

// Every value other than Compact gets the larger look.
SizeLook lookOf(TooltipSize size) {
  if (size == TooltipSize::Compact) return {12, 15, 10, {12, 8, 12, 8}};
  return {14, 20, 8, {8, 8, 8, 8}};
}

// Passing null spares no popup. The comparison with the previous tip keeps a tip that opens a
// second time from closing itself.
void toolTipOpened(const std::shared_ptr<winui::Object>& sender) {
  closeActiveTooltipPopup(nullptr);
  auto tip = winui::as<winui::ToolTip>(sender);
  if (auto previous = activeTooltip.lock(); previous && previous != tip) previous->setIsOpen(false);
  activeTooltip = tip;
}

}  // namespace

// A null `except` closes whatever popup is recorded. A popup that is just opening passes itself,
// so that it stays open.
void closeActiveTooltipPopup(const std::shared_ptr<winui::Popup>& except) {
  if (auto popup = activeTooltipPopup.lock(); popup && popup != except) popup->setIsOpen(false);
}

// Can be called again and again for one element: a tip of the same appearance is kept and only its
// text changes, while a tip of the other appearance, or one set elsewhere, is replaced. Empty text
// removes whatever tip is attached.
void setTooltip(winui::FrameworkElement& element, std::u16string_view text, TooltipAppearance appearance) {
  const auto attached = winui::ToolTipService::getToolTip(element);
  if (text.empty()) {
    if (!attached.empty()) winui::ToolTipService::setToolTip(element, winui::Value{});
    return;
  }
  const auto marker = appearance == TooltipAppearance::Standard ? standardMarker : customMarker;
  if (auto existing = winui::as<winui::ToolTip>(attached.object()); existing && existing->name() == marker) {
    const auto content = existing->content();
    // Equal text is not written again; content that is no string counts as different.
    if (!content.holds<std::u16string>() || content.get<std::u16string>() != text)
      existing->setContent(std::u16string(text));
    return;
  }
  std::shared_ptr<winui::ToolTip> tip;
  if (appearance == TooltipAppearance::Standard) {
    tip = std::make_shared<winui::ToolTip>();
  } else {
    tip = winui::XamlReader::load<winui::ToolTip>(oneElement(
        u"ToolTip",
        u"Background=\"{ThemeResource MqTooltipBackground}\" Foreground=\"{ThemeResource MqTooltipForeground}\" "
        u"Padding=\"8\" BorderThickness=\"0\" CornerRadius=\"8\" FontSize=\"14\""));
  }
  tip->setName(std::u16string(marker));
  tip->setPlacement(winui::PlacementMode::Top);
  tip->setContent(std::u16string(text));
  // Added once for each tip made, since the update path above returns earlier and handlers do not
  // pile up. The tip arrives as the sender; capturing it would make the tip own itself and never
  // be freed.
  tip->opened.add(
      [](const std::shared_ptr<winui::Object>& sender) { winui::invokeAsHandler([&] { toolTipOpened(sender); }); });
  winui::ToolTipService::setToolTip(element, std::static_pointer_cast<winui::Object>(tip));
}

// The text blocks are changed and placed in the surface, so they must not already have a parent,
// and each call needs its own.
std::shared_ptr<winui::Border> tooltipSurface(std::initializer_list<std::shared_ptr<winui::TextBlock>> lines,
                                              TooltipSize size) {
  const auto look = lookOf(size);
  auto surface = winui::XamlReader::load<winui::Border>(
      oneElement(u"Border", u"Background=\"{ThemeResource MqTooltipBackground}\""));
  surface->setValue(winui::Border::CornerRadiusProperty(),
                    winui::CornerRadius{look.radius, look.radius, look.radius, look.radius});
  surface->setValue(winui::Border::PaddingProperty(), look.padding);
  // Neither the border nor the panel has a Foreground, so this control carries the colour and font
  // that the lines inherit. It is no tab stop, so keyboard focus passes it by.
  auto host = winui::XamlReader::load<winui::ContentControl>(oneElement(
      u"ContentControl",
      u"Foreground=\"{ThemeResource MqTooltipForeground}\" FontFamily=\"Segoe UI Variable\" IsTabStop=\"False\""));
  auto panel = std::make_shared<winui::StackPanel>();
  for (const auto& line : lines) {
    line->setValue(winui::TextBlock::FontSizeProperty(), look.fontSize);
    line->setValue(winui::TextBlock::LineHeightProperty(), look.lineHeight);
    panel->children().append(line);
  }
  host->setContent(std::static_pointer_cast<winui::Object>(panel));
  surface->setChild(host);
  return surface;
}

void giveTooltipPopupBody(winui::Popup& popup, std::initializer_list<std::shared_ptr<winui::TextBlock>> lines,
                          TooltipPopupOptions options) {
  auto outer = std::make_shared<winui::StackPanel>();
  outer->children().append(tooltipSurface(lines, options.size));
  if (options.showArrow) {
    // A triangle 10 wide and 4 high with its tip at the bottom. It starts as the second child,
    // right for a popup above its target, which is the placement asked for.
    auto arrow = winui::XamlReader::load<winui::Path>(oneElement(
        u"Path",
        u"Data=\"M0,0 L10,0 L5,4 Z\" Fill=\"{ThemeResource MqTooltipBackground}\" HorizontalAlignment=\"Center\""));
    outer->children().append(arrow);
    // Keeps the arrow on the side facing the target when the popup lands below it instead. The
    // popup is taken from the sender and not captured, as its own handler would otherwise keep it
    // alive.
    popup.actualPlacementChanged.add([outer, arrow](const std::shared_ptr<winui::Object>& sender) {
      winui::invokeAsHandler([&] {
        auto p = winui::as<winui::Popup>(sender);
        if (!p) return;
        const bool below = p->actualPlacement() == winui::PopupPlacementMode::Bottom;
        const auto index = outer->children().indexOf(arrow);
        if (index < 0) return;
        // Nothing to do if the arrow is already on the right side: index 0 below the target, index
        // 1 otherwise.
        if (below ? index == 0 : index != 0) return;
        // An element can be in the panel only once, so it is removed before it is inserted. For a
        // popup now at the bottom, the arrow goes from index 1 to 0 and is turned by 180 degrees.
        outer->children().removeAt(static_cast<std::size_t>(index));
        arrow->setRotation(below ? 180.0f : 0.0f);
        // The middle of the 10 × 4 shape, so the turn leaves it in the same place.
        arrow->setCenterPoint({5, 2, 0});
        outer->children().insertAt(below ? 0 : 1, arrow);
      });
    });
  }
  popup.setChild(outer);
}

std::shared_ptr<winui::Popup> tooltipPopupWithoutBody() {
  auto popup = std::make_shared<winui::Popup>();
  popup->setValue(winui::Popup::ShouldConstrainToRootBoundsProperty(), true);
  // Lets the pointer through, so the popup does not take it from the element below.
  popup->setIsHitTestVisible(false);
  popup->setValue(winui::Popup::DesiredPlacementProperty(), winui::PopupPlacementMode::Top);
  popup->setVerticalOffset(-4);
  // The previous popup is closed before this one is recorded; in the reverse order the reference
  // to it would be lost and it would stay open.
  popup->opened.add([](const std::shared_ptr<winui::Object>& sender) {
    winui::invokeAsHandler([&] {
      if (auto tip = activeTooltip.lock()) tip->setIsOpen(false);
      auto self = winui::as<winui::Popup>(sender);
      closeActiveTooltipPopup(self);
      activeTooltipPopup = self;
    });
  });
  popup->closed.add([](const std::shared_ptr<winui::Object>& sender) {
    // When another popup has taken over, the closed event of the old one may come after the new
    // one is recorded; the comparison keeps that record.
    if (activeTooltipPopup.lock() == sender) activeTooltipPopup.reset();
  });
  return popup;
}

std::shared_ptr<winui::Popup> tooltipPopup(std::initializer_list<std::shared_ptr<winui::TextBlock>> lines,
                                           TooltipPopupOptions options) {
  auto popup = tooltipPopupWithoutBody();
  giveTooltipPopupBody(*popup, lines, options);
  return popup;
}

}  // namespace murmurquill::winUI
