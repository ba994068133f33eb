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
// ToolTip.Placement and ToolTipService.Placement.
const EnumInfo& toolTipPlacementNames();

// An object property that takes a Brush.
DependencyProperty::Options brushOptions();

// The pointer state of a control that clicks when a left-button press is released over it
// (buttons, menu items): pointer over, pressed, and the common visual state they give.
struct ClickTracking {
  enum class Outcome { unchanged, changed, clicked };
  bool pointerOver = false;
  bool pressed = false;
  // Follows one pointer event; `clicked` when a release completed a press (and marks it handled).
  Outcome onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args, bool enabled);
  // Whether a key event clicks (Enter or Space down); marks it handled when it does.
  static bool clicksOnKey(const RoutedEvent& event, KeyRoutedEventArgs& args);
  // "Disabled", "Pressed", "PointerOver" or "Normal".
  std::u16string_view stateName(bool enabled) const noexcept;
};

// Appends the open popups at and under `e` in tree order; a closed popup hides its subtree.
void collectOpenPopups(const std::shared_ptr<UIElement>& e, std::vector<std::shared_ptr<Popup>>& out);

}  // namespace murmurquill::platform::winui
