#pragma once
// The side panel frame the Tone page's rules list, rule evidence and share dialog share: a
// heading with the title, an optional leading button and subtitle and a close button, above a
// scrolling body whose height follows the window. UI thread only.

#include <memory>
#include <string_view>

namespace murmurquill {

namespace platform::winui {
class Button;
class ContentDialog;
class FrameworkElement;
class StackPanel;
class TextBlock;
}  // namespace platform::winui

namespace tonepage {

class ElementHandlers;

// The panel's small icon buttons: the kit's text-kind action button at the medium size, the icon
// at 20 × 20 as its content and the label as its tooltip and name.
std::shared_ptr<platform::winui::Button> panelIconButton(std::u16string_view label, std::u16string_view iconPath);

// Puts the heading at the top of `content` in place of the dialog's own title and close button;
// returns the close button, which hides the dialog. `leading` and `subtitle` may be null.
std::shared_ptr<platform::winui::Button> dialogHeading(
    ElementHandlers& handlers, platform::winui::ContentDialog& dialog, platform::winui::StackPanel& content, std::u16string_view title,
    std::u16string_view closeLabel, const std::shared_ptr<platform::winui::FrameworkElement>& leading,
    const std::shared_ptr<platform::winui::TextBlock>& subtitle);

// The tallest the panel's body may be for a window of `rootHeight`: 96 less, within 1 to 640.
double panelMaxHeight(double rootHeight);

// Makes the dialog's content the heading stack over a vertically scrolling body, and returns the
// body (a stack with spacing 8).
std::shared_ptr<platform::winui::StackPanel> ruleDialogBody(
    ElementHandlers& handlers, platform::winui::ContentDialog& dialog, const std::shared_ptr<platform::winui::StackPanel>& content);

}  // namespace tonepage
}  // namespace murmurquill
