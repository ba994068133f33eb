#pragma once
// Input controls as far as the pages built so far use them (TextBox is in Shapes.h): a password
// box and a combo box of plain items. The password box edits as a text box does (TextEditing.h)
// and raises PasswordChanged after each change of Password.
//
// 1. PasswordBox: Password, Header and PasswordRevealMode (Peek by default). ComboBox: Header,
//    its items in order and SelectedIndex (-1: nothing selected).
// 2. ComboBox: SelectedIndex follows the items: an index outside them reads as -1; removing the
//    items clears the selection. SelectionChanged is raised when the index changes, also by code.
// 3. ComboBox template parts: the Popup "Popup" whose child holds the Border "PopupBorder"; an
//    ItemsPresenter hosts the items panel made from ItemsPanel (a StackPanel by default) with one
//    ComboBoxItem container per item, at least 32 px high unless an item that is its own container
//    says otherwise (its MinHeight); the TextBox "EditableText" shows while IsEditable, styled
//    by TextBoxStyle; the ContentPresenter "ContentPresenter" shows the selected item.
// 4. Opening (IsDropDownOpen, or a pointer release on the box) opens the popup below the box
//    (its VerticalOffset is the box's height), lays the window out and raises DropDownOpened; a
//    tap on an item selects it and closes the drop-down (DropDownClosed).

#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Control.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Event.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::platform::winui {

enum class PasswordRevealMode : std::int32_t { Peek = 0, Hidden = 1, Visible = 2 };

class PasswordBox : public Control, public EditableText {
 public:
  MQ_WINUI_TYPE()
  PasswordBox();
  static const DependencyProperty& PasswordProperty();
  static const DependencyProperty& HeaderProperty();
  static const DependencyProperty& PasswordRevealModeProperty();
  static const DependencyProperty& PlaceholderTextProperty();
  static const DependencyProperty& SelectionHighlightColorProperty();
  static const DependencyProperty& MaxLengthProperty();
  std::u16string password() const { return get<std::u16string>(PasswordProperty()); }
  void setPassword(std::u16string v) { setValue(PasswordProperty(), std::move(v)); }
  Value header() const { return getValue(HeaderProperty()); }
  void setHeader(Value v) { setValue(HeaderProperty(), std::move(v)); }
  PasswordRevealMode passwordRevealMode() const { return get<PasswordRevealMode>(PasswordRevealModeProperty()); }
  void setPasswordRevealMode(PasswordRevealMode v) { setValue(PasswordRevealModeProperty(), v); }
  // Characters a user edit may leave (0: no limit); code may set a longer password.
  std::int32_t maxLength() const { return get<std::int32_t>(MaxLengthProperty()); }
  void setMaxLength(std::int32_t v) { setValue(MaxLengthProperty(), v); }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> passwordChanged;

 protected:
  // The text-control states of its template (Disabled, Focused, Normal), as a TextBox.
  void updateVisualState(bool useTransitions) override;
  void onFocusStateChanged() override { updateVisualState(true); }
  Value::SharedText editedText() const override { return getValue(PasswordProperty()).sharedText(); }
  bool commitEdit(std::u16string newText) override;
  bool takesEdits() const override { return isEnabled(); }
  std::int32_t maxLengthForEdits() const override { return maxLength(); }
  void onApplyTemplate() override;

 private:
  static void passwordChangedCallback(DependencyObject& d, const PropertyChangedArgs& args);
  std::shared_ptr<FrameworkElement> shownText_;  // one bullet per character
};

class ComboBoxItem : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  ComboBoxItem();
};

// Hosts an items control's panel inside its template.
class ItemsPresenter : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  ItemsPresenter();
  void setPanel(const std::shared_ptr<Panel>& panel);

 private:
  std::shared_ptr<Panel> panel_;
};

class ComboBox : public Control {
 public:
  MQ_WINUI_TYPE()
  ComboBox();
  static const DependencyProperty& HeaderProperty();
  static const DependencyProperty& SelectedIndexProperty();
  static const DependencyProperty& IsEditableProperty();
  static const DependencyProperty& IsDropDownOpenProperty();
  static const DependencyProperty& PlaceholderTextProperty();
  static const DependencyProperty& TextBoxStyleProperty();
  static const DependencyProperty& ItemsPanelProperty();
  bool isEditable() const { return get<bool>(IsEditableProperty()); }
  void setIsEditable(bool v) { setValue(IsEditableProperty(), v); }
  bool isDropDownOpen() const { return get<bool>(IsDropDownOpenProperty()); }
  void setIsDropDownOpen(bool v) { setValue(IsDropDownOpenProperty(), v); }
  // The panel that holds the item containers (once the template is applied), or null.
  std::shared_ptr<Panel> itemsPanelRoot() const { return panel_; }
  // The container of the item at `index`, or null.
  std::shared_ptr<DependencyObject> containerFromIndex(std::int32_t index) const;
  Event<const std::shared_ptr<Object>&> dropDownOpened;
  Event<const std::shared_ptr<Object>&> dropDownClosed;
  Value header() const { return getValue(HeaderProperty()); }
  void setHeader(Value v) { setValue(HeaderProperty(), std::move(v)); }

  const std::vector<Value>& items() const noexcept { return items_; }
  void appendItem(Value item);
  void clearItems();
  // -1 when nothing is selected.
  std::int32_t selectedIndex() const;
  void setSelectedIndex(std::int32_t index) { setValue(SelectedIndexProperty(), index); }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> selectionChanged;

 protected:
  void onApplyTemplate() override;
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  void updateVisualState(bool useTransitions) override;

 private:
  static void selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void isDropDownOpenChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void isEditableChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void realizeItems();
  void showSelection();
  std::vector<Value> items_;
  std::shared_ptr<Panel> panel_;
  std::vector<std::shared_ptr<ComboBoxItem>> containers_;
};

}  // namespace murmurquill::platform::winui
