/*
 * Makes each box in the same order: create it, from markup if it needs the error border, apply the
 * size, then set width, state, texts and accessibility values. The order matters where a later
 * step overrides an earlier one, as the multi-line height does with the height from the size. The
 * search box is put together around a text box the caller has already made, and starts from the
 * padding that box has.
 */
#include "Views/Shared/Controls/WinUI/TextInputs.h"

#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {
// The error border comes from markup because a ThemeResource reference there follows the theme,
// while a brush set in code would stay as it was. The tag must name the same control type as T.
template <class T>
std::shared_ptr<T> boxWithErrorLook(std::u16string_view tag, bool showError) {
  if (!showError) return std::make_shared<T>();
  return winui::XamlReader::load<T>(u"<" + std::u16string(tag) +
                                    u" xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
                                    u"BorderBrush=\"{ThemeResource MqError}\"/>");
}

// An empty help text leaves the property unset, unlike the accessible name, which the callers set
// even when it is empty.
void setHelpText(winui::DependencyObject& box, std::u16string_view helpText) {
  if (!helpText.empty()) box.setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(helpText));
}
}  // namespace

// Height 40 gives d = 4 and padding (11, 9, 7, 10); height 24 gives d = −4 and (11, 1, 7, 2). The
// padding grows exactly as the height does, so 21 units remain for the text at every size.
void applyTextBoxPadding(winui::Control& control, ControlSize size) {
  const double d = (controlHeight(size) - 32) / 2;
  control.setPadding({11, 5 + d, 7, 6 + d});
}

std::shared_ptr<winui::TextBox> textBox(std::u16string_view accessibleName, std::u16string_view placeholder,
                                        TextBoxOptions options) {
  auto box = boxWithErrorLook<winui::TextBox>(u"TextBox", options.showError);
  applyControlSize(*box, options.size);
  box->setWidth(320);
  box->setIsEnabled(options.enabled);
  box->setValue(winui::TextBox::IsReadOnlyProperty(), options.readOnly);
  box->setValue(winui::TextBox::PlaceholderTextProperty(), std::u16string(placeholder));
  setAccessibleName(*box, accessibleName);
  setHelpText(*box, options.helpText);
  if (options.multiline) {
    box->setValue(winui::TextBox::AcceptsReturnProperty(), true);
    box->setValue(winui::TextBox::TextWrappingProperty(), winui::TextWrapping::Wrap);
    // Must follow applyControlSize, whose height it replaces; the minimum height from the size
    // stays. No padding is set in this branch, so the template's own applies.
    box->setHeight(120);
  } else {
    applyTextBoxPadding(*box, options.size);
  }
  return box;
}

// The readOnly and multiline options have no effect here.
std::shared_ptr<winui::PasswordBox> passwordBox(std::u16string_view accessibleName, std::u16string_view placeholder,
                                                TextBoxOptions options) {
  auto box = boxWithErrorLook<winui::PasswordBox>(u"PasswordBox", options.showError);
  applyControlSize(*box, options.size);
  applyTextBoxPadding(*box, options.size);
  box->setWidth(320);
  box->setIsEnabled(options.enabled);
  box->setValue(winui::PasswordBox::PlaceholderTextProperty(), std::u16string(placeholder));
  box->setValue(winui::PasswordBox::PasswordRevealModeProperty(), winui::PasswordRevealMode::Peek);
  setAccessibleName(*box, accessibleName);
  setHelpText(*box, options.helpText);
  return box;
}

std::shared_ptr<winui::Grid> searchBox(const std::shared_ptr<winui::TextBox>& box) {
  auto padding = box->padding();
  // 16 margin + 16 icon + 12 gap = 44. The other three sides keep the values the box's size gave
  // them.
  padding.left = 44;
  box->setPadding(padding);
  auto grid = std::make_shared<winui::Grid>();
  grid->children().append(box);
  auto icon = svgIcon(u"Icons/Actions/search.svg", 16, 16, u"MqTextSecondary");
  icon->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  icon->setMargin({16, 0, 0, 0});
  // A click on the magnifier goes through to the box below it.
  icon->setIsHitTestVisible(false);
  // Appended after the box, so it is drawn on top of it.
  grid->children().append(icon);
  return grid;
}

std::shared_ptr<winui::RichEditBox> richEditBox(std::u16string_view accessibleName) {
  auto box = std::make_shared<winui::RichEditBox>();
  box->setValue(winui::RichEditBox::AcceptsReturnProperty(), true);
  box->setValue(winui::RichEditBox::TextWrappingProperty(), winui::TextWrapping::Wrap);
  box->setMinHeight(120);
  box->setBorderThickness({});
  // The template's focused state takes its border thickness from this resource and not from
  // BorderThickness, so without the override a border would appear on focus.
  box->resources()->insert(u"TextControlBorderThemeThicknessFocused", winui::Thickness{});
  setAccessibleName(*box, accessibleName);
  return box;
}

}  // namespace murmurquill::winUI
