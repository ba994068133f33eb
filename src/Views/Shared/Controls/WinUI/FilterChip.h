#pragma once
// One chip of a filter bar (the dictionary page's): a button on a shadow surface whose look
// switches between the selected and unselected chip dictionaries.

#include <memory>
#include <string_view>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

struct FilterChip {
  // A chip of the kit's 32-pixel standard button on a small shadow surface; the icon (12 by 12,
  // its own colours) or, for an empty path, a collapsed Border is the button's Tag.
  struct Options {
    bool accentPrefix = false;  // the prefix glyph in the accent colour
  };
  FilterChip(std::u16string_view iconPath, Options options);
  FilterChip(std::shared_ptr<winui::Button> button, std::shared_ptr<winui::Grid> surface, bool accentPrefix,
             bool appliedSelected, bool styled)
      : button(std::move(button)),
        surface(std::move(surface)),
        accentPrefix(accentPrefix),
        appliedSelected(appliedSelected),
        styled(styled) {}

  std::shared_ptr<winui::Button> button;
  std::shared_ptr<winui::Grid> surface;  // the shadow surface around the button
  bool accentPrefix = false;             // the prefix glyph (the button's Tag) in the accent colour
  bool appliedSelected = false;          // the selection state last styled
  bool styled = false;                   // false until the first styling
};

// Sets the label (content and accessible name) on every call; loads the chip dictionary and its
// style only when the selection differs from the one last styled. Throws
// hresult_invalid_argument "Generated filter resources require MqDialogButtonStyle" when the
// dictionary has no style (the chip is then not marked styled).
void applyFilterChipStyle(FilterChip& chip, std::u16string_view label, bool selected);

}  // namespace murmurquill::winUI
