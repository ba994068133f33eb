#pragma once
// Text-entry controls made in code: text, password and search boxes and the borderless rich
// editor, with their sizes, paddings, error look and accessibility texts set. UI thread only.

#include <memory>
#include <string_view>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/InputControls.h"

namespace murmurquill::winUI {

struct TextBoxOptions {
  ControlSize size = ControlSize::regular;
  bool enabled = true;
  bool readOnly = false;
  bool showError = false;
  bool multiline = false;
  std::u16string_view helpText = {};
};

// Padding (11, 5 + d, 7, 6 + d) with d = (controlHeight(size) − 32) / 2.
void applyTextBoxPadding(winui::Control& control, ControlSize size);

std::shared_ptr<winui::TextBox> textBox(std::u16string_view accessibleName, std::u16string_view placeholder,
                                        TextBoxOptions options);
std::shared_ptr<winui::PasswordBox> passwordBox(std::u16string_view accessibleName, std::u16string_view placeholder,
                                                TextBoxOptions options);
// The box (not yet placed) with a magnifier over its left padding; place the grid, keep the box.
std::shared_ptr<winui::Grid> searchBox(const std::shared_ptr<winui::TextBox>& box);
std::shared_ptr<winui::RichEditBox> richEditBox(std::u16string_view accessibleName);

}  // namespace murmurquill::winUI
