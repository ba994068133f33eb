#pragma once
// The prompt's variables in the preset editor: one small button per placeholder of the
// application that inserts it into the prompt at the caret.

#include <memory>
#include <string>
#include <vector>

namespace murmurquill::platform::winui {
class Button;
class FrameworkElement;
class TextBox;
class RichTextBlock;
}  // namespace murmurquill::platform::winui

namespace murmurquill::tonepage {

class ElementHandlers;

// What the editor puts into its prompt section for the prompt box.
// The box's handlers are kept in `handlers`.
std::shared_ptr<platform::winui::FrameworkElement> promptWithVariables(
    ElementHandlers& handlers, const std::shared_ptr<platform::winui::TextBox>& prompt,
    const std::vector<std::string>& placeholders);

struct VariableChips {
  std::shared_ptr<platform::winui::RichTextBlock> panel;
  std::vector<std::shared_ptr<platform::winui::Button>> buttons;
};
// Throws std::invalid_argument "Missing ToneVariable button style" when the kit's dictionary
// lacks the chips' style.
VariableChips variableChips(ElementHandlers& handlers, const std::shared_ptr<platform::winui::TextBox>& prompt,
                            const std::vector<std::string>& placeholders);

// Puts `placeholder` in place of the box's selection (at the caret when nothing is selected),
// focuses the box and leaves the caret right after the inserted text.
void insertPlaceholder(platform::winui::TextBox& prompt, const std::u16string& placeholder);

}  // namespace murmurquill::tonepage
