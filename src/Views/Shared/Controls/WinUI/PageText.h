#pragma once
// Small builders for the entry pages, the main window, the About window and the content pages:
// an image from the asset folder, a themed text block, the brand lockup (logo beside the
// product word), a page's root grid, absolute placement of artwork, and a foreground switch for
// existing text blocks. Colours are theme references, so every element follows theme changes on
// its own. UI thread only.

#include <memory>
#include <string_view>

#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

// An Image of that size showing "ms-appx:///assets/" + path: an SVG source for a path ending in
// ".svg" (exactly), else a bitmap; UniformToFill.
std::shared_ptr<winui::Image> svgImage(std::u16string_view assetPath, double width, double height);

struct ThemedTextOptions {
  double fontSize = 14;
  bool semibold = false;
  std::u16string_view brushKey = u"MqTextPrimary";  // the theme brush of the Foreground
};

// A wrapping text block in "Segoe UI Variable"; line height 36/24/16 for sizes 28/18/12, else 20.
// An unknown brush key fails as the markup does.
std::shared_ptr<winui::TextBlock> themedTextBlock(std::u16string_view text, ThemedTextOptions options);

// The logo ("Icons/Brands/murmurquill.svg", square) beside the product word in the brand face.
std::shared_ptr<winui::StackPanel> createBrandLockup(std::u16string_view productWord, double logoSize, double fontSize,
                                                     double spacing);

// A Grid whose background is the theme's page background.
std::shared_ptr<winui::Grid> createPageRootGrid();

// Places the element at (left, top) from its container's top-left corner.
void positionElement(winui::FrameworkElement& element, double left, double top);

// Switches the text block's colour to the theme brush `brushKey` through a style (its local
// Foreground is cleared, an earlier style replaced). Texts given one brush share one style.
void setTextForeground(winui::TextBlock& text, std::u16string_view brushKey);

}  // namespace murmurquill::winUI
