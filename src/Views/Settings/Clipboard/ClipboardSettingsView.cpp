/*
 * Builds the clipboard history page of the settings and keeps it in step with its model. State
 * flows one way: a change in the model, a scroll or a new search text leads to render, which reads
 * the model's state, sets the controls and passes the clips to a keyed list that makes or updates
 * rows. User actions go back to the model, and their answers come through callbacks that hold the
 * view weakly and check that it is still there. Render's scope, the single dialog slot and the
 * copy request number are shared state that keeps overlapping events apart. A view has to be made
 * through create, and close ends its timers, dialog and page handlers.
 */
#include "Views/Settings/Clipboard/ClipboardSettingsView.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "Views/Settings/SettingsBuildingBlocks.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Streams.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// Rows are shown in steps of 20, so a long history does not build all its elements at once. It is
// also the least that render asks for, as far as there are that many clips.
constexpr std::size_t pageSize = 20;
// Distance from the bottom of the scroll range at which the next step of rows is added, so they
// are there before the user reaches the end.
constexpr double pagingDistance = 200;
// The timers count in units of 100 ns, so 15,000,000 of them make the 1.5 s.
constexpr std::int64_t copyFeedbackTicks = 15'000'000;  // 1.5 s
constexpr std::int64_t refreshTicks = 600'000'000;      // 60 s
// Twice the 40 wide tile, so the picture stays sharp on scaled displays without decoding it at
// full size.
constexpr std::int32_t thumbnailDecodeWidth = 80;
constexpr double previewMaxHeight = 420;

// Moves both ends inward over white space. For "  ab " begin stops at 2 and end at 4, which gives
// "ab". Text of nothing but spaces lets begin meet end and gives an empty string, so the second
// loop never reads before the start.
std::u16string trimmedSearch(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  const auto space = [](char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; };
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// The order inside the grid matters: makeRow takes the grid's first child as the highlight and
// changes its opacity, so the transparent Border has to stay ahead of the TextBlock. A new element
// is parsed on each call, because an element can have only one parent.
std::shared_ptr<winui::Border> textTile() {
  return winui::XamlReader::load<winui::Border>(
      u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" Width=\"40\" Height=\"40\" "
      u"CornerRadius=\"8\" Background=\"{ThemeResource MqRecordingHover}\"><Grid><Border CornerRadius=\"8\" "
      u"Background=\"{ThemeResource MqSurface}\" Opacity=\"0\"/><TextBlock Text=\"Aa\" FontSize=\"13\" "
      u"LineHeight=\"16\" LineStackingStrategy=\"BlockLineHeight\" Foreground=\"{ThemeResource MqTextSecondary}\" "
      u"HorizontalAlignment=\"Center\" VerticalAlignment=\"Center\"/></Grid></Border>");
}

// A positive first gives a fixed column followed by one that takes the rest: 40 means 40 pixels,
// then star. Zero or less turns this round: the first column takes what is left and the second
// fits its content, as the title with its pin mark needs.
std::shared_ptr<winui::Grid> twoColumns(double first, double spacing) {
  auto grid = std::make_shared<winui::Grid>();
  auto a = std::make_shared<winui::ColumnDefinition>();
  a->setWidth(first > 0 ? winui::GridLength{first, winui::GridUnitType::Pixel}
                        : winui::GridLength{1, winui::GridUnitType::Star});
  auto b = std::make_shared<winui::ColumnDefinition>();
  b->setWidth(first > 0 ? winui::GridLength{1, winui::GridUnitType::Star}
                        : winui::GridLength{1, winui::GridUnitType::Auto});
  grid->columnDefinitions().append(a);
  grid->columnDefinitions().append(b);
  grid->setColumnSpacing(spacing);
  return grid;
}

// A button showing only a 20 × 20 icon, its label as tooltip and accessible name.
std::shared_ptr<winui::Button> iconOnlyButton(std::u16string_view icon, std::u16string_view brush,
                                              std::u16string_view label) {
  auto button = winUI::button(u"", {.kind = winUI::ButtonKind::icon, .size = winUI::ControlSize::large});
  // An empty brush stands for the normal text colour, so callers name a brush only where the icon
  // differs.
  button->setContent(
      std::static_pointer_cast<winui::Object>(winUI::svgIcon(icon, 20, 20, brush.empty() ? u"MqTextPrimary" : brush)));
  winUI::iconButtonTooltip(button, label, {});
  return button;
}

}  // namespace

// Construction has two steps because build hands out weak_from_this, which works only once a
// shared_ptr owns the object; inside the constructor it would give an empty pointer and the
// handlers would do nothing. The model is required, while the toast may be null, in which case
// messages are dropped.
std::shared_ptr<ClipboardSettingsView> ClipboardSettingsView::create(std::shared_ptr<IClipboardSettingsPageModel> model,
                                                                     std::shared_ptr<winUI::MessageToast> toast) {
  if (!model) throw std::invalid_argument("The Clipboard page needs a model");
  std::shared_ptr<ClipboardSettingsView> view(new ClipboardSettingsView(std::move(model), std::move(toast)));
  view->build();
  return view;
}

// The queue is that of the constructing thread, and the timers made from it tick there. The view
// therefore has to be created on the thread that owns the controls.
ClipboardSettingsView::ClipboardSettingsView(std::shared_ptr<IClipboardSettingsPageModel> model,
                                             std::shared_ptr<winUI::MessageToast> toast)
    : model_(std::move(model)), toast_(std::move(toast)), queue_(winui::DispatcherQueue::getForCurrentThread()) {}

ClipboardSettingsView::~ClipboardSettingsView() { close(); }

std::shared_ptr<winui::UIElement> ClipboardSettingsView::root() { return root_; }

std::u16string ClipboardSettingsView::text(std::string_view key) const { return model_->localize(key); }

// Stricter than the closed check alone: it also fails while the page is not in the visual tree.
// Answers that arrive late use it to avoid toasts or dialogs for a page the user has left.
bool ClipboardSettingsView::usable() const { return !render_.isClosed() && root_ && root_->isLoaded(); }

// Runs once, from create. The controls and the list must exist before the first render, which uses
// them without null checks, and the handlers are attached before that render too, so they rely on
// isRendering to ignore the changes it makes.
void ClipboardSettingsView::build() {
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  // The view owns the model and the model keeps this callback, so a strong pointer here would form
  // a cycle and neither would be freed.
  model_->setOnChanged([weak] {
    if (const auto view = weak.lock(); view && !view->render_.isClosed()) view->render(false);
  });

  auto page = std::make_shared<winui::StackPanel>();
  page->setName(u"ClipboardSettingsPage");
  page->children().append(settingsText(text("Settings_ClipboardSection"), {.fontSize = 20, .semibold = true}));

  enableSwitch_ = winUI::toggleSwitch(text("Clipboard_Enable"), u"", u"");
  enableSwitch_->setName(u"ClipboardEnableSwitch");
  enableSwitch_->setWidth(40);
  enableSwitch_->setMinWidth(40);
  page->children().append(settingsCard(settingsRow(
      settingsTitleBlock(text("Clipboard_Enable"), text("Clipboard_EnableDescription"), 0), enableSwitch_, 64)));

  historySection_ = std::make_shared<winui::StackPanel>();
  historySection_->setSpacing(8);
  search_ = winUI::textBox(text("Common_Search"), text("Common_Search"), {.size = winUI::ControlSize::pill});
  search_->setName(u"ClipboardSearch");
  search_->setWidth(240);
  add_ = winUI::button(text("Common_Add"), {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
  add_->setName(u"ClipboardAdd");
  {
    auto content = std::make_shared<winui::StackPanel>();
    content->setOrientation(winui::Orientation::Horizontal);
    content->setSpacing(6);
    content->children().append(winUI::svgIcon(u"Icons/Actions/plus-bold.svg", 14, 14, u"MqTextPrimary"));
    auto label = std::make_shared<winui::TextBlock>();
    label->setText(text("Common_Add"));
    label->setVerticalAlignment(winui::VerticalAlignment::Center);
    content->children().append(label);
    add_->setContent(std::static_pointer_cast<winui::Object>(content));
  }
  auto tools = std::make_shared<winui::StackPanel>();
  tools->setOrientation(winui::Orientation::Horizontal);
  tools->setSpacing(8);
  tools->children().append(winUI::searchBox(search_));
  tools->children().append(add_);
  auto header = settingsRow(settingsText(text("Clipboard_History")), tools, 32);
  header->setPadding({0, 0, 0, 0});
  historySection_->children().append(header);
  // The list asks makeItem for elements it does not have yet. It gets a null element when the view
  // is already gone.
  list_ = std::make_unique<winUI::KeyedList<HistoryItem>>(
      u"",
      [weak](const HistoryItem& item) -> std::shared_ptr<winui::FrameworkElement> {
        const auto view = weak.lock();
        return view ? view->makeItem(item) : nullptr;
      },
      winUI::KeyedListOptions{.placement = winUI::KeyedListPlacement::panel});
  // Finds the row by its element and tries to change it in place. False means that nothing was
  // applied: the view is gone, the item is a separator, the element is unknown, or updateRow found
  // that the row needs other parts.
  list_->setUpdater([weak](winui::FrameworkElement& element, const HistoryItem& item) {
    const auto view = weak.lock();
    if (!view || item.separator) return false;
    for (auto& row : view->rows_)
      if (row.element.get() == &element) return view->updateRow(row, item.clip, item.canUseEntries);
    return false;
  });
  listPanel_ = list_->panel();
  listPanel_->setName(u"ClipboardList");
  listCard_ = settingsCard(listPanel_);
  // The rows bring their own padding, so the card's is removed; otherwise the separators and hover
  // areas would not reach the card's edges.
  listCard_->setValue(winui::Border::PaddingProperty(), winui::Thickness{0, 0, 0, 0});
  listCard_->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{20, 20, 20, 20});
  historySection_->children().append(listCard_);
  emptyText_ = settingsText(u"", {.muted = true});
  emptyText_->setMargin({0, 16, 0, 16});
  auto emptyPanel = std::make_shared<winui::StackPanel>();
  emptyPanel->children().append(emptyText_);
  emptyCard_ = settingsCard(emptyPanel);
  historySection_->children().append(emptyCard_);
  retentionNote_ = settingsText(text("Clipboard_Retention"), {.fontSize = 12, .muted = true});
  historySection_->children().append(retentionNote_);
  page->children().append(historySection_);

  retry_ =
      winUI::button(text("Common_Retry"), {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
  retry_->setName(u"ClipboardRetry");
  retry_->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  page->children().append(retry_);
  failureText_ = settingsText(u"", {.muted = true});
  page->children().append(failureText_);
  root_ = settingsPageScroller(page);

  // Adds a step of rows near the end of the scroll range. With a scrollable height of 1000 it acts
  // from offset 800 on, since 800 + 200 reaches 1000. Nothing happens once all visible clips have
  // rows, or during a render, whose layout changes could otherwise start another one.
  revokers_.push_back(root_->viewChanged.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ScrollViewerViewChangedEventArgs&) {
        const auto view = weak.lock();
        if (!view || view->render_.isClosed() || view->render_.isRendering() || view->rows_.size() >= view->visibleCount_) return;
        if (view->root_->scrollableHeight() <= view->root_->verticalOffset() + pagingDistance) view->render(true);
      }));
  // Render sets this switch from the model's state, which raises the same event as a click.
  // Without the isRendering check that value would be sent back to the model as if the user had
  // chosen it.
  revokers_.push_back(
      enableSwitch_->toggled.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        const auto view = weak.lock();
        if (!view || view->render_.isClosed() || view->render_.isRendering()) return;
        view->model_->setSyncEnabled(view->enableSwitch_->isOn());
      }));
  revokers_.push_back(
      retry_->click.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        if (const auto view = weak.lock(); view && !view->render_.isClosed()) view->model_->retry();
      }));
  // A default clip has an empty id, which edit takes as the request to add a new one.
  revokers_.push_back(add_->click.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    if (const auto view = weak.lock(); view && !view->render_.isClosed()) view->edit(ClipboardPageClip{});
  }));
  // The check on isRendering matters when render itself empties the box: the render under way
  // already uses the new text and must not be entered again.
  revokers_.push_back(
      search_->textChanged.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
        const auto view = weak.lock();
        if (!view || view->render_.isClosed() || view->render_.isRendering()) return;
        view->render(false);
      }));

  copyFeedbackTimer_ = queue_.createTimer();
  copyFeedbackTimer_.setInterval(copyFeedbackTicks);
  // One shot: the tick puts the copy icon back, and copyEntry starts the timer anew for the next
  // copy.
  copyFeedbackTimer_.setIsRepeating(false);
  copyFeedbackTimer_.tick([weak] {
    if (const auto view = weak.lock()) view->restoreCopyIcon();
  });
  // Ticks once a minute from here until close, also while the page is not loaded; refreshTick does
  // nothing in that case.
  refreshTimer_ = queue_.createTimer();
  refreshTimer_.setInterval(refreshTicks);
  refreshTimer_.tick([weak] {
    if (const auto view = weak.lock()) view->refreshTick();
  });
  refreshTimer_.start();

  // The first render shows the model's state as it is before opening. What open changes later
  // arrives through the callback set at the top.
  render(false);
  model_->open();
}

// Brings the whole page in line with the model. With grow it also adds a step of rows; without it
// the number of rows already reached is kept, so a change in the model does not throw the user
// back to the first 20.
void ClipboardSettingsView::render(bool grow) {
  if (render_.isClosed()) return;
  // While this scope lives isRendering is true, and the switch, search and scroll handlers return
  // early. It has to come before the first control is set.
  auto scope = render_.rendering();
  const ClipboardPageState state = model_->state();
  const bool on = state.on;
  enableSwitch_->setIsOn(on);
  historySection_->setVisibility(on ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  // Turning the history off also drops the search, so turning it on again starts with the full
  // list. This must come before the text is read below.
  if (!on && !search_->text().empty()) search_->setText(u"");
  enableSwitch_->setIsEnabled(state.ready);
  search_->setIsEnabled(state.ready && on);
  add_->setIsEnabled(state.canAdd);

  // One button serves two cases. Normally it offers a retry; with accountOff it asks for a
  // confirmation instead. In both the click calls the model's retry, and button and text are
  // visible only while state.failed is set.
  const bool accountOff = state.accountOff;
  const std::u16string retryText = text(accountOff ? "Clipboard_ConfirmAccountOff" : "Common_Retry");
  retry_->setContent(retryText);
  // The accessible name has to follow the caption, or a screen reader would go on announcing the
  // earlier one.
  winui::AutomationProperties::setName(*retry_, retryText);
  failureText_->setText(text(accountOff ? "Clipboard_ConfirmAccountOffDescription" : "Clipboard_HistoryFailed"));
  const auto failedVisibility = state.failed ? winui::Visibility::Visible : winui::Visibility::Collapsed;
  retry_->setVisibility(failedVisibility);
  failureText_->setVisibility(failedVisibility);

  // The trimmed text only decides which messages appear. A search of just spaces counts as none:
  // an empty list then says Clipboard_Empty, not Clipboard_NoMatches, and the retention note
  // stays.
  const std::u16string query = trimmedSearch(search_->text());
  std::vector<ClipboardPageClip> entries = model_->visibleClips(search_->text());
  listCard_->setVisibility(entries.empty() ? winui::Visibility::Collapsed : winui::Visibility::Visible);
  emptyCard_->setVisibility(entries.empty() && on ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  emptyText_->setText(text(query.empty() ? "Clipboard_Empty" : "Clipboard_NoMatches"));
  retentionNote_->setVisibility(query.empty() && on ? winui::Visibility::Visible : winui::Visibility::Collapsed);

  // The full number of matches, kept before the cut below. The scroll handler compares it with the
  // rows to know whether more can be added.
  visibleCount_ = entries.size();
  // With 20 rows and 45 clips, grow gives max(40, 20) = 40, and the next time min(60, 45) = 45.
  // With no rows yet it asks for 20. The outer min keeps the count at or below the clips there
  // are, so the resize can only shorten the vector and never adds blank clips.
  const std::size_t shown = std::min(std::max(rows_.size() + (grow ? pageSize : 0), pageSize), visibleCount_);
  entries.resize(shown);
  updateRows(entries);
}

// Turns the clips into list items and lets the list work out the difference. The prefixes keep the
// two kinds of key apart: clips a, b and c give c:a, s:b, c:b, s:c, c:c.
void ClipboardSettingsView::updateRows(const std::vector<ClipboardPageClip>& entries) {
  const bool canUseEntries = model_->state().canUseEntries;
  std::vector<winUI::KeyedList<HistoryItem>::Row> items;
  // Enough for n clips and their n - 1 separators, so pushing never reallocates.
  items.reserve(2 * entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The separator is keyed by the row below it, so a kept pair keeps its line too.
    if (i > 0) items.push_back({"s:" + entries[i].id, HistoryItem{.separator = true}});
    items.push_back({"c:" + entries[i].id, HistoryItem{.clip = entries[i], .canUseEntries = canUseEntries}});
  }
  // During the update makeItem collects new rows in made_, while the updater still looks up the
  // old ones in rows_. The two are joined only afterwards, so rows_ does not change while the list
  // is working.
  made_.clear();
  try {
    list_->update(items);
  } catch (...) {
    // The list may have changed part of its elements before it threw. Matching the rows with what
    // it now holds keeps rows_ usable for the next render, and the error still goes on to the
    // caller.
    keepShownRows();
    throw;
  }
  keepShownRows();
  // A thumbnail that failed, or waited for the entries to be usable, is asked for again.
  for (auto& row : rows_) requestThumbnail(row);
}

// Rebuilds rows_ in the list's order from the old rows and the newly made ones. Rows whose element
// the list no longer holds are left behind and destroyed along with their click handlers.
void ClipboardSettingsView::keepShownRows() {
  std::vector<HistoryRow> shown;
  for (const auto& id : list_->ids()) {
    // Separators have no HistoryRow, so their keys are skipped.
    if (!id.starts_with("c:")) continue;
    const auto element = list_->rowElement(id);
    for (auto* rows : {&rows_, &made_}) {
      // A row that was moved out has a null element. The test for null stops such a row from
      // matching when the list gives no element for an id.
      const auto found = std::find_if(rows->begin(), rows->end(),
                                      [&](const HistoryRow& row) { return row.element && row.element == element; });
      if (found == rows->end()) continue;
      shown.push_back(std::move(*found));
      break;
    }
  }
  made_.clear();
  rows_ = std::move(shown);
}

// Called by the list for an item that needs a new element. The list gets just the element; the row
// with its handlers waits in made_ until keepShownRows takes it over.
std::shared_ptr<winui::FrameworkElement> ClipboardSettingsView::makeItem(const HistoryItem& item) {
  if (item.separator) return settingsSeparator();
  HistoryRow row = makeRow(item.clip);
  showEnabled(row, item.canUseEntries);
  auto element = row.element;
  made_.push_back(std::move(row));
  return element;
}

// Changes an existing row in place if its parts stay the same, which keeps focus, hover and a
// loaded thumbnail. Pinning, for example, removes the subtitle and adds the mark, so it returns
// false and leaves the row untouched.
bool ClipboardSettingsView::updateRow(HistoryRow& row, const ClipboardPageClip& entry, bool canUseEntries) {
  const ClipboardPageClip& old = *row.entry;
  const ClipboardPageRowActions& actions = entry.actions;
  // What decides the row's parts: the pin mark and subtitle, the tile, the picture, the buttons.
  const bool sameShape = old.pinned == entry.pinned && old.image == entry.image &&
                         (!entry.image || old.version == entry.version) && row.actions.canEdit == actions.canEdit &&
                         row.actions.canDelete == actions.canDelete && row.actions.pinAction == actions.pinAction &&
                         row.actions.pinLabel == actions.pinLabel;
  if (!sameShape) return false;
  // These comparisons need the old values. They have to run before the new clip is written over
  // the entry that old refers to.
  if (old.title != entry.title) row.title->setText(entry.title);
  if (row.subtitle && old.subtitle != entry.subtitle) row.subtitle->setText(entry.subtitle);
  *row.entry = entry;
  // The click handlers share the row's entry, so the write above already gives them the new clip.
  // Only the pin handler keeps its own copy of the action, and the shape check rejects a row where
  // that changed.
  row.actions = actions;
  showEnabled(row, canUseEntries);
  return true;
}

// Copying depends on whether the entries can be used; editing, pinning and deleting depend on
// whether the row is busy. The image tile is not switched here, as requestImage checks the state
// itself.
void ClipboardSettingsView::showEnabled(HistoryRow& row, bool canUseEntries) {
  row.mainButton->setIsEnabled(canUseEntries);
  row.copyButton->setIsEnabled(canUseEntries);
  for (const auto& button : row.otherButtons) button->setIsEnabled(!row.actions.busy);
}

// Builds the elements and handlers for one clip. Which parts exist depends on image, pinned and
// the actions, and updateRow compares just these; a new condition here needs a matching one there,
// or changed clips would keep outdated rows.
ClipboardSettingsView::HistoryRow ClipboardSettingsView::makeRow(const ClipboardPageClip& entry) {
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  const ClipboardPageRowActions& actions = entry.actions;
  HistoryRow row;
  // A copy of the clip on the heap, shared by the row and its handlers. When updateRow writes to
  // it, a later click acts on the current clip and not on the one the row was made for.
  row.entry = std::make_shared<ClipboardPageClip>(entry);
  row.actions = actions;
  const auto shared = row.entry;

  std::shared_ptr<winui::FrameworkElement> tile;
  if (entry.image) {
    auto button = winUI::button(text("Clipboard_Image"), {.kind = winUI::ButtonKind::text});
    button->setWidth(40);
    button->setHeight(40);
    button->setCornerRadius({8, 8, 8, 8});
    row.thumbnail = std::make_shared<winui::Image>();
    row.thumbnail->setWidth(40);
    row.thumbnail->setHeight(40);
    row.thumbnail->setValue(winui::Image::StretchProperty(), winui::Stretch::UniformToFill);
    button->setContent(std::static_pointer_cast<winui::Object>(row.thumbnail));
    row.handlers.push_back(
        button->click.addRevocable([weak, shared](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          if (const auto view = weak.lock(); view && !view->render_.isClosed()) {
            // A preview belongs to a dialog and not to a row, so no target image is passed.
            view->requestImage(*shared, ImageUse::preview, nullptr);
          }
        }));
    row.tileButton = button;
    tile = button;
  } else {
    auto textual = textTile();
    // The surface over the tile's tint, transparent until the row's actions show.
    if (auto grid = std::dynamic_pointer_cast<winui::Grid>(textual->child()); grid && grid->children().size() > 0)
      row.tileHighlight = std::dynamic_pointer_cast<winui::Border>(grid->children().at(0));
    tile = textual;
  }

  auto label = settingsText(entry.title);
  row.title = label;
  label->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  label->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  auto titleLine = twoColumns(0, 8);
  // Aligned left, the grid is only as wide as its content, so the pin mark sits right after a
  // short title. A long title is cut with an ellipsis, and the mark stays visible.
  titleLine->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  titleLine->children().append(label);
  if (entry.pinned) {
    auto mark = winUI::svgIcon(u"Icons/Actions/pin.svg", 12, 12, u"MqPinnedIndicator");
    winUI::setTooltip(*mark, text("Clipboard_Pinned"), {});
    mark->setVerticalAlignment(winui::VerticalAlignment::Center);
    winui::Grid::setColumn(*mark, 1);
    titleLine->children().append(mark);
  }
  auto lines = std::make_shared<winui::StackPanel>();
  lines->setSpacing(8);
  lines->setVerticalAlignment(winui::VerticalAlignment::Center);
  lines->children().append(titleLine);
  // Pinned rows have no second line. The subtitle pointer stays null for them, which is why
  // updateRow and refreshTick test it first.
  if (!entry.pinned) {
    row.subtitle = settingsText(entry.subtitle, {.fontSize = 12, .muted = true});
    lines->children().append(row.subtitle);
  }
  row.mainButton = winUI::button(u"", {.kind = winUI::ButtonKind::text});
  row.mainButton->setCornerRadius({4, 4, 4, 4});
  row.mainButton->setPadding({0, 0, 0, 0});
  row.mainButton->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  row.mainButton->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Left);
  row.mainButton->setContent(std::static_pointer_cast<winui::Object>(lines));
  row.handlers.push_back(row.mainButton->click.addRevocable(
      [weak, shared](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        // Clicking the row copies as the copy button does, but with no button to show the check
        // mark on; the toast is the only feedback.
        if (const auto view = weak.lock(); view && !view->render_.isClosed()) view->copyEntry(*shared, nullptr);
      }));

  row.actionPanel = std::make_shared<winui::StackPanel>();
  row.actionPanel->setOrientation(winui::Orientation::Horizontal);
  row.actionPanel->setHorizontalAlignment(winui::HorizontalAlignment::Right);
  // Takes row by reference, which is fine only because it is used before makeRow returns. The
  // handler that outlives the call holds just the weak view and the action.
  const auto click = [&row, weak](const std::shared_ptr<winui::Button>& button,
                                  std::function<void(ClipboardSettingsView&)> act) {
    row.handlers.push_back(button->click.addRevocable(
        [weak, act = std::move(act)](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          if (const auto view = weak.lock(); view && !view->render_.isClosed()) act(*view);
        }));
  };
  if (actions.canEdit) {
    row.editButton = iconOnlyButton(u"Icons/Actions/edit.svg", u"", text("Common_Edit"));
    click(row.editButton, [shared](ClipboardSettingsView& v) { v.edit(*shared); });
    row.actionPanel->children().append(row.editButton);
    row.otherButtons.push_back(row.editButton);
  }
  row.copyButton = iconOnlyButton(u"Icons/Actions/copy.svg", u"", text("Common_Copy"));
  {
    // Held weakly because the button owns this handler; a strong pointer would make the button
    // keep itself alive.
    const std::weak_ptr<winui::Button> copyButton = row.copyButton;
    click(row.copyButton, [shared, copyButton](ClipboardSettingsView& v) { v.copyEntry(*shared, copyButton.lock()); });
  }
  row.actionPanel->children().append(row.copyButton);
  if (actions.pinAction) {
    row.pinButton = iconOnlyButton(u"Icons/Actions/pin.svg", entry.pinned ? u"MqUnpinAction" : u"", actions.pinLabel);
    const ClipboardPageAction action = *actions.pinAction;
    click(row.pinButton, [shared, action](ClipboardSettingsView& v) { v.pin(action, *shared); });
    row.actionPanel->children().append(row.pinButton);
    row.otherButtons.push_back(row.pinButton);
  }
  if (actions.canDelete) {
    row.deleteButton = iconOnlyButton(u"Icons/Actions/trash.svg", u"", text("Common_Delete"));
    click(row.deleteButton, [shared](ClipboardSettingsView& v) { v.confirmDelete(*shared); });
    row.actionPanel->children().append(row.deleteButton);
    row.otherButtons.push_back(row.deleteButton);
  }

  auto inner = twoColumns(40, 16);
  tile->setVerticalAlignment(winui::VerticalAlignment::Center);
  inner->children().append(tile);
  winui::Grid::setColumn(*row.mainButton, 1);
  inner->children().append(row.mainButton);
  row.element = winUI::hoverActionRow(inner, row.actionPanel, {16, 8, 16, 8}, nullptr, nullptr, nullptr);
  if (row.tileHighlight) {
    // The text tile lights up with the actions the hover row reveals (pointer over the row, or
    // focus inside it): it follows the action panel's opacity.
    const std::weak_ptr<winui::Border> weakHighlight = row.tileHighlight;
    const auto follow = [weakHighlight](winui::DependencyObject& panel, const winui::DependencyProperty&) {
      if (const auto highlight = weakHighlight.lock())
        highlight->setOpacity(static_cast<winui::UIElement&>(panel).opacity());
    };
    // The callback reports changes only, so follow is also called once directly to take over the
    // opacity the panel starts with.
    row.actionPanel->registerPropertyChangedCallback(winui::UIElement::OpacityProperty(), follow);
    follow(*row.actionPanel, winui::UIElement::OpacityProperty());
  }
  // Pinned rows are lower because they lack the subtitle line.
  row.element->setMinHeight(entry.pinned ? 56 : 76);
  if (row.element->columnDefinitions().size() > 1)
    row.element->columnDefinitions().at(1)->setValue(winui::ColumnDefinition::MinWidthProperty(), 144.0);
  return row;
}

// Asks for a row's picture at most once until the request is released. It can be called on every
// update and tick: text rows, loaded pictures and requests under way are skipped.
void ClipboardSettingsView::requestThumbnail(HistoryRow& row) {
  if (!model_->state().canUseEntries || !row.thumbnail || row.thumbnailRequested) return;
  // Set before the request, so an answer that comes during the call can clear it again. Set
  // afterwards, it would overwrite that and block another try.
  row.thumbnailRequested = true;
  requestImage(*row.entry, ImageUse::thumbnail, row.thumbnail);
}

// Subtitles are computed anew from unchanged entries, since their text can change with no change
// in the model. The same tick gives thumbnails that failed another chance.
void ClipboardSettingsView::refreshTick() {
  if (!usable()) return;
  for (auto& row : rows_) {
    if (row.subtitle) row.subtitle->setText(model_->subtitle(*row.entry));
    requestThumbnail(row);
  }
}

void ClipboardSettingsView::showToast(std::u16string_view message, bool success) {
  if (toast_ && !message.empty()) {
    toast_->show(message, success ? winUI::MessageStatus::success : winUI::MessageStatus::error, u"", nullptr,
                 std::chrono::system_clock::time_point{});
  }
}

// Only pinning is checked against the limit; unpinning passes straight through. A limit message
// that is not empty means there is no room, and it is shown in place of making the change.
void ClipboardSettingsView::pin(ClipboardPageAction action, const ClipboardPageClip& entry) {
  if (action == ClipboardPageAction::pin) {
    const std::u16string full = model_->pinLimitMessage();
    if (!full.empty()) {
      showToast(full, false);
      return;
    }
  }
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  model_->change(action, entry, [weak, action](bool ok, std::int64_t) {
    const auto view = weak.lock();
    if (!view || view->render_.isClosed()) return;
    view->showToast(view->text(!ok                                  ? "Clipboard_SaveFailed"
                               : action == ClipboardPageAction::pin ? "Clipboard_PinSuccess"
                                                                    : "Clipboard_UnpinSuccess"),
                    ok);
  });
}

// Serves both adding and editing. The clip is taken by value, because the row and its shared entry
// may change or vanish while the dialog is open.
void ClipboardSettingsView::edit(ClipboardPageClip entry) {
  // WinUI shows one content dialog at a time and needs a XamlRoot to place it, so a taken slot or
  // a page outside the visual tree ends the call quietly.
  if (dialog_ || !model_->state().canEdit || !root_->xamlRoot()) return;
  const bool adding = entry.id.empty();
  if (adding) {
    const std::u16string full = model_->pinLimitMessage();
    if (!full.empty()) {
      showToast(full, false);
      return;
    }
  }
  const std::u16string title = text(adding ? "Clipboard_AddClip" : "Clipboard_EditClip");
  editorBox_ = winUI::textBox(title, u"", {.size = winUI::ControlSize::large});
  editorBox_->setName(u"ClipboardEditor");
  editorBox_->setText(entry.text);
  editorBox_->setValue(winui::TextBox::AcceptsReturnProperty(), true);
  editorBox_->setValue(winui::TextBox::TextWrappingProperty(), winui::TextWrapping::Wrap);
  editorBox_->setMaxHeight(240);
  // Starts clean, since the dialog before may have been closed while its save was still running.
  savingClip_ = false;
  dialog_ = winUI::contentDialog(
      root_->xamlRoot(), title, u"", text("Common_Save"), text("Common_Cancel"),
      {.primaryKind = winUI::ButtonKind::accent, .defaultButton = winui::ContentDialogButton::Primary});
  dialog_->setContent(std::static_pointer_cast<winui::Object>(editorBox_));
  dialog_->setIsPrimaryButtonEnabled(isValidClipText(entry.text));
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  // The handlers of the dialog before are let go here; its closed handler resets only the
  // pointers.
  dialogRevokers_.clear();
  dialogRevokers_.push_back(
      editorBox_->textChanged.addRevocable([weak](const std::shared_ptr<winui::Object>&, winui::TextChangedEventArgs&) {
        const auto view = weak.lock();
        if (view && view->dialog_ && view->editorBox_) {
          // Typing while a save runs must not enable the button again, so both conditions are
          // tested.
          view->dialog_->setIsPrimaryButtonEnabled(!view->savingClip_ && isValidClipText(view->editorBox_->text()));
        }
      }));
  dialogRevokers_.push_back(dialog_->primaryButtonClick.addRevocable(
      [weak, entry, adding](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        const auto view = weak.lock();
        if (!view || view->render_.isClosed() || !view->editorBox_) return;
        const std::u16string value = view->editorBox_->text();
        // The dialog stays open until the save's outcome; a failed save keeps it open.
        args.cancel = true;
        // One save at a time: a second press would save the text again and report the refusal.
        if (view->savingClip_ || !isValidClipText(value)) return;
        // Set before the call, as the answer may come at once and clears it.
        view->savingClip_ = true;
        view->dialog_->setIsPrimaryButtonEnabled(false);
        const std::weak_ptr<winui::ContentDialog> dialog = view->dialog_;
        // The answer holds its own dialog weakly. If the user has cancelled and opened another one
        // meanwhile, the lock fails and the new dialog is not closed by the old save.
        view->model_->save(entry, value, [weak, dialog, adding](bool ok) {
          const auto page = weak.lock();
          if (!page || page->render_.isClosed()) return;
          page->savingClip_ = false;
          // After a failure the text is still there, and the button is enabled again for another
          // try, provided the text is still valid.
          if (const auto open = dialog.lock(); open && !ok && page->editorBox_)
            open->setIsPrimaryButtonEnabled(isValidClipText(page->editorBox_->text()));
          if (ok) {
            // A new clip might not match the current search. Emptying the box raises textChanged,
            // which renders the full list with the clip in it.
            if (adding) page->search_->setText(u"");
            if (const auto open = dialog.lock()) open->hide();
          }
          page->showToast(page->text(ok ? "Clipboard_Saved" : "Clipboard_SaveFailed"), ok);
        });
      }));
  // Runs for saving and cancelling alike. Until dialog_ is empty again, no other dialog can open.
  dialogRevokers_.push_back(dialog_->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        if (const auto view = weak.lock()) {
          view->dialog_.reset();
          view->editorBox_.reset();
        }
      }));
  dialog_->showAsync();
}

// Asks first, then removes. Like edit it keeps its own copy of the clip, which the undo needs
// after the row has gone.
void ClipboardSettingsView::confirmDelete(ClipboardPageClip entry) {
  if (dialog_ || !root_->xamlRoot()) return;
  dialog_ = winUI::contentDialog(
      root_->xamlRoot(), text("Clipboard_DeleteClip"), entry.title, text("Common_Delete"),
      text("Common_Cancel"),
      {.primaryKind = winUI::ButtonKind::destructive, .defaultButton = winui::ContentDialogButton::Primary});
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  dialogRevokers_.clear();
  dialogRevokers_.push_back(dialog_->primaryButtonClick.addRevocable(
      [weak, entry](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs&) {
        const auto view = weak.lock();
        // Checked at the press and not at the opening, because the state may have changed while
        // the dialog stood open.
        if (!view || view->render_.isClosed() || !view->model_->state().canEdit) return;
        view->model_->change(
            ClipboardPageAction::remove, entry, [weak, entry](bool deleted, std::int64_t deadline) {
              const auto page = weak.lock();
              if (!page || !page->usable()) return;
              if (!deleted) {
                page->showToast(page->text("Clipboard_DeleteFailed"), false);
              } else if (entry.pinned || !page->toast_) {
                page->showToast(page->text("Clipboard_Deleted"), true);
              } else {
                // The toast can outlive the page, so its undo reaches the model directly and
                // weakly. If the model is gone by then, the press does nothing.
                const std::weak_ptr<IClipboardSettingsPageModel> model = page->model_;
                page->toast_->show(
                    page->text("Clipboard_Deleted"), winUI::MessageStatus::success, page->text("Dictionary_Undo"),
                    [model, entry] {
                      if (const auto live = model.lock()) {
                        live->change(ClipboardPageAction::restore, entry, nullptr);
                      }
                    },
                    std::chrono::system_clock::time_point{std::chrono::milliseconds(deadline)});
              }
            });
      }));
  dialogRevokers_.push_back(dialog_->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        if (const auto view = weak.lock()) view->dialog_.reset();
      }));
  dialog_->showAsync();
}

// Copies a clip, reports the outcome and, if a button was given, shows a check mark on it for a
// moment.
void ClipboardSettingsView::copyEntry(const ClipboardPageClip& entry, const std::shared_ptr<winui::Button>& button) {
  if (!model_->state().canUseEntries) return;
  restoreCopyIcon();
  // Only the latest copy reports back. If row A starts request 1 and row B request 2 before A is
  // answered, A's answer finds 2 and ends without toast or check mark.
  const std::uint64_t request = ++copyRequest_;
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  const std::weak_ptr<winui::Button> weakButton = button;
  model_->copy(entry, [weak, request, weakButton](bool ok) {
    const auto view = weak.lock();
    if (!view || request != view->copyRequest_ || !view->usable()) return;
    view->showToast(view->text(ok ? "DesktopWidget_FallbackCopied" : "Clipboard_CopyFailed"), ok);
    const auto shown = weakButton.lock();
    // The row may have been rebuilt or removed before the answer came; then there is no loaded
    // button to change, and the toast has to do.
    if (!ok || !shown || !shown->isLoaded()) return;
    shown->setContent(
        std::static_pointer_cast<winui::Object>(winUI::svgIcon(u"Icons/Status/check.svg", 20, 20, u"MqTextPrimary")));
    view->checkedButton_ = shown;
    view->copyFeedbackTimer_.start();
  });
}

// Can be called at any time. The exchange empties checkedButton_ first, so a second call finds
// nothing to restore, and a button that no longer exists is passed over.
void ClipboardSettingsView::restoreCopyIcon() {
  copyFeedbackTimer_.stop();
  if (const auto button = std::exchange(checkedButton_, {}).lock()) {
    button->setContent(
        std::static_pointer_cast<winui::Object>(winUI::svgIcon(u"Icons/Actions/copy.svg", 20, 20, u"MqTextPrimary")));
  }
}

// Reads the picture's bytes and passes them to loadImage. For a thumbnail, the paths that end
// early release the request, or the row would stay marked as requested and never get its picture.
void ClipboardSettingsView::requestImage(const ClipboardPageClip& entry, ImageUse use,
                                         const std::shared_ptr<winui::Image>& image) {
  if (!model_->state().canUseEntries) return;
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  const std::weak_ptr<winui::Image> weakImage = image;
  model_->readImage(entry, [weak, use, weakImage](std::string bytes) {
    const auto view = weak.lock();
    if (!view) return;
    // The entries may have become unusable, or the page may have been left, while the bytes were
    // read. A preview is then dropped without a message.
    if (!view->model_->state().canUseEntries || !view->usable()) {
      if (use == ImageUse::thumbnail) view->releaseThumbnail(weakImage);
      return;
    }
    // Empty bytes mean that the picture could not be read. A preview tells the user; a thumbnail
    // just becomes free for another try.
    if (!bytes.empty()) {
      view->loadImage(std::move(bytes), use, weakImage);
    } else if (use == ImageUse::preview) {
      view->showToast(view->text("Clipboard_ImageFailed"), false);
    } else {
      view->releaseThumbnail(weakImage);
    }
  });
}

// Decodes the bytes and shows the result in the row or in a dialog. Errors can come at once from
// the stream or later as a status, so there are two catch blocks, and both end in imageFailed.
void ClipboardSettingsView::loadImage(std::string bytes, ImageUse use, std::weak_ptr<winui::Image> image) {
  const std::weak_ptr<ClipboardSettingsView> weak = weak_from_this();
  try {
    auto stream = std::make_shared<winui::InMemoryRandomAccessStream>();
    stream->write(bytes);
    // Writing leaves the position at the end, and the decoder would find no data without going
    // back to the start.
    stream->seek(0);
    auto bitmap = std::make_shared<winui::BitmapImage>();
    // Has to be set before the source, since it governs the decoding. A preview is decoded at its
    // full size.
    if (use == ImageUse::thumbnail) bitmap->setDecodePixelWidth(thumbnailDecodeWidth);
    bitmap->setSourceAsync(stream, [weak, use, image, bitmap](platform::hresult status) {
      const auto view = weak.lock();
      if (!view) return;
      try {
        // A negative HRESULT means failure. Throwing it here leads a failed decode through the
        // same catch as an error from the calls below.
        if (status < 0) throw winui::hresult_error(status, u"The picture could not be decoded");
        // Decoding takes time, so the state is checked once more before anything from the clip is
        // shown.
        if (!view->model_->state().canUseEntries) {
          if (use == ImageUse::thumbnail) view->releaseThumbnail(image);
          return;
        }
        if (use == ImageUse::thumbnail) {
          // If the row was replaced in the meantime, its image is gone and the bitmap is dropped.
          // On success the request mark stays set, so the picture is not read again.
          if (const auto shown = image.lock()) shown->setSource(bitmap);
          return;
        }
        // A preview does not push aside an open editor or delete question; its picture is
        // discarded.
        if (view->dialog_ || !view->usable() || !view->root_->xamlRoot()) return;
        auto picture = std::make_shared<winui::Image>();
        picture->setValue(winui::Image::StretchProperty(), winui::Stretch::Uniform);
        picture->setMaxHeight(previewMaxHeight);
        view->dialog_ = winUI::contentDialog(view->root_->xamlRoot(), view->text("Clipboard_Image"), u"", u"",
                                             view->text("Common_Close"), {.singleAction = true});
        picture->setSource(bitmap);
        view->dialog_->setContent(std::static_pointer_cast<winui::Object>(picture));
        view->dialogRevokers_.clear();
        view->dialogRevokers_.push_back(view->dialog_->closed.addRevocable(
            [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
              if (const auto page = weak.lock()) page->dialog_.reset();
            }));
        view->dialog_->showAsync();
      } catch (const winui::hresult_error&) {
        view->imageFailed(use, image);
      }
    });
  } catch (const winui::hresult_error&) {
    imageFailed(use, image);
  }
}

// The two uses fail differently: a preview was asked for by the user and gets a message, while a
// thumbnail quietly waits for the next update or tick.
void ClipboardSettingsView::imageFailed(ImageUse use, const std::weak_ptr<winui::Image>& image) {
  if (use == ImageUse::preview) {
    // A preview dialog recorded before the failure is let go, so the next preview can open.
    if (dialog_ && !dialog_->isShowing()) dialog_.reset();
    showToast(text("Clipboard_ImageFailed"), false);
  } else {
    resetThumbnailRequest(image);
  }
}

void ClipboardSettingsView::releaseThumbnail(const std::weak_ptr<winui::Image>& image) { resetThumbnailRequest(image); }

// Finds the row by its image and not by the clip, so a late answer for a replaced row cannot reset
// the row that took its place. An expired or null image ends the call.
void ClipboardSettingsView::resetThumbnailRequest(const std::weak_ptr<winui::Image>& image) {
  const auto target = image.lock();
  if (!target) return;
  for (auto& row : rows_) {
    if (row.thumbnail && row.thumbnail == target) row.thumbnailRequested = false;
  }
}

// Ends the view's activity; the destructor calls it too, and a second call returns at once.
void ClipboardSettingsView::close() {
  if (render_.isClosed()) return;
  // Comes first, so that whatever the steps below set off already finds the page closed. Row
  // clicks and the model's change callback are not detached here and rely on this same check.
  render_.close();
  refreshTimer_.stop();
  copyFeedbackTimer_.stop();
  if (dialog_) dialog_->hide();
  // When called from the destructor, the weak pointer in the closed handler no longer locks and
  // cannot empty the slot, so it is emptied here.
  dialog_.reset();
  revokers_.clear();
  dialogRevokers_.clear();
}

}  // namespace murmurquill
