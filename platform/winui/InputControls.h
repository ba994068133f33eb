#pragma once
// Input controls as far as the pages built so far use them (TextBox is in Shapes.h): a password
// box and a combo box of plain items. No text editing model: tests and code set the texts;
// keyboard input into them is not modelled yet.
//
// 1. PasswordBox: Password, Header and PasswordRevealMode (Peek by default). ComboBox: Header,
//    its items in order and SelectedIndex (-1: nothing selected).
// 2. ComboBox: SelectedIndex follows the items: an index outside them reads as -1; removing the
//    items clears the selection. SelectionChanged is raised when the index changes, also by code.

#include <vector>

#include "platform/winui/Control.h"
#include "platform/winui/Event.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::platform::winui {

enum class PasswordRevealMode : std::int32_t { Peek = 0, Hidden = 1, Visible = 2 };

class PasswordBox : public Control {
 public:
  MQ_WINUI_TYPE()
  PasswordBox();
  static const DependencyProperty& PasswordProperty();
  static const DependencyProperty& HeaderProperty();
  static const DependencyProperty& PasswordRevealModeProperty();
  static const DependencyProperty& PlaceholderTextProperty();
  static const DependencyProperty& SelectionHighlightColorProperty();
  std::u16string password() const { return get<std::u16string>(PasswordProperty()); }
  void setPassword(std::u16string v) { setValue(PasswordProperty(), std::move(v)); }
  Value header() const { return getValue(HeaderProperty()); }
  void setHeader(Value v) { setValue(HeaderProperty(), std::move(v)); }
  PasswordRevealMode passwordRevealMode() const { return get<PasswordRevealMode>(PasswordRevealModeProperty()); }
  void setPasswordRevealMode(PasswordRevealMode v) { setValue(PasswordRevealModeProperty(), v); }

 protected:
  // The text-control states of its template (Disabled, Focused, Normal), as a TextBox.
  void updateVisualState(bool useTransitions) override;
  void onFocusStateChanged() override { updateVisualState(true); }
};

class ComboBox : public Control {
 public:
  MQ_WINUI_TYPE()
  ComboBox();
  static const DependencyProperty& HeaderProperty();
  static const DependencyProperty& SelectedIndexProperty();
  Value header() const { return getValue(HeaderProperty()); }
  void setHeader(Value v) { setValue(HeaderProperty(), std::move(v)); }

  const std::vector<Value>& items() const noexcept { return items_; }
  void appendItem(Value item) { items_.push_back(std::move(item)); }
  void clearItems();
  // -1 when nothing is selected.
  std::int32_t selectedIndex() const;
  void setSelectedIndex(std::int32_t index) { setValue(SelectedIndexProperty(), index); }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> selectionChanged;

 private:
  static void selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs& args);
  std::vector<Value> items_;
};

}  // namespace murmurquill::platform::winui
