#pragma once
// Two-state controls: ToggleButton (and CheckBox) flip IsChecked on each click; a RadioButton
// only checks itself and unchecks the others of its group (same GroupName in the same tree, or
// without a name the ones with the same parent); ToggleSwitch flips IsOn on a left press and
// release over it or on Space. Checked, Unchecked and Toggled follow the property, also when code
// sets it. Check states go to the template's "CheckStates" group (Checked, Unchecked); a switch's
// to "ToggleStates" (On, Off) and "CommonStates" (Normal, Disabled).

#include "platform/winui/ContentControls.h"

namespace murmurquill::platform::winui {

class ToggleButton : public ButtonBase {
 public:
  MQ_WINUI_TYPE()
  ToggleButton();
  static const DependencyProperty& IsCheckedProperty();
  bool isChecked() const { return get<bool>(IsCheckedProperty()); }
  void setIsChecked(bool v) { setValue(IsCheckedProperty(), v); }

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> checked;
  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> unchecked;

 protected:
  void updateVisualState(bool useTransitions) override;
  // What a click does to IsChecked.
  virtual void onToggle() { setIsChecked(!isChecked()); }
  virtual void onCheckedChanged(bool nowChecked);

 private:
  static void isCheckedChanged(DependencyObject& d, const PropertyChangedArgs& args);
};

class CheckBox : public ToggleButton {
 public:
  MQ_WINUI_TYPE()
  CheckBox();
};

class RadioButton : public ToggleButton {
 public:
  MQ_WINUI_TYPE()
  RadioButton();
  static const DependencyProperty& GroupNameProperty();
  std::u16string groupName() const { return get<std::u16string>(GroupNameProperty()); }
  void setGroupName(std::u16string v) { setValue(GroupNameProperty(), std::move(v)); }

 protected:
  void onToggle() override { setIsChecked(true); }
  void onCheckedChanged(bool nowChecked) override;
};

class ToggleSwitch : public Control {
 public:
  MQ_WINUI_TYPE()
  ToggleSwitch();
  static const DependencyProperty& IsOnProperty();
  static const DependencyProperty& HeaderProperty();
  static const DependencyProperty& OnContentProperty();
  static const DependencyProperty& OffContentProperty();
  bool isOn() const { return get<bool>(IsOnProperty()); }
  void setIsOn(bool v) { setValue(IsOnProperty(), v); }
  // The user's flip (pointer or keyboard); ignored while disabled.
  bool toggle();

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> toggled;

 protected:
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  void onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) override;
  void updateVisualState(bool useTransitions) override;
  void onApplyTemplate() override;

 private:
  static void isOnChanged(DependencyObject& d, const PropertyChangedArgs& args);
  PointerPressState press_;
};

}  // namespace murmurquill::platform::winui
