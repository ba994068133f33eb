#pragma once
// Styles: a target type, an optional base style and property setters. Setters of visual states
// name a target element ("Presenter.Background") instead of applying to the styled element.

#include <memory>
#include <string>
#include <vector>

#include "platform/winui/DependencyObject.h"

namespace murmurquill::platform::winui {

class Setter : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  Setter();
  Setter(const DependencyProperty& property, Value value);

  const DependencyProperty* property = nullptr;
  Value value;
  // Non-empty: the value is a theme-resource reference resolved where the setter is applied.
  std::u16string themeResourceKey;
  // Visual-state setters: the name of the element in the template's name scope, and the
  // property by name with its value as markup text (or `value` for object values); both are
  // resolved against the target element when the state is entered.
  std::u16string targetName;
  std::u16string targetPropertyName;
  std::u16string rawValue;
  bool hasRawValue = false;
  // Replaces the value with an object (Setter.Value = v): the markup text and any resource
  // reference the setter was loaded with no longer apply.
  void assignValue(Value v) {
    value = std::move(v);
    rawValue.clear();
    hasRawValue = false;
    themeResourceKey.clear();
  }
};

class Style : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  Style();
  explicit Style(const TypeInfo& targetType);

  const TypeInfo* targetType() const noexcept { return targetType_; }
  void setTargetType(const TypeInfo* t) noexcept { targetType_ = t; }
  const std::shared_ptr<Style>& basedOn() const noexcept { return basedOn_; }
  // Refuses a base whose target type is not the same as or a base of this style's target type,
  // and a chain that would loop.
  void setBasedOn(std::shared_ptr<Style> base);
  std::vector<std::shared_ptr<Setter>>& setters() noexcept { return setters_; }
  const std::vector<std::shared_ptr<Setter>>& setters() const noexcept { return setters_; }

  // The setters in force, base first: a later setter of the same property overrides.
  std::vector<std::shared_ptr<Setter>> effectiveSetters() const;

 private:
  const TypeInfo* targetType_ = nullptr;
  std::shared_ptr<Style> basedOn_;
  std::vector<std::shared_ptr<Setter>> setters_;
};

}  // namespace murmurquill::platform::winui
