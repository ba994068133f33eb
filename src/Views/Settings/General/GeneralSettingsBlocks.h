#pragma once
// Rows of the General section built on the Settings page's shared blocks: a value row (title and
// description, a one-line value and its button), a shortcut feature row (its title block and its
// shortcut column, both top-aligned) and the learning status line (a small magic-star icon
// beside a secondary text). UI thread; each call returns new elements the caller owns.

#include <memory>
#include <string_view>

namespace murmurquill::platform::winui {
class Button;
class Grid;
class StackPanel;
class TextBlock;
class UIElement;
}  // namespace murmurquill::platform::winui

namespace murmurquill {

std::shared_ptr<platform::winui::Grid> settingsValueRow(std::u16string_view title, std::u16string_view description,
                                                        std::shared_ptr<platform::winui::Button> button,
                                                        std::shared_ptr<platform::winui::TextBlock> value);
std::shared_ptr<platform::winui::Grid> hotkeyFeatureRow(std::u16string_view title, std::u16string_view description,
                                                        std::shared_ptr<platform::winui::UIElement> featureContainer);
// Turns `panel` into the line: horizontal, spacing 8, the icon and then `text`.
void learningStatusLine(platform::winui::StackPanel& panel, std::shared_ptr<platform::winui::TextBlock> text);

}  // namespace murmurquill
