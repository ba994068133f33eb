#pragma once
// What the Notes page's files share (the page itself, its list of cards, its calendar events and
// its editor commands): the small element helpers, so a card and the editor draw their texts and
// surfaces alike, and what a listed card keeps on its frame.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Views/Notes/NotesView.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"
#include "platform/winui/Object.h"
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

namespace murmurquill::notes {

// What a note's card keeps while it is listed, on its frame (see `NotesView::cardOn`).
class NotesView::Card final : public platform::winui::Object {
 public:
  MQ_WINUI_TYPE()
  // The frame is the element the card rides on, so `parts.frame` stays null here (the card
  // holding its own frame would keep both alive).
  CardParts parts;
  std::vector<platform::winui::EventRevoker> revokers;
  std::vector<std::shared_ptr<platform::winui::Button>> leaveEditor;
  // The card's suggested calendar events by item id.
  std::map<std::string, CalendarCardHandles> calendar;
  NoteListItem shown;
};

}  // namespace murmurquill::notes
