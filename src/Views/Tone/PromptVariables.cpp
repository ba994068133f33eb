#include "Views/Tone/PromptVariables.h"

#include <stdexcept>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Style.h"
#include "platform/winui/WrapPanel.h"

namespace murmurquill::tonepage {
namespace {
namespace winui = platform::winui;
}  // namespace

std::shared_ptr<winui::FrameworkElement> promptWithVariables(const std::shared_ptr<winui::TextBox>& prompt,
                                                             const std::vector<std::string>&) {
  return prompt;
}

void insertPlaceholder(winui::TextBox& prompt, const std::u16string& placeholder) {
  const std::int32_t start = prompt.selectionStart();
  const std::int32_t length = prompt.selectionLength();
  std::u16string text = prompt.text();
  const auto from = std::min<std::size_t>(static_cast<std::size_t>(start), text.size());
  text.replace(from, std::min<std::size_t>(static_cast<std::size_t>(length), text.size() - from), placeholder);
  prompt.setText(std::move(text));
  prompt.focus(winui::FocusState::Programmatic);
  prompt.select(static_cast<std::int32_t>(from + placeholder.size()), 0);
}

VariableChips variableChips(const std::shared_ptr<winui::TextBox>& prompt,
                            const std::vector<std::string>& placeholders) {
  VariableChips chips;
  chips.panel = std::make_shared<winui::WrapPanel>();
  chips.panel->setValue(winui::WrapPanel::HorizontalSpacingProperty(), 6.0);
  chips.panel->setValue(winui::WrapPanel::VerticalSpacingProperty(), 6.0);
  chips.panel->setMargin({0, 0, 0, -4});
  chips.panel->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  auto dictionary = winUI::loadResourceDictionary(u"tone-variables");
  chips.panel->setResources(dictionary);
  const auto styleValue = dictionary->lookup(u"ToneVariable");
  auto style = styleValue ? styleValue->get<std::shared_ptr<winui::Style>>() : nullptr;
  if (!style) throw std::invalid_argument("Missing ToneVariable button style");
  std::weak_ptr<winui::TextBox> weakPrompt = prompt;
  for (const auto& placeholder : placeholders) {
    const std::u16string text = platform::utf8ToUtf16(placeholder).value_or(std::u16string());
    auto button = std::make_shared<winui::Button>();
    button->setStyle(style);
    button->setContent(text);
    winUI::setAccessibleName(*button, text);
    button->click.add([weakPrompt, text](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        if (auto box = weakPrompt.lock()) insertPlaceholder(*box, text);
      });
    });
    chips.panel->children().append(button);
    chips.buttons.push_back(button);
  }
  return chips;
}

}  // namespace murmurquill::tonepage
