#pragma once
// Templates: recipes that build a fresh element subtree each time they are used. Markup
// templates are built by the loader from the markup they were read from (validated at load);
// code may give any factory.

#include <functional>
#include <memory>

#include "platform/winui/DependencyObject.h"

namespace murmurquill::platform::winui {

class UIElement;

class FrameworkTemplate : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  // `templatedParent` is the control (for control templates) or null; the new elements record it.
  using Factory = std::function<std::shared_ptr<UIElement>(const std::shared_ptr<DependencyObject>& templatedParent)>;

  void setFactory(Factory f) { factory_ = std::move(f); }
  bool empty() const noexcept { return !factory_; }
  // A new subtree, or null for an empty template.
  std::shared_ptr<UIElement> loadContent(const std::shared_ptr<DependencyObject>& templatedParent = nullptr) const;

 protected:
  FrameworkTemplate();

 private:
  Factory factory_;
};

class ControlTemplate : public FrameworkTemplate {
 public:
  MQ_WINUI_TYPE()
  ControlTemplate();
  const TypeInfo* targetType() const noexcept { return targetType_; }
  void setTargetType(const TypeInfo* t) noexcept { targetType_ = t; }

 private:
  const TypeInfo* targetType_ = nullptr;
};

class DataTemplate : public FrameworkTemplate {
 public:
  MQ_WINUI_TYPE()
  DataTemplate();
};

class ItemsPanelTemplate : public FrameworkTemplate {
 public:
  MQ_WINUI_TYPE()
  ItemsPanelTemplate();
};

}  // namespace murmurquill::platform::winui
