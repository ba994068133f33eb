/*
 * Each setter reads the element's present value, returns false when it equals the wanted one, and
 * otherwise writes it and returns true. The comparison is with the element itself, not with what
 * was last rendered, so a value the user changed in between is put back. Nothing here suppresses
 * change events; a caller keeps its writes from echoing by holding a `rendering()` scope.
 */
#include "Views/Shared/Controls/WinUI/PageRender.h"

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill::winUI {

bool showText(winui::TextBlock& block, std::u16string_view text) {
  if (block.text() == text) return false;
  block.setText(std::u16string(text));
  return true;
}

bool showText(winui::TextBox& box, std::u16string_view text) {
  if (box.text() == text) return false;
  box.setText(std::u16string(text));
  return true;
}

bool showContent(winui::ContentControl& control, std::u16string_view text) {
  const winui::Value& content = control.content();
  // Content can be any object, so its type is checked before it is read as text. Content that is
  // not a string counts as different and is replaced.
  if (content.holds<std::u16string>() && content.get<std::u16string>() == text) return false;
  control.setContent(std::u16string(text));
  return true;
}

bool showVisible(winui::UIElement& element, bool visible) {
  const auto visibility = visible ? winui::Visibility::Visible : winui::Visibility::Collapsed;
  if (element.visibility() == visibility) return false;
  element.setVisibility(visibility);
  return true;
}

bool showEnabled(winui::Control& control, bool enabled) {
  if (control.isEnabled() == enabled) return false;
  control.setIsEnabled(enabled);
  return true;
}

bool showChecked(winui::ToggleButton& toggle, bool checked) {
  if (toggle.isChecked() == checked) return false;
  toggle.setIsChecked(checked);
  return true;
}

bool showOpacity(winui::UIElement& element, double opacity) {
  // An exact comparison: the smallest rounding difference causes a write, and NaN, equal to
  // nothing, would be written every time.
  if (element.opacity() == opacity) return false;
  element.setOpacity(opacity);
  return true;
}

bool showAccessibleName(winui::DependencyObject& element, std::u16string_view name) {
  if (winui::AutomationProperties::getName(element) == name) return false;
  setAccessibleName(element, name);
  return true;
}

}  // namespace murmurquill::winUI
