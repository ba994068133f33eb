#pragma once
// The Home page: the greeting, the hotkey card, the tips carousel, the time-saved and words tiles,
// the daily-streak heat map and the newest dictations, drawn from the Home view model's state.
//
// Contract
// 1. UI thread only. `create` builds the whole page from the model's state at once; later
//    states come from the page model on the UI thread, one render for any burst of changes.
// 2. A render rebuilds only the sections whose state changed, and remembers a section's state
//    only once that section was built, so a section whose build failed is built again by the next
//    render. The hotkey card is a section of its own: a change of its labels or shortcuts
//    rebuilds the card and nothing else. Values a render writes never come back as commands.
// 3. The refresh timer (5 s while the metrics load, 30 s after) and the carousel's advance (10 s)
//    run only while the page is shown and its window active (`setActive`).
// 4. `close` runs once: timers, popups and the transition stop, the view model is let go, and
//    nothing renders or ticks afterwards. Handlers hold the page weakly and are revoked with it.
// 5. A page put out of sight (`setShown(false)`: another page shows, or the window is put away)
//    lets go of everything it built from its model's state: the cards, the tips, the heat map
//    and the recent rows with their elements and handlers; the root and its scroll position stay,
//    and so do the model, its subscription and the timers. States that come meanwhile build
//    nothing. Shown again, the page is built from the model's current state as on its first
//    showing, on the tip it showed, held while the pointer rests on the tips. A row whose
//    feedback dialog is open keeps the page until the dialog is done: letting the dialog go
//    would answer it for the user.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ViewModels/Home/HomePageModel.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"

namespace murmurquill {

class RecordingPresentation;

namespace platform::winui {
class Border;
class Button;
class FrameworkElement;
class Grid;
class Popup;
class Run;
class ScrollViewer;
class StackPanel;
class Storyboard;
class TextBlock;
class TranslateTransform;
}  // namespace platform::winui

class HomeView final : public IHomeUiStateObserver, public std::enable_shared_from_this<HomeView> {
 public:
  // The page over its model, which it observes and closes.
  static std::shared_ptr<HomeView> create(std::shared_ptr<IHomePageModel> model);
  ~HomeView() override;
  HomeView(const HomeView&) = delete;
  HomeView& operator=(const HomeView&) = delete;

  // The model while the page is open; empty once it was closed.
  std::shared_ptr<IHomePageModel> model() const { return model_; }
  void onHomeUiStateChanged(const HomeUiState& state) override { render(state); }
  void render(const HomeUiState& state);
  // Whether the page shows in its window, and whether that window is active: the page ticks and
  // renders only while both hold.
  struct Activity {
    bool pageShown = false;
    bool windowActive = false;
  };
  void setActive(Activity activity);
  // Whether the page is in sight (see 5); a new page is.
  void setShown(bool shown);
  bool isShown() const noexcept { return shown_; }
  void close();

  // The page's root element, shown by the main window while Home is the page shown.
  std::shared_ptr<platform::winui::ScrollViewer> root() const { return root_; }
  bool isActive() const noexcept { return active_; }

  // The parts tests and the main window look at.
  struct Tile {
    std::shared_ptr<platform::winui::Grid> grid;
    std::shared_ptr<platform::winui::TextBlock> valueText;
    std::shared_ptr<platform::winui::Run> valueRun;
    std::shared_ptr<platform::winui::Run> unitRun;
    std::shared_ptr<platform::winui::FrameworkElement> footer;
    std::shared_ptr<platform::winui::FrameworkElement> placeholder;
  };
  struct Parts {
    std::shared_ptr<platform::winui::StackPanel> pagePanel;
    std::shared_ptr<platform::winui::Grid> metricsGrid;
    std::shared_ptr<platform::winui::Grid> hotkeyCard;
    std::shared_ptr<platform::winui::Button> hotkeyCardButton;
    // The hotkey rows (dictation, divider, hands-free).
    std::shared_ptr<platform::winui::StackPanel> hotkeyRows;
    std::shared_ptr<platform::winui::Grid> carouselHost;
    std::shared_ptr<platform::winui::FrameworkElement> carouselBackdrop;
    // Every tip's slide, in the tips' order, each with the offset it slides by; the one shown now.
    std::vector<std::shared_ptr<platform::winui::Grid>> carouselSlides;
    std::vector<std::shared_ptr<platform::winui::TranslateTransform>> carouselSlideShifts;
    std::shared_ptr<platform::winui::Grid> carouselSlideHost;
    std::shared_ptr<platform::winui::Button> previousTipButton;
    std::shared_ptr<platform::winui::Button> nextTipButton;
    Tile timeSaved;
    Tile words;
    std::vector<std::shared_ptr<platform::winui::Border>> weekBars;
    std::shared_ptr<platform::winui::Grid> platformSplitBar;
    std::shared_ptr<platform::winui::TextBlock> workdaysLabel;
    std::shared_ptr<platform::winui::TextBlock> desktopPercentLabel;
    std::shared_ptr<platform::winui::TextBlock> mobilePercentLabel;
    std::shared_ptr<platform::winui::Border> heatmapCard;
    std::shared_ptr<platform::winui::Grid> heatmapGrid;
    std::vector<std::shared_ptr<platform::winui::Border>> heatmapCells;
    std::vector<std::shared_ptr<platform::winui::TextBlock>> rowLabels;
    std::shared_ptr<platform::winui::Popup> heatmapTooltip;
    std::shared_ptr<platform::winui::TextBlock> tooltipDateText;
    std::shared_ptr<platform::winui::TextBlock> tooltipWordsText;
    std::shared_ptr<platform::winui::Button> viewAllHistoryLink;
    std::shared_ptr<platform::winui::StackPanel> recentRows;
  };
  const Parts& parts() const noexcept { return parts_; }
  std::size_t carouselIndex() const noexcept { return carouselIndex_; }
  std::optional<std::size_t> hoveredCell() const noexcept { return hoveredCell_; }
  std::size_t renderCount() const noexcept { return renders_; }
  // The row of a recent recording (one presentation per row, kept by the row's id), or null.
  RecordingPresentation* recentRecording(const std::string& entryId) const;
  // The recent recordings' ids in the order shown.
  std::vector<std::string> recentRowIds() const;
  const platform::winui::DispatcherQueueTimer& refreshTimer() const noexcept { return refreshTimer_; }
  const platform::winui::DispatcherQueueTimer& carouselTimer() const noexcept { return carouselTimer_; }

 private:
  explicit HomeView(std::shared_ptr<IHomePageModel> model);
  void initialize();

  void discardPartialFrame();
  // Lets go of the built page (its sections, their elements and handlers), leaving an empty panel.
  void dropFrame();
  // Stops the tips' transition and revokes the handlers made with the frame.
  void stopFrameWork();
  // Out of sight with no dialog open: the page lets go of all it can build again (see 5).
  void releaseWhileHidden();
  void buildFrame(const HomeUiState& state);
  void buildHotkeyCard(const HomeHotkeyCardUiState& hotkeys);
  void hotkeyRow(const std::shared_ptr<platform::winui::StackPanel>& rowsPanel,
                 const std::shared_ptr<platform::winui::Grid>& cardGrid, const std::u16string& title,
                 const std::u16string& shortcut, const std::u16string& caption, const std::u16string& prefix);
  void renderMetrics(const HomeUiState& state);
  void renderHeatmap(const HomeUiState& state, const HomeUiState& old, bool pageExisted);
  void buildHeatmapCard(const HomeUiState& state);
  void renderRecent(const HomeRecentRecordingsUiState& recent);

  void renderCarousel();
  void stepCarousel(int delta);
  void restartCarouselTimer();

  void onHeatmapPointer(double x, double y);
  void showHeatmapTooltip();
  void hideHeatmapTooltip();
  void closeHeatmapTooltip();

  std::shared_ptr<IHomePageModel> model_;
  winUI::PageRender render_;
  ObserverConnection connection_;
  // One recent recording of the list: the row, whether it follows another, and the row texts.
  struct RecentItem {
    RecentRecordingRowUiState row;
    bool dividerAbove = false;
    std::u16string showMoreText;
    std::u16string showLessText;
    friend bool operator==(const RecentItem&, const RecentItem&) = default;
  };
  std::shared_ptr<platform::winui::FrameworkElement> makeRecentItem(const RecentItem& item);
  bool updateRecentItem(platform::winui::FrameworkElement& element, const RecentItem& item);
  void showRecentFeedback(const std::optional<TranscriptionFeedbackUiState>& feedback, bool always);

  std::unique_ptr<winUI::KeyedList<RecentItem>> recentList_;
  std::map<std::string, std::shared_ptr<RecordingPresentation>> recentPresentations_;  // by entry id
  // The recent rows the user had opened with "show more" when the page went out of sight: opened
  // again as they are built once it shows.
  std::set<std::string> expandedRecent_;
  std::shared_ptr<RecordingPresentation> recentEmpty_;
  std::optional<std::optional<TranscriptionFeedbackUiState>> shownFeedback_;
  std::optional<HomeHotkeyCardUiState> shownHotkeys_;
  // Handlers of elements a section rebuilds, let go with the elements they serve: the hotkey
  // card's, the carousel's slides and arrows, the loading placeholders'; and the running slide's.
  std::vector<platform::winui::EventRevoker> hotkeyCardHandlers_;
  std::vector<platform::winui::EventRevoker> carouselHandlers_;
  std::vector<platform::winui::EventRevoker> placeholderHandlers_;
  std::vector<platform::winui::EventRevoker> frameHandlers_;  // the cards' own, made with the frame
  platform::winui::EventRevoker slideCompleted_;
  // What the page shows, section by section: a section's record is written once it was built.
  HomeUiState rendered_;
  bool built_ = false;
  std::shared_ptr<platform::winui::ScrollViewer> root_;
  Parts parts_;
  std::shared_ptr<platform::winui::Storyboard> carouselStoryboard_;
  platform::winui::DispatcherQueueTimer tooltipDelayTimer_;
  platform::winui::DispatcherQueueTimer dayWordsDelayTimer_;
  platform::winui::DispatcherQueueTimer refreshTimer_;
  platform::winui::DispatcherQueueTimer carouselTimer_;
  std::optional<std::size_t> hoveredCell_;
  bool tooltipReady_ = false;
  int heatmapColumns_ = 1;
  std::size_t carouselIndex_ = 0;
  std::size_t renders_ = 0;
  bool pageShown_ = false;
  bool shown_ = true;
  bool active_ = false;
  bool carouselPointerOver_ = false;
  bool carouselFocused_ = false;
  bool carouselBusy_ = false;
};

}  // namespace murmurquill
