#pragma once
// Pieces every factory of the control kit shares: the size table and the control-size rule,
// accessible names, the search for a named template part, immediate state backgrounds and the
// pointer cursor. UI thread only; nothing here keeps state.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

enum class ControlSize : std::int32_t {
  pill = 0,
  large = 1,
  regular = 2,
  extraLarge = 3,
  small = 4,
  medium = 5,
  wideLarge = 6,
  wideRegular = 7,
};

// 32, 36, 32, 40, 24, 30, 40, 32 by size; 32 for any other value.
double controlHeight(ControlSize size);

// MinHeight and Height from the table; the small size also FontSize 12 and CornerRadius 8;
// HorizontalAlignment Left for every size.
void applyControlSize(winui::Control& control, ControlSize size);

// AutomationProperties.Name (an empty text sets the empty name).
void setAccessibleName(winui::DependencyObject& element, std::u16string_view text);

// The element named `name` in the tree under `root` (the root included), in pre-order. The first
// element of that name ends the search: when it is of another type the result is null.
// Defined for Border, Button, ContentPresenter, Grid, ImageIcon and Popup.
template <class T>
std::shared_ptr<T> findTemplatePart(const std::shared_ptr<winui::DependencyObject>& root, std::u16string_view name);

extern template std::shared_ptr<winui::Border> findTemplatePart<winui::Border>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
extern template std::shared_ptr<winui::Button> findTemplatePart<winui::Button>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
extern template std::shared_ptr<winui::ContentPresenter> findTemplatePart<winui::ContentPresenter>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
extern template std::shared_ptr<winui::Grid> findTemplatePart<winui::Grid>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
extern template std::shared_ptr<winui::ImageIcon> findTemplatePart<winui::ImageIcon>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);
extern template std::shared_ptr<winui::Popup> findTemplatePart<winui::Popup>(
    const std::shared_ptr<winui::DependencyObject>&, std::u16string_view);

// On every Loaded of the control: the template's "ContentPresenter" and "RootGrid" lose their
// BackgroundTransition, so state backgrounds change at once instead of fading.
void immediateBackground(winui::Control& control);

// The pointer takes `shape` over the element.
void setPointerCursor(winui::UIElement& element, winui::InputSystemCursorShape shape);

}  // namespace murmurquill::winUI
