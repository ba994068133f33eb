#pragma once
// Check boxes, radio buttons and toggle switches whose visible text is also their accessible
// name; progress bars and rings; the single-selection list of the language choices. The looks
// are the platform's default templates with the application's theme resources. UI thread only;
// each call returns a new, unplaced control the caller owns.

#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/ListView.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill::winUI {

std::shared_ptr<winui::CheckBox> checkBox(std::u16string_view label);
// Radio buttons of one group name exclude each other within their common tree.
std::shared_ptr<winui::RadioButton> radioButton(std::u16string_view label, std::u16string_view groupName);
std::shared_ptr<winui::ToggleSwitch> toggleSwitch(std::u16string_view accessibleName, std::u16string_view onText,
                                                  std::u16string_view offText);

struct ProgressBarOptions {
  bool themed = true;  // an "MqBorder" track and an "MqTextPrimary" fill; else the platform's colours
};

// 320 wide, 60 % full until the caller sets the value.
std::shared_ptr<winui::ProgressBar> progressBar(std::u16string_view label, ProgressBarOptions options);
// A turning ring as tall and wide as `controlHeight(size)`.
std::shared_ptr<winui::ProgressRing> progressRing(std::u16string_view label, ControlSize size);
// A 320-wide list that selects one item; the caller fills it.
std::shared_ptr<winui::ListView> singleSelectList(std::u16string_view label);

}  // namespace murmurquill::winUI
