#pragma once
// Popups: a child shown above the window's content while IsOpen. Headless: the child stays in
// the visual tree under the popup (so template parts inside it are found); Opened and Closed
// follow IsOpen.

#include <memory>
#include <vector>

#include "platform/winui/FrameworkElement.h"

namespace murmurquill::platform::winui {

enum class PopupPlacementMode : std::int32_t { Auto = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };

class Popup : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  Popup();
  static const DependencyProperty& ChildProperty();
  static const DependencyProperty& IsOpenProperty();
  static const DependencyProperty& HorizontalOffsetProperty();
  static const DependencyProperty& VerticalOffsetProperty();
  static const DependencyProperty& IsLightDismissEnabledProperty();
  static const DependencyProperty& ShouldConstrainToRootBoundsProperty();
  static const DependencyProperty& PlacementTargetProperty();
  static const DependencyProperty& DesiredPlacementProperty();
  // Where the last layout pass put the child: the desired side, or the other one when there was
  // no room (Auto when the popup is placed by its offsets alone).
  static const DependencyProperty& ActualPlacementProperty();
  PopupPlacementMode actualPlacement() const { return get<PopupPlacementMode>(ActualPlacementProperty()); }
  void setActualPlacement(PopupPlacementMode mode);
  Event<const std::shared_ptr<Object>&> actualPlacementChanged;

  std::shared_ptr<UIElement> child() const { return get<std::shared_ptr<UIElement>>(ChildProperty()); }
  void setChild(std::shared_ptr<UIElement> c) { setValue(ChildProperty(), std::move(c)); }
  bool isOpen() const { return get<bool>(IsOpenProperty()); }
  void setIsOpen(bool v) { setValue(IsOpenProperty(), v); }

  Event<const std::shared_ptr<Object>&> opened;
  Event<const std::shared_ptr<Object>&> closed;

 private:
  static void childChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void isOpenChanged(DependencyObject& d, const PropertyChangedArgs& args);
};

// The open popups in the tree of `root`'s content, in tree order.
std::vector<std::shared_ptr<Popup>> openPopupsForXamlRoot(const XamlRoot& root);

}  // namespace murmurquill::platform::winui
