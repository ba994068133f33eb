/*
 * Builds the home page and keeps it in step with its model: a title, a hotkey card, a carousel,
 * metric tiles, a heat map and the newest dictations. Each state enters through `render`, which
 * compares it with `rendered_`, the state last drawn, and redraws just the sections that differ.
 * The frame of elements exists while the page is shown, or hidden with a feedback dialog open;
 * otherwise it is dropped and built again on the next showing. Timers refresh the data and advance
 * the carousel while the page is active. `close` ends timers, handlers, rows and model, and
 * callbacks that come later find the page closed.
 */
#include "Views/Home/HomeView.h"

#include "Views/Home/HomeViewParts.h"

#include "ViewModels/Recordings/RecordingRowsPageModel.h"
#include "Views/Recordings/RecordingPresentation.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace std::chrono_literals;

constexpr auto tooltipDelay = 400ms;
constexpr auto dayWordsDelay = 100ms;
// The refresh timer keeps this shorter pace while the metrics load and the longer one afterwards.
// The pace is chosen when the timer is created and again whenever a state changes
// `metricsLoading`.
constexpr auto refreshWhileLoading = 5s;
constexpr auto refreshAfterLoading = 30s;
constexpr auto carouselAdvance = 10s;

// Whether the dictionary, one it merges or one of its themes defines the key.
bool holdsKey(const winui::ResourceDictionary& dictionary, std::u16string_view key) {
  if (dictionary.hasKey(key)) return true;
  for (const auto& merged : dictionary.mergedDictionaries()) {
    if (merged && holdsKey(*merged, key)) return true;
  }
  for (const auto& [name, theme] : dictionary.themeDictionaries()) {
    if (theme && holdsKey(*theme, key)) return true;
  }
  return false;
}

// The 1 carries no size: an Auto column takes the width of its content.
constexpr winui::GridLength autoLength() { return {1, winui::GridUnitType::Auto}; }

// Serves both the seven day bars and the two halves of the platform split. It sets no size, so the
// caller gives the bar its width and height or lets a grid column stretch it. The colours are
// theme resources and follow a theme change without a rebuild.
std::shared_ptr<winui::Border> weekBar(bool highlighted) {
  return winUI::markupElement<winui::Border>(
      u"Border", highlighted ? u"CornerRadius=\"3\" Background=\"{ThemeResource MqHeatmap4}\""
                             : u"CornerRadius=\"3\" Background=\"{ThemeResource MqTextDisabled}\"");
}

std::shared_ptr<winui::Border> hotkeyIconTile(std::u16string_view iconPath, bool highlighted) {
  auto tile = winUI::markupElement<winui::Border>(
      u"Border", highlighted
                     ? u"Background=\"{ThemeResource MqHotkeyIcon}\" CornerRadius=\"8\" Width=\"36\" Height=\"36\""
                     : u"Background=\"{ThemeResource MqFillSubtle}\" CornerRadius=\"8\" Width=\"36\" Height=\"36\"");
  auto icon = homeview::homeIcon(iconPath, 20, 20, u"MqTextPrimary");
  icon->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  icon->setVerticalAlignment(winui::VerticalAlignment::Center);
  tile->setChild(icon);
  return tile;
}

// The loading look of a metric tile: three soft bars where the value and footer will be. Its
// pulse's handlers go to `handlers`, which the page lets go with the placeholder.
std::shared_ptr<winui::StackPanel> metricPlaceholder(std::vector<winui::EventRevoker>& handlers) {
  auto panel = homeview::verticalStack(7);
  panel->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  panel->setIsHitTestVisible(false);
  homeview::rawForAccessibility(*panel);
  // The width is a share of the row and the height is in pixels. Bar{90, 24} splits its row into
  // star columns of 90 and 10 and gets a corner radius of 12, half its height, so its ends are
  // fully round.
  struct Bar {
    double percent;
    double height;
  };
  for (const Bar bar : {Bar{90, 24}, Bar{65, 10}, Bar{45, 10}}) {
    auto row = std::make_shared<winui::Grid>();
    homeview::addColumns(*row, {homeview::star(bar.percent), homeview::star(100 - bar.percent)});
    auto fill = winUI::markupElement<winui::Border>(
        u"Border",
        u"Background=\"{ThemeResource MqFillSubtle}\" BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\" Height=\"" +
            homeview::number(bar.height) + u"\" CornerRadius=\"" + homeview::number(bar.height / 2) + u"\"");
    homeview::placeInGrid(*row, fill, 0, 0, 1);
    panel->children().append(row);
  }
  // A slow pulse while it shows, unless the system keeps animations off.
  auto pulse = std::make_shared<std::shared_ptr<winui::Storyboard>>();
  // The two handlers outlive this function and share the running storyboard through `pulse`:
  // loading starts it, unloading stops it.
  handlers.push_back(
      panel->loaded.addRevocable([pulse](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          // The panel can be loaded again while a pulse is still held. The old one is stopped
          // first, so that two endless animations never drive the same opacity.
          if (*pulse) {
            (*pulse)->stop();
            pulse->reset();
          }
          // The element is taken from the sender. Capturing `panel` in a handler that the panel
          // itself holds would tie the two together in a circle.
          auto element = std::dynamic_pointer_cast<winui::UIElement>(sender);
          if (!element || !homeview::animationsOn()) return;
          // Opacity falls from 1 to 0.45 in 0.7 seconds and AutoReverse brings it back in another
          // 0.7, so one pulse takes 1.4 seconds and repeats until it is stopped.
          auto animation = winui::XamlReader::load<winui::Timeline>(
              u"<DoubleAnimationUsingKeyFrames xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
              u"Duration=\"0:0:0.7\" AutoReverse=\"True\" RepeatBehavior=\"Forever\">"
              u"<DiscreteDoubleKeyFrame KeyTime=\"0:0:0\" Value=\"1\"/>"
              u"<SplineDoubleKeyFrame KeyTime=\"0:0:0.7\" Value=\"0.45\" KeySpline=\"0.42,0 0.58,1\"/>"
              u"</DoubleAnimationUsingKeyFrames>");
          auto storyboard = std::make_shared<winui::Storyboard>();
          winui::Storyboard::setTarget(*animation, element);
          winui::Storyboard::setTargetProperty(*animation, u"Opacity");
          storyboard->children().append(animation);
          *pulse = storyboard;
          storyboard->begin();
        });
      }));
  handlers.push_back(
      panel->unloaded.addRevocable([pulse](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          // The animation repeats forever, so it has to be stopped when the panel leaves the page.
          // Resetting the holder lets a later load start afresh.
          if (!*pulse) return;
          (*pulse)->stop();
          pulse->reset();
        });
      }));
  return panel;
}

// Splits a shortcut's text at each " + ". For "Ctrl + D" the separator is found at 4, which gives
// "Ctrl"; the search goes on at 7 and the rest gives "D". Text without the separator, such as
// "Ctrl+D", stays one keycap, and empty text gives one empty keycap, so the result is never an
// empty list.
std::vector<winUI::ShortcutKeycap> keycapsOf(const std::u16string& text) {
  std::vector<winUI::ShortcutKeycap> keys;
  constexpr std::u16string_view separator = u" + ";
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::u16string::npos) {
      keys.push_back({text.substr(start), false});
      return keys;
    }
    keys.push_back({text.substr(start, at - start), false});
    start = at + separator.size();
  }
}

}  // namespace

// Makes only the parts that outlast a frame and need no pointer to the page. `weak_from_this`
// yields nothing until a shared owner exists, so whatever calls back into the page waits for
// `initialize`.
HomeView::HomeView(std::shared_ptr<IHomePageModel> model) : model_(std::move(model)) {
  root_ = std::make_shared<winui::ScrollViewer>();
  parts_.pagePanel = std::make_shared<winui::StackPanel>();
  // The newest dictations: a keyed list of the recording rows shared with the history page, one
  // row per entry, so a row keeps its element (focus, hover, an open menu) across updates.
  // With no row, the presentation of no rows draws the empty state as the history page does.
  parts_.recentRows = std::make_shared<winui::StackPanel>();
  recentEmpty_ = RecordingPresentation::create(recordingViewActions(std::weak_ptr<IHomePageModel>(model_)));
  recentEmpty_->root()->setVisibility(winui::Visibility::Collapsed);
  parts_.recentRows->children().append(recentEmpty_->root());
  parts_.platformSplitBar = std::make_shared<winui::Grid>();
}

// Destruction does not run `close`. The model is told to close only there, so the page's owner has
// to call it.
HomeView::~HomeView() = default;

std::shared_ptr<HomeView> HomeView::create(std::shared_ptr<IHomePageModel> model) {
  std::shared_ptr<HomeView> view(new HomeView(std::move(model)));
  view->initialize();
  return view;
}

void HomeView::initialize() {
  if (auto application = winui::Application::current()) {
    auto resources = application->resources();
    // The application's resources outlive a page, so the home dictionary is merged only if its key
    // is not found yet. A second page finds the key and adds nothing.
    if (resources && !holdsKey(*resources, u"MqHotkeyIcon")) {
      resources->mergedDictionaries().push_back(winUI::sharedResourceDictionary(u"home"));
    }
  }
  parts_.pagePanel->setSpacing(24);
  parts_.pagePanel->setMargin({40, 40, 40, 40});
  parts_.pagePanel->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  root_->setName(u"HomePage");
  root_->setContent(parts_.pagePanel);
  std::weak_ptr<HomeView> weak = weak_from_this();
  // The page owns the list and the list owns these callbacks, so they hold the page weakly; a
  // strong pointer would keep both alive for good.
  recentList_ = std::make_unique<winUI::KeyedList<RecentItem>>(
      u"", [weak](const RecentItem& item) -> std::shared_ptr<winui::FrameworkElement> {
        auto view = weak.lock();
        return view ? view->makeRecentItem(item) : nullptr;
      });
  recentList_->setUpdater([weak](winui::FrameworkElement& element, const RecentItem& item) {
    auto view = weak.lock();
    return view && view->updateRecentItem(element, item);
  });
  // The list stands below the empty state in the same panel, and `renderRecent` shows one of the
  // two at a time.
  parts_.recentRows->children().append(recentList_->listView());

  connection_ = model_->addObserver(std::weak_ptr<IHomeUiStateObserver>(weak_from_this()));

  auto queue = winui::DispatcherQueue::getForCurrentThread();
  tooltipDelayTimer_ = queue.createTimer();
  tooltipDelayTimer_.setIsRepeating(false);
  tooltipDelayTimer_.setInterval(tooltipDelay);
  tooltipDelayTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      // The pointer may have left the cell, or the page may have closed, between the start of the
      // timer and its tick.
      if (!view || view->render_.isClosed() || !view->hoveredCell_) return;
      view->tooltipReady_ = true;
      view->showHeatmapTooltip();
    });
  });
  dayWordsDelayTimer_ = queue.createTimer();
  dayWordsDelayTimer_.setIsRepeating(false);
  dayWordsDelayTimer_.setInterval(dayWordsDelay);
  dayWordsDelayTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed() || !view->hoveredCell_ || !view->model_) return;
      const auto& cells = view->rendered_.streak.cells;
      // The index was taken when the pointer entered the cell, and a later state may have brought
      // fewer cells, so it is checked against the cells drawn now.
      if (*view->hoveredCell_ < cells.size()) view->model_->hoverDay(cells[*view->hoveredCell_].dayKey);
    });
  });
  render_.on(root_->viewChanged,
             [weak](const std::shared_ptr<winui::Object>&, const winui::ScrollViewerViewChangedEventArgs&) {
               if (auto view = weak.lock()) view->hideHeatmapTooltip();
             });
  render_.on(root_->unloaded, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (auto view = weak.lock()) view->hideHeatmapTooltip();
  });

  // A first build that fails leaves the page to the next state's render, which starts it again.
  winui::invokeAsHandler([&] { render(model_->uiState()); });
  // High contrast changes no element theme, so the pictures that give way to it follow the
  // application's own signal.
  if (auto application = winui::Application::current()) {
    // Held by a revoker the page keeps: the application outlives the page.
    render_.onEvenWhileRendering(application->highContrastChanged, [weak](const std::shared_ptr<winui::Object>&) {
      winui::invokeAsHandler([&] {
        auto view = weak.lock();
        if (!view || view->render_.isClosed()) return;
        // The backdrop exists only while a frame does, so the pointer is null before the first
        // build and after the frame is dropped. The two opacities match those in `buildFrame` and
        // have to change together with them.
        if (view->parts_.carouselBackdrop)
          view->parts_.carouselBackdrop->setOpacity(homeview::highContrastOn() ? 0 : 0.3);
        view->renderCarousel();
      });
    });
  }

  // Created after the first render, because the interval depends on the `metricsLoading` that
  // render stored. This is also why `render` tests the timer before using it. The timer is started
  // by `setActive`, not here.
  refreshTimer_ = queue.createTimer();
  refreshTimer_.setInterval(rendered_.metricsLoading ? refreshWhileLoading : refreshAfterLoading);
  refreshTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (view && !view->render_.isClosed() && view->active_ && view->model_) view->model_->refreshHomeData();
    });
  });
  carouselTimer_ = queue.createTimer();
  // The timer fires once per start, so one tick moves the carousel by one slide at most and the
  // next wait needs a new start. A tick that finds the carousel held by pointer or focus does
  // nothing; the handlers that release the hold restart the timer.
  carouselTimer_.setIsRepeating(false);
  carouselTimer_.setInterval(carouselAdvance);
  carouselTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed() || !view->active_ || view->carouselPointerOver_ || view->carouselFocused_) return;
      if (homeview::animationsOn()) view->stepCarousel(+1);
    });
  });
  restartCarouselTimer();
}

// Brings the page from `rendered_` to `state`, section by section. The metrics and the newest
// dictations are drawn first and recorded in `rendered_` afterwards, so if drawing one of them
// throws, the next state still differs from the record and the section is drawn again. `built_`
// follows the same rule: it turns true only after `buildFrame` has returned.
void HomeView::render(const HomeUiState& state) {
  if (render_.isClosed()) return;
  // A hidden page that is still built, because its feedback dialog is open, does not leave here
  // and is rendered as usual.
  if (!shown_ && !built_) {
    // Out of sight nothing is built; the refresh keeps the pace of the state it follows.
    if (refreshTimer_ && rendered_.metricsLoading != state.metricsLoading) {
      refreshTimer_.setInterval(state.metricsLoading ? refreshWhileLoading : refreshAfterLoading);
    }
    rendered_.metricsLoading = state.metricsLoading;
    return;
  }
  auto scope = render_.rendering();
  ++renders_;
  // A copy is needed because `rendered_` changes along the way, while the later comparisons and
  // `renderHeatmap` need the state from before this render.
  const HomeUiState old = rendered_;
  const bool pageExisted = built_;

  // An open tooltip stays only while it still speaks of the same day in the same words round.
  if (hoveredCell_) {
    const auto& before = old.streak.cells;
    const auto& after = state.streak.cells;
    const std::size_t index = *hoveredCell_;
    // The cell is compared by index and by day. If index 10 stood for March 7 and now stands for
    // March 8, the tooltip would describe a day that is no longer under the pointer, so it closes.
    // A state that is loading closes it as well.
    const bool same = !state.metricsLoading && old.streak.dailyWordsGeneration == state.streak.dailyWordsGeneration &&
                      index < after.size() && index < before.size() && before[index].dayKey == after[index].dayKey &&
                      before[index].level == after[index].level;
    if (same) {
      // `showHeatmapTooltip` takes no state, so the new cell goes into `rendered_` before the
      // call. The change is not lost for the heat map, because the comparison further down uses
      // `old`.
      rendered_.streak.cells[index] = after[index];
      showHeatmapTooltip();
    } else {
      hideHeatmapTooltip();
    }
  }

  if (pageExisted && (old.carouselSlides != state.carouselSlides || old.previousTipLabel != state.previousTipLabel ||
                      old.nextTipLabel != state.nextTipLabel)) {
    // `renderCarousel` takes no state either, so the slides and labels are stored before it runs,
    // not after it as with the metrics. On a first build `buildFrame` calls it, which is why the
    // same three fields are set ahead of that call.
    rendered_.carouselSlides = state.carouselSlides;
    rendered_.previousTipLabel = state.previousTipLabel;
    rendered_.nextTipLabel = state.nextTipLabel;
    renderCarousel();
  }

  if (refreshTimer_ && old.metricsLoading != state.metricsLoading) {
    refreshTimer_.setInterval(state.metricsLoading ? refreshWhileLoading : refreshAfterLoading);
  }

  // The tiles and the heat map share this one test, so a change in the word total alone redraws
  // both.
  const bool metricsSame = old.timeSaved == state.timeSaved && old.words == state.words && old.streak == state.streak &&
                           old.metricsLoading == state.metricsLoading;
  if (!pageExisted) {
    rendered_.titleLeading = state.titleLeading;
    rendered_.titleProductName = state.titleProductName;
    rendered_.titleTrailing = state.titleTrailing;
    rendered_.carouselSlides = state.carouselSlides;
    rendered_.previousTipLabel = state.previousTipLabel;
    rendered_.nextTipLabel = state.nextTipLabel;
    discardPartialFrame();
    buildFrame(state);
    built_ = true;
  }
  // The hotkey card is its own section: a new shortcut or label rebuilds the card alone.
  if (!pageExisted) shownHotkeys_.reset();
  // A new frame brings a card without its button, so the remembered hotkeys are forgotten along
  // with the old frame; otherwise unchanged hotkeys would leave the new card unfilled.
  render_.section(shownHotkeys_, state.hotkeys, [&](const HomeHotkeyCardUiState& hotkeys) {
    buildHotkeyCard(hotkeys);
    rendered_.hotkeys = hotkeys;
  });
  if (!pageExisted || !metricsSame) {
    renderMetrics(state);
    rendered_.timeSaved = state.timeSaved;
    rendered_.words = state.words;
    renderHeatmap(state, old, pageExisted);
    rendered_.streak = state.streak;
    rendered_.metricsLoading = state.metricsLoading;
  }
  if (!pageExisted || old.recent != state.recent) {
    renderRecent(state.recent);
    rendered_.recent = state.recent;
  }
  // The feedback dialog belongs to its entry's row, which shows it.
  showRecentFeedback(state.feedback, false);
  // Stored before `releaseWhileHidden`, which reads it to learn whether a dialog still keeps the
  // hidden page.
  rendered_.feedback = state.feedback;
  // A page kept out of sight for its dialog goes once the dialog is done.
  releaseWhileHidden();
}

void HomeView::discardPartialFrame() {
  // A first build that threw left part of the page behind: start again from an empty page, so the
  // next one is not built on top of it.
  if (parts_.pagePanel->children().size() == 0 && !parts_.metricsGrid) return;
  dropFrame();
}

// Takes the page back to an empty panel. Animations and handlers stop before the elements go, so
// that removing the elements does not call into a half-dropped frame. The page panel and the rows'
// panel are carried over, since the scroll viewer and the keyed list stay attached to them.
void HomeView::dropFrame() {
  Parts& p = parts_;
  closeHeatmapTooltip();
  stopFrameWork();
  // What held the carousel left with its elements: tips built again under a resting pointer are
  // told it is there by the layout pass that places them (Input.h), and held again then.
  carouselPointerOver_ = false;
  carouselFocused_ = false;
  carouselBusy_ = false;
  p.pagePanel->children().clear();
  // An element can have only one parent. The rows' panel is taken out of the old card here so that
  // the next `buildFrame` can put it into a new one.
  if (auto holder = std::dynamic_pointer_cast<winui::Border>(p.recentRows->visualParent())) holder->setChild(nullptr);
  Parts fresh;
  fresh.pagePanel = p.pagePanel;
  fresh.recentRows = p.recentRows;
  // A new grid each time, because `buildFrame` adds two columns and two bars to it; a kept one
  // would gather them with every build.
  fresh.platformSplitBar = std::make_shared<winui::Grid>();
  p = std::move(fresh);
}

void HomeView::stopFrameWork() {
  // The member is emptied before the storyboard stops, so anything that stopping sets off finds no
  // running slide.
  if (auto storyboard = std::move(carouselStoryboard_)) storyboard->stop();
  slideCompleted_.revoke();
  frameHandlers_.clear();
  hotkeyCardHandlers_.clear();
  carouselHandlers_.clear();
  placeholderHandlers_.clear();
}

// Repeating the current value does nothing. Hiding closes the tooltip and then tries to release
// the frame, which stays if a feedback dialog is open; in that case showing the page again finds
// it built and skips the render.
void HomeView::setShown(bool shown) {
  if (render_.isClosed() || shown == shown_) return;
  shown_ = shown;
  if (!shown) {
    hideHeatmapTooltip();
    releaseWhileHidden();
    return;
  }
  // Built as on the first showing; a build that fails is started again by the next state.
  if (!built_ && model_) winui::invokeAsHandler([&] { render(model_->uiState()); });
}

// Frees the frame of a hidden page once no dialog needs it. It is called on hiding and again at
// the end of each full render, so the render that brings the end of the dialog also releases the
// page.
void HomeView::releaseWhileHidden() {
  if (shown_ || rendered_.feedback) return;
  // Asked before the presentations close, since the answer goes with them. `makeRecentItem` uses
  // the ids to open the same rows again.
  for (const auto& [id, presentation] : recentPresentations_) {
    if (presentation->isExpanded(id)) expandedRecent_.insert(id);
  }
  if (recentList_) recentList_->update({});
  for (auto& [id, presentation] : recentPresentations_) presentation->close();
  recentPresentations_.clear();
  dropFrame();
  // Nothing is shown now: every section is built again, from the state of that time.
  HomeUiState nothing;
  // Kept because the refresh timer still runs at the pace of this value. If it were lost, the next
  // comparison could miss a change and leave the timer at the old interval.
  nothing.metricsLoading = rendered_.metricsLoading;
  rendered_ = std::move(nothing);
  shownHotkeys_.reset();
  shownFeedback_.reset();
  built_ = false;
}

// Builds the fixed structure of the page and expects an empty page panel. Numbers, bar heights and
// rows are filled in by the section renders that follow, while the headings taken from `state`
// here are set only with a new frame.
void HomeView::buildFrame(const HomeUiState& state) {
  Parts& p = parts_;
  auto title = homeview::homeText(u"", 18, false);
  title->setName(u"HomeTitle");
  // Each part that is not empty becomes a run with a space after it. An empty part is skipped, so
  // it leaves no double space.
  for (const std::u16string* part : {&state.titleLeading, &state.titleProductName, &state.titleTrailing}) {
    if (part->empty()) continue;
    auto run = std::make_shared<winui::Run>();
    run->setText(*part + u" ");
    if (*part == state.titleProductName) {
      // The product's name in its brand face.
      run->setFontFamily(u"ms-appx:///assets/Fonts/Outfit/Outfit-VariableFont_wght.ttf#Outfit");
      run->setFontWeight(500);  // Medium
    }
    title->inlines().append(run);
  }
  title->inlinesChanged();
  p.pagePanel->children().append(title);

  p.metricsGrid = std::make_shared<winui::Grid>();
  p.metricsGrid->setName(u"HomeMetrics");
  p.metricsGrid->setColumnSpacing(12);
  p.metricsGrid->setRowSpacing(16);
  // Four equal columns in two rows of 150. The hotkey card takes columns 0 and 1 of the first row
  // and the carousel 2 and 3; the two metric tiles take columns 0 and 1 of the second row.
  homeview::addColumns(*p.metricsGrid, {homeview::star(), homeview::star(), homeview::star(), homeview::star()});
  homeview::addRows(*p.metricsGrid, 2, homeview::pixels(150));
  p.pagePanel->children().append(p.metricsGrid);

  // Rounded cards are Borders around their Grids: the Border draws the corners.
  auto hotkeyFrame = winUI::markupElement<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
      u"BorderThickness=\"1\" CornerRadius=\"20\"");
  // The artwork is the first child and stays for the life of the frame. `buildHotkeyCard` appends
  // its button after it, so the button is drawn on top.
  p.hotkeyCard = winui::XamlReader::load<winui::Grid>(
      u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
      u"<Image Source=\"{ThemeResource MqHotkeyArtwork}\" Stretch=\"Fill\" IsHitTestVisible=\"False\" Margin=\"1\" "
      u"AutomationProperties.AccessibilityView=\"Raw\"/></Grid>");
  p.hotkeyCard->setName(u"HomeHotkeyCard");
  hotkeyFrame->setChild(p.hotkeyCard);
  homeview::placeInGrid(*p.metricsGrid, hotkeyFrame, 0, 0, 2);

  // The carousel: a frame with a faint picture behind the slide and its arrows.
  std::weak_ptr<HomeView> weak = weak_from_this();
  // A transparent background lets the whole area take the pointer, so hovering anywhere pauses it.
  p.carouselHost = winUI::markupElement<winui::Grid>(u"Grid", u"Background=\"{ThemeResource MqTransparent}\"");
  p.carouselHost->setName(u"HomeCarousel");
  p.carouselHost->setMinHeight(150);
  // The theme and the size are the layout's signals, which may come while a render lays the page
  // out: heard inside a render too, and let go with the frame (see dropFrame).
  frameHandlers_.push_back(p.carouselHost->actualThemeChanged.addRevocable([weak](const std::shared_ptr<winui::FrameworkElement>&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->render_.isClosed()) view->renderCarousel();
    });
  }));
  frameHandlers_.push_back(p.carouselHost->sizeChanged.addRevocable([weak](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs& e) {
        winui::invokeAsHandler([&] {
          auto view = weak.lock();
          // A grid does not cut off what is drawn past its edges, so the clip is set anew for
          // every size the host gets.
          if (!view || view->render_.isClosed() || !view->parts_.carouselHost) return;
          auto clip = std::make_shared<winui::RectangleGeometry>();
          clip->setRect({0, 0, e.newSize.width, e.newSize.height});
          view->parts_.carouselHost->setValue(winui::UIElement::ClipProperty(), clip);
        });
      }));
  // What holds the carousel (the pointer over it, or the focus in it) and whether it now does.
  const auto pause = [weak](bool HomeView::*hold, bool on) {
    return [weak, hold, on](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
      winui::invokeAsHandler([&] {
        auto view = weak.lock();
        if (!view) return;
        (*view).*hold = on;
        view->restartCarouselTimer();
      });
    };
  };
  p.carouselHost->addHandler(winui::UIElement::PointerEnteredEvent(), pause(&HomeView::carouselPointerOver_, true));
  p.carouselHost->addHandler(winui::UIElement::PointerExitedEvent(), pause(&HomeView::carouselPointerOver_, false));
  p.carouselHost->addHandler(winui::UIElement::GotFocusEvent(), pause(&HomeView::carouselFocused_, true));
  p.carouselHost->addHandler(winui::UIElement::LostFocusEvent(), pause(&HomeView::carouselFocused_, false));
  auto frameBorder = winUI::markupElement<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\" "
      u"CornerRadius=\"{ThemeResource MqCarouselRadius}\"");
  auto frame = std::make_shared<winui::Grid>();
  frameBorder->setChild(frame);
  auto backdrop = winUI::svgImage(u"Illustrations/Home/home-carousel-bg.png", 0, 0);
  // Without a width and height of its own the picture is sized by the layout and fills the frame.
  backdrop->clearValue(winui::FrameworkElement::WidthProperty());
  backdrop->clearValue(winui::FrameworkElement::HeightProperty());
  backdrop->setMargin({1, 1, 1, 1});  // inside the frame's border
  backdrop->setOpacity(homeview::highContrastOn() ? 0 : 0.3);
  p.carouselBackdrop = backdrop;
  backdrop->setIsHitTestVisible(false);
  homeview::rawForAccessibility(*backdrop);
  frame->children().append(backdrop);
  // Children are drawn in the order they are added, so the host with the slides comes after the
  // backdrop.
  frame->children().append(p.carouselHost);
  homeview::placeInGrid(*p.metricsGrid, frameBorder, 2, 0, 2);

  // Time saved: hours, workdays and the last seven days as bars.
  p.workdaysLabel = homeview::mutedText(state.timeSaved.workdaysText, 14);
  p.workdaysLabel->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  auto timeFooter = std::make_shared<winui::Grid>();
  homeview::addColumns(*timeFooter, {homeview::star(), autoLength()});
  homeview::placeInGrid(*timeFooter, p.workdaysLabel, 0, 0, 1);
  auto bars = homeview::horizontalStack(3);
  // Bar `i` belongs to entry `i` of `lastSevenDaysWords`, and the last one is highlighted. The
  // heights come from `renderMetrics`.
  for (int i = 0; i < 7; ++i) {
    auto bar = weekBar(i == 6);
    bar->setWidth(5);
    bar->setVerticalAlignment(winui::VerticalAlignment::Bottom);
    bars->children().append(bar);
    p.weekBars.push_back(bar);
  }
  homeview::placeInGrid(*timeFooter, bars, 1, 0, 1);

  // Lays out heading, value and footer in one grid and returns the card around it. The tile keeps
  // the pieces that change later; the value is blank until `renderMetrics` sets it, and the
  // loading placeholder is added to the same grid.
  const auto metricTile = [](Tile& tile, const std::u16string& title, std::shared_ptr<winui::FrameworkElement> footer) {
    tile.grid = std::make_shared<winui::Grid>();
    auto heading = homeview::mutedText(title, 14);
    heading->setVerticalAlignment(winui::VerticalAlignment::Top);
    tile.grid->children().append(heading);
    tile.valueText = homeview::homeText(u"", 28, true);
    tile.valueText->setMargin({0, 28, 0, 0});
    tile.valueText->setVerticalAlignment(winui::VerticalAlignment::Top);
    tile.valueRun = std::make_shared<winui::Run>();
    tile.unitRun = std::make_shared<winui::Run>();
    tile.unitRun->setFontSize(20);
    tile.valueText->inlines().append(tile.valueRun);
    tile.valueText->inlines().append(tile.unitRun);
    tile.valueText->inlinesChanged();
    tile.grid->children().append(tile.valueText);
    footer->setVerticalAlignment(winui::VerticalAlignment::Bottom);
    tile.grid->children().append(footer);
    tile.footer = std::move(footer);
    auto card = winUI::markupElement<winui::Border>(
        u"Border",
        u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
        u"BorderThickness=\"1\" CornerRadius=\"20\" Padding=\"15\"");
    card->setChild(tile.grid);
    return card;
  };
  auto timeCard = metricTile(p.timeSaved, state.timeSaved.title, timeFooter);
  timeCard->setName(u"HomeTimeSaved");
  homeview::placeInGrid(*p.metricsGrid, timeCard, 0, 1, 1);

  // Words: the total and the desktop and mobile shares.
  auto split = std::make_shared<winui::Grid>();
  // `text` points into the state and `label` to the part that receives the new text block, which
  // lets `renderMetrics` change the text later. The pointers are used only inside this loop.
  struct Share {
    std::u16string_view icon;
    const std::u16string* text;
    winui::HorizontalAlignment alignment;
    std::shared_ptr<winui::TextBlock>* label;
  };
  for (const Share& share : {Share{u"Icons/Devices/monitor.svg", &state.words.desktopPercentText,
                                   winui::HorizontalAlignment::Left, &p.desktopPercentLabel},
                             Share{u"Icons/Devices/mobile.svg", &state.words.mobilePercentText,
                                   winui::HorizontalAlignment::Right, &p.mobilePercentLabel}}) {
    auto row = homeview::horizontalStack(4);
    row->setHorizontalAlignment(share.alignment);
    auto icon = homeview::homeIcon(share.icon, 16, 16, u"MqTextSecondary");
    icon->setVerticalAlignment(winui::VerticalAlignment::Center);
    row->children().append(icon);
    *share.label = homeview::mutedText(*share.text, 14);
    row->children().append(*share.label);
    split->children().append(row);
  }
  // The columns start equal, and `renderMetrics` then gives them the real shares.
  p.platformSplitBar->setHeight(6);
  homeview::addColumns(*p.platformSplitBar, {homeview::star(), homeview::star()});
  for (int i = 0; i < 2; ++i) homeview::placeInGrid(*p.platformSplitBar, weekBar(i == 0), i, 0, 1);
  auto wordsFooter = homeview::verticalStack(8);
  wordsFooter->children().append(split);
  wordsFooter->children().append(p.platformSplitBar);
  auto wordsCard = metricTile(p.words, state.words.title, wordsFooter);
  wordsCard->setName(u"HomeWords");
  homeview::placeInGrid(*p.metricsGrid, wordsCard, 1, 1, 1);
  // Runs only now because the host it draws into has to exist first.
  renderCarousel();

  // The newest dictations: a header with the link to the whole history, then the rows.
  auto section = homeview::verticalStack(12);
  auto header = std::make_shared<winui::Grid>();
  auto recentTitle = homeview::homeText(state.recent.title, 14, true);
  recentTitle->setVerticalAlignment(winui::VerticalAlignment::Center);
  header->children().append(recentTitle);
  p.viewAllHistoryLink =
      winUI::inlineIconTextButton(state.recent.viewAllAction.label, u"Icons/Navigation/arrow-right.svg");
  p.viewAllHistoryLink->setName(u"HomeViewAllHistory");
  p.viewAllHistoryLink->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  frameHandlers_.push_back(p.viewAllHistoryLink->click.addRevocable(
      render_.handler<const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&>(
          [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
            auto view = weak.lock();
            if (!view || view->render_.isClosed()) return;
            if (view->model_) view->model_->openHistory();
          })));
  header->children().append(p.viewAllHistoryLink);
  section->children().append(header);
  auto rowsCard = winUI::markupElement<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
      u"BorderThickness=\"1\" CornerRadius=\"20\" Padding=\"16,8,16,8\"");
  p.recentRows->setName(u"HomeRecentRows");
  rowsCard->setChild(p.recentRows);
  section->children().append(rowsCard);
  p.pagePanel->children().append(section);
}

void HomeView::buildHotkeyCard(const HomeHotkeyCardUiState& hotkeys) {
  Parts& p = parts_;
  hotkeyCardHandlers_.clear();  // the old card's
  if (p.hotkeyCardButton) {
    // The button is the last child, since it was appended after the artwork, so removing the last
    // child leaves the artwork in place. Anything else appended to this grid would break that.
    p.hotkeyCard->children().removeAt(p.hotkeyCard->children().size() - 1);
    p.hotkeyCardButton.reset();
  }
  auto cardGrid = std::make_shared<winui::Grid>();
  cardGrid->setPadding({16, 16, 16, 16});
  auto header = homeview::horizontalStack();
  header->setVerticalAlignment(winui::VerticalAlignment::Top);
  header->children().append(hotkeyIconTile(u"Icons/Media/microphone.svg", true));
  auto title = homeview::homeText(hotkeys.title, 14, true);
  title->setVerticalAlignment(winui::VerticalAlignment::Center);
  header->children().append(title);
  cardGrid->children().append(header);

  auto rowsPanel = homeview::verticalStack(8);
  rowsPanel->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  p.hotkeyRows = rowsPanel;
  // This row has a caption and no prefix, so it keeps one layout. The hands-free row below has a
  // prefix, which makes `hotkeyRow` switch its layout with the width.
  hotkeyRow(rowsPanel, cardGrid, hotkeys.dictationLabel, hotkeys.dictationShortcutText, hotkeys.editCaption, u"");
  auto divider =
      winUI::markupElement<winui::Border>(u"Border", u"Background=\"{ThemeResource MqBorder}\" Height=\"1\"");
  rowsPanel->children().append(divider);
  hotkeyRow(rowsPanel, cardGrid, hotkeys.handsFreeLabel, hotkeys.handsFreeShortcutText, u"", hotkeys.doubleTapLabel);
  cardGrid->children().append(rowsPanel);

  auto button = winUI::hotkeyButton(hotkeys.accessibleText);
  button->setContent(cardGrid);
  // The whole card is one button. Its own height is cleared and both content alignments are set to
  // stretch, so that the content fills the card instead of sitting at its natural size.
  button->clearValue(winui::FrameworkElement::HeightProperty());
  button->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  button->setVerticalAlignment(winui::VerticalAlignment::Stretch);
  button->setIsEnabled(hotkeys.hasShortcut);
  button->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Stretch);
  button->setValue(winui::Control::VerticalContentAlignmentProperty(), winui::VerticalAlignment::Stretch);
  button->setName(u"HomeHotkeyButton");
  winUI::setAccessibleName(*button, hotkeys.accessibleText);
  std::weak_ptr<HomeView> weak = weak_from_this();
  hotkeyCardHandlers_.push_back(
      button->click.addRevocable(render_.handler<const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&>(
          [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
            auto view = weak.lock();
            if (!view || view->render_.isClosed()) return;
            if (view->model_) view->model_->openHotkeySettings();
          })));
  p.hotkeyCard->children().append(button);
  p.hotkeyCardButton = std::move(button);
}

void HomeView::hotkeyRow(const std::shared_ptr<winui::StackPanel>& rowsPanel,
                         const std::shared_ptr<winui::Grid>& cardGrid, const std::u16string& title,
                         const std::u16string& shortcut, const std::u16string& caption, const std::u16string& prefix) {
  auto row = std::make_shared<winui::Grid>();
  row->setColumnSpacing(8);
  homeview::addColumns(*row, {autoLength(), homeview::star()});
  auto titleStack = homeview::verticalStack(0);
  titleStack->setVerticalAlignment(winui::VerticalAlignment::Center);
  titleStack->children().append(homeview::homeText(title, 14, true));
  if (!caption.empty()) {
    auto line = homeview::homeText(caption, 12, false);
    winUI::setTextForeground(*line, u"MqTextSecondary");
    titleStack->children().append(line);
  }
  homeview::placeInGrid(*row, titleStack, 0, 0, 1);
  auto keysPanel = homeview::horizontalStack();
  keysPanel->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  if (!prefix.empty()) {
    auto lead = homeview::mutedText(prefix, 12);
    lead->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    lead->setVerticalAlignment(winui::VerticalAlignment::Center);
    keysPanel->children().append(lead);
  }
  const auto keys = keycapsOf(shortcut);
  auto caps = winUI::shortcutKeycaps(shortcut, keys, winUI::KeycapSize::Small);
  caps->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  keysPanel->children().append(caps);
  auto keysBox = std::make_shared<winui::Viewbox>();
  // Keys that are too wide for their column shrink to fit, and short ones are never enlarged.
  keysBox->setStretchDirection(winui::StretchDirection::DownOnly);
  keysBox->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  keysBox->setVerticalAlignment(winui::VerticalAlignment::Center);
  keysBox->setChild(keysPanel);
  homeview::placeInGrid(*row, keysBox, 1, 0, 1);
  if (!prefix.empty()) {
    // A row with a prefix puts its keys under its title when the card is too narrow for both
    // side by side; equal width counts as wide.
    titleStack->measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
    keysPanel->measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
    // The 8 is the column spacing. A title of 90 and keys of 120 give 218: a row 218 wide keeps
    // them side by side, and one of 217 does not. The value stays fixed for this row, and a new
    // label or shortcut builds a new row.
    const double wideThreshold = titleStack->desiredSize().width + keysPanel->desiredSize().width + 8.0;
    // The card holds the rows and the rows hold this row, so the handler keeps both only weakly;
    // strong pointers would close a circle.
    std::weak_ptr<winui::StackPanel> weakRows = rowsPanel;
    std::weak_ptr<winui::Grid> weakCard = cardGrid;
    hotkeyCardHandlers_.push_back(row->sizeChanged.addRevocable(
        [wideThreshold, titleStack, keysPanel, keysBox, weakRows, weakCard](
            const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs& e) {
          winui::invokeAsHandler([&] {
            const bool wide = e.newSize.width >= wideThreshold;
            keysPanel->setOrientation(wide ? winui::Orientation::Horizontal : winui::Orientation::Vertical);
            keysPanel->setSpacing(wide ? 8 : 4);
            winui::Grid::setColumn(*keysBox, wide ? 1 : 0);
            winui::Grid::setColumnSpan(*keysBox, wide ? 1 : 2);
            titleStack->setVerticalAlignment(wide ? winui::VerticalAlignment::Center : winui::VerticalAlignment::Top);
            // Stacked keys need more height, so the gap between the rows and the card's top and
            // bottom padding shrink a little.
            if (auto rows = weakRows.lock()) rows->setSpacing(wide ? 8 : 4);
            if (auto card = weakCard.lock()) {
              card->setPadding(wide ? winui::Thickness{16, 16, 16, 16} : winui::Thickness{16, 12, 16, 12});
            }
          });
        }));
  }
  rowsPanel->children().append(row);
}

// Writes the values into the tiles and therefore needs a built frame. It runs during loading too,
// when the values are hidden behind the placeholders.
void HomeView::renderMetrics(const HomeUiState& state) {
  Parts& p = parts_;
  p.timeSaved.valueRun->setText(state.timeSaved.hoursText);
  p.timeSaved.unitRun->setText(state.timeSaved.hoursUnit.empty() ? u"" : u" " + state.timeSaved.hoursUnit);
  p.timeSaved.valueText->inlinesChanged();
  p.words.valueRun->setText(state.words.totalWordsText);
  p.words.valueText->inlinesChanged();

  // Starting at 1 keeps the division below valid for a week without words. With 400 as the largest
  // count, 400 gives a height of 36, 200 gives 18, and 20 gives 1.8, which is raised to 5 so that
  // the bar stays visible.
  std::int64_t largest = 1;
  for (auto count : state.timeSaved.lastSevenDaysWords) largest = std::max(largest, count);
  for (std::size_t i = 0; i < p.weekBars.size() && i < 7; ++i) {
    const double count = static_cast<double>(state.timeSaved.lastSevenDaysWords[i]);
    p.weekBars[i]->setHeight(std::max(5.0, count * 36.0 / static_cast<double>(largest)));
  }

  double share = state.words.desktopShare;
  // `std::clamp` passes NaN through, so it is replaced before clamping. A share of 0.75 gives
  // columns of 0.75 and 0.25 with a gap of 2; at 0 or 1 one column has no width and the gap goes
  // with it.
  share = std::isnan(share) ? 0 : std::clamp(share, 0.0, 1.0);
  p.platformSplitBar->setColumnSpacing(share > 0 && share < 1 ? 2 : 0);
  p.platformSplitBar->columnDefinitions().at(0)->setWidth(homeview::star(share));
  p.platformSplitBar->columnDefinitions().at(1)->setWidth(homeview::star(1 - share));

  p.workdaysLabel->setText(state.timeSaved.workdaysText);
  p.desktopPercentLabel->setText(state.words.desktopPercentText);
  p.mobilePercentLabel->setText(state.words.mobilePercentText);

  for (Tile* tile : {&p.timeSaved, &p.words}) {
    const auto shown = state.metricsLoading ? winui::Visibility::Collapsed : winui::Visibility::Visible;
    tile->valueText->setVisibility(shown);
    tile->footer->setVisibility(shown);
    // A placeholder is made once and kept through further loading states, so its pulse is not
    // restarted by each render.
    if (state.metricsLoading && !tile->placeholder) {
      tile->placeholder = metricPlaceholder(placeholderHandlers_);
      tile->grid->children().append(tile->placeholder);
    } else if (!state.metricsLoading && tile->placeholder) {
      auto& children = tile->grid->children();
      // Found by identity, so that the removal does not rely on the placeholder's position among
      // the children.
      for (std::size_t n = 0; n < children.size(); ++n) {
        if (children.at(n) == tile->placeholder) {
          children.removeAt(n);
          break;
        }
      }
      tile->placeholder.reset();
    }
  }
  // Both tiles put their handlers into the same list, so it is cleared only when neither
  // placeholder is left.
  if (!p.timeSaved.placeholder && !p.words.placeholder) placeholderHandlers_.clear();
}

// Matches the keyed list and the map of presentations to the given rows. Rows still listed stay,
// new ones are made by `makeRecentItem` during the update, and presentations no longer listed are
// closed after the list has let go of them.
void HomeView::renderRecent(const HomeRecentRecordingsUiState& recent) {
  Parts& p = parts_;
  if (p.viewAllHistoryLink) {
    p.viewAllHistoryLink->setVisibility(recent.viewAllAction.visible ? winui::Visibility::Visible
                                                                     : winui::Visibility::Collapsed);
    p.viewAllHistoryLink->setIsEnabled(recent.viewAllAction.enabled);
    winUI::setAccessibleName(*p.viewAllHistoryLink, recent.viewAllAction.accessibleName);
  }
  if (!recentList_) return;
  std::vector<winUI::KeyedList<RecentItem>::Row> rows;
  std::set<std::string> listed;
  for (std::size_t i = 0; i < recent.rows.size(); ++i) {
    const auto& row = recent.rows[i];
    // Every row but the first has a divider above it, so a row can need an update merely because
    // its place changed.
    rows.push_back({row.entryId, RecentItem{row, i > 0, recent.showMoreLabel, recent.showLessLabel}});
    listed.insert(row.entryId);
  }
  // Taken before the update, because the update adds new presentations to the map. Comparing the
  // two afterwards shows which rows are new. Those are told of the open dialog here, since
  // `showRecentFeedback` skips a dialog it has already shown.
  std::set<std::string> known;
  for (const auto& [id, presentation] : recentPresentations_) known.insert(id);
  recentList_->update(rows);
  // A row opened before the page went away and no longer listed is not opened again.
  std::erase_if(expandedRecent_, [&](const std::string& id) { return !listed.contains(id); });
  // What left the list goes with it.
  for (auto it = recentPresentations_.begin(); it != recentPresentations_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->close();
    // `erase` returns the next position, so the iterator is advanced by hand only for rows that
    // stay.
    it = recentPresentations_.erase(it);
  }
  const bool empty = recent.rows.empty();
  winUI::showVisible(*recentList_->listView(), !empty);
  winUI::showVisible(*recentEmpty_->root(), empty);
  if (empty) recentEmpty_->update({}, recent.showMoreLabel, recent.showLessLabel, recent.emptyText);
  // A row made by this update hears the dialog too.
  for (const auto& [id, presentation] : recentPresentations_) {
    if (!known.contains(id)) {
      presentation->showFeedback(rendered_.feedback && rendered_.feedback->entryId == id ? rendered_.feedback
                                                                                         : std::nullopt);
    }
  }
}

// Makes the presentation for a row and records it under the entry's id. If one is already recorded
// there, it is closed before it is replaced.
std::shared_ptr<winui::FrameworkElement> HomeView::makeRecentItem(const RecentItem& item) {
  auto& presentation = recentPresentations_[item.row.entryId];
  if (presentation) presentation->close();
  presentation = RecordingPresentation::create(recordingViewActions(std::weak_ptr<IHomePageModel>(model_)));
  // `erase` returns how many ids it removed, so a remembered expansion is used once. It is applied
  // before `update`, so the first drawing is already expanded.
  if (expandedRecent_.erase(item.row.entryId) != 0) presentation->keepExpanded(item.row.entryId);
  presentation->update({item.row}, item.showMoreText, item.showLessText, u"");
  presentation->setDividerAbove(item.dividerAbove);
  winUI::setAccessibleName(*presentation->root(), item.row.accessibleText);
  return presentation->root();
}

// Updates a row in place. It returns false and changes nothing when the entry has no presentation
// or when `element` is not the root of the current one.
bool HomeView::updateRecentItem(winui::FrameworkElement& element, const RecentItem& item) {
  const auto found = recentPresentations_.find(item.row.entryId);
  if (found == recentPresentations_.end() || found->second->root().get() != &element) return false;
  found->second->update({item.row}, item.showMoreText, item.showLessText, u"");
  found->second->setDividerAbove(item.dividerAbove);
  winUI::showAccessibleName(element, item.row.accessibleText);
  return true;
}

// Every row is told, not just the one concerned: the entry's own row gets the dialog and the
// others get none, so a dialog that moves from entry "a" to entry "b" also leaves "a". `always`
// skips the comparison with what was last shown.
void HomeView::showRecentFeedback(const std::optional<TranscriptionFeedbackUiState>& feedback, bool always) {
  if (!always && shownFeedback_ && *shownFeedback_ == feedback) return;
  for (auto& [entryId, presentation] : recentPresentations_) {
    presentation->showFeedback(feedback && feedback->entryId == entryId ? feedback : std::nullopt);
  }
  shownFeedback_ = feedback;
}

// Gives null for an entry that is not listed. The page owns the presentation, so the pointer holds
// only until the row is removed or remade, or the page is released or closed.
RecordingPresentation* HomeView::recentRecording(const std::string& entryId) const {
  const auto found = recentPresentations_.find(entryId);
  return found == recentPresentations_.end() ? nullptr : found->second.get();
}

std::vector<std::string> HomeView::recentRowIds() const {
  return recentList_ ? recentList_->ids() : std::vector<std::string>{};
}

// The page is active only while it is shown and its window is active. The shown flag and the
// tooltip are handled before the early return, so they follow even when the combined value stays
// the same.
void HomeView::setActive(Activity activity) {
  const auto [pageShown, windowActive] = activity;
  pageShown_ = pageShown;
  if (!pageShown) hideHeatmapTooltip();
  const bool now = pageShown && windowActive;
  if (now == active_) return;
  active_ = now;
  // After `close` the new value is recorded, but no timer starts and no refresh is asked for.
  if (render_.isClosed()) return;
  if (active_) {
    refreshTimer_.start();
    restartCarouselTimer();
    // Refreshes at once, since the timer just started would bring the first refresh only after a
    // full interval.
    if (model_) model_->refreshHomeData();
  } else {
    refreshTimer_.stop();
    carouselTimer_.stop();
  }
}

void HomeView::close() {
  if (render_.isClosed()) return;
  // Closed first, so a second call returns at once and callbacks that check `isClosed` stop before
  // the parts below are taken down. The elements stay in the scroll viewer; only their handlers
  // and the rows' presentations go.
  render_.close();
  hideHeatmapTooltip();
  if (refreshTimer_) refreshTimer_.stop();
  if (carouselTimer_) carouselTimer_.stop();
  stopFrameWork();
  for (auto& [id, presentation] : recentPresentations_) presentation->close();
  recentPresentations_.clear();
  if (recentEmpty_) recentEmpty_->close();
  connection_.reset();
  // A history or playback notification on a worker may still hold the view model; stopping it
  // here, before the runtime's services go, keeps such a call from reaching them afterwards.
  if (model_) model_->close();
  model_.reset();
}

}  // namespace murmurquill
