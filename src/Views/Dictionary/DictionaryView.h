#pragma once
// The personal-dictionary page: the title with the add button, a dismissible banner with
// artwork, the filter chips beside the search box, and the entries in a card (or the loading
// ring, the empty illustration or the load-failure panel in its place); each row edits or deletes
// its entry through the entry editor dialog.
//
// Contract
// 1. UI thread only. `create` builds the page once and renders the model's state; every later
//    state is applied to the same tree. Every action is one call of the view model.
// 2. Rows are kept by entry id, so unchanged rows keep their controls and focus.
// 3. An error or a load failure is toasted once per new sequence number.
// 4. The editor dialog follows `editorOpen`; it refuses to close while saving and gives focus
//    back to the row's button (or the add button) only while the window is in the foreground.
// 5. `close` runs once: the dialog is hidden and the view model let go; handlers do nothing.

#include <cstdint>
#include <memory>
#include <vector>

#include "ViewModels/RootWindow/Main/Dictionary/DictionaryViewModel.h"
#include "Views/Shared/Controls/WinUI/FilterChip.h"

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

struct DictionaryViewServices {
  IDictionaryDataSession& session;
  const IStringLocalizer& localizer;
  ISerialExecutor& uiExecutor;
  std::shared_ptr<winUI::MessageToast> toast;  // may be null: no toasts
};

class DictionaryView final : public IDictionaryUiObserver, public std::enable_shared_from_this<DictionaryView> {
 public:
  static std::shared_ptr<DictionaryView> create(const DictionaryViewServices& services);
  ~DictionaryView() override;
  DictionaryView(const DictionaryView&) = delete;
  DictionaryView& operator=(const DictionaryView&) = delete;

  void onDictionaryUiChanged(const DictionaryUiState& state) override;
  void close();

  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  const std::shared_ptr<DictionaryViewModel>& viewModel() const noexcept { return viewModel_; }

  // What tests look at.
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
  const std::vector<RowView>& rowViews() const noexcept { return rowViews_; }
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
  std::shared_ptr<platform::winui::ToggleSwitch> editorTypeSwitch() const { return typeSwitch_; }
  std::shared_ptr<platform::winui::Border> editorEvidence() const { return evidence_; }

 private:
  DictionaryView() = default;
  void initialize(IDictionaryDataSession& session, const IStringLocalizer& localizer, ISerialExecutor& uiExecutor);
  void build();
  void buildBanner();
  void updateBannerArtwork();
  void renderList(const DictionaryUiState& state);
  RowView buildRow(const DictionaryRowUiState& row, const DictionaryUiState& state);
  void showEditor(const DictionaryUiState& state);
  void updateEditor(const DictionaryUiState& state);
  void onEditorInputChanged();
  void restoreFocusAfterEditor();

  std::shared_ptr<DictionaryViewModel> viewModel_;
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
  std::shared_ptr<platform::winui::ListView> list_;
  std::shared_ptr<platform::winui::StackPanel> emptyPanel_;
  std::shared_ptr<platform::winui::TextBlock> emptyText_;
  std::shared_ptr<platform::winui::ProgressRing> loadingRing_;
  std::vector<RowView> rowViews_;
  std::vector<std::pair<std::int64_t, std::shared_ptr<platform::winui::Button>>> editButtons_;
  std::vector<std::pair<std::int64_t, std::shared_ptr<platform::winui::Button>>> deleteButtons_;
  std::vector<DictionaryRowUiState> renderedRows_;
  bool renderedSaving_ = false;
  bool listRendered_ = false;
  std::uint64_t shownErrorSequence_ = 0;
  std::uint64_t shownLoadFailureSequence_ = 0;

  std::shared_ptr<platform::winui::ContentDialog> editor_;
  std::shared_ptr<platform::winui::TextBox> termBox_;
  std::shared_ptr<platform::winui::TextBox> inputBox_;
  std::shared_ptr<platform::winui::ToggleSwitch> typeSwitch_;
  std::shared_ptr<platform::winui::ImageIcon> arrowIcon_;
  std::shared_ptr<platform::winui::Button> editorRetry_;
  std::shared_ptr<platform::winui::Border> evidence_;
  std::int64_t editingEntryId_ = 0;
  bool editingDelete_ = false;
  bool closed_ = false;
  bool rendering_ = false;
  bool closingEditor_ = false;
};

}  // namespace murmurquill
