#include "Views/History/HistoryView.h"

#include <algorithm>
#include <set>
#include <utility>

#include "ViewModels/Recordings/RecordingViewActions.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ShadowSurface.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Control.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

constexpr std::u16string_view dayPrefix = u"day:";
constexpr std::u16string_view rowPrefix = u"row:";

std::u16string keyOf(std::u16string_view prefix, const std::string& id) {
  return std::u16string(prefix) + platform::utf8ToUtf16(id).value_or(std::u16string());
}

std::u16string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return {text.begin(), text.end()};
}

template <class T>
std::shared_ptr<T> markup(std::u16string_view text) {
  return winui::XamlReader::load<T>(text);
}

constexpr std::u16string_view ns = u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";

// Quiet texts use the secondary ink, which stays readable on the page background.
std::shared_ptr<winui::TextBlock> pageText(std::u16string_view text, double fontSize, bool quiet,
                                           bool semibold = false) {
  std::u16string xaml = u"<TextBlock ";
  xaml += ns;
  xaml += u" Foreground=\"{ThemeResource ";
  xaml += quiet ? u"MqTextSecondary" : u"MqTextPrimary";
  xaml += u"}\" TextWrapping=\"Wrap\" FontSize=\"" + number(fontSize) + u"\"";
  if (semibold) xaml += u" FontWeight=\"SemiBold\"";
  xaml += u"/>";
  auto block = markup<winui::TextBlock>(xaml);
  block->setText(std::u16string(text));
  return block;
}

std::shared_ptr<winui::Border> placeholderCard() {
  std::u16string xaml = u"<Border ";
  xaml += ns;
  xaml +=
      u" Width=\"172\" Height=\"34\" CornerRadius=\"20\" Padding=\"12\" Background=\"{ThemeResource MqFillSubtle}\">"
      u"<StackPanel Orientation=\"Horizontal\" Spacing=\"8\">"
      u"<Border Width=\"20\" Height=\"10\" CornerRadius=\"5\" Background=\"{ThemeResource MqSurface}\"/>"
      u"<Border Width=\"120\" Height=\"10\" CornerRadius=\"5\" Background=\"{ThemeResource MqSurface}\"/>"
      u"</StackPanel></Border>";
  return markup<winui::Border>(xaml);
}

template <class Handler>
auto routed(Handler handler) {
  return [handler = std::move(handler)](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] { handler(); });
  };
}

}  // namespace

std::shared_ptr<HistoryView> HistoryView::create(const HistoryViewServices& services,
                                                 std::weak_ptr<MainViewModel> mainViewModel) {
  auto model = HistoryViewModel::create(services.model);
  std::shared_ptr<HistoryView> view(new HistoryView(std::move(model), std::move(mainViewModel)));
  view->initialize(services.uiExecutor);
  return view;
}

HistoryView::HistoryView(std::shared_ptr<HistoryViewModel> viewModel, std::weak_ptr<MainViewModel> mainViewModel)
    : viewModel_(std::move(viewModel)), mainViewModel_(std::move(mainViewModel)) {
  root_ = std::make_shared<winui::Grid>();
  root_->setName(u"HistoryPage");
  root_->setPadding({40, 40, 40, 40});
  for (const auto height :
       {winui::GridLength{1, winui::GridUnitType::Auto}, winui::GridLength{1, winui::GridUnitType::Star}}) {
    auto row = std::make_shared<winui::RowDefinition>();
    row->setHeight(height);
    root_->rowDefinitions().append(row);
  }
  emptyHost_ = std::make_shared<winui::ContentControl>();
  emptyHost_->setName(u"HistoryEmptyState");
  emptyHost_->setVerticalAlignment(winui::VerticalAlignment::Center);
  emptyHost_->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Center);
  winui::Grid::setRow(*emptyHost_, 1);
}

HistoryView::~HistoryView() {
  if (!closed_) close();
}

void HistoryView::initialize(ISerialExecutor& uiExecutor) {
  dispatcher_ = std::make_shared<HistoryStateDispatcher>(uiExecutor, weak_from_this());
  connection_ = viewModel_->addObserver(std::weak_ptr<IHistoryUiStateObserver>(dispatcher_));
  render(viewModel_->state());
}

const HistoryView::DayHeader* HistoryView::dayHeader(const std::u16string& key) const {
  const auto it = dayHeaders_.find(key);
  return it == dayHeaders_.end() ? nullptr : &it->second;
}

RecordingPresentation* HistoryView::presentation(const std::string& entryId) const {
  const auto it = presentations_.find(entryId);
  return it == presentations_.end() ? nullptr : it->second.get();
}

void HistoryView::buildHeader(const HistoryUiState& state) {
  auto header = std::make_shared<winui::Grid>();
  header->setColumnSpacing(24);
  for (const auto width :
       {winui::GridLength{36, winui::GridUnitType::Pixel}, winui::GridLength{1, winui::GridUnitType::Star},
        winui::GridLength{276, winui::GridUnitType::Pixel}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    header->columnDefinitions().append(column);
  }
  std::weak_ptr<HistoryView> weak = weak_from_this();
  backButton_ = winUI::carouselButton(state.backText, winUI::CarouselButtonLook::selected);
  backButton_->setName(u"HistoryBack");
  backButton_->setWidth(36);
  backButton_->setHeight(36);
  backButton_->setContent(winUI::svgIcon(u"Icons/Navigation/arrow-left.svg", 20, 20, u"MqTextPrimary"));
  winUI::setAccessibleName(*backButton_, state.backText);
  // The back button still leaves the page after it closed: the main window decides.
  backButton_->click.add(routed([weak] {
    auto view = weak.lock();
    if (!view) return;
    if (auto main = view->mainViewModel_.lock()) main->closeHistoryRecording();
  }));
  auto back = winUI::shadowSurface(backButton_, 18, 12, 8, u"MqShadowLg");
  back->setVerticalAlignment(winui::VerticalAlignment::Top);
  header->children().append(back);

  auto texts = std::make_shared<winui::StackPanel>();
  texts->setSpacing(4);
  texts->children().append(pageText(state.title, 20, false, true));
  texts->children().append(pageText(state.description, 14, true));
  winui::Grid::setColumn(*texts, 1);
  header->children().append(texts);

  searchBox_ =
      winUI::textBox(state.searchPlaceholder, state.searchPlaceholder, {.size = winUI::ControlSize::extraLarge});
  searchBox_->setName(u"HistorySearch");
  searchBox_->setWidth(276);
  auto search = winUI::searchBox(searchBox_);
  search->setVerticalAlignment(winui::VerticalAlignment::Top);
  winui::Grid::setColumn(*search, 2);
  header->children().append(search);
  searchBox_->textChanged.add([weak](auto&&...) {
    winui::invokeAsHandler([&] {
      auto view = weak.lock();
      if (view && !view->closed_ && view->viewModel_) view->viewModel_->setSearchText(view->searchBox_->text());
    });
  });
  root_->children().append(header);
}

void HistoryView::buildEmptyState(const HistoryUiState& state) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setSpacing(8);
  panel->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  auto canvas = std::make_shared<winui::Canvas>();
  canvas->setWidth(204);
  canvas->setHeight(130);
  for (const double top : {12.0, 54.0}) {
    auto card = placeholderCard();
    winui::Canvas::setTop(*card, top);
    canvas->children().append(card);
  }
  auto picture = winUI::svgImage(u"Illustrations/Common/empty.svg", 88, 130);
  picture->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  winui::Canvas::setLeft(*picture, 58);
  canvas->children().append(picture);
  panel->children().append(canvas);

  auto heading = pageText(state.loadFailed ? state.loadFailedText : state.emptyTitle, 14, false);
  heading->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
  panel->children().append(heading);
  if (state.loadFailed) {
    auto retry = winUI::button(state.retryLoad.label, {.kind = winUI::ButtonKind::standard,
                                                       .size = winUI::ControlSize::regular,
                                                       .enabled = state.retryLoad.enabled && !state.retryLoad.busy,
                                                       .loading = state.retryLoad.busy});
    retry->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    std::weak_ptr<HistoryView> weak = weak_from_this();
    retry->click.add(routed([weak] {
      if (auto view = weak.lock(); view && !view->closed_ && view->viewModel_) view->viewModel_->reload();
    }));
    panel->children().append(retry);
  } else {
    auto description = pageText(state.emptyDescription, 14, true);
    description->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
    panel->children().append(description);
  }
  emptyHost_->setContent(panel);
}

void HistoryView::render(const HistoryUiState& state) {
  if (closed_) return;
  std::weak_ptr<HistoryView> weak = weak_from_this();
  if (!rendered_) {
    list_ = winUI::listView(state.title);
    list_->setName(u"HistoryList");
    list_->setMargin({0, 24, 0, 0});
    winui::Grid::setRow(*list_, 1);
    list_->containerContentChanging.add(
        [weak](const std::shared_ptr<winui::Object>&, winui::ContainerContentChangingEventArgs& args) {
          winui::invokeAsHandler([&] {
            if (auto view = weak.lock(); view && !view->closed_) view->realize(args);
          });
        });
    list_->loaded.add(routed([weak] {
      if (auto view = weak.lock(); view && !view->closed_) view->revealPendingEntry();
    }));
    buildHeader(state);
    root_->children().append(list_);
  }

  std::vector<std::u16string> keys;
  rows_.clear();
  days_.clear();
  rowEdges_.clear();
  for (const auto& day : state.days) {
    const auto dayKey = keyOf(dayPrefix, day.dayKey);
    keys.push_back(dayKey);
    days_[dayKey] = {day.dayKey, day.title, day.expanded};
    if (!day.expanded) continue;
    for (std::size_t i = 0; i < day.rows.size(); ++i) {
      const auto rowKey = keyOf(rowPrefix, day.rows[i].entryId);
      keys.push_back(rowKey);
      rows_[rowKey] = day.rows[i];
      rowEdges_[rowKey] = {i == 0, i + 1 == day.rows.size()};
    }
  }
  for (auto it = presentations_.begin(); it != presentations_.end();) {
    if (rows_.contains(keyOf(rowPrefix, it->first))) {
      ++it;
      continue;
    }
    it->second->close();
    it = presentations_.erase(it);
  }
  const bool newReveal = state.revealSerial != lastRevealSerial_;
  if (newReveal) {
    for (auto& [id, presentation] : presentations_) presentation->advanceRevealGeneration();
    lastRevealSerial_ = state.revealSerial;
    pendingReveal_ = state.revealEntryId.empty() ? std::u16string() : keyOf(rowPrefix, state.revealEntryId);
  }
  showMoreText_ = state.showMoreText;
  showLessText_ = state.showLessText;

  updateItems(std::move(keys));

  for (auto it = dayHeaders_.begin(); it != dayHeaders_.end();) {
    if (!days_.contains(it->first)) {
      it = dayHeaders_.erase(it);
    } else {
      updateDayHeader(it->first, it->second);
      ++it;
    }
  }

  if (state.days.empty()) {
    if (!emptyHostPlaced_) {
      root_->children().append(emptyHost_);
      emptyHostPlaced_ = true;
    }
    list_->setVisibility(winui::Visibility::Collapsed);
    emptyHost_->setVisibility(winui::Visibility::Visible);
    buildEmptyState(state);
  } else {
    emptyHost_->setVisibility(winui::Visibility::Collapsed);
    list_->setVisibility(winui::Visibility::Visible);
  }

  for (auto& [entryId, presentation] : presentations_) {
    const auto key = keyOf(rowPrefix, entryId);
    const auto row = rows_.find(key);
    const auto host = containers_.find(key);
    if (row != rows_.end() && host != containers_.end()) {
      auto container = host->second.lock();
      if (container && container->content().get<std::shared_ptr<winui::Object>>() == presentation->root()) {
        presentation->update({row->second}, showMoreText_, showLessText_, u"");
        const auto edges = rowEdges_[key];
        presentation->setCardEdges(edges.first, edges.last);
      }
    }
  }
  for (auto& [entryId, presentation] : presentations_) {
    presentation->showFeedback(state.feedback && state.feedback->entryId == entryId ? state.feedback : std::nullopt);
  }
  rendered_ = true;
  if (newReveal) revealPendingEntry();
}

void HistoryView::updateItems(std::vector<std::u16string> keys) {
  std::vector<std::u16string> old = std::exchange(keys_, keys);
  const std::set<std::u16string> oldKeys(old.begin(), old.end());
  const std::set<std::u16string> newKeys(keys.begin(), keys.end());
  if (!rendered_) {
    std::vector<winui::Value> items;
    for (const auto& key : keys) items.emplace_back(key);
    list_->setItemsSource(std::move(items));
  } else {
    for (std::size_t i = old.size(); i-- > 0;) {
      if (newKeys.contains(old[i])) continue;
      list_->removeItemAt(i);
      old.erase(old.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (j < old.size() && old[j] == keys[j]) continue;
      if (oldKeys.contains(keys[j])) {
        const auto found = std::find(old.begin() + static_cast<std::ptrdiff_t>(j), old.end(), keys[j]);
        if (found != old.end()) {
          list_->removeItemAt(static_cast<std::size_t>(found - old.begin()));
          old.erase(found);
        }
      }
      old.insert(old.begin() + static_cast<std::ptrdiff_t>(j), keys[j]);
      list_->insertItem(j, winui::Value(keys[j]));
    }
  }
  positions_.clear();
  for (std::size_t i = 0; i < keys_.size(); ++i) positions_[keys_[i]] = static_cast<std::uint32_t>(i);
}

void HistoryView::realize(winui::ContainerContentChangingEventArgs& args) {
  auto host = winUI::listItemHost(args);
  if (!host) return;
  if (args.inRecycleQueue) {
    host->setContent(winui::Value());
    const auto key = host->tag().get<std::u16string>();
    dayHeaders_.erase(key);
    if (const auto row = rows_.find(key); row != rows_.end()) {
      if (const auto presentation = presentations_.find(row->second.entryId); presentation != presentations_.end()) {
        presentation->second->clearRows();
      }
    }
    containers_.erase(key);
    host->setTag(winui::Value());
    args.handled = true;
    return;
  }
  if (!args.item.holds<std::u16string>()) return;
  const auto key = args.item.get<std::u16string>();
  host->setTag(winui::Value(key));
  std::weak_ptr<HistoryView> weak = weak_from_this();
  if (const auto day = days_.find(key); day != days_.end()) {
    winUI::setAccessibleName(*args.itemContainer, day->second.title);
    const auto existing = dayHeaders_.find(key);
    if (existing != dayHeaders_.end() &&
        host->content().get<std::shared_ptr<winui::Object>>() == existing->second.button) {
      updateDayHeader(key, existing->second);
    } else {
      DayHeader header;
      header.button = winUI::textButton(day->second.title);
      header.button->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
      // 24 rather than 20: a day header is a target the pointer must be able to hit.
      header.button->setHeight(24);
      winUI::setPointerCursor(*header.button, winui::InputSystemCursorShape::Hand);
      auto content = std::make_shared<winui::StackPanel>();
      content->setOrientation(winui::Orientation::Horizontal);
      content->setSpacing(8);
      auto arrow = winUI::svgIcon(u"Icons/Navigation/arrow-down.svg", 18, 18, u"MqTextPrimary");
      arrow->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
      header.rotation = std::make_shared<winui::RotateTransform>();
      arrow->setValue(winui::UIElement::RenderTransformProperty(), header.rotation);
      content->children().append(arrow);
      header.title = pageText(day->second.title, 14, false, true);
      content->children().append(header.title);
      header.button->setContent(content);
      const std::string dayKey = day->second.dayKey;
      header.button->click.add(routed([weak, dayKey] {
        if (auto view = weak.lock(); view && !view->closed_ && view->viewModel_) view->viewModel_->toggleDay(dayKey);
      }));
      dayHeaders_[key] = header;
      updateDayHeader(key, header);
      host->setContent(header.button);
    }
  } else if (const auto row = rows_.find(key); row != rows_.end()) {
    winUI::setAccessibleName(*args.itemContainer, row->second.accessibleText);
    auto& presentation = presentations_[row->second.entryId];
    if (!presentation) {
      presentation = RecordingPresentation::create(recordingViewActions(std::weak_ptr<HistoryViewModel>(viewModel_)));
    }
    if (const auto known = containers_.find(key); known != containers_.end()) {
      auto previous = known->second.lock();
      if (previous && previous != host &&
          previous->content().get<std::shared_ptr<winui::Object>>() == presentation->root()) {
        previous->setContent(winui::Value());
      }
    }
    presentation->update({row->second}, showMoreText_, showLessText_, u"");
    const auto edges = rowEdges_[key];
    presentation->setCardEdges(edges.first, edges.last);
    host->setContent(presentation->root());
    containers_[key] = host;
    if (key == pendingReveal_) {
      pendingReveal_.clear();
      presentation->revealRow(row->second.entryId);
    }
  }
  args.handled = true;
}

void HistoryView::updateDayHeader(const std::u16string& key, const DayHeader& header) {
  const auto day = days_.find(key);
  if (day == days_.end()) return;
  const bool first = !keys_.empty() && keys_.front() == key;
  header.button->setMargin({0, first ? 0.0 : 24.0, 0, day->second.expanded ? 12.0 : 0.0});
  header.title->setText(day->second.title);
  header.rotation->setValue(winui::RotateTransform::AngleProperty(), day->second.expanded ? 0.0 : -90.0);
  winUI::setAccessibleName(*header.button, day->second.title);
}

void HistoryView::revealPendingEntry() {
  if (pendingReveal_.empty() || !list_ || !list_->isLoaded()) return;
  const auto row = rows_.find(pendingReveal_);
  if (row == rows_.end()) return;
  list_->scrollIntoView(winui::Value(pendingReveal_));
  const auto host = containers_.find(pendingReveal_);
  const auto presentation = presentations_.find(row->second.entryId);
  if (host == containers_.end() || presentation == presentations_.end()) return;
  auto container = host->second.lock();
  if (container && container->content().get<std::shared_ptr<winui::Object>>() == presentation->second->root()) {
    pendingReveal_.clear();
    presentation->second->revealRow(row->second.entryId);
  }
}

void HistoryView::close() {
  if (closed_) return;
  closed_ = true;
  if (dispatcher_) dispatcher_->close();
  connection_.reset();
  for (auto& [id, presentation] : presentations_) presentation->close();
  presentations_.clear();
  dayHeaders_.clear();
  viewModel_.reset();
}

}  // namespace murmurquill
