#include "platform/winui/InputControls.h"

namespace murmurquill::platform::winui {
namespace {
const EnumInfo passwordRevealModeEnum{u"PasswordRevealMode", {{u"Peek", 0}, {u"Hidden", 1}, {u"Visible", 2}}};
}  // namespace

MQ_WINUI_PROPERTY(PasswordBox, Password, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(PasswordBox, Header, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(PasswordBox, PasswordRevealMode,
                  dpOptions(ValueKind::Enum, PasswordRevealMode::Peek).withEnum(&passwordRevealModeEnum))
MQ_WINUI_PROPERTY(PasswordBox, PlaceholderText, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(PasswordBox, SelectionHighlightColor, dpOptions(ValueKind::Object).withObjectType(&Brush::staticType()))
MQ_WINUI_PROPERTY(ComboBox, Header, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(ComboBox, SelectedIndex,
                  dpOptions(ValueKind::Int, std::int32_t{-1}).withChanged(&ComboBox::selectedIndexChanged))

const TypeInfo& PasswordBox::staticType() noexcept {
  static const TypeInfo t(u"PasswordBox", &Control::staticType(), &makeObject<PasswordBox>,
                          {&PasswordProperty(), &HeaderProperty(), &PasswordRevealModeProperty(), &PlaceholderTextProperty(),
                           &SelectionHighlightColorProperty()});
  return t;
}
PasswordBox::PasswordBox() = default;

void goToPasswordBoxState(Control& c, bool useTransitions);  // Shapes.cpp
void PasswordBox::updateVisualState(bool useTransitions) { goToPasswordBoxState(*this, useTransitions); }

const TypeInfo& ComboBox::staticType() noexcept {
  static const TypeInfo t(u"ComboBox", &Control::staticType(), &makeObject<ComboBox>,
                          {&HeaderProperty(), &SelectedIndexProperty()});
  return t;
}
ComboBox::ComboBox() = default;

std::int32_t ComboBox::selectedIndex() const {
  const auto index = get<std::int32_t>(SelectedIndexProperty());
  return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
}

void ComboBox::clearItems() {
  items_.clear();
  setSelectedIndex(-1);
}

void ComboBox::selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& box = static_cast<ComboBox&>(d);
  RoutedEventArgs args;
  args.originalSource = box.shared_from_this();
  box.selectionChanged.invoke(box.shared_from_this(), args);
}

}  // namespace murmurquill::platform::winui
