#pragma once
// The history page: a back button, the title, description and search box, and a list of the
// dictation history by local day, each day a collapsible header followed by its recordings; an
// illustrated empty state takes the list's place when nothing is listed.
//
// Contract
// 1. UI thread only. `create` builds the page and renders the model's state at once; later
//    states arrive through the state dispatcher, one render for any burst of changes.
// 2. The list holds string keys ("day:" + day, "row:" + entry id): a render that keeps a key in
//    place keeps its container and content; each entry's row presentation lives while the
//    entry stays in the state.
// 3. A reveal waits until the list is loaded and the row's container is realised.
// 4. `close` runs once; afterwards renders and handlers do nothing, except the back button.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Main/History/HistoryStateDispatcher.h"

namespace murmurquill {

class MainViewModel;
class RecordingPresentation;

namespace platform::winui {
class Button;
class ContentControl;
class Grid;
class ListView;
class RotateTransform;
class TextBlock;
class TextBox;
struct ContainerContentChangingEventArgs;
}  // namespace platform::winui

struct HistoryViewServices {
  HistoryViewModelServices model;
  ISerialExecutor& uiExecutor;
};

class HistoryView final : public IHistoryRenderTarget, public std::enable_shared_from_this<HistoryView> {
 public:
  static std::shared_ptr<HistoryView> create(const HistoryViewServices& services,
                                             std::weak_ptr<MainViewModel> mainViewModel);
  ~HistoryView() override;
  HistoryView(const HistoryView&) = delete;
  HistoryView& operator=(const HistoryView&) = delete;

  std::shared_ptr<HistoryViewModel> renderedViewModel() const override { return viewModel_; }
  void render(const HistoryUiState& state) override;
  void close();

  std::shared_ptr<platform::winui::Grid> root() const { return root_; }
  const std::shared_ptr<HistoryViewModel>& viewModel() const noexcept { return viewModel_; }

  // What tests look at.
  struct DayHeader {
    std::shared_ptr<platform::winui::Button> button;
    std::shared_ptr<platform::winui::TextBlock> title;
    std::shared_ptr<platform::winui::RotateTransform> rotation;
  };
  std::shared_ptr<platform::winui::ListView> list() const { return list_; }
  std::shared_ptr<platform::winui::ContentControl> emptyHost() const { return emptyHost_; }
  std::shared_ptr<platform::winui::TextBox> searchBox() const { return searchBox_; }
  std::shared_ptr<platform::winui::Button> backButton() const { return backButton_; }
  const std::vector<std::u16string>& keys() const noexcept { return keys_; }
  const DayHeader* dayHeader(const std::u16string& key) const;
  RecordingPresentation* presentation(const std::string& entryId) const;
  const std::u16string& pendingReveal() const noexcept { return pendingReveal_; }

 private:
  struct DayRecord {
    std::string dayKey;
    std::u16string title;
    bool expanded = false;
  };
  struct Edges {
    bool first = false;
    bool last = false;
  };

  HistoryView(std::shared_ptr<HistoryViewModel> viewModel, std::weak_ptr<MainViewModel> mainViewModel);
  void initialize(ISerialExecutor& uiExecutor);
  void buildHeader(const HistoryUiState& state);
  void buildEmptyState(const HistoryUiState& state);
  void updateItems(std::vector<std::u16string> keys);
  void realize(platform::winui::ContainerContentChangingEventArgs& args);
  void updateDayHeader(const std::u16string& key, const DayHeader& header);
  void revealPendingEntry();

  std::shared_ptr<HistoryViewModel> viewModel_;
  std::weak_ptr<MainViewModel> mainViewModel_;
  std::shared_ptr<HistoryStateDispatcher> dispatcher_;
  ObserverConnection connection_;
  std::shared_ptr<platform::winui::Grid> root_;
  std::shared_ptr<platform::winui::ContentControl> emptyHost_;
  bool emptyHostPlaced_ = false;
  std::shared_ptr<platform::winui::ListView> list_;
  std::vector<std::u16string> keys_;
  std::map<std::u16string, RecentRecordingRowUiState> rows_;
  std::map<std::u16string, Edges> rowEdges_;
  std::map<std::u16string, DayHeader> dayHeaders_;
  std::map<std::u16string, DayRecord> days_;
  std::map<std::u16string, std::weak_ptr<platform::winui::ContentControl>> containers_;
  std::map<std::u16string, std::uint32_t> positions_;
  std::u16string pendingReveal_;
  std::shared_ptr<platform::winui::TextBox> searchBox_;
  std::shared_ptr<platform::winui::Button> backButton_;
  std::map<std::string, std::shared_ptr<RecordingPresentation>> presentations_;
  std::u16string showMoreText_;
  std::u16string showLessText_;
  bool closed_ = false;
  bool rendered_ = false;
  std::uint64_t lastRevealSerial_ = 0;
};

}  // namespace murmurquill
