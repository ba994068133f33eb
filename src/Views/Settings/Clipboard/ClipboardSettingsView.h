#pragma once
// The Clipboard section page: the history switch, and below it while history is on the search
// box, the Add button and one row per listed clip (text or image, pinned or not) with Edit, Copy,
// Pin or Unpin and Delete, the empty card, the retention note, and Retry with a failure text.
// Every state comes from the page model; results show as the window's toasts.
//
// Contract
// 1. UI thread only. Handlers, timers, dialogs and posted results hold a weak reference and do
//    nothing once the page is gone or closed; control events raised while the page applies
//    state are ignored.
// 2. 20 rows show at first and 20 more whenever the view comes within 200 px of the end. Rows
//    are kept by entry id on the kit's keyed list: an unchanged row is left alone, an edited
//    text or subtitle is brought up to date in the row's element (so focus inside it stays), and
//    a row is rebuilt only when its shape changed (pinned, image, its picture or its actions),
//    never for `busy`.
// 3. At most one dialog (edit, delete confirmation, image preview) is open at a time.
// 4. Image bytes from the model are decoded through the imaging layer's bounds; a thumbnail
//    that fails is asked for again at the next refresh, a preview that fails shows
//    "Clipboard_ImageFailed".
// 5. A copy result is shown only for the latest copy.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageModel.h"
#include "Views/Settings/SettingsSectionPage.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace winUI {
class MessageToast;
}
namespace platform::winui {
class Border;
class Button;
class ContentDialog;
class FrameworkElement;
class Grid;
class Image;
class ScrollViewer;
class StackPanel;
class TextBlock;
class TextBox;
class ToggleSwitch;
}  // namespace platform::winui

class ClipboardSettingsView final : public ISettingsSectionPage,
                                    public std::enable_shared_from_this<ClipboardSettingsView> {
 public:
  enum class ImageUse : std::int32_t { thumbnail = 0, preview = 1 };

  struct HistoryRow {
    // The clip as the row shows it; its handlers read it when clicked, so an edit in place
    // reaches them.
    std::shared_ptr<ClipboardPageClip> entry;
    ClipboardPageRowActions actions;
    std::shared_ptr<platform::winui::Grid> element;
    std::shared_ptr<platform::winui::TextBlock> title;
    std::shared_ptr<platform::winui::TextBlock> subtitle;  // unpinned rows only
    std::shared_ptr<platform::winui::Button> mainButton;
    std::shared_ptr<platform::winui::StackPanel> actionPanel;
    std::shared_ptr<platform::winui::Button> copyButton;
    std::vector<std::shared_ptr<platform::winui::Button>> otherButtons;  // edit, pin, delete as shown
    std::shared_ptr<platform::winui::Button> pinButton;
    std::shared_ptr<platform::winui::Button> deleteButton;
    std::shared_ptr<platform::winui::Button> editButton;
    std::shared_ptr<platform::winui::Button> tileButton;     // image rows only: opens the preview
    std::shared_ptr<platform::winui::Image> thumbnail;       // image rows only
    std::shared_ptr<platform::winui::Border> tileHighlight;  // text rows only: lit while the actions show
    bool thumbnailRequested = false;
    // The row's own click handlers: they end with the row, so rebuilt rows leave none behind.
    std::vector<platform::winui::EventRevoker> handlers;
  };

  // The toast may be null (no toasts). The page renders the model at once and opens it.
  static std::shared_ptr<ClipboardSettingsView> create(std::shared_ptr<IClipboardSettingsPageModel> model,
                                                       std::shared_ptr<winUI::MessageToast> toast);
  ~ClipboardSettingsView() override;
  ClipboardSettingsView(const ClipboardSettingsView&) = delete;
  ClipboardSettingsView& operator=(const ClipboardSettingsView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() override;
  void close() override;

  // What tests look at.
  const std::shared_ptr<IClipboardSettingsPageModel>& model() const noexcept { return model_; }
  const std::vector<HistoryRow>& rows() const noexcept { return rows_; }
  const std::shared_ptr<platform::winui::ScrollViewer>& scroller() const noexcept { return root_; }
  const std::shared_ptr<platform::winui::ToggleSwitch>& enableSwitch() const noexcept { return enableSwitch_; }
  const std::shared_ptr<platform::winui::StackPanel>& historySection() const noexcept { return historySection_; }
  const std::shared_ptr<platform::winui::StackPanel>& listPanel() const noexcept { return listPanel_; }
  const std::shared_ptr<platform::winui::Border>& listCard() const noexcept { return listCard_; }
  const std::shared_ptr<platform::winui::Border>& emptyCard() const noexcept { return emptyCard_; }
  const std::shared_ptr<platform::winui::TextBlock>& emptyText() const noexcept { return emptyText_; }
  const std::shared_ptr<platform::winui::TextBlock>& retentionNote() const noexcept { return retentionNote_; }
  const std::shared_ptr<platform::winui::TextBlock>& failureText() const noexcept { return failureText_; }
  const std::shared_ptr<platform::winui::Button>& retryButton() const noexcept { return retry_; }
  const std::shared_ptr<platform::winui::TextBox>& searchBox() const noexcept { return search_; }
  const std::shared_ptr<platform::winui::Button>& addButton() const noexcept { return add_; }
  const std::shared_ptr<platform::winui::ContentDialog>& dialog() const noexcept { return dialog_; }
  const std::shared_ptr<platform::winui::TextBox>& editorBox() const noexcept { return editorBox_; }
  std::size_t visibleCount() const noexcept { return visibleCount_; }
  const platform::winui::DispatcherQueueTimer& refreshTimer() const noexcept { return refreshTimer_; }

  // The image request's failure path: clears the requested mark of the rows showing `image`.
  void resetThumbnailRequest(const std::weak_ptr<platform::winui::Image>& image);

 private:
  ClipboardSettingsView(std::shared_ptr<IClipboardSettingsPageModel> model, std::shared_ptr<winUI::MessageToast> toast);
  void build();
  std::u16string text(std::string_view key) const;
  void render(bool grow);
  // One keyed item: a clip's row, or the separator above the clip's row (not above the first).
  struct HistoryItem {
    bool separator = false;
    ClipboardPageClip clip{};
    bool canUseEntries = false;
    friend bool operator==(const HistoryItem&, const HistoryItem&) = default;
  };
  std::shared_ptr<platform::winui::FrameworkElement> makeItem(const HistoryItem& item);
  HistoryRow makeRow(const ClipboardPageClip& entry);
  void updateRows(const std::vector<ClipboardPageClip>& entries);
  // Brings the row up to `entry` in place; false when its shape changed and it must be rebuilt.
  bool updateRow(HistoryRow& row, const ClipboardPageClip& entry, bool canUseEntries);
  void showEnabled(HistoryRow& row, bool canUseEntries);
  // The rows in the keyed list's order, from the kept ones and those just built.
  void keepShownRows();
  void requestThumbnail(HistoryRow& row);
  void edit(ClipboardPageClip entry);
  void confirmDelete(ClipboardPageClip entry);
  void pin(ClipboardPageAction action, const ClipboardPageClip& entry);
  void copyEntry(const ClipboardPageClip& entry, const std::shared_ptr<platform::winui::Button>& button);
  void restoreCopyIcon();
  void requestImage(const ClipboardPageClip& entry, ImageUse use, const std::shared_ptr<platform::winui::Image>& image);
  void loadImage(std::string bytes, ImageUse use, std::weak_ptr<platform::winui::Image> image);
  void imageFailed(ImageUse use, const std::weak_ptr<platform::winui::Image>& image);
  void releaseThumbnail(const std::weak_ptr<platform::winui::Image>& image);
  void showToast(std::u16string_view message, bool success);
  void refreshTick();
  bool usable() const;

  std::shared_ptr<IClipboardSettingsPageModel> model_;
  std::shared_ptr<winUI::MessageToast> toast_;
  platform::winui::DispatcherQueue queue_;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  std::shared_ptr<platform::winui::ToggleSwitch> enableSwitch_;
  std::shared_ptr<platform::winui::StackPanel> historySection_;
  std::shared_ptr<platform::winui::StackPanel> listPanel_;
  std::shared_ptr<platform::winui::Border> listCard_;
  std::shared_ptr<platform::winui::Border> emptyCard_;
  std::shared_ptr<platform::winui::TextBlock> emptyText_;
  std::shared_ptr<platform::winui::TextBlock> retentionNote_;
  std::shared_ptr<platform::winui::TextBlock> failureText_;
  std::shared_ptr<platform::winui::Button> retry_;
  std::shared_ptr<platform::winui::TextBox> search_;
  std::shared_ptr<platform::winui::Button> add_;
  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::shared_ptr<platform::winui::TextBox> editorBox_;
  bool savingClip_ = false;  // the editor's save is on its way
  platform::winui::DispatcherQueueTimer copyFeedbackTimer_;
  platform::winui::DispatcherQueueTimer refreshTimer_;
  std::weak_ptr<platform::winui::Button> checkedButton_;
  std::uint64_t copyRequest_ = 0;
  std::size_t visibleCount_ = 0;
  std::unique_ptr<winUI::KeyedList<HistoryItem>> list_;
  std::vector<HistoryRow> rows_;
  std::vector<HistoryRow> made_;  // built by the list's factory during one update
  std::vector<platform::winui::EventRevoker> revokers_;
  std::vector<platform::winui::EventRevoker> dialogRevokers_;
  winUI::PageRender render_;  // a scope per render: the page's own changes are not commands
};

}  // namespace murmurquill
