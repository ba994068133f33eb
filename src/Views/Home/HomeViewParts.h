/*
 * Builds the elements and markup fragments that the Home page is put together from: themed text,
 * stacks, grid tracks, placed children and icons. Text goes in two steps: the look is written as
 * markup attributes, so colours can be named as theme resources, and the words are then set on the
 * parsed element. The builders keep no state and hand each new element to the caller, while the
 * grid helpers change the grid they are given. The two queries at the end ask the system anew at
 * each call.
 */
#pragma once
// The Home page's small builders, shared by the parts of its view (HomeView.cpp, the heat map in
// HomeViewHeatmap.cpp, the tips carousel in HomeViewCarousel.cpp). Private to the Home view.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/Animation.h"
#include "platform/winui/Application.h"
#include "platform/winui/Automation.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Geometry.h"
#include "platform/winui/GridHitTest.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/WrapPanel.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::homeview {

namespace winui = platform::winui;

inline constexpr std::u16string_view fontFamily = u"Segoe UI Variable";
// A star track takes a share of the space the other tracks leave, in proportion to its value:
// star(3) beside star() splits it 3 to 1.
inline constexpr winui::GridLength star(double value = 1) { return {value, winui::GridUnitType::Star}; }
inline constexpr winui::GridLength pixels(double value) { return {value, winui::GridUnitType::Pixel}; }

// Raw takes the element out of the control and content views that screen readers walk. It suits
// decoration, or parts whose meaning a named parent already tells.
inline void rawForAccessibility(winui::UIElement& element) {
  element.setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
}

// Writes a number as markup expects it, without trailing zeros. 12.5 becomes "12.500000", then
// "12.5"; 100 becomes "100.000000", then "100.", then "100". The decimal point stops the erasing,
// so the zeros of a whole number survive. Anything past six decimals is rounded away.
inline std::u16string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  // Widening char by char is enough here, as the text holds nothing but ASCII digits, a sign and a
  // point.
  return {text.begin(), text.end()};
}

inline std::shared_ptr<winui::TextBlock> homeText(std::u16string_view text, double fontSize, bool semibold) {
  std::u16string attributes = u"Foreground=\"{ThemeResource MqTextPrimary}\" FontFamily=\"";
  attributes += fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"" + number(fontSize) + u"\"";
  if (semibold) attributes += u" FontWeight=\"SemiBold\"";
  auto block = winUI::markupElement<winui::TextBlock>(u"TextBlock", attributes);
  // The words are set as a property and kept out of the attribute string: a quote, an ampersand or
  // a brace in them would otherwise be read as markup.
  block->setText(std::u16string(text));
  return block;
}

// Quiet text in the secondary colour: the muted one is too faint to read on the cards.
inline std::shared_ptr<winui::TextBlock> mutedText(std::u16string_view text, double fontSize) {
  std::u16string attributes = u"Foreground=\"{ThemeResource MqTextSecondary}\" FontFamily=\"";
  attributes += fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"" + number(fontSize) + u"\"";
  auto block = winUI::markupElement<winui::TextBlock>(u"TextBlock", attributes);
  block->setText(std::u16string(text));
  return block;
}

inline std::shared_ptr<winui::StackPanel> horizontalStack(double spacing = 8) {
  auto stack = std::make_shared<winui::StackPanel>();
  stack->setOrientation(winui::Orientation::Horizontal);
  stack->setSpacing(spacing);
  return stack;
}

inline std::shared_ptr<winui::StackPanel> verticalStack(double spacing) {
  auto stack = std::make_shared<winui::StackPanel>();
  // No orientation is set, because a StackPanel is vertical by default.
  stack->setSpacing(spacing);
  return stack;
}

inline void placeInGrid(winui::Grid& grid, const std::shared_ptr<winui::FrameworkElement>& element, int column, int row,
                        int columnSpan) {
  // The attached properties are set before the element joins the grid, so it is in its cell from
  // the first layout on. An element placed here takes a single row unless the caller sets a row
  // span.
  winui::Grid::setColumn(*element, column);
  winui::Grid::setRow(*element, row);
  winui::Grid::setColumnSpan(*element, columnSpan);
  grid.children().append(element);
}

inline void addColumns(winui::Grid& grid, std::initializer_list<winui::GridLength> widths) {
  for (const auto& width : widths) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    grid.columnDefinitions().append(column);
  }
}

inline void addRows(winui::Grid& grid, int count, winui::GridLength height) {
  // A count of zero or less adds no row. The new rows go after those the grid already has.
  for (int n = 0; n < count; ++n) {
    auto row = std::make_shared<winui::RowDefinition>();
    row->setHeight(height);
    grid.rowDefinitions().append(row);
  }
}

// An icon of the kit for "Icons/…" paths, else a packaged picture.
inline std::shared_ptr<winui::FrameworkElement> homeIcon(std::u16string_view path, double width, double height,
                                                         std::u16string_view brushKey) {
  // Brand pictures live under the same folder but keep their own colours, so they take the second
  // path, where brushKey is not used.
  if (path.starts_with(u"Icons/") && !path.starts_with(u"Icons/Brands/")) {
    return winUI::svgIcon(path, width, height, brushKey);
  }
  auto image = winUI::svgImage(path, width, height);
  image->setValue(winui::Image::StretchProperty(), winui::Stretch::Uniform);
  return image;
}

inline bool animationsOn() { return winui::UISettings{}.animationsEnabled(); }

inline bool highContrastOn() {
  auto application = winui::Application::current();
  // Without a current application the answer is false, so callers get the standard look.
  return application && application->highContrast();
}

}  // namespace murmurquill::homeview
