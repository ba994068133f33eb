#include "platform/winui/ToggleControls.h"

#include "platform/winui/ElementSupport.h"
#include "platform/winui/VisualStateManager.h"

namespace murmurquill::platform::winui {

MQ_WINUI_PROPERTY(ToggleButton, IsChecked,
                  dpOptions(ValueKind::Bool, false).withChanged(&ToggleButton::isCheckedChanged))
MQ_WINUI_PROPERTY(RadioButton, GroupName, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(ToggleSwitch, IsOn, dpOptions(ValueKind::Bool, false).withChanged(&ToggleSwitch::isOnChanged))
MQ_WINUI_PROPERTY(ToggleSwitch, Header, headerOptions<ToggleSwitch>())
MQ_WINUI_PROPERTY(ToggleSwitch, OnContent, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(ToggleSwitch, OffContent, dpOptions(ValueKind::Any))

const TypeInfo& ToggleButton::staticType() noexcept {
  static const TypeInfo t(u"ToggleButton", &ButtonBase::staticType(), &makeObject<ToggleButton>,
                          {&IsCheckedProperty()});
  return t;
}

ToggleButton::ToggleButton() {
  // The flip happens before the element's own Click handlers see the click.
  click.add([this](const std::shared_ptr<Object>&, RoutedEventArgs&) { onToggle(); });
}

void ToggleButton::isCheckedChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  static_cast<ToggleButton&>(d).onCheckedChanged(args.newValue.get<bool>());
}

void ToggleButton::onCheckedChanged(bool nowChecked) {
  RoutedEventArgs args;
  args.originalSource = shared_from_this();
  (nowChecked ? checked : unchecked).invoke(shared_from_this(), args);
  updateVisualState(true);
}

void ToggleButton::updateVisualState(bool useTransitions) {
  ButtonBase::updateVisualState(useTransitions);
  VisualStateManager::goToState(*this, isChecked() ? u"Checked" : u"Unchecked", useTransitions);
}

const TypeInfo& CheckBox::staticType() noexcept {
  static const TypeInfo t(u"CheckBox", &ToggleButton::staticType(), &makeObject<CheckBox>, {});
  return t;
}
CheckBox::CheckBox() = default;

const TypeInfo& RadioButton::staticType() noexcept {
  static const TypeInfo t(u"RadioButton", &ToggleButton::staticType(), &makeObject<RadioButton>,
                          {&GroupNameProperty()});
  return t;
}
RadioButton::RadioButton() = default;

namespace {
void collectRadios(const std::shared_ptr<UIElement>& e, std::vector<std::shared_ptr<RadioButton>>& out) {
  if (auto r = std::dynamic_pointer_cast<RadioButton>(e)) out.push_back(r);
  for (const auto& c : e->visualChildren()) collectRadios(c, out);
}
}  // namespace

void RadioButton::onCheckedChanged(bool nowChecked) {
  if (nowChecked) {
    const auto group = groupName();
    std::vector<std::shared_ptr<RadioButton>> others;
    if (group.empty()) {
      if (auto parent = visualParent())
        for (const auto& c : parent->visualChildren())
          if (auto r = std::dynamic_pointer_cast<RadioButton>(c)) others.push_back(r);
    } else {
      std::shared_ptr<UIElement> top = std::static_pointer_cast<UIElement>(shared_from_this());
      while (auto p = top->visualParent()) top = p;
      collectRadios(top, others);
    }
    for (const auto& r : others)
      if (r.get() != this && r->groupName() == group && r->isChecked()) r->setIsChecked(false);
  }
  ToggleButton::onCheckedChanged(nowChecked);
}

const TypeInfo& ToggleSwitch::staticType() noexcept {
  static const TypeInfo t(u"ToggleSwitch", &Control::staticType(), &makeObject<ToggleSwitch>,
                          {&IsOnProperty(), &HeaderProperty(), &OnContentProperty(), &OffContentProperty()});
  return t;
}
ToggleSwitch::ToggleSwitch() = default;

bool ToggleSwitch::toggle() {
  if (!isEnabled()) return false;
  setIsOn(!isOn());
  return true;
}

void ToggleSwitch::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  if (press_.follow(event, args, isEnabled(), true) == PointerPressState::Step::completed) {
    args.handled = true;
    toggle();
  }
}

void ToggleSwitch::onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) {
  if (&event == &KeyDownEvent() && args.key == VirtualKey::Space && toggle()) args.handled = true;
}

void ToggleSwitch::onApplyTemplate() { showHeaderPresenter(*this, HeaderProperty()); }

void ToggleSwitch::updateVisualState(bool useTransitions) {
  VisualStateManager::goToState(*this, isEnabled() ? u"Normal" : u"Disabled", useTransitions);
  VisualStateManager::goToState(*this, isOn() ? u"On" : u"Off", useTransitions);
}

void ToggleSwitch::isOnChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& s = static_cast<ToggleSwitch&>(d);
  s.updateVisualState(true);
  RoutedEventArgs args;
  args.originalSource = s.shared_from_this();
  s.toggled.invoke(s.shared_from_this(), args);
}

}  // namespace murmurquill::platform::winui
