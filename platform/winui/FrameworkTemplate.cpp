/*
 * Describes the template types to the type system and builds content by passing the templated
 * parent to the stored factory. The base type passes null where the three concrete kinds pass
 * their `makeObject` creator, and none of them lists properties.
 */
#include "platform/winui/FrameworkTemplate.h"

#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

const TypeInfo& FrameworkTemplate::staticType() noexcept {
  static const TypeInfo t(u"FrameworkTemplate", &DependencyObject::staticType(), nullptr, {});
  return t;
}
FrameworkTemplate::FrameworkTemplate() = default;

std::shared_ptr<UIElement> FrameworkTemplate::loadContent(
    const std::shared_ptr<DependencyObject>& templatedParent) const {
  // Calling an empty std::function throws std::bad_function_call, so a template without a factory
  // returns null here and callers have to check for it.
  if (!factory_) return nullptr;
  return factory_(templatedParent);
}

const TypeInfo& ControlTemplate::staticType() noexcept {
  static const TypeInfo t(u"ControlTemplate", &FrameworkTemplate::staticType(), &makeObject<ControlTemplate>, {});
  return t;
}
ControlTemplate::ControlTemplate() = default;

const TypeInfo& DataTemplate::staticType() noexcept {
  static const TypeInfo t(u"DataTemplate", &FrameworkTemplate::staticType(), &makeObject<DataTemplate>, {});
  return t;
}
DataTemplate::DataTemplate() = default;

const TypeInfo& ItemsPanelTemplate::staticType() noexcept {
  static const TypeInfo t(u"ItemsPanelTemplate", &FrameworkTemplate::staticType(), &makeObject<ItemsPanelTemplate>, {});
  return t;
}
ItemsPanelTemplate::ItemsPanelTemplate() = default;

}  // namespace murmurquill::platform::winui
