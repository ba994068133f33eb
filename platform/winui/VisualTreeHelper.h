#pragma once
// Walking the visual tree: children in order (a control's template root, a panel's children,
// a presenter's content) and parents.

#include <cstddef>
#include <memory>

#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

class VisualTreeHelper {
 public:
  static std::size_t getChildrenCount(const DependencyObject& element);
  // Throws hresult_invalid_argument for an index out of range.
  static std::shared_ptr<DependencyObject> getChild(const DependencyObject& element, std::size_t index);
  static std::shared_ptr<DependencyObject> getParent(const DependencyObject& element);
};

}  // namespace murmurquill::platform::winui
