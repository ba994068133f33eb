#pragma once
// Link-like text buttons (with a colour tone and an underline while hovered), the full-width
// navigation rows of the sidebar and the settings pane, and the sidebar's menu button. All are
// built on `button`; UI thread only; each call returns a new control the caller owns.

#include <cstdint>
#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {

enum class InlineTextTone : std::int32_t {
  link = 0,
  secondary = 1,
  strong = 2,
  plain = 3,
};

struct NavigationButton {
  std::shared_ptr<winui::Button> button;
  std::shared_ptr<winui::TextBlock> label;
  bool selected = false;
};

struct InlineTextButtonOptions {
  InlineTextTone tone = InlineTextTone::link;
  bool small = false;       // 12 pixels instead of 14
  bool underlined = false;  // always underlined, not only while hovered
};

std::shared_ptr<winui::Button> inlineTextButton(std::u16string_view text, InlineTextButtonOptions options);
// A plain inline button whose text is followed, 4 pixels apart, by a 16 × 16 icon.
std::shared_ptr<winui::Button> inlineIconTextButton(std::u16string_view text, std::u16string_view iconPath);

struct NavigationButtonOptions {
  bool selected = false;
};

NavigationButton navigationButton(std::u16string_view label, std::u16string_view iconPath,
                                  NavigationButtonOptions options);
// Applies the selection look only when `selected` differs from the record's.
void setNavigationButtonSelected(NavigationButton& record, bool selected);

std::shared_ptr<winui::DropDownButton> menuItem(std::u16string_view label);

}  // namespace murmurquill::winUI
