#pragma once
// A search box: a text box with a query icon and a list of suggestions below it.
//
// Contract
// 1. UI thread only. The parts (the text box, the icon's place, the suggestion popup) are built
//    with the control's template when it enters a tree; until then `text` and the settings are
//    kept and handed to the parts when they exist.
// 2. `textChanged` follows every change of the text, on the queue turn after it, with the reason:
//    the user's typing, `setText` (programmatic), or a suggestion taken into the text. The first
//    filling of a new text box with the kept text raises nothing.
// 3. Keys in the text box: Down and Up move the highlight through an open list (the highlighted
//    suggestion is chosen: `suggestionChosen`, then its text replaces the query); Enter submits
//    the query (`querySubmitted`, with the highlighted suggestion if any) and closes the list;
//    Escape closes an open list and is then handled, else it is left to the page. A tap on a
//    suggestion chooses and submits it; a tap on the query icon submits the text.
// 4. The list opens only with suggestions; new suggestions drop the highlight.
// 5. The control itself is no tab stop: its text box is, with the control's automation name.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/Control.h"
#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {

class Border;
class Grid;
class IconElement;
class Popup;
class StackPanel;
class TextBox;

enum class AutoSuggestionBoxTextChangeReason : std::int32_t {
  UserInput = 0,
  ProgrammaticChange = 1,
  SuggestionChosen = 2
};

struct AutoSuggestBoxTextChangedEventArgs {
  AutoSuggestionBoxTextChangeReason reason = AutoSuggestionBoxTextChangeReason::UserInput;
};
struct AutoSuggestBoxQuerySubmittedEventArgs {
  std::u16string queryText;
  std::optional<std::u16string> chosenSuggestion;
};
struct AutoSuggestBoxSuggestionChosenEventArgs {
  std::u16string selectedItem;
};

class AutoSuggestBox : public Control {
 public:
  MQ_WINUI_TYPE()
  AutoSuggestBox();

  std::u16string text() const;
  // A programmatic change (reason ProgrammaticChange).
  void setText(std::u16string text);
  std::u16string placeholderText() const { return placeholder_; }
  void setPlaceholderText(std::u16string text);
  std::shared_ptr<IconElement> queryIcon() const { return queryIcon_; }
  void setQueryIcon(std::shared_ptr<IconElement> icon);

  const std::vector<std::u16string>& suggestions() const noexcept { return suggestions_; }
  void setSuggestions(std::vector<std::u16string> suggestions);
  bool isSuggestionListOpen() const noexcept { return listOpen_; }
  void setIsSuggestionListOpen(bool open);
  // The suggestion the keys moved to, or -1.
  std::int32_t highlightedIndex() const noexcept { return highlighted_; }

  // The parts, once the template is built (else null).
  std::shared_ptr<TextBox> textBox() const { return textBox_; }
  std::shared_ptr<Popup> suggestionsPopup() const { return popup_; }
  std::shared_ptr<StackPanel> suggestionRows() const { return rows_; }

  // Taps a suggestion as the pointer would (out of range does nothing).
  void chooseSuggestion(std::size_t index);
  // Submits the text as the query icon does.
  void submitQuery();

  Event<const std::shared_ptr<Object>&, AutoSuggestBoxTextChangedEventArgs&> textChanged;
  Event<const std::shared_ptr<Object>&, AutoSuggestBoxQuerySubmittedEventArgs&> querySubmitted;
  Event<const std::shared_ptr<Object>&, AutoSuggestBoxSuggestionChosenEventArgs&> suggestionChosen;

 protected:
  void onApplyTemplate() override;

 private:
  std::shared_ptr<UIElement> buildParts();
  void changeText(std::u16string text, std::optional<AutoSuggestionBoxTextChangeReason> reason);
  void innerTextChanged();
  void textBoxKeyDown(KeyRoutedEventArgs& args);
  void highlight(std::int32_t index);
  void fillRows();
  void placeIcon();
  void syncAccessibleName();

  std::u16string text_;
  std::u16string placeholder_;
  std::shared_ptr<IconElement> queryIcon_;
  std::vector<std::u16string> suggestions_;
  bool listOpen_ = false;
  std::int32_t highlighted_ = -1;
  // The reasons of changes the control made itself, oldest first; none: raise nothing.
  std::deque<std::optional<AutoSuggestionBoxTextChangeReason>> pendingReasons_;

  std::shared_ptr<Grid> root_;
  std::shared_ptr<TextBox> textBox_;
  std::shared_ptr<Border> iconHost_;
  std::shared_ptr<Popup> popup_;
  std::shared_ptr<Border> popupBorder_;
  std::shared_ptr<StackPanel> rows_;
};

}  // namespace murmurquill::platform::winui
