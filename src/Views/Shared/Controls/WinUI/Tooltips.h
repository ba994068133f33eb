#pragma once
// The kit's tooltips: a platform ToolTip in one of two looks on any element, the kit's own
// tooltip body, and a light popup around that body that prefers to sit above its target and
// flips below it (moving its arrow) when there is no room. At most one kit tooltip (ToolTip or
// popup) is open per UI thread: opening one closes the other. UI thread only.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/winui/Popup.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToolTip.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

enum class TooltipAppearance : std::int32_t { Custom = 0, Standard = 1 };
enum class TooltipSize : std::int32_t { Compact = 0, Regular = 1 };

// Gives the element a ToolTip showing `text` in the look (a ToolTip the kit made with that look
// is reused, its content written only when the text changed); an empty text removes it.
void setTooltip(winui::FrameworkElement& element, std::u16string_view text, TooltipAppearance appearance);

// A rounded, theme-coloured Border holding the given text blocks (restyled to the size's font
// size and line height), in their order.
std::shared_ptr<winui::Border> tooltipSurface(std::initializer_list<std::shared_ptr<winui::TextBlock>> lines,
                                              TooltipSize size);

struct TooltipPopupOptions {
  TooltipSize size = TooltipSize::Regular;
  bool showArrow = false;  // an arrow under the surface, pointing at the target
};

// A closed popup around a tooltip surface. Before opening it the caller sets its XamlRoot,
// RequestedTheme and PlacementTarget to the element's.
std::shared_ptr<winui::Popup> tooltipPopup(std::initializer_list<std::shared_ptr<winui::TextBlock>> lines,
                                           TooltipPopupOptions options);

// The same popup in two steps, for a tooltip that may never show: the popup alone (no body, so
// it costs next to nothing), and its body, given before it first opens.
std::shared_ptr<winui::Popup> tooltipPopupWithoutBody();
void giveTooltipPopupBody(winui::Popup& popup, std::initializer_list<std::shared_ptr<winui::TextBlock>> lines,
                          TooltipPopupOptions options);

// Closes the open kit tooltip popup of this thread unless it is `except`.
void closeActiveTooltipPopup(const std::shared_ptr<winui::Popup>& except);

}  // namespace murmurquill::winUI
