#pragma once
// The application's drop-down selectors: a combo box sized like the text boxes whose opened
// drop-down is corrected after layout (a plain stack of items without the platform's inset, a
// fixed drop-down width, an editable box's selected item over the box, within the window).

#include <cstdint>
#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/InputControls.h"

namespace murmurquill::winUI {

enum class ComboBoxItemsLayout : std::int32_t { Default = 0, Stack = 1 };

// `dropDownWidth` ≤ 0 keeps the platform's drop-down width. The caller fills the items, sets
// IsEditable and the selection, and places the box.
std::shared_ptr<winui::ComboBox> comboBox(std::u16string_view accessibleName, ControlSize size,
                                          ComboBoxItemsLayout layout, double dropDownWidth);

}  // namespace murmurquill::winUI
