#pragma once
// Helpers that several element files of this folder share, each with one definition: the
// enumeration names and option sets of properties that more than one class declares, the walk
// that finds open popups for the input and drawing passes, and the unbounded length. Private to
// the folder's .cpp files.
//
// The name tables are function-local statics: properties are created on first use, which may
// come from another file's static initialiser.

#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/winui/DependencyProperty.h"
#include "platform/winui/RoutedEvent.h"
#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class Popup;
class UIElement;

// No limit: the default of MaxWidth and MaxHeight, and the size offered to unconstrained content.
inline constexpr double inf = std::numeric_limits<double>::infinity();

const EnumInfo& horizontalAlignmentNames();
const EnumInfo& verticalAlignmentNames();
const EnumInfo& backgroundSizingNames();
// Numbers are accepted too (FontWeight="600").
const EnumInfo& fontWeightNames();
const EnumInfo& textWrappingNames();
const EnumInfo& textAlignmentNames();
const EnumInfo& stretchNames();
const EnumInfo& orientationNames();
// ToolTip.Placement and ToolTipService.Placement.
const EnumInfo& toolTipPlacementNames();

// An object property that takes a Brush.
DependencyProperty::Options brushOptions();

// Layout helpers of the elements' measureOverride and arrangeOverride.
Size deflateSize(Size s, const Thickness& t);
Thickness addThickness(const Thickness& a, const Thickness& b);
// Measures every child in `available` less `chrome` (a border and padding around them); the
// largest desired size plus the chrome.
Size measureChildrenInside(UIElement& parent, Size available, const Thickness& chrome = {});
// Arranges every child over `size` less `chrome`.
void arrangeChildrenInside(UIElement& parent, Size size, const Thickness& chrome = {});

// Appends the open popups at and under `e` in tree order; a closed popup hides its subtree.
void collectOpenPopups(const std::shared_ptr<UIElement>& e, std::vector<std::shared_ptr<Popup>>& out);

class Control;
// Shows a control's "HeaderContentPresenter" template part only while the control has a header
// (not empty, not an empty string), so a header-less box takes no room above itself. Called from
// the control's onApplyTemplate and from its Header's change callback.
void showHeaderPresenter(Control& control, const DependencyProperty& headerProperty);
// The Header option set of the controls that draw one: its changes reach showHeaderPresenter.
template <class C>
DependencyProperty::Options headerOptions() {
  return dpOptions(ValueKind::Any).withChanged([](DependencyObject& d, const PropertyChangedArgs&) {
    showHeaderPresenter(static_cast<C&>(d), C::HeaderProperty());
  });
}

}  // namespace murmurquill::platform::winui
