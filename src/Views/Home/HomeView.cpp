#include "Views/Home/HomeView.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "ViewModels/Recordings/RecordingRowsPageModel.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/ShortcutKeycaps.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/Animation.h"
#include "platform/winui/Application.h"
#include "platform/winui/Automation.h"
#include "platform/winui/Composition.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Geometry.h"
#include "platform/winui/GridHitTest.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/WrapPanel.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace std::chrono_literals;

constexpr auto tooltipDelay = 400ms;
constexpr auto dayWordsDelay = 100ms;
constexpr auto refreshWhileLoading = 5s;
constexpr auto refreshAfterLoading = 30s;
constexpr auto carouselAdvance = 10s;
constexpr auto slideDuration = 300ms;
constexpr double heatmapRowHeight = 8;
constexpr double heatmapSpacing = 4;
constexpr std::u16string_view fontFamily = u"Segoe UI Variable";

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

void rawForAccessibility(winui::UIElement& element) {
  element.setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
}

std::u16string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return {text.begin(), text.end()};
}

std::shared_ptr<winui::TextBlock> homeText(std::u16string_view text, double fontSize, bool semibold) {
  std::u16string attributes = u"Foreground=\"{ThemeResource MqTextPrimary}\" FontFamily=\"";
  attributes += fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"" + number(fontSize) + u"\"";
  if (semibold) attributes += u" FontWeight=\"SemiBold\"";
  auto block = winUI::markupElement<winui::TextBlock>(u"TextBlock", attributes);
  block->setText(std::u16string(text));
  return block;
}

// Quiet text in the secondary colour: the muted one is too faint to read on the cards.
std::shared_ptr<winui::TextBlock> mutedText(std::u16string_view text, double fontSize) {
  std::u16string attributes = u"Foreground=\"{ThemeResource MqTextSecondary}\" FontFamily=\"";
  attributes += fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"" + number(fontSize) + u"\"";
  auto block = winUI::markupElement<winui::TextBlock>(u"TextBlock", attributes);
  block->setText(std::u16string(text));
  return block;
}

std::shared_ptr<winui::StackPanel> horizontalStack(double spacing = 8) {
  auto stack = std::make_shared<winui::StackPanel>();
  stack->setOrientation(winui::Orientation::Horizontal);
  stack->setSpacing(spacing);
  return stack;
}

std::shared_ptr<winui::StackPanel> verticalStack(double spacing) {
  auto stack = std::make_shared<winui::StackPanel>();
  stack->setSpacing(spacing);
  return stack;
}

void placeInGrid(winui::Grid& grid, const std::shared_ptr<winui::FrameworkElement>& element, int column, int row,
                 int columnSpan) {
  winui::Grid::setColumn(*element, column);
  winui::Grid::setRow(*element, row);
  winui::Grid::setColumnSpan(*element, columnSpan);
  grid.children().append(element);
}

void addColumns(winui::Grid& grid, std::initializer_list<winui::GridLength> widths) {
  for (const auto& width : widths) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    grid.columnDefinitions().append(column);
  }
}

void addRows(winui::Grid& grid, int count, winui::GridLength height) {
  for (int n = 0; n < count; ++n) {
    auto row = std::make_shared<winui::RowDefinition>();
    row->setHeight(height);
    grid.rowDefinitions().append(row);
  }
}

constexpr winui::GridLength star(double value = 1) { return {value, winui::GridUnitType::Star}; }
constexpr winui::GridLength pixels(double value) { return {value, winui::GridUnitType::Pixel}; }
constexpr winui::GridLength autoLength() { return {1, winui::GridUnitType::Auto}; }

// An icon of the kit for "Icons/…" paths, else a packaged picture.
std::shared_ptr<winui::FrameworkElement> homeIcon(std::u16string_view path, double width, double height,
                                                  std::u16string_view brushKey) {
  if (path.starts_with(u"Icons/") && !path.starts_with(u"Icons/Brands/")) {
    return winUI::svgIcon(path, width, height, brushKey);
  }
  auto image = winUI::svgImage(path, width, height);
  image->setValue(winui::Image::StretchProperty(), winui::Stretch::Uniform);
  return image;
}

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
  auto icon = homeIcon(iconPath, 20, 20, u"MqTextPrimary");
  icon->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  icon->setVerticalAlignment(winui::VerticalAlignment::Center);
  tile->setChild(icon);
  return tile;
}

int clampLevel(int level) { return std::clamp(level, 0, 4); }

std::shared_ptr<winui::Style> heatmapCellStyle(int level) {
  const std::u16string n(1, static_cast<char16_t>(u'0' + clampLevel(level)));
  return winui::XamlReader::load<winui::Style>(
      u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"Border\">"
      u"<Setter Property=\"Background\" Value=\"{ThemeResource MqHeatmap" +
      n +
      u"}\"/><Setter Property=\"BorderBrush\" Value=\"{ThemeResource MqTextPrimary}\"/>"
      u"<Setter Property=\"BorderThickness\" Value=\"{ThemeResource MqHeatmapStroke" +
      n + u"}\"/></Style>");
}

std::shared_ptr<winui::Border> heatmapCell(int level) {
  auto cell = std::make_shared<winui::Border>();
  cell->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{2, 2, 2, 2});
  cell->setStyle(heatmapCellStyle(level));
  return cell;
}

bool animationsOn() { return winui::UISettings{}.animationsEnabled(); }

bool highContrastOn() {
  auto application = winui::Application::current();
  return application && application->highContrast();
}

// The loading look of a metric tile: three soft bars where the value and footer will be. Its
// pulse's handlers go to `handlers`, which the page lets go with the placeholder.
std::shared_ptr<winui::StackPanel> metricPlaceholder(std::vector<winui::EventRevoker>& handlers) {
  auto panel = verticalStack(7);
  panel->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  panel->setIsHitTestVisible(false);
  rawForAccessibility(*panel);
  struct Bar {
    double percent;
    double height;
  };
  for (const Bar bar : {Bar{90, 24}, Bar{65, 10}, Bar{45, 10}}) {
    auto row = std::make_shared<winui::Grid>();
    addColumns(*row, {star(bar.percent), star(100 - bar.percent)});
    auto fill = winUI::markupElement<winui::Border>(
        u"Border",
        u"Background=\"{ThemeResource MqFillSubtle}\" BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"1\" Height=\"" +
            number(bar.height) + u"\" CornerRadius=\"" + number(bar.height / 2) + u"\"");
    placeInGrid(*row, fill, 0, 0, 1);
    panel->children().append(row);
  }
  // A slow pulse while it shows, unless the system keeps animations off.
  auto pulse = std::make_shared<std::shared_ptr<winui::Storyboard>>();
  handlers.push_back(
      panel->loaded.addRevocable([pulse](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (*pulse) {
            (*pulse)->stop();
            pulse->reset();
          }
          auto element = std::dynamic_pointer_cast<winui::UIElement>(sender);
          if (!element || !animationsOn()) return;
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
          if (!*pulse) return;
          (*pulse)->stop();
          pulse->reset();
        });
      }));
  return panel;
}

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

HomeView::~HomeView() = default;

std::shared_ptr<HomeView> HomeView::create(std::shared_ptr<IHomePageModel> model) {
  std::shared_ptr<HomeView> view(new HomeView(std::move(model)));
  view->initialize();
  return view;
}

void HomeView::initialize() {
  if (auto application = winui::Application::current()) {
    auto resources = application->resources();
    if (resources && !holdsKey(*resources, u"MqHotkeyIcon")) {
      resources->mergedDictionaries().push_back(winUI::loadResourceDictionary(u"home"));
    }
  }
  parts_.pagePanel->setSpacing(24);
  parts_.pagePanel->setMargin({40, 40, 40, 40});
  parts_.pagePanel->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  root_->setName(u"HomePage");
  root_->setContent(parts_.pagePanel);
  std::weak_ptr<HomeView> weak = weak_from_this();
  recentList_ = std::make_unique<winUI::KeyedList<RecentItem>>(
      u"", [weak](const RecentItem& item) -> std::shared_ptr<winui::FrameworkElement> {
        auto view = weak.lock();
        return view ? view->makeRecentItem(item) : nullptr;
      });
  recentList_->setUpdater([weak](winui::FrameworkElement& element, const RecentItem& item) {
    auto view = weak.lock();
    return view && view->updateRecentItem(element, item);
  });
  parts_.recentRows->children().append(recentList_->listView());

  connection_ = model_->addObserver(std::weak_ptr<IHomeUiStateObserver>(weak_from_this()));

  auto queue = winui::DispatcherQueue::getForCurrentThread();
  tooltipDelayTimer_ = queue.createTimer();
  tooltipDelayTimer_.setIsRepeating(false);
  tooltipDelayTimer_.setInterval(tooltipDelay);
  tooltipDelayTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->closed_ || !view->hoveredCell_) return;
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
      if (!view || view->closed_ || !view->hoveredCell_ || !view->model_) return;
      const auto& cells = view->rendered_.streak.cells;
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
    render_.keep(application->highContrastChanged.addRevocable([weak](const std::shared_ptr<winui::Object>&) {
      winui::invokeAsHandler([&] {
        auto view = weak.lock();
        if (!view || view->closed_) return;
        if (view->parts_.carouselBackdrop) view->parts_.carouselBackdrop->setOpacity(highContrastOn() ? 0 : 0.3);
        view->renderCarousel();
      });
    }));
  }

  refreshTimer_ = queue.createTimer();
  refreshTimer_.setInterval(rendered_.metricsLoading ? refreshWhileLoading : refreshAfterLoading);
  refreshTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (view && !view->closed_ && view->active_ && view->model_) view->model_->refreshHomeData();
    });
  });
  carouselTimer_ = queue.createTimer();
  carouselTimer_.setIsRepeating(false);
  carouselTimer_.setInterval(carouselAdvance);
  carouselTimer_.tick([weak] {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->closed_ || !view->active_ || view->carouselPointerOver_ || view->carouselFocused_) return;
      if (animationsOn()) view->stepCarousel(+1);
    });
  });
  restartCarouselTimer();
}

void HomeView::render(const HomeUiState& state) {
  if (closed_) return;
  auto scope = render_.rendering();
  ++renders_;
  const HomeUiState old = rendered_;
  const bool pageExisted = built_;

  // An open tooltip stays only while it still speaks of the same day in the same words round.
  if (hoveredCell_) {
    const auto& before = old.streak.cells;
    const auto& after = state.streak.cells;
    const std::size_t index = *hoveredCell_;
    const bool same = !state.metricsLoading && old.streak.dailyWordsGeneration == state.streak.dailyWordsGeneration &&
                      index < after.size() && index < before.size() && before[index].dayKey == after[index].dayKey &&
                      before[index].level == after[index].level;
    if (same) {
      rendered_.streak.cells[index] = after[index];
      showHeatmapTooltip();
    } else {
      hideHeatmapTooltip();
    }
  }

  if (pageExisted && (old.carouselSlides != state.carouselSlides || old.previousTipLabel != state.previousTipLabel ||
                      old.nextTipLabel != state.nextTipLabel)) {
    rendered_.carouselSlides = state.carouselSlides;
    rendered_.previousTipLabel = state.previousTipLabel;
    rendered_.nextTipLabel = state.nextTipLabel;
    renderCarousel();
  }

  if (refreshTimer_ && old.metricsLoading != state.metricsLoading) {
    refreshTimer_.setInterval(state.metricsLoading ? refreshWhileLoading : refreshAfterLoading);
  }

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
  rendered_.feedback = state.feedback;
}

void HomeView::discardPartialFrame() {
  // A first build that threw left part of the page behind: start again from an empty page, so the
  // next one is not built on top of it.
  Parts& p = parts_;
  if (p.pagePanel->children().size() == 0 && !p.metricsGrid) return;
  closeHeatmapTooltip();
  if (carouselStoryboard_) {
    carouselStoryboard_->stop();
    carouselStoryboard_.reset();
  }
  p.pagePanel->children().clear();
  if (auto holder = std::dynamic_pointer_cast<winui::Border>(p.recentRows->visualParent())) holder->setChild(nullptr);
  Parts fresh;
  fresh.pagePanel = p.pagePanel;
  fresh.recentRows = p.recentRows;
  fresh.platformSplitBar = std::make_shared<winui::Grid>();
  p = std::move(fresh);
}

void HomeView::buildFrame(const HomeUiState& state) {
  Parts& p = parts_;
  auto title = homeText(u"", 18, false);
  title->setName(u"HomeTitle");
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
  addColumns(*p.metricsGrid, {star(), star(), star(), star()});
  addRows(*p.metricsGrid, 2, pixels(150));
  p.pagePanel->children().append(p.metricsGrid);

  // Rounded cards are Borders around their Grids: the Border draws the corners.
  auto hotkeyFrame = winUI::markupElement<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
      u"BorderThickness=\"1\" CornerRadius=\"20\"");
  p.hotkeyCard = winui::XamlReader::load<winui::Grid>(
      u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
      u"<Image Source=\"{ThemeResource MqHotkeyArtwork}\" Stretch=\"Fill\" IsHitTestVisible=\"False\" Margin=\"1\" "
      u"AutomationProperties.AccessibilityView=\"Raw\"/></Grid>");
  p.hotkeyCard->setName(u"HomeHotkeyCard");
  hotkeyFrame->setChild(p.hotkeyCard);
  placeInGrid(*p.metricsGrid, hotkeyFrame, 0, 0, 2);

  // The carousel: a frame with a faint picture behind the slide and its arrows.
  std::weak_ptr<HomeView> weak = weak_from_this();
  // A transparent background lets the whole area take the pointer, so hovering anywhere pauses it.
  p.carouselHost = winUI::markupElement<winui::Grid>(u"Grid", u"Background=\"{ThemeResource MqTransparent}\"");
  p.carouselHost->setName(u"HomeCarousel");
  p.carouselHost->setMinHeight(150);
  // The theme and the size are the layout's signals, which may come while a render lays the page
  // out: kept by the page, not silenced by its rendering scope.
  render_.keep(p.carouselHost->actualThemeChanged.addRevocable([weak](const std::shared_ptr<winui::FrameworkElement>&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock(); view && !view->closed_) view->renderCarousel();
    });
  }));
  render_.keep(p.carouselHost->sizeChanged.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs& e) {
        winui::invokeAsHandler([&] {
          auto view = weak.lock();
          if (!view) return;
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
  backdrop->clearValue(winui::FrameworkElement::WidthProperty());
  backdrop->clearValue(winui::FrameworkElement::HeightProperty());
  backdrop->setMargin({1, 1, 1, 1});  // inside the frame's border
  backdrop->setOpacity(highContrastOn() ? 0 : 0.3);
  p.carouselBackdrop = backdrop;
  backdrop->setIsHitTestVisible(false);
  rawForAccessibility(*backdrop);
  frame->children().append(backdrop);
  frame->children().append(p.carouselHost);
  placeInGrid(*p.metricsGrid, frameBorder, 2, 0, 2);

  // Time saved: hours, workdays and the last seven days as bars.
  p.workdaysLabel = mutedText(state.timeSaved.workdaysText, 14);
  p.workdaysLabel->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  auto timeFooter = std::make_shared<winui::Grid>();
  addColumns(*timeFooter, {star(), autoLength()});
  placeInGrid(*timeFooter, p.workdaysLabel, 0, 0, 1);
  auto bars = horizontalStack(3);
  for (int i = 0; i < 7; ++i) {
    auto bar = weekBar(i == 6);
    bar->setWidth(5);
    bar->setVerticalAlignment(winui::VerticalAlignment::Bottom);
    bars->children().append(bar);
    p.weekBars.push_back(bar);
  }
  placeInGrid(*timeFooter, bars, 1, 0, 1);

  const auto metricTile = [](Tile& tile, const std::u16string& title, std::shared_ptr<winui::FrameworkElement> footer) {
    tile.grid = std::make_shared<winui::Grid>();
    auto heading = mutedText(title, 14);
    heading->setVerticalAlignment(winui::VerticalAlignment::Top);
    tile.grid->children().append(heading);
    tile.valueText = homeText(u"", 28, true);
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
  placeInGrid(*p.metricsGrid, timeCard, 0, 1, 1);

  // Words: the total and the desktop and mobile shares.
  auto split = std::make_shared<winui::Grid>();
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
    auto row = horizontalStack(4);
    row->setHorizontalAlignment(share.alignment);
    auto icon = homeIcon(share.icon, 16, 16, u"MqTextSecondary");
    icon->setVerticalAlignment(winui::VerticalAlignment::Center);
    row->children().append(icon);
    *share.label = mutedText(*share.text, 14);
    row->children().append(*share.label);
    split->children().append(row);
  }
  p.platformSplitBar->setHeight(6);
  addColumns(*p.platformSplitBar, {star(), star()});
  for (int i = 0; i < 2; ++i) placeInGrid(*p.platformSplitBar, weekBar(i == 0), i, 0, 1);
  auto wordsFooter = verticalStack(8);
  wordsFooter->children().append(split);
  wordsFooter->children().append(p.platformSplitBar);
  auto wordsCard = metricTile(p.words, state.words.title, wordsFooter);
  wordsCard->setName(u"HomeWords");
  placeInGrid(*p.metricsGrid, wordsCard, 1, 1, 1);
  renderCarousel();

  // The newest dictations: a header with the link to the whole history, then the rows.
  auto section = verticalStack(12);
  auto header = std::make_shared<winui::Grid>();
  auto recentTitle = homeText(state.recent.title, 14, true);
  recentTitle->setVerticalAlignment(winui::VerticalAlignment::Center);
  header->children().append(recentTitle);
  p.viewAllHistoryLink =
      winUI::inlineIconTextButton(state.recent.viewAllAction.label, u"Icons/Navigation/arrow-right.svg");
  p.viewAllHistoryLink->setName(u"HomeViewAllHistory");
  p.viewAllHistoryLink->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  render_.on(p.viewAllHistoryLink->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    auto view = weak.lock();
    if (!view || view->closed_) return;
    if (view->model_) view->model_->openHistory();
  });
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
    p.hotkeyCard->children().removeAt(p.hotkeyCard->children().size() - 1);
    p.hotkeyCardButton.reset();
  }
  auto cardGrid = std::make_shared<winui::Grid>();
  cardGrid->setPadding({16, 16, 16, 16});
  auto header = horizontalStack();
  header->setVerticalAlignment(winui::VerticalAlignment::Top);
  header->children().append(hotkeyIconTile(u"Icons/Media/microphone.svg", true));
  auto title = homeText(hotkeys.title, 14, true);
  title->setVerticalAlignment(winui::VerticalAlignment::Center);
  header->children().append(title);
  cardGrid->children().append(header);

  auto rowsPanel = verticalStack(8);
  rowsPanel->setVerticalAlignment(winui::VerticalAlignment::Bottom);
  p.hotkeyRows = rowsPanel;
  hotkeyRow(rowsPanel, cardGrid, hotkeys.dictationLabel, hotkeys.dictationShortcutText, hotkeys.editCaption, u"");
  auto divider =
      winUI::markupElement<winui::Border>(u"Border", u"Background=\"{ThemeResource MqBorder}\" Height=\"1\"");
  rowsPanel->children().append(divider);
  hotkeyRow(rowsPanel, cardGrid, hotkeys.handsFreeLabel, hotkeys.handsFreeShortcutText, u"", hotkeys.doubleTapLabel);
  cardGrid->children().append(rowsPanel);

  auto button = winUI::hotkeyButton(hotkeys.accessibleText);
  button->setContent(cardGrid);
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
            if (!view || view->closed_) return;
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
  addColumns(*row, {autoLength(), star()});
  auto titleStack = verticalStack(0);
  titleStack->setVerticalAlignment(winui::VerticalAlignment::Center);
  titleStack->children().append(homeText(title, 14, true));
  if (!caption.empty()) {
    auto line = homeText(caption, 12, false);
    winUI::setTextForeground(*line, u"MqTextSecondary");
    titleStack->children().append(line);
  }
  placeInGrid(*row, titleStack, 0, 0, 1);
  auto keysPanel = horizontalStack();
  keysPanel->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  if (!prefix.empty()) {
    auto lead = mutedText(prefix, 12);
    lead->setHorizontalAlignment(winui::HorizontalAlignment::Right);
    lead->setVerticalAlignment(winui::VerticalAlignment::Center);
    keysPanel->children().append(lead);
  }
  const auto keys = keycapsOf(shortcut);
  auto caps = winUI::shortcutKeycaps(shortcut, keys, winUI::KeycapSize::Small);
  caps->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  keysPanel->children().append(caps);
  auto keysBox = std::make_shared<winui::Viewbox>();
  keysBox->setStretchDirection(winui::StretchDirection::DownOnly);
  keysBox->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  keysBox->setVerticalAlignment(winui::VerticalAlignment::Center);
  keysBox->setChild(keysPanel);
  placeInGrid(*row, keysBox, 1, 0, 1);
  if (!prefix.empty()) {
    // A row with a prefix puts its keys under its title when the card is too narrow for both
    // side by side; equal width counts as wide.
    titleStack->measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
    keysPanel->measure({std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()});
    const double wideThreshold = titleStack->desiredSize().width + keysPanel->desiredSize().width + 8.0;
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
            if (auto rows = weakRows.lock()) rows->setSpacing(wide ? 8 : 4);
            if (auto card = weakCard.lock()) {
              card->setPadding(wide ? winui::Thickness{16, 16, 16, 16} : winui::Thickness{16, 12, 16, 12});
            }
          });
        }));
  }
  rowsPanel->children().append(row);
}

void HomeView::renderMetrics(const HomeUiState& state) {
  Parts& p = parts_;
  p.timeSaved.valueRun->setText(state.timeSaved.hoursText);
  p.timeSaved.unitRun->setText(state.timeSaved.hoursUnit.empty() ? u"" : u" " + state.timeSaved.hoursUnit);
  p.timeSaved.valueText->inlinesChanged();
  p.words.valueRun->setText(state.words.totalWordsText);
  p.words.valueText->inlinesChanged();

  std::int64_t largest = 1;
  for (auto count : state.timeSaved.lastSevenDaysWords) largest = std::max(largest, count);
  for (std::size_t i = 0; i < p.weekBars.size() && i < 7; ++i) {
    const double count = static_cast<double>(state.timeSaved.lastSevenDaysWords[i]);
    p.weekBars[i]->setHeight(std::max(5.0, count * 36.0 / static_cast<double>(largest)));
  }

  double share = state.words.desktopShare;
  share = std::isnan(share) ? 0 : std::clamp(share, 0.0, 1.0);
  p.platformSplitBar->setColumnSpacing(share > 0 && share < 1 ? 2 : 0);
  p.platformSplitBar->columnDefinitions().at(0)->setWidth(star(share));
  p.platformSplitBar->columnDefinitions().at(1)->setWidth(star(1 - share));

  p.workdaysLabel->setText(state.timeSaved.workdaysText);
  p.desktopPercentLabel->setText(state.words.desktopPercentText);
  p.mobilePercentLabel->setText(state.words.mobilePercentText);

  for (Tile* tile : {&p.timeSaved, &p.words}) {
    const auto shown = state.metricsLoading ? winui::Visibility::Collapsed : winui::Visibility::Visible;
    tile->valueText->setVisibility(shown);
    tile->footer->setVisibility(shown);
    if (state.metricsLoading && !tile->placeholder) {
      tile->placeholder = metricPlaceholder(placeholderHandlers_);
      tile->grid->children().append(tile->placeholder);
    } else if (!state.metricsLoading && tile->placeholder) {
      auto& children = tile->grid->children();
      for (std::size_t n = 0; n < children.size(); ++n) {
        if (children.at(n) == tile->placeholder) {
          children.removeAt(n);
          break;
        }
      }
      tile->placeholder.reset();
    }
  }
  if (!p.timeSaved.placeholder && !p.words.placeholder) placeholderHandlers_.clear();
}

void HomeView::renderHeatmap(const HomeUiState& state, const HomeUiState& old, bool pageExisted) {
  const auto& before = old.streak.cells;
  const auto& after = state.streak.cells;
  bool sameShape = pageExisted && parts_.heatmapCard && before.size() == after.size() &&
                   parts_.heatmapCells.size() == after.size() && old.streak.rowLabels == state.streak.rowLabels &&
                   old.streak.title == state.streak.title && old.streak.lessLabel == state.streak.lessLabel &&
                   old.streak.moreLabel == state.streak.moreLabel;
  for (std::size_t i = 0; sameShape && i < after.size(); ++i) {
    sameShape = before[i].column == after[i].column && before[i].row == after[i].row &&
                before[i].monthLabel == after[i].monthLabel;
  }
  if (!sameShape) {
    buildHeatmapCard(state);
    return;
  }
  // The card's name carries the streak, which the summary brings after the card was built.
  if (old.streak.accessibleText != state.streak.accessibleText) {
    if (const auto outer = parts_.heatmapCard->child()) winUI::setAccessibleName(*outer, state.streak.accessibleText);
  }
  const bool loadingChanged = old.metricsLoading != state.metricsLoading;
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (loadingChanged || before[i].level != after[i].level) {
      parts_.heatmapCells[i]->setStyle(heatmapCellStyle(state.metricsLoading ? 0 : after[i].level));
    }
  }
}

void HomeView::buildHeatmapCard(const HomeUiState& state) {
  Parts& p = parts_;
  const HomeStreakUiState& streak = state.streak;
  hideHeatmapTooltip();
  if (p.heatmapCard) {
    auto& children = p.metricsGrid->children();
    for (std::size_t n = 0; n < children.size(); ++n) {
      if (children.at(n) == p.heatmapCard) {
        children.removeAt(n);
        break;
      }
    }
    p.heatmapCard.reset();
  }
  p.heatmapCells.clear();
  p.rowLabels.clear();

  auto outer = verticalStack(4);
  winUI::setAccessibleName(*outer, streak.accessibleText);
  auto header = std::make_shared<winui::Grid>();
  header->setHeight(20);
  header->children().append(mutedText(streak.title, 14));
  auto legend = horizontalStack(4);
  legend->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  legend->children().append(mutedText(streak.lessLabel, 12));
  for (int level = 0; level <= 4; ++level) {
    auto sample = heatmapCell(level);
    sample->setWidth(8);
    sample->setHeight(8);
    sample->setVerticalAlignment(winui::VerticalAlignment::Center);
    legend->children().append(sample);
  }
  legend->children().append(mutedText(streak.moreLabel, 12));
  header->children().append(legend);
  outer->children().append(header);

  int columns = 1;
  for (const auto& cell : streak.cells) columns = std::max(columns, cell.column + 1);
  heatmapColumns_ = columns;
  auto cellGrid = winUI::markupElement<winui::Grid>(u"Grid", u"Background=\"{ThemeResource MqTransparent}\"");
  cellGrid->setName(u"HomeHeatmapCells");
  cellGrid->setColumnSpacing(heatmapSpacing);
  cellGrid->setRowSpacing(heatmapSpacing);
  cellGrid->setMargin({0, 4, 0, 0});
  for (int n = 0; n < columns; ++n) addColumns(*cellGrid, {star()});
  addRows(*cellGrid, 7, pixels(heatmapRowHeight));
  std::weak_ptr<HomeView> weak = weak_from_this();
  const auto pointer = [weak](const std::shared_ptr<winui::Object>& sender, winui::PointerRoutedEventArgs& args) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      auto grid = std::dynamic_pointer_cast<winui::Grid>(sender);
      if (!view || !grid) return;
      const auto at = args.getPosition(grid.get());
      view->onHeatmapPointer(at.x, at.y);
    });
  };
  cellGrid->addHandler<winui::PointerRoutedEventArgs>(winui::UIElement::PointerEnteredEvent(), pointer);
  cellGrid->addHandler<winui::PointerRoutedEventArgs>(winui::UIElement::PointerMovedEvent(), pointer);
  cellGrid->addHandler(winui::UIElement::PointerExitedEvent(),
                       [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
                         winui::invokeAsHandler([&] {
                           if (auto view = weak.lock()) view->hideHeatmapTooltip();
                         });
                       });
  auto monthGrid = std::make_shared<winui::Grid>();
  monthGrid->setHeight(16);
  for (int n = 0; n < columns; ++n) addColumns(*monthGrid, {star()});
  int lastLabelColumn = -4;
  for (const auto& cell : streak.cells) {
    auto element = heatmapCell(state.metricsLoading ? 0 : cell.level);
    p.heatmapCells.push_back(element);
    winui::Grid::setColumn(*element, cell.column);
    winui::Grid::setRow(*element, cell.row);
    cellGrid->children().append(element);
    if (!cell.monthLabel.empty() && cell.column >= lastLabelColumn + 3) {
      auto label = homeText(cell.monthLabel, 12, false);
      label->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
      placeInGrid(*monthGrid, label, cell.column, 0, std::min(columns - cell.column, 3));
      lastLabelColumn = cell.column;
    }
  }
  p.heatmapGrid = cellGrid;

  // Every row is labelled with the weekday it holds, so the names stay right whatever today is.
  auto body = std::make_shared<winui::Grid>();
  body->setColumnSpacing(4);
  addColumns(*body, {pixels(28), star()});
  auto weekdays = std::make_shared<winui::Grid>();
  weekdays->setMargin({0, 20, 0, 0});  // below the month labels and the cell grid's own margin
  weekdays->setRowSpacing(heatmapSpacing);
  addRows(*weekdays, 7, pixels(heatmapRowHeight));
  for (std::size_t row = 0; row < streak.rowLabels.size(); ++row) {
    if (streak.rowLabels[row].empty()) continue;
    // Centred on its row, the label borrows the gap and half of the next row.
    auto label = homeText(streak.rowLabels[row], 11, false);
    label->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
    label->setVerticalAlignment(winui::VerticalAlignment::Top);
    label->setMargin({0, -3, 0, 0});
    winui::Grid::setRow(*label, static_cast<std::int32_t>(row));
    winui::Grid::setRowSpan(*label, row + 1 < streak.rowLabels.size() ? 2 : 1);
    weekdays->children().append(label);
    p.rowLabels.push_back(label);
  }
  placeInGrid(*body, weekdays, 0, 0, 1);
  auto cellsColumn = verticalStack(0);
  cellsColumn->children().append(monthGrid);
  cellsColumn->children().append(cellGrid);
  placeInGrid(*body, cellsColumn, 1, 0, 1);
  outer->children().append(body);

  p.heatmapCard = winUI::markupElement<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
      u"BorderThickness=\"1\" CornerRadius=\"20\" Padding=\"16,16,16,4\"");
  p.heatmapCard->setName(u"HomeHeatmap");
  p.heatmapCard->setChild(outer);
  placeInGrid(*p.metricsGrid, p.heatmapCard, 2, 1, 2);
}

void HomeView::onHeatmapPointer(double x, double y) {
  Parts& p = parts_;
  if (p.heatmapCells.empty() || !p.heatmapGrid) return;
  const auto at = winui::uniformGridCellAt(
      {x, y}, {.width = p.heatmapGrid->actualWidth(),
               .columns = heatmapColumns_,
               .columnSpacing = p.heatmapGrid->get<double>(winui::Grid::ColumnSpacingProperty()),
               .rowHeight = heatmapRowHeight,
               .rowSpacing = p.heatmapGrid->get<double>(winui::Grid::RowSpacingProperty()),
               .rows = 7});
  const auto& cells = rendered_.streak.cells;
  std::optional<std::size_t> found;
  if (at) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (cells[i].column == at->column && cells[i].row == at->row) {
        found = i;
        break;
      }
    }
  }
  if (!found) {
    hideHeatmapTooltip();
    return;
  }
  if (closed_ || !pageShown_ || !tooltipDelayTimer_ || rendered_.metricsLoading) return;
  if (hoveredCell_ == found) return;
  if (model_) model_->clearHoveredDay();
  if (!hoveredCell_) tooltipDelayTimer_.start();
  hoveredCell_ = found;
  dayWordsDelayTimer_.stop();
  if (!cells[*found].dayKey.empty()) dayWordsDelayTimer_.start();
  showHeatmapTooltip();
}

void HomeView::showHeatmapTooltip() {
  Parts& p = parts_;
  if (!hoveredCell_ || !tooltipReady_) return;
  const auto& cells = rendered_.streak.cells;
  if (*hoveredCell_ >= cells.size() || *hoveredCell_ >= p.heatmapCells.size()) return;
  const auto& cell = cells[*hoveredCell_];
  const auto& element = p.heatmapCells[*hoveredCell_];
  if (cell.dayKey.empty() || cell.wordsText.empty() || !element->xamlRoot()) {
    closeHeatmapTooltip();
    return;
  }
  if (!p.heatmapTooltip) {
    p.tooltipDateText = std::make_shared<winui::TextBlock>();
    p.tooltipWordsText = std::make_shared<winui::TextBlock>();
    p.heatmapTooltip = winUI::tooltipPopup({p.tooltipDateText, p.tooltipWordsText},
                                           {.size = winUI::TooltipSize::Compact, .showArrow = true});
  }
  p.tooltipDateText->setText(cell.dateText);
  p.tooltipWordsText->setText(cell.wordsText);
  p.heatmapTooltip->setXamlRoot(element->xamlRoot());
  p.heatmapTooltip->setRequestedTheme(element->actualTheme());
  p.heatmapTooltip->setPlacementTarget(element);
  p.heatmapTooltip->setIsOpen(true);
}

void HomeView::hideHeatmapTooltip() {
  if (hoveredCell_ && model_) model_->clearHoveredDay();
  hoveredCell_.reset();
  tooltipReady_ = false;
  if (tooltipDelayTimer_) tooltipDelayTimer_.stop();
  if (dayWordsDelayTimer_) dayWordsDelayTimer_.stop();
  closeHeatmapTooltip();
}

void HomeView::closeHeatmapTooltip() {
  if (!parts_.heatmapTooltip) return;
  parts_.heatmapTooltip->setIsOpen(false);
  parts_.heatmapTooltip->setPlacementTarget(nullptr);
}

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
    rows.push_back({row.entryId, RecentItem{row, i > 0, recent.showMoreLabel, recent.showLessLabel}});
    listed.insert(row.entryId);
  }
  std::set<std::string> known;
  for (const auto& [id, presentation] : recentPresentations_) known.insert(id);
  recentList_->update(rows);
  // What left the list goes with it.
  for (auto it = recentPresentations_.begin(); it != recentPresentations_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    it->second->close();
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

std::shared_ptr<winui::FrameworkElement> HomeView::makeRecentItem(const RecentItem& item) {
  auto& presentation = recentPresentations_[item.row.entryId];
  if (presentation) presentation->close();
  presentation = RecordingPresentation::create(recordingViewActions(std::weak_ptr<IHomePageModel>(model_)));
  presentation->update({item.row}, item.showMoreText, item.showLessText, u"");
  presentation->setDividerAbove(item.dividerAbove);
  winUI::setAccessibleName(*presentation->root(), item.row.accessibleText);
  return presentation->root();
}

bool HomeView::updateRecentItem(winui::FrameworkElement& element, const RecentItem& item) {
  const auto found = recentPresentations_.find(item.row.entryId);
  if (found == recentPresentations_.end() || found->second->root().get() != &element) return false;
  found->second->update({item.row}, item.showMoreText, item.showLessText, u"");
  found->second->setDividerAbove(item.dividerAbove);
  winUI::showAccessibleName(element, item.row.accessibleText);
  return true;
}

void HomeView::showRecentFeedback(const std::optional<TranscriptionFeedbackUiState>& feedback, bool always) {
  if (!always && shownFeedback_ && *shownFeedback_ == feedback) return;
  for (auto& [entryId, presentation] : recentPresentations_) {
    presentation->showFeedback(feedback && feedback->entryId == entryId ? feedback : std::nullopt);
  }
  shownFeedback_ = feedback;
}

RecordingPresentation* HomeView::recentRecording(const std::string& entryId) const {
  const auto found = recentPresentations_.find(entryId);
  return found == recentPresentations_.end() ? nullptr : found->second.get();
}

std::vector<std::string> HomeView::recentRowIds() const {
  return recentList_ ? recentList_->ids() : std::vector<std::string>{};
}

namespace {

std::shared_ptr<winui::FrameworkElement> placedAt(std::shared_ptr<winui::FrameworkElement> element, double left,
                                                  double top) {
  element->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  element->setVerticalAlignment(winui::VerticalAlignment::Top);
  element->setMargin({left, top, 0, 0});
  return element;
}

// The filler-words example: the kept words in the text colour, each filler word greyed with a
// red line struck across it at a slant. The words wrap as whole segments.
std::shared_ptr<winui::FrameworkElement> fillerExample(const HomeCarouselSlideUiState& slide, bool dark,
                                                       std::vector<winui::EventRevoker>& handlers) {
  std::u16string attributes = u"FontFamily=\"";
  attributes += fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"16\" IsTextSelectionEnabled=\"False\"";
  auto sentence = winUI::markupElement<winui::RichTextBlock>(u"RichTextBlock", attributes);
  winUI::setTextForeground(*sentence, dark ? u"MqTextPrimary" : u"MqTextSecondary");
  // The carousel's name reads the tip; the example is its illustration.
  rawForAccessibility(*sentence);
  auto paragraph = std::make_shared<winui::Paragraph>();
  for (std::size_t i = 0; i < slide.fillerSegments.size(); ++i) {
    const auto& segment = slide.fillerSegments[i];
    const std::u16string gap = i + 1 < slide.fillerSegments.size() ? u" " : u"";
    if (!segment.isFiller) {
      paragraph->inlines().append(std::make_shared<winui::Run>(segment.text + gap));
      continue;
    }
    auto word = homeText(segment.text, 16, false);
    word->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
    winUI::setTextForeground(*word, u"MqTextDisabled");
    auto cell = std::make_shared<winui::Grid>();
    cell->children().append(word);
    auto strike = winUI::markupElement<winui::Border>(
        u"Border",
        u"Background=\"{ThemeResource MqCarouselFillerStrike}\" Height=\"2\" Margin=\"-2,0,-2,0\" "
        u"VerticalAlignment=\"Center\" IsHitTestVisible=\"False\"");
    strike->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
    auto turn = std::make_shared<winui::RotateTransform>();
    turn->setValue(winui::RotateTransform::AngleProperty(), 28.0);
    strike->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(turn));
    cell->children().append(strike);
    // The cell stands on the line's baseline; moved down by what lies below the word's own
    // baseline, the struck word sits on the line like the words around it.
    auto drop = std::make_shared<winui::TranslateTransform>();
    cell->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(drop));
    std::weak_ptr<winui::TextBlock> weakWord = word;
    handlers.push_back(
        cell->sizeChanged.addRevocable([drop, weakWord](const std::shared_ptr<winui::Object>&,
                                                        const winui::FrameworkElement::SizeChangedEventArgs& args) {
          if (auto w = weakWord.lock())
            drop->setValue(winui::TranslateTransform::YProperty(), args.newSize.height - w->baselineOffset());
        }));
    paragraph->inlines().append(std::make_shared<winui::InlineUIContainer>(cell));
    if (!gap.empty()) paragraph->inlines().append(std::make_shared<winui::Run>(gap));
  }
  sentence->blocks().append(paragraph);
  sentence->blocksChanged();
  return sentence;
}

// The drawn tip: its illustration with the slide's texts laid over it where the picture leaves room.
void fillStandardSlide(winui::Grid& grid, const HomeCarouselSlideUiState& slide, bool dark,
                       std::vector<winui::EventRevoker>& handlers) {
  struct Illustration {
    std::u16string_view name;
    double width, height, left, top;
  };
  static constexpr Illustration illustrations[] = {
      {u"speak-anywhere", 332, 138, 24, 11}, {u"filler-words", 339, 126, 0, 24}, {u"edit-with-voice", 360, 112, 0, 38}};
  const auto kind = static_cast<std::size_t>(slide.kind);
  if (kind >= std::size(illustrations)) return;
  const Illustration& picture = illustrations[kind];
  auto image = homeIcon(
      u"Illustrations/Home/" + std::u16string(picture.name) + u"-localized-" + (dark ? u"dark.png" : u"light.png"),
      picture.width, picture.height, u"");
  image->setIsHitTestVisible(false);
  rawForAccessibility(*image);
  grid.children().append(placedAt(image, picture.left, picture.top));
  switch (slide.kind) {
    case HomeTipKind::speakAnywhere: {
      auto title = homeText(slide.title, 18, false);
      title->setHorizontalAlignment(winui::HorizontalAlignment::Center);
      title->setVerticalAlignment(winui::VerticalAlignment::Top);
      title->setMargin({0, 82, 0, 0});
      grid.children().append(title);
      return;
    }
    case HomeTipKind::fillerWordsGone: {
      auto example = fillerExample(slide, dark, handlers);
      example->setVerticalAlignment(winui::VerticalAlignment::Top);
      example->setMargin({32, 62, 88, 0});
      grid.children().append(example);
      break;
    }
    case HomeTipKind::editWithYourVoice: {
      auto command = homeText(slide.editCommandText, 12, false);
      command->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
      auto fit = std::make_shared<winui::Viewbox>();
      fit->setValue(winui::Viewbox::StretchDirectionProperty(), winui::StretchDirection::DownOnly);
      fit->setChild(command);
      fit->setMaxWidth(130);
      fit->setHeight(18);
      grid.children().append(placedAt(fit, 242, 82));
      break;
    }
  }
  auto title = homeText(slide.title, 14, true);
  title->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
  title->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  title->setVerticalAlignment(winui::VerticalAlignment::Top);
  title->setMargin({16, 16, 80, 0});
  if (slide.kind == HomeTipKind::editWithYourVoice && !dark) winUI::setTextForeground(*title, u"MqTextSecondary");
  grid.children().append(title);
}

// A language code as a small key cap beside the text in that language.
std::shared_ptr<winui::FrameworkElement> languageChip(std::u16string_view language, std::u16string_view text) {
  auto cap = winUI::markupElement<winui::Border>(
      u"Border",
      u"Width=\"20\" Height=\"20\" CornerRadius=\"4\" BorderThickness=\"1\" "
      u"BorderBrush=\"{ThemeResource MqBorder}\" Background=\"{ThemeResource MqSurface}\"");
  auto code =
      winUI::markupElement<winui::TextBlock>(u"TextBlock",
                                             u"Foreground=\"{ThemeResource MqIllustrationAccent}\" FontSize=\"12\" "
                                             u"HorizontalAlignment=\"Center\" VerticalAlignment=\"Center\"");
  code->setText(std::u16string(language));
  cap->setChild(code);
  auto row = horizontalStack(4);
  row->children().append(cap);
  row->children().append(homeText(text, 14, false));
  auto chip = winUI::markupElement<winui::Border>(
      u"Border",
      u"Padding=\"16,4,16,4\" BorderThickness=\"0\" CornerRadius=\"16\" Height=\"28\" "
      u"Background=\"{ThemeResource MqSurface}\"");
  chip->setChild(row);
  auto surface = winUI::shadowSurface(chip, 16, 24, 8, u"MqShadowLg");
  surface->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  return surface;
}

std::shared_ptr<winui::FrameworkElement> illustrationArrow(std::u16string_view path, double width, double height,
                                                           double left, double top, double angle) {
  auto arrow = winUI::svgIcon(path, width, height, u"MqIllustrationArrow");
  arrow->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
  auto turn = std::make_shared<winui::RotateTransform>();
  turn->setValue(winui::RotateTransform::AngleProperty(), angle);
  arrow->setValue(winui::UIElement::RenderTransformProperty(), std::static_pointer_cast<winui::Transform>(turn));
  return placedAt(arrow, left, top);
}

// In high contrast the texts are drawn from the theme's colours rather than over the pictures.
void fillHighContrastSlide(winui::Grid& grid, const HomeCarouselSlideUiState& slide, bool dark,
                           std::vector<winui::EventRevoker>& handlers) {
  switch (slide.kind) {
    case HomeTipKind::speakAnywhere: {
      auto image =
          homeIcon(dark ? u"Illustrations/Home/speak-anywhere-dark.png" : u"Illustrations/Home/speak-anywhere.png", 332,
                   138, u"");
      image->setVerticalAlignment(winui::VerticalAlignment::Bottom);
      image->setIsHitTestVisible(false);
      rawForAccessibility(*image);
      grid.children().append(image);
      auto title = homeText(slide.title, 18, false);
      title->setHorizontalAlignment(winui::HorizontalAlignment::Center);
      title->setVerticalAlignment(winui::VerticalAlignment::Top);
      title->setMargin({0, 82, 0, 0});
      grid.children().append(title);
      return;
    }
    case HomeTipKind::fillerWordsGone:
    case HomeTipKind::editWithYourVoice:
      break;
    default:
      return;
  }
  auto column = verticalStack(0);
  column->setMargin({16, 16, 16, 16});
  auto title = homeText(slide.title, 14, true);
  title->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  column->children().append(title);
  if (slide.kind == HomeTipKind::fillerWordsGone) {
    auto card = winUI::markupElement<winui::Border>(u"Border",
                                                    u"CornerRadius=\"16\" Padding=\"16,8,16,8\" MinHeight=\"60\" "
                                                    u"Background=\"{ThemeResource MqSurface}\"");
    card->setChild(fillerExample(slide, false, handlers));
    auto surface = winUI::shadowSurface(card, 16, 6, 2, u"MqShadowMd");
    surface->setMargin({0, 26, 24, 0});
    column->children().append(surface);
  } else {
    auto chips = verticalStack(16);
    chips->setMargin({0, 18, 0, 18});
    chips->children().append(languageChip(slide.editSourceLanguage, slide.editSourceText));
    chips->children().append(languageChip(slide.editResultLanguage, slide.editResultText));
    column->children().append(chips);
  }
  grid.children().append(column);
  if (slide.editCommandText.empty()) return;
  auto command = horizontalStack(2);
  command->children().append(winUI::svgIcon(u"Icons/Media/waveform.svg", 18, 16, u"MqIllustrationAccent"));
  command->children().append(homeText(slide.editCommandText, 12, false));
  grid.children().append(placedAt(command, 222, 82));
  // The arrows lead from the spoken text to the command and from the command to its result, in
  // the space between the chips and the command (nearer the title they would cross it).
  grid.children().append(illustrationArrow(u"Icons/Navigation/arrow-curved-out.svg", 118.482, 16.3057, 204, 52, 187.3));
  grid.children().append(
      illustrationArrow(u"Icons/Navigation/arrow-curved-back.svg", 105.185, 18.8534, 210, 114, 193.3));
}

}  // namespace

// Every tip is built once, when the tips, their labels, the theme or high contrast change, and
// all of them stay in the tree at the same place: the one shown is opaque, the others are
// transparent (neither drawn nor told to readers). A step then changes only opacities and the slides'
// offsets, which move the drawing and not the layout, so the window is not laid out again every
// time the tips advance.
void HomeView::renderCarousel() {
  Parts& p = parts_;
  if (!p.carouselHost) return;
  if (auto storyboard = std::move(carouselStoryboard_)) storyboard->stop();
  slideCompleted_.revoke();
  carouselBusy_ = false;
  carouselHandlers_.clear();  // the old slides' and arrows'
  p.carouselHost->children().clear();
  p.carouselSlides.clear();
  p.carouselSlideShifts.clear();
  p.carouselSlideHost.reset();
  p.previousTipButton.reset();
  p.nextTipButton.reset();
  const auto& slides = rendered_.carouselSlides;
  if (slides.empty()) {
    restartCarouselTimer();
    return;
  }
  carouselIndex_ %= slides.size();
  const bool dark = p.carouselHost->actualTheme() == winui::ElementTheme::Dark;
  const bool highContrast = highContrastOn();

  for (std::size_t n = 0; n < slides.size(); ++n) {
    auto slideHost = std::make_shared<winui::Grid>();
    auto slideGrid = std::make_shared<winui::Grid>();
    slideGrid->setWidth(380);
    slideGrid->setHeight(150);
    if (highContrast) {
      fillHighContrastSlide(*slideGrid, slides[n], dark, carouselHandlers_);
    } else {
      fillStandardSlide(*slideGrid, slides[n], dark, carouselHandlers_);
    }
    auto box = std::make_shared<winui::Viewbox>();
    box->setStretch(winui::Stretch::Uniform);
    box->setChild(slideGrid);
    slideHost->children().append(box);
    auto shift = std::make_shared<winui::TranslateTransform>();
    slideHost->setValue(winui::UIElement::RenderTransformProperty(), shift);
    // The tips hold nothing to press (the arrows lie above them), and one transparent and out
    // of the pointer's reach is nothing a reader is told of either.
    slideHost->setIsHitTestVisible(false);
    slideHost->setOpacity(n == carouselIndex_ ? 1 : 0);
    p.carouselHost->children().append(slideHost);
    p.carouselSlides.push_back(slideHost);
    p.carouselSlideShifts.push_back(shift);
  }
  p.carouselSlideHost = p.carouselSlides[carouselIndex_];
  winUI::setAccessibleName(*p.carouselHost, slides[carouselIndex_].accessibleText);

  auto arrows = horizontalStack();
  arrows->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  arrows->setVerticalAlignment(winui::VerticalAlignment::Top);
  arrows->setMargin({16, 16, 16, 16});
  std::weak_ptr<HomeView> weak = weak_from_this();
  for (int step : {-1, +1}) {
    auto button = winUI::carouselButton(step < 0 ? rendered_.previousTipLabel : rendered_.nextTipLabel,
                                        winUI::CarouselButtonLook::disc);
    button->setName(step < 0 ? u"HomeCarouselPrevious" : u"HomeCarouselNext");
    button->setContent(
        winUI::svgIcon(step < 0 ? u"Icons/Navigation/arrow-left-12.svg" : u"Icons/Navigation/arrow-right-12.svg", 12,
                       12, highContrast ? u"MqTextPrimary" : u""));  // the arrows keep their dark ink on the discs
    // The arrows stay while the tips step, so the one clicked keeps the focus.
    carouselHandlers_.push_back(
        button->click.addRevocable(render_.handler<const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&>(
            [weak, step](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
              auto view = weak.lock();
              if (view && !view->closed_) view->stepCarousel(step);
            })));
    (step < 0 ? p.previousTipButton : p.nextTipButton) = button;
    arrows->children().append(winUI::shadowSurface(button, 14, 24, 8, u"MqCarouselButtonShadow"));
  }
  p.carouselHost->children().append(arrows);
  restartCarouselTimer();
}

void HomeView::stepCarousel(int delta) {
  Parts& p = parts_;
  const std::size_t count = p.carouselSlides.size();
  if (count == 0 || carouselBusy_) return;
  if (carouselTimer_) carouselTimer_.stop();
  const auto n = static_cast<std::int64_t>(count);
  const std::size_t outgoing = carouselIndex_;
  carouselIndex_ = static_cast<std::size_t>(((static_cast<std::int64_t>(carouselIndex_) + delta) % n + n) % n);
  const std::size_t incoming = carouselIndex_;
  p.carouselSlideHost = p.carouselSlides[incoming];
  winUI::setAccessibleName(*p.carouselHost, rendered_.carouselSlides[incoming].accessibleText);
  p.carouselSlides[incoming]->setOpacity(1);

  const double width = p.carouselHost->actualWidth();
  if (outgoing == incoming || width <= 0 || !animationsOn()) {
    if (outgoing != incoming) p.carouselSlides[outgoing]->setOpacity(0);
    restartCarouselTimer();
    return;
  }
  carouselBusy_ = true;
  auto storyboard = std::make_shared<winui::Storyboard>();
  const auto slideAnimation = [&](const std::shared_ptr<winui::TranslateTransform>& shift, double from, double to) {
    auto animation = std::make_shared<winui::DoubleAnimation>();
    animation->setValue(winui::DoubleAnimation::FromProperty(), from);
    animation->setValue(winui::DoubleAnimation::ToProperty(), to);
    animation->setValue(
        winui::Timeline::DurationProperty(),
        winui::Duration{winui::Duration::Kind::TimeSpan, std::chrono::duration_cast<winui::TimeSpan>(slideDuration)});
    animation->setValue(winui::DoubleAnimation::EnableDependentAnimationProperty(), true);
    winui::Storyboard::setTarget(*animation, shift);
    winui::Storyboard::setTargetProperty(*animation, u"X");
    storyboard->children().append(animation);
  };
  slideAnimation(p.carouselSlideShifts[outgoing], 0, -delta * width);
  slideAnimation(p.carouselSlideShifts[incoming], delta * width, 0);
  std::weak_ptr<HomeView> weak = weak_from_this();
  std::weak_ptr<winui::Storyboard> weakStoryboard = storyboard;
  std::weak_ptr<winui::Grid> weakOutgoing = p.carouselSlides[outgoing];
  // One slide runs at a time; the next step's storyboard takes its place.
  slideCompleted_ = storyboard->completed.addRevocable([weak, weakStoryboard,
                                                        weakOutgoing](const std::shared_ptr<winui::Object>&) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (!view || view->closed_ || !view->carouselStoryboard_ || view->carouselStoryboard_ != weakStoryboard.lock()) {
        return;
      }
      // Both slides back at their place; the one that went out is hidden there.
      if (auto storyboard = std::move(view->carouselStoryboard_)) storyboard->stop();
      if (auto old = weakOutgoing.lock(); old && old != view->parts_.carouselSlideHost) old->setOpacity(0);
      view->carouselBusy_ = false;
      view->restartCarouselTimer();
    });
  });
  carouselStoryboard_ = storyboard;
  storyboard->begin();
}

void HomeView::restartCarouselTimer() {
  if (!carouselTimer_) return;
  carouselTimer_.stop();
  if (!closed_ && active_ && !carouselPointerOver_ && !carouselFocused_ && !carouselBusy_ &&
      rendered_.carouselSlides.size() >= 2 && animationsOn()) {
    carouselTimer_.start();
  }
}

void HomeView::setActive(Activity activity) {
  const auto [pageShown, windowActive] = activity;
  pageShown_ = pageShown;
  if (!pageShown) hideHeatmapTooltip();
  const bool now = pageShown && windowActive;
  if (now == active_) return;
  active_ = now;
  if (closed_) return;
  if (active_) {
    refreshTimer_.start();
    restartCarouselTimer();
    if (model_) model_->refreshHomeData();
  } else {
    refreshTimer_.stop();
    carouselTimer_.stop();
  }
}

void HomeView::close() {
  if (closed_) return;
  closed_ = true;
  hideHeatmapTooltip();
  if (refreshTimer_) refreshTimer_.stop();
  if (carouselTimer_) carouselTimer_.stop();
  if (auto storyboard = std::move(carouselStoryboard_)) storyboard->stop();
  render_.close();
  slideCompleted_.revoke();
  hotkeyCardHandlers_.clear();
  carouselHandlers_.clear();
  placeholderHandlers_.clear();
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
