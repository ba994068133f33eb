#pragma once
// Recording rows drawn into one vertical panel, kept in step with the rows a view model hands
// over, and the transcription feedback dialog of one of them. Shared by every page that lists
// recordings.
//
// Contract
// 1. UI thread only. The presentation never changes a row's state: a click calls one of the
//    view model's callbacks, and what changes arrives with the next `update`. It changes on its
//    own only what is visual: the copied check (3 s after a new copy token), the expansion of a
//    long text and the reveal highlight (2 s).
// 2. `update` with rows and texts equal to the stored ones, on a drawn panel, touches no element.
//    Rows are drawn once per entry id and moved, never rebuilt, when their order changes.
// 3. A click acts only while the presentation is open and the control's action is visible,
//    enabled and not busy in the row's current state.
// 4. The dialog follows `showFeedback`: it opens for a new dialog id, updates in place for the
//    same one and closes without one; it refuses to close while saving and gives focus back to
//    the row's feedback button once it has closed.
// 5. `close` hides the dialog, stops the timers and lets the callbacks go; handlers then do
//    nothing.
// 6. A row costs what it shows: its more-options menu is built the first time it opens, with the
//    row's state of that moment, and kept in step from then on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ViewModels/Recordings/RecordingRowsPageModel.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class ContentDialog;
class Grid;
class Hyperlink;
class MenuFlyout;
class MenuFlyoutItem;
class Popup;
class Run;
class StackPanel;
class TextBlock;
class TextBox;
class ColumnDefinition;
}  // namespace platform::winui

class RecordingPresentation final : public std::enable_shared_from_this<RecordingPresentation> {
 public:
  static std::shared_ptr<RecordingPresentation> create(RecordingViewActions actions);
  ~RecordingPresentation();
  RecordingPresentation(const RecordingPresentation&) = delete;
  RecordingPresentation& operator=(const RecordingPresentation&) = delete;

  void update(std::vector<RecentRecordingRowUiState> rows, std::u16string showMoreText, std::u16string showLessText,
              std::u16string emptyText);
  // Brings the row into view and highlights it, at once or when it is loaded; false for an
  // unknown id or after `close`.
  bool revealRow(const std::string& entryId);
  // Whether a row shows its whole text ("show more"), and a row to show so when next built, for a
  // page that builds its rows again and keeps what the user opened.
  bool isExpanded(const std::string& entryId) const { return expandedIds_.contains(entryId); }
  void keepExpanded(const std::string& entryId) { expandedIds_.insert(entryId); }
  // A pending highlight of an earlier reveal does nothing once the generation moved on.
  void advanceRevealGeneration() noexcept { ++revealGeneration_; }
  // Rounds the top and bottom corners, so single-row presentations stacked together make a card.
  void setCardEdges(bool roundTop, bool roundBottom);
  // A hairline above the rows, for a row that follows another in one card; after every `update`.
  void setDividerAbove(bool divider);
  // Forgets the drawn rows (kept values redraw them at the next `update`); nothing while the
  // feedback dialog is open.
  void clearRows();
  void showFeedback(std::optional<TranscriptionFeedbackUiState> feedback);
  void close();

  std::shared_ptr<platform::winui::StackPanel> root() const { return panel_; }

  // What tests look at.
  struct RowView {
    std::shared_ptr<platform::winui::Border> border;
    std::shared_ptr<platform::winui::Grid> grid;
    std::shared_ptr<platform::winui::TextBlock> mainText;
    std::shared_ptr<platform::winui::TextBlock> originalText;
    std::shared_ptr<platform::winui::TextBlock> timeText;
    std::shared_ptr<platform::winui::TextBlock> statusText;
    std::shared_ptr<platform::winui::Border> quote;
    std::shared_ptr<platform::winui::Run> mainRun;
    std::shared_ptr<platform::winui::Run> recoverRun;
    std::shared_ptr<platform::winui::Hyperlink> recoverLink;
    std::shared_ptr<platform::winui::TextBlock> recoverText;
    std::shared_ptr<platform::winui::Button> showMore;
    std::shared_ptr<platform::winui::Button> buttons[4];  // copy, playback, feedback, more options
    winUI::IconButtonTooltip tooltips[4];                 // their popups made when they first show
    std::u16string iconKeys[4];
    // The more-options menu and its items: none until the menu first opens.
    std::shared_ptr<platform::winui::MenuFlyout> menu;
    std::shared_ptr<platform::winui::MenuFlyoutItem> retryItem;
    std::shared_ptr<platform::winui::MenuFlyoutItem> deleteItem;
    RecentRecordingRowUiState state;
    std::function<void()> overflowCheck;
    // The row's handlers, which end with its entry, and a reveal waiting for the row to load.
    std::vector<platform::winui::EventRevoker> handlers;
    platform::winui::EventRevoker revealOnLoad;
  };
  const RowView* rowView(const std::string& entryId) const;
  bool isCopied(const std::string& entryId) const;
  struct DialogParts {
    std::shared_ptr<platform::winui::ContentDialog> dialog;
    std::shared_ptr<platform::winui::TextBox> textBox;
    std::shared_ptr<platform::winui::TextBlock> errorText;
    std::shared_ptr<platform::winui::TextBlock> transcription;
    std::shared_ptr<platform::winui::TextBlock> timeText;
    std::shared_ptr<platform::winui::TextBlock> originalText;
    std::shared_ptr<platform::winui::Border> quote;
    std::shared_ptr<platform::winui::TextBlock> chipTexts[3];
    std::shared_ptr<platform::winui::Border> chips[3];
    std::shared_ptr<platform::winui::ColumnDefinition> chipColumns[3];
    std::shared_ptr<platform::winui::StackPanel> details;
    std::shared_ptr<platform::winui::Button> detailsToggle;
  };
  const DialogParts& dialogParts() const noexcept { return dialog_; }

 private:
  explicit RecordingPresentation(RecordingViewActions actions);
  void renderRows();
  void buildRow(const RecentRecordingRowUiState& row);
  void updateRow(const RecentRecordingRowUiState& row);
  void buildMenu(RowView& view);
  void applyMenu(RowView& view);
  void applyButton(RowView& view, int index, const ActionUiState& action, bool copied);
  void checkOverflow(const std::string& entryId);
  void toggleExpanded(const std::string& entryId);
  void onActionClick(const std::string& entryId, int index);
  void onMenuClick(const std::string& entryId, bool retry);
  void onRecoverClick(const std::string& entryId);
  void revealStep(const std::string& entryId, std::uint64_t generation,
                  const std::weak_ptr<platform::winui::Border>& border);
  void closeTooltips(RowView& view);
  void renderFeedback();
  void openDialog(const TranscriptionFeedbackUiState& state);
  void updateDialog(const TranscriptionFeedbackUiState& state);
  void returnFocus(const std::string& entryId);

  std::shared_ptr<RecordingViewActions> actions_;
  std::vector<RecentRecordingRowUiState> rows_;
  std::u16string showMoreText_;
  std::u16string showLessText_;
  std::u16string emptyText_;
  std::optional<TranscriptionFeedbackUiState> feedback_;
  DialogParts dialog_;
  struct DialogHandlers {
    std::weak_ptr<platform::winui::ContentDialog> dialog;
    std::vector<platform::winui::EventRevoker> revokers;
  };
  std::vector<DialogHandlers> dialogHandlers_;
  std::string dialogId_;
  std::u16string filledFeedbackText_;
  std::shared_ptr<platform::winui::StackPanel> panel_;
  std::unordered_map<std::string, RowView> rowViews_;
  std::unordered_map<std::string, std::shared_ptr<platform::winui::Button>> feedbackButtons_;
  std::unordered_map<std::string, std::string> copyTokens_;
  std::unordered_map<std::string, platform::winui::DispatcherQueueTimer> copyTimers_;
  std::vector<platform::winui::DispatcherQueueTimer> highlightTimers_;
  std::unordered_set<std::string> expandedIds_;
  std::uint64_t revealGeneration_ = 0;
  bool closed_ = false;
};

// Whether the text block's text, laid out again at its width, needs more than two of its lines.
bool isRecordingTextTruncated(const platform::winui::TextBlock& block);

}  // namespace murmurquill
