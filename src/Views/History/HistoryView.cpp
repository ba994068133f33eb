/*
 * Shows the recording history as one virtualized list that mixes day headers with the recordings
 * under them. create builds the controls, subscribes to the page model and renders its state; each
 * render flattens the days into keyed rows and gives them to items_, which calls back into
 * makeItem and updateItem as rows come near the window. Those two keep the built controls in
 * dayHeaders_ and presentations_, which render then prunes. Input goes the other way, as calls on
 * the model or the back callback. After close a render does nothing.
 */
#include "Views/History/HistoryView.h"

#include <algorithm>
#include <set>
#include <utility>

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

// Days and recordings share one key space in the list, so the prefixes keep them apart: a day and
// an entry both called "x" become "day:x" and "row:x".
constexpr std::string_view dayPrefix = "day:";
constexpr std::string_view rowPrefix = "row:";

std::string keyOf(std::string_view prefix, const std::string& id) { return std::string(prefix) + id; }

// Text that is not valid UTF-8 gives an empty string, not an error.
std::u16string wide(const std::string& key) { return platform::utf8ToUtf16(key).value_or(std::u16string()); }

std::u16string number(double value) {
  std::string text = std::to_string(value);
  // The decimal point stops the trimming, so 20 becomes "20." here and keeps its own zero; the
  // next line drops the point.
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return {text.begin(), text.end()};
}

template <class T>
std::shared_ptr<T> markup(std::u16string_view text) {
  return winui::XamlReader::load<T>(text);
}

// Each snippet is parsed on its own, so its root element has to declare the XAML namespace itself.
constexpr std::u16string_view ns = u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";

// Quiet texts use the secondary ink, which stays readable on the page background.
struct PageTextLook {
  double fontSize = 14;
  bool quiet = false;
  bool semibold = false;
};
// The look goes through markup so that the colour is a ThemeResource and follows theme changes.
// The text is set afterwards as a property, so characters such as < or & in it need no escaping.
std::shared_ptr<winui::TextBlock> pageText(std::u16string_view text, PageTextLook look) {
  std::u16string xaml = u"<TextBlock ";
  xaml += ns;
  xaml += u" Foreground=\"{ThemeResource ";
  xaml += look.quiet ? u"MqTextSecondary" : u"MqTextPrimary";
  xaml += u"}\" TextWrapping=\"Wrap\" FontSize=\"" + number(look.fontSize) + u"\"";
  if (look.semibold) xaml += u" FontWeight=\"SemiBold\"";
  xaml += u"/>";
  auto block = markup<winui::TextBlock>(xaml);
  block->setText(std::u16string(text));
  return block;
}

// The fixed size fits its content exactly: 12 + 20 + 8 + 120 + 12 = 172 wide and 12 + 10 + 12 = 34
// high.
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

using Click = const std::shared_ptr<winui::Object>&;

}  // namespace

// Building waits until a shared pointer owns the view, because weak_from_this gives an empty
// pointer inside the constructor. Observing starts before the state is read, so no change can fall
// between the two.
std::shared_ptr<HistoryView> HistoryView::create(std::shared_ptr<IHistoryPageModel> model, std::function<void()> back) {
  std::shared_ptr<HistoryView> view(new HistoryView(std::move(model), std::move(back)));
  view->build();
  view->connection_ = view->model_->addObserver(std::weak_ptr<IHistoryUiStateObserver>(view));
  view->render(view->model_->state());
  return view;
}

// Makes only the parts that need no handler; whatever captures a weak pointer to the view is left
// to build.
HistoryView::HistoryView(std::shared_ptr<IHistoryPageModel> model, std::function<void()> back)
    : model_(std::move(model)), back_(std::move(back)) {
  root_ = std::make_shared<winui::Grid>();
  root_->setName(u"HistoryPage");
  root_->setPadding({40, 40, 40, 40});
  // The header takes the height it needs and the star row the rest, which bounds the list's height
  // so that it can scroll and virtualize.
  for (const auto height :
       {winui::GridLength{1, winui::GridUnitType::Auto}, winui::GridLength{1, winui::GridUnitType::Star}}) {
    auto row = std::make_shared<winui::RowDefinition>();
    row->setHeight(height);
    root_->rowDefinitions().append(row);
  }
  // Shares row 1 with the list; renderEmpty shows one of the two at a time.
  emptyHost_ = std::make_shared<winui::ContentControl>();
  emptyHost_->setName(u"HistoryEmptyState");
  emptyHost_->setVerticalAlignment(winui::VerticalAlignment::Center);
  emptyHost_->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Center);
  emptyHost_->setVisibility(winui::Visibility::Collapsed);
  winui::Grid::setRow(*emptyHost_, 1);
}

// Closing twice is harmless, so an owner may already have called close.
HistoryView::~HistoryView() { close(); }

// items_ is made in build, so this may be called only on a view that create returned.
std::shared_ptr<winui::ListView> HistoryView::list() const { return items_->listView(); }

std::vector<std::u16string> HistoryView::keys() const {
  std::vector<std::u16string> keys;
  for (const auto& id : items_->ids()) keys.push_back(wide(id));
  return keys;
}

// Null for a recording's key, and for a day whose header has not been built or has left the list.
// The pointer leads into dayHeaders_, so it must not be kept across a render or close.
const HistoryView::DayHeader* HistoryView::dayHeader(const std::u16string& key) const {
  const auto text = platform::utf16ToUtf8(key).value_or(std::string());
  if (!text.starts_with(dayPrefix)) return nullptr;
  const auto it = dayHeaders_.find(text.substr(dayPrefix.size()));
  return it == dayHeaders_.end() ? nullptr : &it->second;
}

// Null for a recording that is listed but not built yet. The view keeps ownership, and a render or
// a rebuild of the row may close the presentation.
RecordingPresentation* HistoryView::presentation(const std::string& entryId) const {
  const auto it = presentations_.find(entryId);
  return it == presentations_.end() ? nullptr : it->second.get();
}

const RecentRecordingRowUiState* HistoryView::shownRecord(const std::string& entryId) const {
  const HistoryListItem* item = items_->record(keyOf(rowPrefix, entryId));
  // Points into a record shared with the list's item, so the caller must not delete it.
  return item ? item->recording.get() : nullptr;
}

void HistoryView::build() {
  // Handlers hold the view weakly. The view owns the controls that own the handlers, so a strong
  // capture would be a cycle that keeps the page alive.
  std::weak_ptr<HistoryView> weak = weak_from_this();
  auto header = std::make_shared<winui::Grid>();
  header->setColumnSpacing(24);
  // The outer widths match the 36 px back button and the 276 px search box; the texts take what is
  // left.
  for (const auto width :
       {winui::GridLength{36, winui::GridUnitType::Pixel}, winui::GridLength{1, winui::GridUnitType::Star},
        winui::GridLength{276, winui::GridUnitType::Pixel}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    header->columnDefinitions().append(column);
  }
  backButton_ = winUI::carouselButton(u"", winUI::CarouselButtonLook::selected);
  backButton_->setName(u"HistoryBack");
  backButton_->setWidth(36);
  backButton_->setHeight(36);
  backButton_->setContent(winUI::svgIcon(u"Icons/Navigation/arrow-left.svg", 20, 20, u"MqTextPrimary"));
  // The back button still leaves the page after it closed: the main window decides. So it is
  // held by a revoker of its own, which `close` leaves alone, not by the render helper.
  backClick_ = backButton_->click.addRevocable([weak](Click, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      // The locked pointer keeps the view alive while back_ runs, even if the callback drops the
      // page.
      if (auto view = weak.lock(); view && view->back_) view->back_();
    });
  });
  auto back = winUI::shadowSurface(backButton_, 18, 12, 8, u"MqShadowLg");
  back->setVerticalAlignment(winui::VerticalAlignment::Top);
  header->children().append(back);

  auto texts = std::make_shared<winui::StackPanel>();
  texts->setSpacing(4);
  // Both texts start empty and are filled by renderHeader in the first render.
  title_ = pageText(u"", {.fontSize = 20, .semibold = true});
  description_ = pageText(u"", {.quiet = true});
  texts->children().append(title_);
  texts->children().append(description_);
  winui::Grid::setColumn(*texts, 1);
  header->children().append(texts);

  const auto state = model_->state();
  searchBox_ =
      winUI::textBox(state.searchPlaceholder, state.searchPlaceholder, {.size = winUI::ControlSize::extraLarge});
  searchBox_->setName(u"HistorySearch");
  searchBox_->setWidth(276);
  auto search = winUI::searchBox(searchBox_);
  search->setVerticalAlignment(winui::VerticalAlignment::Top);
  winui::Grid::setColumn(*search, 2);
  header->children().append(search);
  // Registered through render_, so that, unlike the back button, it ends with close.
  render_.on(searchBox_->textChanged, [weak](Click, winui::TextChangedEventArgs&) {
    if (auto view = weak.lock()) view->model_->setSearchText(view->searchBox_->text());
  });
  root_->children().append(header);

  // A history of thousands: a row is built when the list prepares a container for it, near the
  // window, and only the items there get containers.
  items_ = std::make_unique<winUI::KeyedList<HistoryListItem>>(
      state.title,
      [weak](const HistoryListItem& item) -> std::shared_ptr<winui::FrameworkElement> {
        auto view = weak.lock();
        // Without a view there is nothing to build from, so the list gets null.
        return view ? view->makeItem(item) : nullptr;
      },
      winUI::KeyedListOptions{.buildInView = true});
  items_->setUpdater([weak](winui::FrameworkElement& element, const HistoryListItem& item) {
    auto view = weak.lock();
    // False tells the list that this element was not updated for the item; updateItem decides
    // that.
    return view && view->updateItem(element, item);
  });
  // A reader is told every item, built or not: a day by its title, a row by its text.
  items_->setItemNamer([](const HistoryListItem& item) {
    return item.recording ? item.recording->accessibleText : item.dayTitle;
  });
  auto list = items_->listView();
  list->setVirtualizing(true);
  list->setName(u"HistoryList");
  list->setMargin({0, 24, 0, 0});
  winui::Grid::setRow(*list, 1);
  // A reveal asked for before the list is loaded cannot scroll yet, so it stays pending and is
  // tried again here.
  render_.on(list->loaded, [weak](Click, winui::RoutedEventArgs&) {
    if (auto view = weak.lock()) view->revealPendingEntry();
  });
  root_->children().append(list);
  root_->children().append(emptyHost_);
}

void HistoryView::renderHeader(const HeaderSection& header) {
  winUI::showText(*title_, header.title);
  winUI::showText(*description_, header.description);
  winUI::showAccessibleName(*backButton_, header.backText);
}

// Runs as a section of render, so the panel is made from the section's values alone and reads no
// other state.
void HistoryView::renderEmpty(const EmptySection& empty) {
  winUI::showVisible(*emptyHost_, empty.empty);
  winUI::showVisible(*items_->listView(), !empty.empty);
  if (!empty.empty) {
    // Letting go of the panel frees the placeholder and any retry button while the list is
    // showing.
    emptyHost_->setContent(winui::Value());
    return;
  }
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setSpacing(8);
  panel->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  auto canvas = std::make_shared<winui::Canvas>();
  canvas->setWidth(204);
  canvas->setHeight(130);
  // Cards 34 px high at 12 and 54 leave a gap of 8 px, since the first one ends at 46.
  for (const double top : {12.0, 54.0}) {
    auto card = placeholderCard();
    winui::Canvas::setTop(*card, top);
    canvas->children().append(card);
  }
  auto picture = winUI::svgImage(u"Illustrations/Common/empty.svg", 88, 130);
  // The picture is decoration, so the raw view keeps it away from screen readers.
  picture->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
  // Centres the picture on the canvas: 58 + 88 / 2 = 102, half of 204.
  winui::Canvas::setLeft(*picture, 58);
  canvas->children().append(picture);
  panel->children().append(canvas);

  auto heading = pageText(empty.heading, {});
  heading->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
  panel->children().append(heading);
  // After a failed load the heading already carries the failure text, so a retry button stands in
  // the description's place; it is disabled while a retry is running.
  if (empty.loadFailed) {
    auto retry = winUI::button(empty.retry.label, {.kind = winUI::ButtonKind::standard,
                                                   .size = winUI::ControlSize::regular,
                                                   .enabled = empty.retry.enabled && !empty.retry.busy,
                                                   .loading = empty.retry.busy});
    retry->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    std::weak_ptr<HistoryView> weak = weak_from_this();
    render_.on(retry->click, [weak](Click, winui::RoutedEventArgs&) {
      if (auto view = weak.lock()) view->model_->reload();
    });
    panel->children().append(retry);
  } else {
    auto description = pageText(empty.description, {.quiet = true});
    description->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
    panel->children().append(description);
  }
  emptyHost_->setContent(panel);
}

void HistoryView::render(const HistoryUiState& state) {
  // A state may still be delivered after close, when the controls must no longer be touched.
  if (render_.isClosed()) return;
  auto scope = render_.rendering();
  render_.section(shownHeader_, HeaderSection{state.title, state.description, state.searchPlaceholder, state.backText},
                  [&](const HeaderSection& header) { renderHeader(header); });

  // The serial, not the entry, marks a new request, so asking for the same entry twice reveals it
  // twice.
  const bool newReveal = state.revealSerial != lastRevealSerial_;
  if (newReveal) {
    for (auto& [id, presentation] : presentations_) presentation->advanceRevealGeneration();
    lastRevealSerial_ = state.revealSerial;
    // A new request replaces one still pending, and one without an entry cancels it.
    pendingReveal_ = state.revealEntryId.empty() ? std::u16string() : wide(keyOf(rowPrefix, state.revealEntryId));
  }

  // The texts are shared by all rows and replaced only when one of them changes, so unchanged rows
  // keep carrying the same pointer.
  if (!rowTexts_ || rowTexts_->showMore != state.showMoreText || rowTexts_->showLess != state.showLessText)
    rowTexts_ = std::make_shared<const HistoryListItem::RowTexts>(
        HistoryListItem::RowTexts{state.showMoreText, state.showLessText});
  std::vector<winUI::KeyedList<HistoryListItem>::Row> rows;
  std::set<std::string> listedDays;
  for (std::size_t d = 0; d < state.days.size(); ++d) {
    const auto& day = state.days[d];
    // An item without a recording is a day header; makeItem, updateItem and the namer all rely on
    // that.
    HistoryListItem header{.dayKey = day.dayKey, .dayTitle = day.title, .expanded = day.expanded, .firstDay = d == 0};
    rows.push_back({keyOf(dayPrefix, day.dayKey), header});
    listedDays.insert(day.dayKey);
    // A collapsed day adds its header only. With day A open on two entries and day B collapsed,
    // the keys are day:A, row:1, row:2, day:B.
    if (!day.expanded) continue;
    for (std::size_t i = 0; i < day.rows.size(); ++i) {
      auto key = keyOf(rowPrefix, day.rows[i].entryId);
      // The model's record is taken as it is, never copied: an unchanged row is the very record
      // the list holds, so comparing it costs nothing (the list compares an equal copy by value).
      auto recording = day.rows.shared(i);
      // The first row rounds the top of the day's card and the last the bottom; a day with one row
      // gets both.
      HistoryListItem row{.dayKey = day.dayKey,
                          .recording = std::move(recording),
                          .roundTop = i == 0,
                          .roundBottom = i + 1 == day.rows.size(),
                          .texts = rowTexts_};
      rows.push_back({std::move(key), std::move(row)});
    }
  }
  // Noted before the update, because the list may call makeItem during it and add presentations.
  // The feedback step below needs to know which ones are new.
  std::set<std::string> known;
  for (const auto& [id, presentation] : presentations_) known.insert(id);
  items_->update(rows);
  // What left the list goes with it; asked of the few rows built, not of every row listed.
  for (auto it = presentations_.begin(); it != presentations_.end();) {
    if (items_->record(keyOf(rowPrefix, it->first))) {
      ++it;
      continue;
    }
    // Closed before it is erased, so the presentation ends its own work even if something else
    // still holds it.
    it->second->close();
    it = presentations_.erase(it);
  }
  // Collapsed days are in listedDays too, so collapsing a day keeps its header and only a day gone
  // from the state loses it.
  std::erase_if(dayHeaders_, [&](const auto& entry) { return !listedDays.contains(entry.first); });

  const bool empty = state.days.empty();
  render_.section(shownEmpty_,
                  EmptySection{empty, state.loadFailed, state.loadFailed ? state.loadFailedText : state.emptyTitle,
                               state.emptyDescription, state.retryLoad},
                  [&](const EmptySection& section) { renderEmpty(section); });

  // The dialog belongs to its entry's presentation; a presentation made by this render hears it too.
  const bool feedbackChanged = !shownFeedback_ || *shownFeedback_ != state.feedback;
  for (auto& [entryId, presentation] : presentations_) {
    if (!feedbackChanged && known.contains(entryId)) continue;
    // Presentations of other entries are given nullopt, so a dialog that moved to another entry or
    // closed does not stay open on the old one.
    presentation->showFeedback(state.feedback && state.feedback->entryId == entryId ? state.feedback : std::nullopt);
  }
  // Stored after the loop. A row built during the update above still saw the previous dialog, but
  // it is not in known, so the loop has already corrected it.
  shownFeedback_ = state.feedback;
  // Comes last, because a row can be scrolled to only once the updated list contains it.
  if (newReveal) revealPendingEntry();
}

// Called by the list for an item that needs a new element. Its result is also stored under the day
// or entry, which is how updateItem later recognises it.
std::shared_ptr<winui::FrameworkElement> HistoryView::makeItem(const HistoryListItem& item) {
  ++itemRenders_;
  ++itemElementsMade_;
  std::weak_ptr<HistoryView> weak = weak_from_this();
  if (!item.recording) {
    DayHeader header;
    header.button = winUI::textButton(item.dayTitle);
    header.button->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    // 24 rather than 20: a day header is a target the pointer must be able to hit.
    header.button->setHeight(24);
    winUI::setPointerCursor(*header.button, winui::InputSystemCursorShape::Hand);
    auto content = std::make_shared<winui::StackPanel>();
    content->setOrientation(winui::Orientation::Horizontal);
    content->setSpacing(8);
    auto arrow = winUI::svgIcon(u"Icons/Navigation/arrow-down.svg", 18, 18, u"MqTextPrimary");
    // Turns the arrow about its centre; the default origin is the top-left corner, which would
    // swing it out of place.
    arrow->setValue(winui::UIElement::RenderTransformOriginProperty(), winui::Point{0.5, 0.5});
    header.rotation = std::make_shared<winui::RotateTransform>();
    arrow->setValue(winui::UIElement::RenderTransformProperty(), header.rotation);
    content->children().append(arrow);
    header.title = pageText(item.dayTitle, {.semibold = true});
    content->children().append(header.title);
    header.button->setContent(content);
    // The item is only borrowed for this call, so the handler keeps its own copy of the key.
    const std::string dayKey = item.dayKey;
    render_.on(header.button->click, [weak, dayKey](Click, winui::RoutedEventArgs&) {
      if (auto view = weak.lock()) view->model_->toggleDay(dayKey);
    });
    showDayHeader(header, item);
    // The copy holds the same shared controls, so later changes through the map reach the header
    // on screen. A rebuilt day replaces its old entry.
    dayHeaders_[item.dayKey] = header;
    return header.button;
  }
  const auto& row = *item.recording;
  // Indexing adds an empty slot for a new entry. One already there belongs to an element being
  // replaced, so it is closed before the new one takes over.
  auto& presentation = presentations_[row.entryId];
  if (presentation) presentation->close();
  // The commands hold the model weakly, so a row does not keep it alive.
  presentation = RecordingPresentation::create(recordingViewActions(std::weak_ptr<IRecordingRowCommands>(model_)));
  presentation->update({row}, item.texts->showMore, item.texts->showLess, u"");
  presentation->setCardEdges(item.roundTop, item.roundBottom);
  // A row built as it comes into view shows the dialog open on its entry, if one is.
  if (shownFeedback_ && *shownFeedback_ && (*shownFeedback_)->entryId == row.entryId)
    presentation->showFeedback(*shownFeedback_);
  winUI::setAccessibleName(*presentation->root(), row.accessibleText);
  return presentation->root();
}

// Updates in place only if the element is the one kept for this item, and otherwise changes
// nothing and returns false. Without that check, an element replaced by a later makeItem could
// receive updates meant for its successor.
bool HistoryView::updateItem(winui::FrameworkElement& element, const HistoryListItem& item) {
  if (!item.recording) {
    const auto found = dayHeaders_.find(item.dayKey);
    if (found == dayHeaders_.end() || found->second.button.get() != &element) return false;
    ++itemRenders_;
    showDayHeader(found->second, item);
    return true;
  }
  const auto found = presentations_.find(item.recording->entryId);
  if (found == presentations_.end() || found->second->root().get() != &element) return false;
  // Counts updates as well as builds, while itemElementsMade_ grows only in makeItem, so the
  // difference is the number of elements reused.
  ++itemRenders_;
  found->second->update({*item.recording}, item.texts->showMore, item.texts->showLess, u"");
  found->second->setCardEdges(item.roundTop, item.roundBottom);
  winUI::showAccessibleName(element, item.recording->accessibleText);
  return true;
}

void HistoryView::showDayHeader(const DayHeader& header, const HistoryListItem& item) {
  // A first day that is open gets margins of 0 above and 12 below; a later collapsed one gets 24
  // above and 0 below.
  const winui::Thickness margin{0, item.firstDay ? 0.0 : 24.0, 0, item.expanded ? 12.0 : 0.0};
  // Written only when different, so an unchanged header causes no new layout.
  if (header.button->margin() != margin) header.button->setMargin(margin);
  winUI::showText(*header.title, item.dayTitle);
  // The icon points down for an open day; a quarter turn anticlockwise makes it point right for a
  // collapsed one.
  const double angle = item.expanded ? 0.0 : -90.0;
  if (header.rotation->get<double>(winui::RotateTransform::AngleProperty()) != angle) {
    header.rotation->setValue(winui::RotateTransform::AngleProperty(), angle);
  }
  winUI::showAccessibleName(*header.button, item.dayTitle);
}

// Scrolling to the row prepares its container, which builds the row.
void HistoryView::revealPendingEntry() {
  // Each early return leaves pendingReveal_ set, so the list's loaded event can try again.
  if (pendingReveal_.empty() || !items_->listView()->isLoaded()) return;
  const auto key = platform::utf16ToUtf8(pendingReveal_).value_or(std::string());
  if (!items_->scrollIntoView(key)) return;
  const auto presentation = presentations_.find(key.substr(rowPrefix.size()));
  // The row must be built and be the element the list holds for this key; revealing another one
  // would have no visible effect.
  if (presentation == presentations_.end() || items_->rowElement(key) != presentation->second->root()) return;
  // Cleared before the row is revealed, so a call that comes back here during the reveal does not
  // repeat it.
  pendingReveal_.clear();
  presentation->second->revealRow(presentation->first);
}

void HistoryView::close() {
  // Makes a second call, such as the destructor's after an explicit close, do nothing.
  if (render_.isClosed()) return;
  // Rendering and its handlers end first, so nothing can rebuild rows while the presentations are
  // torn down. The model is closed last, once no control of this page uses it.
  render_.close();
  connection_.reset();
  for (auto& [id, presentation] : presentations_) presentation->close();
  presentations_.clear();
  dayHeaders_.clear();
  if (model_) model_->close();
}

}  // namespace murmurquill
