#pragma once
// What a button shows without being rebuilt: an icon beside its label, the navigation
// icon-and-label look, the loading look (a turning ring before the label) and the busy ring of
// icon-only buttons. UI thread only.

#include <memory>
#include <string_view>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

struct IconContentOptions {
  double iconSize = 16;          // the icon's square
  bool trailingIcon = false;     // text then icon
  bool keepIconColours = false;  // the asset's own colours while enabled, themed while disabled
};

// A horizontal panel of the icon ("MqTextPrimary" unless it inherits) and the text. Returns the
// text block.
std::shared_ptr<winui::TextBlock> setButtonIconContent(winui::Button& button, std::u16string_view text,
                                                       std::u16string_view iconPath, IconContentOptions options);

// Switches a labelled button into or out of its loading look; the item status carries the label
// while it loads.
void setButtonLoading(winui::Button& button, std::u16string_view label, bool loading);

// The loading look: a horizontal panel (spacing 8) with the "LoadingIcon" and a text block bound
// to the panel's data context. The icon turns while it is visible and loaded.
std::shared_ptr<winui::StackPanel> loadingButtonContent(std::shared_ptr<winui::ImageIcon>& loadingIcon);

// Turns the icon's visual about its centre (8, 8) once a second, without end; stops it (keeping
// its angle) when `run` is false or the system has animations off.
void setSpinnerRunning(winui::UIElement& icon, bool run);

struct BusyIconOptions {
  bool onAccent = false;  // the icon drawn in the tooltip colour, for an accent surface
};

// Icon-only buttons: the busy ring while `busy`, else a 20 × 20 icon of the path.
void setButtonBusy(winui::Button& button, std::u16string_view iconPath, bool busy, BusyIconOptions options);

// A 16 × 16 icon before a 14-pixel label (the navigation look). Returns the label.
std::shared_ptr<winui::TextBlock> setIconLabelContent(winui::Button& button, std::u16string_view label,
                                                      std::u16string_view iconPath);

// The 16 × 16 progress ring in "MqTextDisabled" that busy and loading icon buttons show.
std::shared_ptr<winui::ProgressRing> busyRing();

}  // namespace murmurquill::winUI
