#pragma once
// The personal-dictionary page: the title with the add button, a dismissible banner with
// artwork, the filter chips beside the search box, and the entries in a card (or the loading
// ring, the empty illustration or the load-failure panel in its place); each row edits or deletes
// its entry through the entry editor dialog.
//
// Contract
// 1. UI thread only. The view takes its page model and nothing else; `create` builds the page once
//    and renders the model's state; every later record is applied to the same tree, each section
//    only when it changed. Every action is one call of the page model.
// 2. The rows are the kit's keyed list by entry id: an unchanged row renders nothing, a changed
//    one is updated in place, so rows keep their controls and focus. The list realises only the
//    containers near its viewport; the first screenful of rows is built with the list, every
//    other row's controls the first time its frame comes near the part of the window shown (then
//    kept): a dictionary of hundreds of terms costs what the rows seen cost.
// 3. An error or a load failure is toasted once per new sequence number.
// 4. The editor dialog follows `editorOpen`; it refuses to close while saving and gives focus
//    back to the row's button (or the add button) only while the window is in the foreground.
// 5. The dialog's Cancel discards what was typed; any other close without saving (a click outside
//    it) tells the model it was dismissed, which keeps a new entry's typed text for the next add.
// 6. `close` runs once: the dialog is hidden and the model closed; handlers do nothing.
// 7. A page put out of sight (`setShown(false)`: another page shows, or the window is put away)
//    lets go of every row it built, frames and controls, and its list holds no item: a closed
//    window's list of hundreds of terms costs nothing at rest. The header, the chips, the search
//    text and an open editor stay. Shown again, the list is built from the model's current record
//    as on the page's first showing; records that arrive meanwhile are kept by the model only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Main/Dictionary/DictionaryPageModel.h"
#include "Views/Shared/Controls/WinUI/FilterChip.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"

namespace murmurquill {

namespace winUI {
class MessageToast;
}
namespace platform::winui {
class Border;
class Button;
class ContentDialog;
class Grid;
class Image;
class ImageIcon;
class ListView;
class ProgressRing;
class StackPanel;
class TextBlock;
class TextBox;
class ToggleSwitch;
}  // namespace platform::winui

// One row of the page's list: the entry's record and what of the page it shows.
struct DictionaryListRow {
  DictionaryRowUiState row;
  std::u16string editText, deleteText;
  bool saving = false;
  bool first = false;
  bool last = false;
  friend bool operator==(const DictionaryListRow&, const DictionaryListRow&) = default;
};

class DictionaryView final : public IDictionaryUiObserver, public std::enable_shared_from_this<DictionaryView> {
 public:
  // `toast` may be null: no toasts.
  static std::shared_ptr<DictionaryView> create(std::shared_ptr<IDictionaryPageModel> model,
                                                std::shared_ptr<winUI::MessageToast> toast);
  ~DictionaryView() override;
  DictionaryView(const DictionaryView&) = delete;
  DictionaryView& operator=(const DictionaryView&) = delete;

  void onDictionaryUiChanged(const DictionaryUiState& state) override;
  void close();
  // Whether the page is in sight (true from `create`); see 7.
  void setShown(bool shown);
  bool isShown() const noexcept { return shown_; }

  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  const std::shared_ptr<IDictionaryPageModel>& viewModel() const noexcept { return viewModel_; }

  // What tests look at.
  // A row not yet near the view is its frame alone; the other members are null until built.
  struct RowView {
    std::int64_t entryId = 0;
    std::shared_ptr<platform::winui::Border> frame;  // the list item: the row with its divider
    std::shared_ptr<platform::winui::Grid> row;
    std::shared_ptr<platform::winui::Border> hover;
    std::shared_ptr<platform::winui::TextBlock> text;
    std::shared_ptr<platform::winui::Button> edit;
    std::shared_ptr<platform::winui::Button> remove;
    std::shared_ptr<platform::winui::TextBlock> detail;
    std::shared_ptr<platform::winui::ImageIcon> icon;
  };
  // The rows in the order shown.
  std::vector<RowView> rowViews() const;
  std::shared_ptr<platform::winui::ProgressRing> loadingRing() const { return loadingRing_; }
  std::shared_ptr<platform::winui::ListView> listView() const;
  // How many rows were built or brought up to date so far (an unchanged list renders none).
  std::uint64_t rowRenders() const noexcept { return rowRenders_; }
  std::shared_ptr<platform::winui::Border> bannerHost() const { return bannerHost_; }
  std::shared_ptr<platform::winui::Image> bannerArtwork() const { return bannerArtwork_; }
  std::shared_ptr<platform::winui::Button> addButton() const { return addButton_; }
  std::shared_ptr<platform::winui::TextBox> searchBox() const { return searchBox_; }
  const std::vector<winUI::FilterChip>& filterChips() const noexcept { return chips_; }
  std::shared_ptr<platform::winui::StackPanel> emptyPanel() const { return emptyPanel_; }
  std::shared_ptr<platform::winui::StackPanel> loadFailurePanel() const { return loadFailurePanel_; }
  std::shared_ptr<platform::winui::Border> listCard() const { return listCard_; }
  std::shared_ptr<platform::winui::ContentDialog> editor() const { return editor_; }
  std::shared_ptr<platform::winui::TextBox> editorTermBox() const { return termBox_; }
  std::shared_ptr<platform::winui::TextBox> editorInputBox() const { return inputBox_; }
  std::shared_ptr<platform::winui::TextBlock> editorDraftProblem() const { return draftProblem_; }
  std::shared_ptr<platform::winui::ToggleSwitch> editorTypeSwitch() const { return typeSwitch_; }
  std::shared_ptr<platform::winui::Border> editorEvidence() const { return evidence_; }

 private:
  DictionaryView() = default;
  void build();
  void buildBanner();
  void updateBannerArtwork();
  void renderList(const DictionaryUiState& state);
  std::shared_ptr<platform::winui::FrameworkElement> buildRow(const DictionaryListRow& row);
  void buildRowControls(RowView& view, const DictionaryListRow& row);
  void showRow(RowView& view, const DictionaryListRow& row);
  // After a layout: the frames it put near the shown part of the window get their controls.
  void buildRowsInView();
  void showEditor(const DictionaryUiState& state);
  void updateEditor(const DictionaryUiState& state);
  void onEditorInputChanged();
  void restoreFocusAfterEditor();

  std::shared_ptr<IDictionaryPageModel> viewModel_;
  winUI::PageRender render_;
  ObserverConnection connection_;
  std::shared_ptr<winUI::MessageToast> toast_;
  std::shared_ptr<platform::winui::Grid> root_;
  std::shared_ptr<platform::winui::TextBlock> title_;
  std::shared_ptr<platform::winui::TextBlock> subtitle_;
  std::shared_ptr<platform::winui::Button> addButton_;
  std::shared_ptr<platform::winui::Border> bannerHost_;
  std::shared_ptr<platform::winui::TextBlock> bannerTitle_;
  std::shared_ptr<platform::winui::TextBlock> bannerBody_;
  std::shared_ptr<platform::winui::Image> bannerArtwork_;
  std::shared_ptr<platform::winui::Button> bannerClose_;
  std::u16string bannerCloseText_;
  std::vector<winUI::FilterChip> chips_;
  std::shared_ptr<platform::winui::TextBox> searchBox_;
  std::shared_ptr<platform::winui::StackPanel> loadFailurePanel_;
  std::shared_ptr<platform::winui::TextBlock> loadFailedText_;
  std::shared_ptr<platform::winui::Button> retryButton_;
  std::shared_ptr<platform::winui::Border> listCard_;
  std::unique_ptr<winUI::KeyedList<DictionaryListRow>> list_;
  std::shared_ptr<platform::winui::StackPanel> emptyPanel_;
  std::shared_ptr<platform::winui::TextBlock> emptyText_;
  std::shared_ptr<platform::winui::ProgressRing> loadingRing_;
  std::map<std::int64_t, RowView> rowViews_;  // by entry id
  // The rows whose controls wait for their frame to come near the view, with the record to show.
  std::map<std::int64_t, DictionaryListRow> unbuiltRows_;
  std::size_t builtRows_ = 0;  // rows of rowViews_ whose controls are built
  bool rowBuildQueued_ = false;
  bool shown_ = true;
  std::uint64_t rowRenders_ = 0;
  std::uint64_t shownErrorSequence_ = 0;
  std::uint64_t shownLoadFailureSequence_ = 0;

  std::shared_ptr<platform::winui::ContentDialog> editor_;
  // The open editor's handlers; they go when the next editor opens (after this one's closed
  // handler ran, also when the page closed meanwhile) or with the page.
  std::vector<platform::winui::EventRevoker> editorRevokers_;
  std::shared_ptr<platform::winui::TextBox> termBox_;
  std::shared_ptr<platform::winui::TextBox> inputBox_;
  std::shared_ptr<platform::winui::ToggleSwitch> typeSwitch_;
  std::shared_ptr<platform::winui::ImageIcon> arrowIcon_;
  std::shared_ptr<platform::winui::Button> editorRetry_;
  std::shared_ptr<platform::winui::TextBlock> draftProblem_;  // why the draft cannot be saved
  std::shared_ptr<platform::winui::Border> evidence_;
  std::int64_t editingEntryId_ = 0;
  bool editingDelete_ = false;
  bool closingEditor_ = false;    // the page hides the dialog itself: no command comes of it
  bool cancelledEditor_ = false;  // the user's Cancel closes the dialog
};

}  // namespace murmurquill
