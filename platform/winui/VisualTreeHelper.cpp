/*
 * Answers child and parent questions about the visual tree by reading UIElement's own links. An
 * object that is not a UIElement counts as a leaf without a parent.
 */
#include "platform/winui/VisualTreeHelper.h"

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

std::size_t VisualTreeHelper::getChildrenCount(const DependencyObject& element) {
  auto e = dynamic_cast<const UIElement*>(&element);
  return e ? e->visualChildren().size() : 0;
}

std::shared_ptr<DependencyObject> VisualTreeHelper::getChild(const DependencyObject& element, std::size_t index) {
  auto e = dynamic_cast<const UIElement*>(&element);
  // For an object that is not a UIElement the count is 0, so every index throws.
  if (!e || index >= e->visualChildren().size()) throw hresult_invalid_argument(u"Child index out of range");
  return e->visualChildren()[index];
}

std::shared_ptr<DependencyObject> VisualTreeHelper::getParent(const DependencyObject& element) {
  auto e = dynamic_cast<const UIElement*>(&element);
  return e ? e->visualParent() : nullptr;
}

}  // namespace murmurquill::platform::winui
