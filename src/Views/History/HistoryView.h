#pragma once
// The history page: a back button, the title, description and search box, and a list of the
// dictation history by local day, each day a collapsible header followed by its recordings; an
// illustrated empty state takes the list's place when nothing is listed.
//
// Contract
// 1. UI thread only. The view takes its page model and nothing else; `create` builds the page,
//    renders the model's state at once and follows the model's records until `close`.
// 2. The list is the kit's keyed list, keyed "day:" + day and "row:" + entry id: an unchanged
//    record renders nothing; a changed row is updated in place (its row presentation and the
//    focus inside it stay); each entry's presentation lives while the entry stays listed.
// 3. A reveal (a new reveal serial) scrolls to the row and highlights it once the list is loaded.
// 5. Only the rows in view are built: a row's presentation is made when the virtualising list
//    prepares a container for it (near the window's visible part, or scrolled to by a reveal)
//    and kept while the entry stays listed. A render compares each listed record with the one
//    shown and touches only the built rows whose record changed, so a long history costs what
//    the window shows and what changed, not what it holds.
// 4. `close` runs once and closes the model; afterwards renders and handlers do nothing.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Main/History/HistoryPageModel.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"

namespace murmurquill {

class RecordingPresentation;

namespace platform::winui {
class Button;
class ContentControl;
class Grid;
class ListView;
class RotateTransform;
class TextBlock;
class TextBox;
}  // namespace platform::winui

// One item of the page's list: a day header, or one recording under an expanded day.
// The row's record is the model's own shared record (never a copy) and the rows' texts are
// shared with the item last shown when they are the same, so a render of thousands of unchanged
// rows copies none of them and compares each by address.
struct HistoryListItem {
  struct RowTexts {
    std::u16string showMore, showLess;
    friend bool operator==(const RowTexts&, const RowTexts&) = default;
  };
  std::string dayKey;
  std::u16string dayTitle{};
  bool expanded = false;
  bool firstDay = false;
  std::shared_ptr<const RecentRecordingRowUiState> recording{};  // none: the day's header
  bool roundTop = false;
  bool roundBottom = false;
  std::shared_ptr<const RowTexts> texts{};  // rows only
  friend bool operator==(const HistoryListItem& a, const HistoryListItem& b) {
    const auto same = [](const auto& x, const auto& y) { return x == y || (x && y && *x == *y); };
    return a.dayKey == b.dayKey && a.dayTitle == b.dayTitle && a.expanded == b.expanded && a.firstDay == b.firstDay &&
           same(a.recording, b.recording) && a.roundTop == b.roundTop && a.roundBottom == b.roundBottom &&
           same(a.texts, b.texts);
  }
};

class HistoryView final : public IHistoryUiStateObserver, public std::enable_shared_from_this<HistoryView> {
 public:
  // `back` leaves the page (the main window decides where to); it still works after `close`.
  static std::shared_ptr<HistoryView> create(std::shared_ptr<IHistoryPageModel> model, std::function<void()> back);
  ~HistoryView() override;
  HistoryView(const HistoryView&) = delete;
  HistoryView& operator=(const HistoryView&) = delete;

  void onHistoryUiStateChanged(const HistoryUiState& state) override { render(state); }
  void render(const HistoryUiState& state);
  void close();

  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  const std::shared_ptr<IHistoryPageModel>& viewModel() const noexcept { return model_; }

  // What tests look at.
  struct DayHeader {
    std::shared_ptr<platform::winui::Button> button;
    std::shared_ptr<platform::winui::TextBlock> title;
    std::shared_ptr<platform::winui::RotateTransform> rotation;
  };
  std::shared_ptr<platform::winui::ListView> list() const;
  std::shared_ptr<platform::winui::ContentControl> emptyHost() const { return emptyHost_; }
  std::shared_ptr<platform::winui::TextBox> searchBox() const { return searchBox_; }
  std::shared_ptr<platform::winui::Button> backButton() const { return backButton_; }
  // The list's keys in order.
  std::vector<std::u16string> keys() const;
  const DayHeader* dayHeader(const std::u16string& key) const;
  RecordingPresentation* presentation(const std::string& entryId) const;
  // The record the list holds for the entry's row, or null when the row is not listed.
  const RecentRecordingRowUiState* shownRecord(const std::string& entryId) const;
  const std::u16string& pendingReveal() const noexcept { return pendingReveal_; }
  // How many list items were built or brought up to date so far (tests: an unchanged record renders
  // nothing, a changed one renders itself alone).
  std::uint64_t itemRenders() const noexcept { return itemRenders_; }
  // How many rows have their presentation built.
  std::size_t builtRows() const noexcept { return presentations_.size(); }
  // How many elements were made for list items so far (headers and rows).
  std::uint64_t itemElementsMade() const noexcept { return itemElementsMade_; }

 private:
  // The header's and the empty state's sections.
  struct HeaderSection {
    std::u16string title, description, searchPlaceholder, backText;
    friend bool operator==(const HeaderSection&, const HeaderSection&) = default;
  };
  struct EmptySection {
    bool empty = false;
    bool loadFailed = false;
    std::u16string heading, description;
    ActionUiState retry;
    friend bool operator==(const EmptySection&, const EmptySection&) = default;
  };

  HistoryView(std::shared_ptr<IHistoryPageModel> model, std::function<void()> back);
  void build();
  void renderHeader(const HeaderSection& header);
  void renderEmpty(const EmptySection& empty);
  std::shared_ptr<platform::winui::FrameworkElement> makeItem(const HistoryListItem& item);
  bool updateItem(platform::winui::FrameworkElement& element, const HistoryListItem& item);
  void showDayHeader(const DayHeader& header, const HistoryListItem& item);
  void revealPendingEntry();

  std::shared_ptr<IHistoryPageModel> model_;
  std::function<void()> back_;
  winUI::PageRender render_;
  ObserverConnection connection_;
  std::shared_ptr<platform::winui::Grid> root_;
  std::shared_ptr<platform::winui::ContentControl> emptyHost_;
  std::unique_ptr<winUI::KeyedList<HistoryListItem>> items_;
  std::shared_ptr<platform::winui::TextBlock> title_, description_;
  std::shared_ptr<platform::winui::TextBox> searchBox_;
  std::shared_ptr<platform::winui::Button> backButton_;
  // Its click leaves the page also after `close`; it ends with the page.
  platform::winui::EventRevoker backClick_;
  std::map<std::string, DayHeader> dayHeaders_;                                  // by day key
  std::map<std::string, std::shared_ptr<RecordingPresentation>> presentations_;  // by entry id
  std::optional<HeaderSection> shownHeader_;
  std::optional<EmptySection> shownEmpty_;
  std::optional<std::optional<TranscriptionFeedbackUiState>> shownFeedback_;
  std::u16string pendingReveal_;
  std::uint64_t lastRevealSerial_ = 0;
  std::shared_ptr<const HistoryListItem::RowTexts> rowTexts_;
  std::uint64_t itemRenders_ = 0;
  std::uint64_t itemElementsMade_ = 0;
};

}  // namespace murmurquill
