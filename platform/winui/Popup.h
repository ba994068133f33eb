#pragma once
// Popups: a child shown above the window's content while IsOpen. The child stays in the visual
// tree under the popup (so template parts inside it are found); Opened and Closed follow IsOpen.
//
// A popup that is in no tree but was given a XamlRoot (`setXamlRoot`) is shown on that root's
// window while open: opening it puts it into the root's hosted popups and loads its child
// (Loaded), closing it takes it out again (Unloaded). Open popups lie above the content, hosted
// ones above those of the tree, later ones above earlier ones.

#include <memory>
#include <vector>

#include "platform/winui/FrameworkElement.h"

namespace murmurquill::platform::winui {

enum class PopupPlacementMode : std::int32_t { Auto = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };
// Along the target's edge: centred, or the popup's start (left or top) or end edge lined up with
// the target's (the edge-aligned placements of flyouts).
enum class PopupEdgeAlignment : std::int32_t { center = 0, start = 1, end = 2 };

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

  // The element the popup is placed next to. Kept weakly: the target usually owns the popup
  // (a button its tooltip), and a popup must not keep its target alive. Setting the property in
  // markup or with setValue holds it strongly instead.
  std::shared_ptr<FrameworkElement> placementTarget() const;
  void setPlacementTarget(const std::shared_ptr<FrameworkElement>& target);

  std::shared_ptr<UIElement> child() const { return get<std::shared_ptr<UIElement>>(ChildProperty()); }
  void setChild(std::shared_ptr<UIElement> c) { setValue(ChildProperty(), std::move(c)); }
  bool isOpen() const { return get<bool>(IsOpenProperty()); }
  void setHorizontalOffset(double v) { setValue(HorizontalOffsetProperty(), v); }
  void setVerticalOffset(double v) { setValue(VerticalOffsetProperty(), v); }
  void setIsOpen(bool v) { setValue(IsOpenProperty(), v); }

  Event<const std::shared_ptr<Object>&> opened;
  Event<const std::shared_ptr<Object>&> closed;

  // The child is laid out over the whole window whatever its size (a dialog and its smoke
  // layer); placement and offsets are not used then.
  bool coversRoot() const noexcept { return coversRoot_; }
  void setCoversRoot(bool v) noexcept { coversRoot_ = v; }
  PopupEdgeAlignment edgeAlignment() const noexcept { return edgeAlignment_; }
  void setEdgeAlignment(PopupEdgeAlignment a) noexcept { edgeAlignment_ = a; }

 protected:
  // The popup takes no room where it sits; the layout pass places its child above the window's
  // content (Layout.h). It takes the slot it is given, so the child's place starts at its corner.
  Size measureOverride(Size) override { return {}; }
  Size arrangeOverride(Size finalSize) override { return finalSize; }

 private:
  bool coversRoot_ = false;
  PopupEdgeAlignment edgeAlignment_ = PopupEdgeAlignment::center;
  std::weak_ptr<FrameworkElement> weakTarget_;

 private:
  static void childChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void isOpenChanged(DependencyObject& d, const PropertyChangedArgs& args);
};

// The open popups of `root`: those in its content's tree in tree order, then its hosted ones.
std::vector<std::shared_ptr<Popup>> openPopupsForXamlRoot(const XamlRoot& root);

}  // namespace murmurquill::platform::winui
