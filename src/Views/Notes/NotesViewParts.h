#pragma once
// The small element helpers the Notes page's files share (the page itself, its list of cards and
// its editor commands), so a card and the editor draw their texts and surfaces alike.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::notes::page_parts {

inline void setVisible(platform::winui::UIElement& e, bool visible) {
  e.setVisibility(visible ? platform::winui::Visibility::Visible : platform::winui::Visibility::Collapsed);
}

inline bool isVisible(const platform::winui::UIElement& e) {
  return e.visibility() == platform::winui::Visibility::Visible;
}

// A themed border from markup (theme resources resolve only there).
inline std::shared_ptr<platform::winui::Border> surface(std::u16string_view attributes) {
  return winUI::markupElement<platform::winui::Border>(u"Border", attributes);
}

inline std::shared_ptr<platform::winui::TextBlock> textBlock(std::u16string text, double size = 14) {
  namespace winui = platform::winui;
  auto block = std::make_shared<winui::TextBlock>(std::move(text));
  block->setValue(winui::TextBlock::FontSizeProperty(), size);
  block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  winUI::setTextForeground(*block, u"MqTextPrimary");
  return block;
}

}  // namespace murmurquill::notes::page_parts
