/*
 * Draws the recordings list into a stack panel and the feedback dialog over it from plain state
 * values, and sends what the user does back through the callbacks in actions_. New rows enter
 * through update, and renderRows then matches them by entry id to the row views it already has,
 * building, moving, refreshing or dropping views as needed. Event handlers hold a weak pointer and
 * an id, not a row, so each looks its row up again and reads the state current at that moment. The
 * dialog follows feedback_ in the same way: showFeedback stores the state, and renderFeedback
 * opens, refreshes or hides the dialog to match. Copy confirmations, highlights and reveals
 * outlive a single update, so their timers and counters are kept beside the row views. After
 * close, closed_ is set and actions_ is empty, and the entry points and handlers do nothing more.
 */
#include "Views/Recordings/RecordingPresentation.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "platform/core/LocaleText.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/IconButtonTooltip.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/Application.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

// The text without white space at either end, as the feedback's save compares it.
std::u16string trimmedText(std::u16string_view text) {
  // Both loops stop where begin meets end, so a text of nothing but white space gives an empty
  // string. White space inside the text stays: for "  a b " begin stops at 2 and end at 5, which
  // leaves "a b".
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && platform::isWideSpace(text[begin])) ++begin;
  while (end > begin && platform::isWideSpace(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

namespace winui = platform::winui;

// Timer intervals are counted in ticks of 100 nanoseconds, ten million to the second.
constexpr std::int64_t copiedCheckTicks = 30'000'000;  // 3 s
constexpr std::int64_t highlightTicks = 20'000'000;    // 2 s
constexpr std::u16string_view fontFamily = u"Segoe UI Variable";

// Writes a number for a markup attribute without needless decimals. to_string gives six decimals,
// so 14 starts as "14.000000"; dropping the zeros stops at the point, and dropping the point
// leaves "14". 12.5 ends as "12.5", and the zeros of a whole number such as 20 are shielded by the
// point.
std::u16string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return {text.begin(), text.end()};
}

// Builds one element by parsing a single self-closing tag, which lets the attributes use
// ThemeResource references. The attributes go in without escaping, so callers pass fixed text and
// numbers here and set texts that come from state with setText afterwards.
template <class T>
std::shared_ptr<T> markup(std::u16string_view tag, std::u16string_view attributes) {
  std::u16string text = u"<";
  text += tag;
  text += u" xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ";
  text += attributes;
  text += u"/>";
  return winui::XamlReader::load<T>(text);
}

// Quiet texts use the secondary ink: the muted one is too faint to read on the row surfaces.
std::shared_ptr<winui::TextBlock> rowText(std::u16string_view text, double fontSize, bool quiet) {
  std::u16string attributes = u"Foreground=\"{ThemeResource ";
  attributes += quiet ? u"MqTextSecondary" : u"MqTextPrimary";
  attributes += u"}\" FontFamily=\"";
  attributes += fontFamily;
  attributes += u"\" TextWrapping=\"Wrap\" FontSize=\"" + number(fontSize) + u"\"";
  auto block = markup<winui::TextBlock>(u"TextBlock", attributes);
  block->setText(std::u16string(text));
  return block;
}

std::shared_ptr<winui::StackPanel> stack(double spacing, bool horizontal = false) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setSpacing(spacing);
  if (horizontal) panel->setOrientation(winui::Orientation::Horizontal);
  return panel;
}

// Collapsed elements take no room in the layout, so hiding a part also closes the gap it filled.
void setVisible(winui::UIElement& element, bool visible) {
  element.setVisibility(visible ? winui::Visibility::Visible : winui::Visibility::Collapsed);
}

// BlockLineHeight gives each line exactly this height whatever the font asks for.
// isRecordingTextTruncated counts lines by dividing up the height, so it depends on both
// properties being set.
void setLineHeight(winui::TextBlock& block, double height) {
  block.setValue(winui::TextBlock::LineHeightProperty(), height);
  block.setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
}

// A limit of 0 means no limit. Rows use 2 for collapsed and 0 for expanded, and toggleExpanded
// reads the value back as the row's present state.
void setMaxLines(winui::TextBlock& block, std::int32_t lines) {
  block.setValue(winui::TextBlock::MaxLinesProperty(), lines);
}

std::int32_t maxLines(const winui::TextBlock& block) {
  return block.get<std::int32_t>(winui::TextBlock::MaxLinesProperty());
}

// Removes one line break at most, with a carriage return and line feed pair counted as one: a text
// ending in two line feeds keeps the first of them. Without this a text that ends in a break would
// show a blank last line.
std::u16string withoutTrailingLineBreak(std::u16string text) {
  if (text.ends_with(u"\r\n")) {
    text.resize(text.size() - 2);
  } else if (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) {
    text.pop_back();
  }
  return text;
}

// Click handlers ask this again at the time of the click, because the row's state may have changed
// since the control was last drawn.
bool interactive(const ActionUiState& action) { return action.visible && action.enabled && !action.busy; }

void setHelpText(winui::DependencyObject& element, std::u16string_view text) {
  element.setValue(winui::AutomationProperties::HelpTextProperty(), std::u16string(text));
}

// The "home" dictionary holds the rows' and the dialog's theme resources; the first presentation
// adds it to the application's, later ones find it there.
void installRowResources() {
  auto app = winui::Application::current();
  if (!app) return;
  auto resources = app->resources();
  // One key stands for the whole dictionary: if it can be found, the dictionary has been merged
  // already and must not be added a second time.
  if (resources->find(u"MqReporting", winui::ThemeKey::Light)) return;
  resources->mergedDictionaries().push_back(winUI::sharedResourceDictionary(u"home"));
}

// Joins the text of the runs in document order and goes down into spans, which include hyperlinks.
// Other kinds of inline add nothing.
std::u16string gatherText(const winui::InlineCollection& inlines) {
  std::u16string text;
  for (const auto& item : inlines) {
    if (auto run = std::dynamic_pointer_cast<winui::Run>(item)) {
      text += run->text();
    } else if (auto span = std::dynamic_pointer_cast<winui::Span>(item)) {
      text += gatherText(span->inlines());
    }
  }
  return text;
}

void setThickness(winui::Border& border, winui::Thickness thickness) {
  border.setValue(winui::Border::BorderThicknessProperty(), thickness);
}

void setCorners(winui::Border& border, winui::CornerRadius radius) {
  border.setValue(winui::Border::CornerRadiusProperty(), radius);
}

// For the shared pointers passed here equality means the same object, so this finds a particular
// element and not one that looks like it. The result is empty when the element is not in the
// collection, and callers test that before removing by index.
template <class Collection, class Item>
std::optional<std::size_t> indexOf(const Collection& items, const Item& item) {
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (items.at(index) == item) return index;
  }
  return std::nullopt;
}

// Turns a callable without arguments into a routed event handler, dropping the sender and the
// event arguments. The callable is moved into the handler and lives as long as it does.
template <class Handler>
auto routed(Handler handler) {
  return [handler = std::move(handler)](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] { handler(); });
  };
}

}  // namespace

// Tells whether a text needs more than two lines at its present width. The block itself may be
// limited to two lines, so its own height can't answer this; a detached copy without a line limit
// is measured instead.
bool isRecordingTextTruncated(const winui::TextBlock& block) {
  const double width = block.actualWidth();
  // A block that has not been laid out has no width, and the answer is then false. Writing the
  // test as a negation also turns away a width that is not a number.
  if (!(width > 0)) return false;
  // The cast is there to reach the accessors used below; the block is read and not changed.
  auto& source = const_cast<winui::TextBlock&>(block);
  // The main text of a row holds its words in a run and the original text is set directly, so both
  // sources have to be handled.
  std::u16string text = source.inlines().size() > 0 ? gatherText(source.inlines()) : source.text();
  auto copy = std::make_shared<winui::TextBlock>();
  copy->setText(std::move(text));
  copy->setValue(winui::TextBlock::FontFamilyProperty(), block.getValue(winui::TextBlock::FontFamilyProperty()));
  copy->setValue(winui::TextBlock::FontSizeProperty(), block.getValue(winui::TextBlock::FontSizeProperty()));
  copy->setValue(winui::TextBlock::TextWrappingProperty(), block.getValue(winui::TextBlock::TextWrappingProperty()));
  const double lineHeight = block.get<double>(winui::TextBlock::LineHeightProperty());
  setLineHeight(*copy, lineHeight);
  // The height given is large enough to act as no limit, so the desired height is that of the
  // fully wrapped text.
  copy->measure({width, 1'000'000});
  // The extra 1 absorbs rounding in the layout. With a line height of 20 the limit is 41: two
  // lines measure 40 and fit, three measure 60 and count as truncated.
  return copy->desiredSize().height > 2 * lineHeight + 1;
}

// The object must be owned by a shared_ptr before a row or dialog is built, because their handlers
// are made from weak_from_this. For the same reason the constructor connects no events.
std::shared_ptr<RecordingPresentation> RecordingPresentation::create(RecordingViewActions actions) {
  return std::shared_ptr<RecordingPresentation>(new RecordingPresentation(std::move(actions)));
}

// The callbacks sit behind a pointer so that close can let go of them all at once; handlers test
// that pointer before they call.
RecordingPresentation::RecordingPresentation(RecordingViewActions actions)
    : actions_(std::make_shared<RecordingViewActions>(std::move(actions))) {
  installRowResources();
  panel_ = std::make_shared<winui::StackPanel>();
}

RecordingPresentation::~RecordingPresentation() {
  for (auto& [id, timer] : copyTimers_) timer.stop();
  for (auto& timer : highlightTimers_) timer.stop();
}

const RecordingPresentation::RowView* RecordingPresentation::rowView(const std::string& entryId) const {
  const auto it = rowViews_.find(entryId);
  return it == rowViews_.end() ? nullptr : &it->second;
}

// The running timer is itself the record that a copy was just confirmed; there is no separate flag
// to keep in step with it.
bool RecordingPresentation::isCopied(const std::string& entryId) const {
  const auto it = copyTimers_.find(entryId);
  return it != copyTimers_.end() && it->second.isRunning();
}

void RecordingPresentation::update(std::vector<RecentRecordingRowUiState> rows, std::u16string showMoreText,
                                   std::u16string showLessText, std::u16string emptyText) {
  if (closed_) return;
  // Equal input is skipped only while the panel has something in it. After clearRows, and before
  // the first drawing, the panel is empty although the stored values may match, and the rows or
  // the empty text must still be drawn.
  if (rows == rows_ && showMoreText == showMoreText_ && showLessText == showLessText_ && emptyText == emptyText_ &&
      panel_->children().size() > 0) {
    return;
  }
  rows_ = std::move(rows);
  showMoreText_ = std::move(showMoreText);
  showLessText_ = std::move(showLessText);
  emptyText_ = std::move(emptyText);
  renderRows();
}

void RecordingPresentation::closeTooltips(RowView& view) {
  for (const auto& tooltip : view.tooltips) {
    if (tooltip) tooltip.close();
  }
}

// Brings the panel into line with rows_ in three stages: drop the views whose id is gone, handle
// an empty list, then walk the rows in order. Views that stay are reused, so their focus, menu and
// expansion survive an update.
void RecordingPresentation::renderRows() {
  std::unordered_set<std::string> ids;
  for (const auto& row : rows_) ids.insert(row.entryId);
  auto& children = panel_->children();
  for (auto it = rowViews_.begin(); it != rowViews_.end();) {
    if (ids.contains(it->first)) {
      ++it;
      continue;
    }
    // Tooltips are closed before the view goes, since the view holds the handles needed to close
    // them.
    closeTooltips(it->second);
    if (const auto index = indexOf(children, it->second.border)) children.removeAt(*index);
    feedbackButtons_.erase(it->first);
    copyTokens_.erase(it->first);
    if (auto timer = copyTimers_.find(it->first); timer != copyTimers_.end()) {
      timer->second.stop();
      copyTimers_.erase(timer);
    }
    // Erasing the view releases its handlers too. erase returns the next entry, so the loop goes
    // on without touching the erased one.
    it = rowViews_.erase(it);
  }
  // An entry that leaves the list and comes back later starts out collapsed.
  std::erase_if(expandedIds_, [&](const std::string& id) { return !ids.contains(id); });

  if (rows_.empty()) {
    children.clear();
    auto empty = markup<winui::Border>(u"Border", u"Height=\"156\"");
    auto text = rowText(emptyText_, 13, true);
    text->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    text->setVerticalAlignment(winui::VerticalAlignment::Center);
    empty->setChild(text);
    children.append(empty);
    return;
  }
  // With rows to show but no views yet, the panel can still hold the empty text. It has to go
  // first, because the loop below takes child i to be row i.
  if (rowViews_.empty()) children.clear();
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const auto& row = rows_[i];
    const auto found = rowViews_.find(row.entryId);
    if (found != rowViews_.end()) {
      auto& view = found->second;
      // Moves a view only when it is out of place. With A, B, C on the panel and C, A, B wanted, C
      // is taken from index 2 and put in at 0, after which A and B are already right. The position
      // is limited to the size left after the removal.
      if (i >= children.size() || children.at(i) != view.border) {
        if (const auto index = indexOf(children, view.border)) {
          children.removeAt(*index);
          children.insertAt(std::min(i, children.size()), view.border);
        }
      }
      // The divider is the top edge of a row, so the first row has none. It is set again on each
      // pass because a row may have become first or stopped being first.
      setThickness(*view.border, {0, i > 0 ? 1.0 : 0.0, 0, 0});
      if (view.state != row) updateRow(row);
      continue;
    }
    buildRow(row);
    // buildRow has moved the finished view into the map, so it is fetched from there.
    auto& view = rowViews_.at(row.entryId);
    setThickness(*view.border, {0, i > 0 ? 1.0 : 0.0, 0, 0});
    children.insertAt(std::min(i, children.size()), view.border);
    // A token present when the row is first drawn is an old copy: it shows no check.
    copyTokens_[row.entryId] = row.copyConfirmation;
    updateRow(row);
  }
}

// Creates the controls of a row, connects them and stores the view under the entry id. The texts,
// icons and most visibility are left to updateRow, which must run next; until then the row shows
// blank texts.
void RecordingPresentation::buildRow(const RecentRecordingRowUiState& row) {
  RowView view;
  const std::string id = row.entryId;
  // Handlers capture this weak pointer. A strong one would form a cycle, since the presentation
  // owns the view, the view owns the handlers and they would own the presentation.
  std::weak_ptr<RecordingPresentation> weak = weak_from_this();

  // The row is put together from its root down: an element entering a tree has its style and
  // references resolved for it and for everything below it, so each part joins the row's frame
  // once instead of once per container it was built into.
  auto timeColumn = stack(4);
  timeColumn->setWidth(50);
  timeColumn->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto textColumn = stack(0);
  textColumn->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto actions = stack(0, true);
  view.grid = winUI::hoverActionRow(textColumn, actions, {20, 16, 20, 16}, timeColumn, nullptr, nullptr);
  view.border = markup<winui::Border>(
      u"Border", u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\"");
  view.border->setChild(view.grid);

  view.timeText = rowText(u"", 12, true);
  view.statusText = rowText(u"", 12, true);
  timeColumn->children().append(view.timeText);
  timeColumn->children().append(view.statusText);

  auto line = std::make_shared<winui::Grid>();
  // The first column holds the main text, the second the recover link and the last takes up the
  // remaining width. When no link is shown, updateRow lets the main text span all three.
  for (const auto width :
       {winui::GridLength{1, winui::GridUnitType::Auto}, winui::GridLength{1, winui::GridUnitType::Auto},
        winui::GridLength{1, winui::GridUnitType::Star}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    line->columnDefinitions().append(column);
  }
  textColumn->children().append(line);
  view.mainText = rowText(u"", 14, row.bodyTone != RecordingRowTone::normal);
  setLineHeight(*view.mainText, 20);
  view.mainText->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  view.mainRun = std::make_shared<winui::Run>();
  // The text lives in a run of its own so that updateRow can replace it in place. Each change to
  // the inlines or a run is followed by inlinesChanged.
  view.mainText->inlines().clear();
  view.mainText->inlines().append(view.mainRun);
  view.mainText->inlinesChanged();
  line->children().append(view.mainText);

  view.recoverText = rowText(u"", 14, false);
  view.recoverText->setMargin({4, 0, 0, 0});
  view.recoverText->setVerticalAlignment(winui::VerticalAlignment::Top);
  setLineHeight(*view.recoverText, 20);
  view.recoverLink = std::make_shared<winui::Hyperlink>();
  view.recoverLink->setUnderlineStyle(winui::UnderlineStyle::Single);
  view.recoverRun = std::make_shared<winui::Run>();
  view.recoverLink->inlines().append(view.recoverRun);
  view.recoverText->inlines().clear();
  view.recoverText->inlines().append(view.recoverLink);
  view.recoverText->inlinesChanged();
  winui::connectHyperlinkClicks(view.recoverText);
  // The row's handlers go with its entry, so a part of a dropped row the window still holds acts
  // on nothing (least of all on a row drawn later for the same id).
  auto& handlers = view.handlers;
  handlers.push_back(view.recoverLink->click.addRevocable(routed([weak, id] {
    if (auto self = weak.lock()) self->onRecoverClick(id);
  })));
  winui::Grid::setColumn(*view.recoverText, 1);
  line->children().append(view.recoverText);

  view.quote = markup<winui::Border>(
      u"Border",
      u"BorderBrush=\"{ThemeResource MqTextDisabled}\" BorderThickness=\"2,0,0,0\" Padding=\"4,0,0,0\" Margin=\"0,8,0,0\"");
  view.originalText = rowText(u"", 12, true);
  view.originalText->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::WrapWholeWords);
  setLineHeight(*view.originalText, 16);
  view.originalText->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  textColumn->children().append(view.quote);
  view.quote->setChild(view.originalText);

  const bool expanded = expandedIds_.contains(id);
  view.showMore = winUI::inlineTextButton(expanded ? showLessText_ : showMoreText_,
                                          {.tone = winUI::InlineTextTone::plain, .small = false, .underlined = true});
  winUI::setAccessibleName(*view.showMore, expanded ? showLessText_ : showMoreText_);
  view.showMore->setMargin({0, 4, 0, 0});
  view.showMore->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  // This is a first guess, made before there is a layout to measure; checkOverflow decides again
  // once the texts have a size.
  setVisible(*view.showMore, expanded);
  setMaxLines(*view.mainText, expanded ? 0 : 2);
  setMaxLines(*view.originalText, expanded ? 0 : 2);
  handlers.push_back(view.showMore->click.addRevocable(routed([weak, id] {
    if (auto self = weak.lock(); self && !self->closed_) self->toggleExpanded(id);
  })));
  textColumn->children().append(view.showMore);
  view.overflowCheck = [weak, id] {
    if (auto self = weak.lock(); self && !self->closed_) self->checkOverflow(id);
  };
  // Takes whatever arguments an event passes, so the same check serves both the loaded and the
  // size events. Truncation depends on the width, and the answer can change whenever the text is
  // laid out anew.
  const auto check = [weak, id](auto&&...) {
    winui::invokeAsHandler([&] {
      if (auto self = weak.lock(); self && !self->closed_) self->checkOverflow(id);
    });
  };
  handlers.push_back(view.mainText->loaded.addRevocable(check));
  handlers.push_back(view.mainText->sizeChanged.addRevocable(check));
  handlers.push_back(view.originalText->sizeChanged.addRevocable(check));

  // The position in this array is the button's number throughout: 0 copy, 1 play, 2 feedback, 3
  // more. onActionClick, applyButton, tooltips and iconKeys all use it, so the entries can't be
  // reordered here alone.
  const ActionUiState* states[4] = {&row.copyAction, &row.playAction, &row.feedbackAction, &row.moreAction};
  // This is the order on screen, with play ahead of copy; it is independent of the button numbers.
  for (const int index : {1, 0, 2, 3}) {
    const ActionUiState& action = *states[index];
    auto button = winUI::sizedButton(action.accessibleName, {.enabled = action.enabled, .loading = false});
    winUI::setAccessibleName(*button, action.accessibleName);
    view.tooltips[index] = winUI::lazyIconButtonTooltip(button, action.label, {});
    handlers.push_back(button->click.addRevocable(routed([weak, id, index] {
      if (auto self = weak.lock()) self->onActionClick(id, index);
    })));
    view.buttons[index] = button;
    actions->children().append(button);
  }
  // returnFocus finds the button here by entry id when the dialog has closed.
  feedbackButtons_[id] = view.buttons[2];

  winUI::setAccessibleName(*view.grid, row.accessibleText);
  view.state = row;
  view.state.bodyTone = static_cast<RecordingRowTone>(-1);  // the first update applies the tone
  rowViews_.emplace(id, std::move(view));
}

// Applies a state to an existing view and does nothing for an unknown id. It also runs without new
// data, when a copy timer ends, so running it twice with the same state must give the same result.
void RecordingPresentation::updateRow(const RecentRecordingRowUiState& row) {
  const auto found = rowViews_.find(row.entryId);
  if (found == rowViews_.end()) return;
  RowView& view = found->second;
  // The old tone has to be read before the next line overwrites the state, or the change of colour
  // further down would never be noticed.
  const RecordingRowTone oldTone = view.state.bodyTone;
  view.state = row;

  view.timeText->setText(row.timeText);
  view.statusText->setText(row.statusText);
  setVisible(*view.statusText, !row.statusText.empty());

  const bool recover = row.recoverAction.visible;
  view.mainRun->setText(recover ? row.bodyText : withoutTrailingLineBreak(row.bodyText));
  view.mainText->inlinesChanged();
  // An empty text would still take up one line of 20, so its height is forced to 0. Clearing the
  // value, rather than setting a number, hands the height back to the layout.
  if (row.bodyText.empty() && !recover) {
    view.mainText->setHeight(0);
  } else {
    view.mainText->clearValue(winui::FrameworkElement::HeightProperty());
  }
  if (oldTone != row.bodyTone) {
    winUI::setTextForeground(*view.mainText,
                             row.bodyTone == RecordingRowTone::normal ? u"MqTextPrimary" : u"MqTextSecondary");
  }

  view.recoverRun->setText(recover ? row.recoverAction.label : std::u16string());
  view.recoverText->inlinesChanged();
  setVisible(*view.recoverText, recover);
  // Hit testing, the enabled state and the tab stop are set together so that a disabled link
  // answers neither the pointer nor the keyboard.
  view.recoverText->setIsHitTestVisible(row.recoverAction.enabled);
  view.recoverLink->setIsEnabled(recover && row.recoverAction.enabled);
  view.recoverLink->setIsTabStop(recover && row.recoverAction.enabled);
  winui::Grid::setColumnSpan(*view.mainText, recover ? 1 : 3);
  winUI::setTextForeground(*view.recoverText, row.recoverAction.enabled ? u"MqKeycapPressed" : u"MqTextDisabled");
  winUI::setAccessibleName(*view.recoverText, row.recoverAction.accessibleName);

  view.originalText->setText(withoutTrailingLineBreak(row.editedFromText));
  // A row can be collapsed only if it has an original text to show and both button labels exist.
  // Any other row gets no line limit, because there would be no button to reveal what was cut off.
  const bool canExpand = !row.editedFromText.empty() && !showMoreText_.empty() && !showLessText_.empty();
  if (canExpand) {
    const bool expanded = expandedIds_.contains(row.entryId);
    setMaxLines(*view.mainText, expanded ? 0 : 2);
    setMaxLines(*view.originalText, expanded ? 0 : 2);
  } else {
    setMaxLines(*view.mainText, 0);
    setMaxLines(*view.originalText, 0);
  }
  setVisible(*view.quote, !row.editedFromText.empty());
  // The check needs widths that reflect the texts just set, so the layout is brought up to date
  // first. A row that is not loaded yet is checked by its loaded handler instead.
  if (canExpand && view.grid->isLoaded()) {
    view.grid->updateLayout();
    checkOverflow(row.entryId);
  } else if (!canExpand) {
    setVisible(*view.showMore, false);
  }

  winUI::setAccessibleName(*view.grid, row.accessibleText);

  // A confirmation counts when its token is not empty and differs from the last one seen. Going
  // from "a" to "b" starts the check mark, while further updates that still carry "b" neither
  // restart nor prolong it.
  if (!row.copyConfirmation.empty() && row.copyConfirmation != copyTokens_[row.entryId]) {
    copyTokens_[row.entryId] = row.copyConfirmation;
    // The tick handler finds its timer by entry id, so an old timer left running would stop its
    // successor and end the new check mark early.
    if (auto old = copyTimers_.find(row.entryId); old != copyTimers_.end()) old->second.stop();
    auto timer = view.grid->dispatcherQueue().createTimer();
    timer.setInterval(copiedCheckTicks);
    timer.setIsRepeating(false);
    std::weak_ptr<RecordingPresentation> weak = weak_from_this();
    const std::string id = row.entryId;
    timer.tick([weak, id] {
      auto self = weak.lock();
      if (!self) return;
      // The timer is stopped before the row is refreshed: isCopied looks at whether it is running,
      // and updateRow can bring back the copy icon only once the answer is no.
      if (auto it = self->copyTimers_.find(id); it != self->copyTimers_.end()) it->second.stop();
      if (self->closed_) return;
      if (auto it = self->rowViews_.find(id); it != self->rowViews_.end()) {
        // A copy is passed because updateRow assigns to the very state this would otherwise refer
        // to.
        const auto state = it->second.state;
        self->updateRow(state);
      }
    });
    copyTimers_.insert_or_assign(row.entryId, std::move(timer));
    copyTimers_.at(row.entryId).start();
  }

  applyMenu(view);

  // Read after the token handling above, so a confirmation that arrives in this update shows its
  // check mark at once.
  const bool copied = isCopied(row.entryId);
  applyButton(view, 0, row.copyAction, copied);
  applyButton(view, 1, row.playAction, copied);
  applyButton(view, 2, row.feedbackAction, copied);
  applyButton(view, 3, row.moreAction, copied);
}

// Called once per row, when the menu is first asked for. The items start with blank labels and
// applyMenu fills them from the current state; their handlers join those of the row and go when
// the row goes.
void RecordingPresentation::buildMenu(RowView& view) {
  const std::string id = view.state.entryId;
  std::weak_ptr<RecordingPresentation> weak = weak_from_this();
  winUI::MenuOptions options;
  options.width = 172;
  options.placement = winui::FlyoutPlacementMode::BottomEdgeAlignedRight;
  view.menu = winUI::contextMenu({}, options);
  view.retryItem = winUI::destructiveMenuItem(u"", u"Icons/Actions/retry-bold.svg", {});
  view.deleteItem = winUI::destructiveMenuItem(u"", u"Icons/Actions/trash-bold.svg", {.destructive = true});
  view.handlers.push_back(view.retryItem->click.addRevocable(routed([weak, id] {
    if (auto self = weak.lock()) self->onMenuClick(id, true);
  })));
  view.handlers.push_back(view.deleteItem->click.addRevocable(routed([weak, id] {
    if (auto self = weak.lock()) self->onMenuClick(id, false);
  })));
  view.menu->items().push_back(view.retryItem);
  view.menu->items().push_back(view.deleteItem);
  applyMenu(view);
}

void RecordingPresentation::applyMenu(RowView& view) {
  // Most updates reach a row whose menu was never opened, and there is nothing to refresh then.
  // The menu reads the stored state when it is built, so nothing is lost.
  if (!view.menu) return;
  const auto applyItem = [](winui::MenuFlyoutItem& item, const ActionUiState& action) {
    item.setText(action.label);
    setVisible(item, action.visible);
    item.setIsEnabled(action.enabled && !action.busy);
    winUI::setAccessibleName(item, action.accessibleName);
  };
  applyItem(*view.retryItem, view.state.retryAction);
  applyItem(*view.deleteItem, view.state.deleteAction);
}

void RecordingPresentation::applyButton(RowView& view, int index, const ActionUiState& action, bool copied) {
  auto& button = *view.buttons[index];
  setVisible(button, action.visible);
  button.setIsEnabled(action.enabled && !action.busy);
  winUI::setAccessibleName(button, action.accessibleName);
  setHelpText(button, action.label);
  std::u16string name;
  bool tinted = false;
  switch (index) {
    case 0:
      tinted = copied;
      name = copied ? u"Status/check" : u"Actions/copy-bold";
      break;
    case 1:
      name = view.state.playbackActive ? u"Media/pause-bold" : u"Media/play-bold";
      break;
    case 2:
      tinted = view.state.hasFeedback;
      name = tinted ? u"Feedback/flag-filled" : u"Feedback/flag-bold";
      break;
    default:
      name = u"Actions/more-bold";
      break;
  }
  // The key sums up what the button shows, so that the icon is rebuilt only when that changes. A
  // fresh copy gives "Status/check:tint", a disabled button with feedback gives
  // "Feedback/flag-filled:disabled:tint", and a busy button gives "loading" whichever icon it had.
  std::u16string key = action.busy ? std::u16string(u"loading") : name;
  if (!action.busy && tinted && !(action.enabled && !action.busy)) key += u":disabled";
  if (!action.busy && tinted) key += u":tint";
  if (key == view.iconKeys[index]) return;
  view.iconKeys[index] = key;
  winUI::setButtonBusy(button, u"Icons/" + name + u".svg", action.busy, {.onAccent = tinted});
}

void RecordingPresentation::checkOverflow(const std::string& entryId) {
  const auto found = rowViews_.find(entryId);
  if (found == rowViews_.end()) return;
  RowView& view = found->second;
  const bool hasOriginal = !view.originalText->text().empty();
  const bool canExpand = hasOriginal && !showMoreText_.empty() && !showLessText_.empty();
  // An expanded row has no line limit and keeps the button so that it can be collapsed again. A
  // collapsed row shows it only if one of its two texts needs a third line.
  const bool show = canExpand && (maxLines(*view.mainText) == 0 || isRecordingTextTruncated(*view.mainText) ||
                                  isRecordingTextTruncated(*view.originalText));
  setVisible(*view.showMore, show);
}

// Flips between two lines and no limit, taking the current state from the main text. The id is
// remembered in expandedIds_, so a row that is rebuilt later, for instance after clearRows, opens
// the way it was left.
void RecordingPresentation::toggleExpanded(const std::string& entryId) {
  const auto found = rowViews_.find(entryId);
  if (found == rowViews_.end()) return;
  RowView& view = found->second;
  const bool expand = maxLines(*view.mainText) != 0;
  setMaxLines(*view.mainText, expand ? 0 : 2);
  setMaxLines(*view.originalText, expand ? 0 : 2);
  if (expand) {
    expandedIds_.insert(entryId);
  } else {
    expandedIds_.erase(entryId);
  }
  const std::u16string& label = expand ? showLessText_ : showMoreText_;
  view.showMore->setContent(label);
  winUI::setAccessibleName(*view.showMore, label);
}

void RecordingPresentation::onActionClick(const std::string& entryId, int index) {
  if (closed_ || !actions_) return;
  const auto found = rowViews_.find(entryId);
  if (found == rowViews_.end()) return;
  RowView& view = found->second;
  // The conditions below use the state as it is now, not as it was when the button was made. The
  // callbacks come last in their branches, so nothing of the view is used once they return.
  const auto& row = view.state;
  switch (index) {
    case 0:
      if (interactive(row.copyAction)) actions_->copy(entryId);
      break;
    case 1:
      // The playback callback may be left empty, and the click then has no effect.
      if (interactive(row.playAction) && actions_->togglePlayback) actions_->togglePlayback(entryId);
      break;
    case 2:
      if (interactive(row.feedbackAction)) actions_->openFeedback(entryId);
      break;
    default:
      // The more-options button opens the row's menu, made the first time: most rows' menus
      // never open, and one costs about as much as the rest of the row's controls.
      if (!interactive(row.moreAction)) break;
      if (!view.menu) buildMenu(view);
      view.menu->showAt(view.buttons[3]);
      break;
  }
}

// The menu can stay open while the row's state changes, so the action is checked again before it
// is carried out.
void RecordingPresentation::onMenuClick(const std::string& entryId, bool retry) {
  if (closed_ || !actions_) return;
  const auto found = rowViews_.find(entryId);
  if (found == rowViews_.end()) return;
  const auto& row = found->second.state;
  if (retry && interactive(row.retryAction)) actions_->retry(entryId);
  if (!retry && interactive(row.deleteAction)) actions_->remove(entryId);
}

// The link starts the same retry as the menu item, but goes by visible and enabled alone, just as
// updateRow does when it enables the link.
void RecordingPresentation::onRecoverClick(const std::string& entryId) {
  if (closed_ || !actions_) return;
  const auto found = rowViews_.find(entryId);
  if (found == rowViews_.end()) return;
  const auto& action = found->second.state.recoverAction;
  if (action.visible && action.enabled) actions_->retry(entryId);
}

// Scrolls to a row and highlights it, at once if it is loaded and otherwise when it loads. The
// result is false when the presentation is closed or has no such row; true means the reveal was
// accepted, not that it has happened.
bool RecordingPresentation::revealRow(const std::string& entryId) {
  if (closed_) return false;
  const auto found = rowViews_.find(entryId);
  if (found == rowViews_.end()) return false;
  // Each request takes a new number and makes the earlier ones void. If row A waits to load with 4
  // and row B is then requested with 5, A's step finds that 4 is out of date and does nothing.
  const std::uint64_t generation = ++revealGeneration_;
  std::weak_ptr<winui::Border> border = found->second.border;
  if (found->second.border->isLoaded()) {
    revealStep(entryId, generation, border);
    return true;
  }
  std::weak_ptr<RecordingPresentation> weak = weak_from_this();
  // A later reveal replaces this one; it runs once, so a row loaded again is not highlighted again.
  found->second.revealOnLoad = found->second.border->loaded.addRevocable(
      [weak, entryId, generation, border](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          auto self = weak.lock();
          if (!self) return;
          // The same id may belong to a rebuilt view by now. Comparing the border makes sure that
          // the subscription removed is the one that just fired.
          if (const auto row = self->rowViews_.find(entryId);
              row != self->rowViews_.end() && row->second.border == border.lock())
            row->second.revealOnLoad.revoke();
          self->revealStep(entryId, generation, border);
        });
      });
  return true;
}

void RecordingPresentation::revealStep(const std::string& entryId, std::uint64_t generation,
                                       const std::weak_ptr<winui::Border>& weakBorder) {
  if (closed_ || generation != revealGeneration_) return;
  auto border = weakBorder.lock();
  const auto found = rowViews_.find(entryId);
  // The border must still be the one the request was made for; a row rebuilt under the same id is
  // not scrolled to or highlighted on behalf of the old one.
  if (!border || found == rowViews_.end() || found->second.border != border || !found->second.grid) return;
  auto grid = found->second.grid;
  winui::BringIntoViewOptions options;
  options.verticalAlignmentRatio = 0.5;
  winui::startBringIntoView(*border, options);
  // The negative margins match the 20 and 16 that buildRow passes to hoverActionRow, so the two
  // have to change together. With hit testing off, the highlight leaves clicks to the controls of
  // the row.
  auto highlight = markup<winui::Border>(
      u"Border",
      u"Background=\"{ThemeResource MqTooltipBackground}\" Opacity=\"0.12\" IsHitTestVisible=\"False\" "
      u"Margin=\"-20,-16,-20,-16\"");
  winui::Grid::setColumnSpan(*highlight, 3);
  // Inserted as the first child so that it is drawn behind the row's content.
  grid->children().insertAt(0, highlight);
  auto timer = border->dispatcherQueue().createTimer();
  timer.setInterval(highlightTicks);
  timer.setIsRepeating(false);
  std::weak_ptr<winui::Grid> weakGrid = grid;
  std::weak_ptr<winui::Border> weakHighlight = highlight;
  // The tick holds just weak references to the grid and the highlight, so a running timer keeps no
  // dropped row alive. It doesn't use the presentation at all.
  timer.tick([weakGrid, weakHighlight] {
    auto owner = weakGrid.lock();
    auto shown = weakHighlight.lock();
    if (!owner || !shown) return;
    if (const auto index = indexOf(owner->children(), shown)) owner->children().removeAt(*index);
  });
  timer.start();
  // The timers don't repeat, so one that has fired is no longer running and can be dropped here.
  // This keeps the list from growing with every reveal.
  std::erase_if(highlightTimers_, [](const winui::DispatcherQueueTimer& t) { return !t.isRunning(); });
  highlightTimers_.push_back(std::move(timer));
}

// Gives all current rows the same edges. With only roundTop set the corners are 16, 16, 0, 0 and
// there is no top divider; with only roundBottom set they are 0, 0, 16, 16 and the divider is
// there. A later renderRows sets the divider again from each row's position but leaves the corners
// alone.
void RecordingPresentation::setCardEdges(bool roundTop, bool roundBottom) {
  const double top = roundTop ? 16 : 0;
  const double bottom = roundBottom ? 16 : 0;
  for (auto& [id, view] : rowViews_) {
    setCorners(*view.border, {top, top, bottom, bottom});
    setThickness(*view.border, {0, roundTop ? 0.0 : 1.0, 0, 0});
  }
}

void RecordingPresentation::setDividerAbove(bool divider) {
  for (auto& [id, view] : rowViews_) setThickness(*view.border, {0, divider ? 1.0 : 0.0, 0, 0});
}

// Takes the rows off the panel but keeps rows_ and the expanded ids, so that the next update can
// draw them again even with the same data. Nothing happens while the dialog is open, since its end
// hands the focus back to a button in one of these rows.
void RecordingPresentation::clearRows() {
  if (dialog_.dialog) return;
  // Voids a reveal that is still waiting for its row to load.
  ++revealGeneration_;
  for (auto& [id, view] : rowViews_) closeTooltips(view);
  panel_->children().clear();
  rowViews_.clear();
  feedbackButtons_.clear();
}

void RecordingPresentation::close() {
  if (closed_) return;
  // Set before the dialog is hidden, because hiding it raises its closing and closed events. Their
  // handlers see the flag and return, so a save in progress can't hold the dialog open and no
  // close is reported.
  closed_ = true;
  if (dialog_.dialog) dialog_.dialog->hide();
  for (auto& [id, view] : rowViews_) closeTooltips(view);
  for (auto& [id, timer] : copyTimers_) timer.stop();
  copyTimers_.clear();
  rowViews_.clear();
  actions_.reset();
}

// The feedback dialog.

void RecordingPresentation::showFeedback(std::optional<TranscriptionFeedbackUiState> feedback) {
  // An empty value takes the dialog down; any other value opens it or refreshes the one that is
  // open.
  if (closed_) return;
  feedback_ = std::move(feedback);
  renderFeedback();
}

void RecordingPresentation::renderFeedback() {
  if (!feedback_) {
    if (dialog_.dialog) {
      auto dialog = dialog_.dialog;
      // The members are cleared before hide so that handlers raised by it find no current dialog,
      // and the local pointer keeps the dialog alive meanwhile. feedback_ is already empty here,
      // so the closing handler does not cancel.
      dialog_ = {};
      dialog->hide();
    }
    dialogId_.clear();
    return;
  }
  // The same dialog id means the same dialog, which is refreshed in place so that the text the
  // user has typed and the focus are kept.
  if (dialog_.dialog && dialogId_ == feedback_->dialogId) {
    updateDialog(*feedback_);
    return;
  }
  // A dialog can't be shown before the panel is part of a window. The state stays in feedback_,
  // and a later call can open the dialog from it.
  if (!panel_->xamlRoot()) return;
  openDialog(*feedback_);
}

void RecordingPresentation::openDialog(const TranscriptionFeedbackUiState& state) {
  dialogId_ = state.dialogId;
  // Remembers the comment the text box starts with; updateDialog compares against it to tell
  // whether the user has typed.
  filledFeedbackText_ = state.feedbackText;
  DialogParts parts;
  winUI::DialogOptions options;
  options.primaryKind = winUI::ButtonKind::primary;
  options.closeKind = winUI::ButtonKind::standard;
  options.defaultButton = winui::ContentDialogButton::Primary;
  parts.dialog = winUI::contentDialog(panel_->xamlRoot(), state.title, u"", state.saveAction.label,
                                      state.cancelAction.label, options);
  // Equal lower and upper limits fix the width of the dialog at 540.
  parts.dialog->resources()->insert(u"ContentDialogMaxWidth", 540.0);
  parts.dialog->resources()->insert(u"ContentDialogMinWidth", 540.0);

  auto content = stack(12);
  auto card =
      markup<winui::Border>(u"Border",
                            u"Background=\"{ThemeResource MqSurface}\" BorderBrush=\"{ThemeResource MqBorder}\" "
                            u"BorderThickness=\"1\" CornerRadius=\"20\" Padding=\"16\"");
  setCorners(*card, {12, 12, 12, 12});
  auto cardStack = stack(8);
  auto header = std::make_shared<winui::Grid>();
  header->setColumnSpacing(8);
  for (const auto width :
       {winui::GridLength{1, winui::GridUnitType::Star}, winui::GridLength{1, winui::GridUnitType::Auto},
        winui::GridLength{1, winui::GridUnitType::Auto}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    header->columnDefinitions().append(column);
  }
  auto reporting = stack(4, true);
  reporting->children().append(winUI::svgIcon(u"Icons/Feedback/flag.svg", 16, 16, u"MqReporting"));
  // The flag keeps the reporting colour; the caption beside it uses ink that stays readable on the
  // card in every theme (the reporting orange is too light for text).
  auto reportingText =
      markup<winui::TextBlock>(u"TextBlock", u"Foreground=\"{ThemeResource MqTextSecondary}\" FontSize=\"12\"");
  reportingText->setText(state.reportingLabel);
  reporting->children().append(reportingText);
  header->children().append(reporting);
  parts.timeText = rowText(state.timeText, 12, true);
  winui::Grid::setColumn(*parts.timeText, 1);
  header->children().append(parts.timeText);
  parts.detailsToggle = winUI::dropdownButton(state.expandDetailsLabel);
  // The chevron is 16 pixels; the button around it is large enough to hit.
  parts.detailsToggle->setWidth(24);
  parts.detailsToggle->setHeight(24);
  winui::Grid::setColumn(*parts.detailsToggle, 2);
  header->children().append(parts.detailsToggle);
  cardStack->children().append(header);

  parts.transcription = rowText(state.transcriptionText, 14, false);
  setLineHeight(*parts.transcription, 20);
  cardStack->children().append(parts.transcription);

  parts.details = stack(8);
  parts.quote = markup<winui::Border>(
      u"Border", u"BorderBrush=\"{ThemeResource MqTextDisabled}\" BorderThickness=\"2,0,0,0\" Padding=\"4,0,0,0\"");
  parts.originalText = rowText(state.editedFromText, 12, true);
  parts.quote->setChild(parts.originalText);
  parts.details->children().append(parts.quote);
  auto chipFrame = markup<winui::Border>(
      u"Border", u"BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"0,1,0,0\" Padding=\"0,8,0,0\"");
  auto chipGrid = std::make_shared<winui::Grid>();
  chipGrid->setColumnSpacing(4);
  // The columns are kept with the chips because updateDialog changes their widths as values come
  // and go. The chip texts don't wrap, so one that is too long ends in an ellipsis.
  for (int i = 0; i < 3; ++i) {
    parts.chipColumns[i] = std::make_shared<winui::ColumnDefinition>();
    parts.chipColumns[i]->setWidth(winui::GridLength{1, winui::GridUnitType::Auto});
    chipGrid->columnDefinitions().append(parts.chipColumns[i]);
    parts.chips[i] = markup<winui::Border>(
        u"Border", u"Background=\"{ThemeResource MqPageBackground}\" CornerRadius=\"4\" Padding=\"8,4\"");
    parts.chipTexts[i] = rowText(u"", 12, false);
    parts.chipTexts[i]->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
    parts.chipTexts[i]->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
    parts.chips[i]->setChild(parts.chipTexts[i]);
    winui::Grid::setColumn(*parts.chips[i], i);
    chipGrid->children().append(parts.chips[i]);
  }
  chipFrame->setChild(chipGrid);
  parts.details->children().append(chipFrame);
  cardStack->children().append(parts.details);
  card->setChild(cardStack);
  content->children().append(card);

  auto field = stack(11);
  field->setMargin({0, 4, 0, 0});
  field->children().append(rowText(state.fieldLabel, 14, false));
  parts.textBox = winUI::textBox(state.fieldLabel, state.placeholder, {.multiline = true});
  parts.textBox->setHeight(112);
  parts.textBox->setMinHeight(112);
  // Without a width of its own the box can stretch across the dialog.
  parts.textBox->clearValue(winui::FrameworkElement::WidthProperty());
  parts.textBox->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  parts.textBox->setText(state.feedbackText);
  field->children().append(parts.textBox);
  content->children().append(field);
  content->children().append(rowText(state.description, 14, false));
  parts.errorText = rowText(state.errorText, 14, false);
  content->children().append(parts.errorText);
  parts.dialog->setContent(content);
  parts.dialog->setIsPrimaryButtonEnabled(false);

  std::weak_ptr<RecordingPresentation> weak = weak_from_this();
  const std::string dialogId = state.dialogId;
  const std::string entryId = state.entryId;
  // A dialog's handlers last as long as the dialog (its closed handler reports a close that comes
  // after the page dropped it); those of dialogs gone by now are let go.
  std::erase_if(dialogHandlers_, [](const DialogHandlers& shown) { return shown.dialog.expired(); });
  auto& handlers = dialogHandlers_.emplace_back(DialogHandlers{parts.dialog, {}}).revokers;
  // Typing runs the whole refresh, which is how the save button learns whether the text now
  // differs from the stored comment.
  handlers.push_back(parts.textBox->textChanged.addRevocable([weak](auto&&...) {
    winui::invokeAsHandler([&] {
      if (auto self = weak.lock(); self && !self->closed_) self->renderFeedback();
    });
  }));
  handlers.push_back(parts.detailsToggle->click.addRevocable(routed([weak, dialogId] {
    if (auto self = weak.lock(); self && self->actions_) self->actions_->toggleFeedbackDetails(dialogId);
  })));
  handlers.push_back(parts.dialog->primaryButtonClick.addRevocable(
      [weak, dialogId](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        // The dialog stays open until the view model drops it.
        args.cancel = true;
        winui::invokeAsHandler([&] {
          auto self = weak.lock();
          if (!self || !self->actions_ || !self->dialog_.textBox) return;
          // The text is handed over as typed; trimming is used only to decide whether the save
          // button is enabled.
          self->actions_->submitFeedback(dialogId, self->dialog_.textBox->text());
        });
      }));
  handlers.push_back(parts.dialog->closing.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        // While a save is running the user can't dismiss the dialog. Once the page has dropped the
        // feedback state, feedback_ is empty and the close goes through.
        if (self->feedback_ && self->feedback_->saving) args->setCancel(true);
      }));
  handlers.push_back(parts.dialog->closed.addRevocable(
      [weak, dialogId](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        winui::invokeAsHandler([&] {
          auto self = weak.lock();
          if (!self || self->closed_) return;
          if (self->actions_) self->actions_->closeFeedback(dialogId);
        });
      }));
  handlers.push_back(parts.dialog->opened.addRevocable([weak](const std::shared_ptr<winui::Object>&) {
    winui::invokeAsHandler([&] {
      auto self = weak.lock();
      if (self && !self->closed_ && self->dialog_.textBox)
        self->dialog_.textBox->focus(winui::FocusState::Programmatic);
    });
  }));
  // dialog_ has to be filled before the next calls, because updateDialog works on it and the
  // opened handler takes the text box from it.
  dialog_ = parts;
  updateDialog(state);
  auto operation = parts.dialog->showAsync();
  auto queue = panel_->dispatcherQueue();
  // The completion only posts to the panel's queue, so members are touched on that queue's thread.
  // The low priority puts the return of focus behind normal work already waiting there, such as
  // what remains of the dialog's own closing.
  operation->setCompleted([weak, entryId, queue](const auto&, winui::AsyncStatus) {
    queue.tryEnqueue(winui::DispatcherQueuePriority::Low, [weak, entryId] {
      if (auto self = weak.lock(); self && !self->closed_) self->returnFocus(entryId);
    });
  });
}

void RecordingPresentation::returnFocus(const std::string& entryId) {
  const auto found = feedbackButtons_.find(entryId);
  if (found == feedbackButtons_.end() || !found->second) return;
  // The parent is the panel of action buttons. It is made opaque first so that the focus does not
  // land on a button that can't be seen.
  if (auto parent = found->second->visualParent()) parent->setOpacity(1);
  // The keyboard focus state also brings up the visible focus frame, which a programmatic focus
  // may leave out.
  found->second->focus(winui::FocusState::Keyboard);
}

// Brings the open dialog in line with a state. It needs the parts in dialog_ to exist, and it runs
// for each new state as well as for each change in the text box.
void RecordingPresentation::updateDialog(const TranscriptionFeedbackUiState& state) {
  DialogParts& parts = dialog_;
  parts.transcription->setText(state.transcriptionText);
  parts.timeText->setText(state.timeText);
  parts.originalText->setText(state.editedFromText);
  setVisible(*parts.quote, !state.editedFromText.empty());
  const std::pair<const std::u16string*, const std::u16string*> chips[3] = {
      {&state.languageLabel, &state.languageText},
      {&state.finalizedLabel, &state.finalizedText},
      {&state.idLabel, &state.idText}};
  for (int i = 0; i < 3; ++i) {
    const auto& [label, value] = chips[i];
    parts.chipTexts[i]->setText(*label + u" " + *value);
    setVisible(*parts.chips[i], !value->empty());
    // The id chip takes the width that is left, so a long id is cut with an ellipsis inside it.
    // Without a value its column goes back to automatic and shrinks away with the hidden chip.
    parts.chipColumns[i]->setWidth(i == 2 && !value->empty() ? winui::GridLength{1, winui::GridUnitType::Star}
                                                             : winui::GridLength{1, winui::GridUnitType::Auto});
    if (!value->empty() && parts.chips[i]->tag().get<std::u16string>() != *value) {
      // A tooltip is attached once per value: attaching it again would re-parent its content.
      parts.chips[i]->setTag(winui::Value(*value));
      winUI::setTooltip(*parts.chips[i], *value, winUI::TooltipAppearance::Standard);
    }
  }
  // Say the box was filled with "ok" and the stored comment becomes "fine". A box holding "ok "
  // counts as untouched and changes to "fine", while "ok then" is the user's and stays. The
  // remembered text becomes "fine" in both cases.
  if (state.feedbackText != filledFeedbackText_) {
    // The box follows the stored comment only while the user has not typed.
    if (trimmedText(parts.textBox->text()) == trimmedText(filledFeedbackText_)) {
      parts.textBox->setText(state.feedbackText);
    }
    filledFeedbackText_ = state.feedbackText;
  }
  winUI::setDialogButtonText(*parts.dialog, state.saveAction.label, state.saving);
  // Saving needs a real difference from the stored comment: with "ok" stored, " ok " leaves the
  // button disabled. An emptied box does differ from "ok", so a comment can also be cleared.
  parts.dialog->setIsPrimaryButtonEnabled(state.saveAction.enabled &&
                                          trimmedText(parts.textBox->text()) != trimmedText(state.feedbackText));
  parts.textBox->setIsEnabled(!state.saving);
  parts.errorText->setText(state.errorText);
  setVisible(*parts.errorText, !state.errorText.empty());
  parts.detailsToggle->setIsEnabled(!state.saving);
  winUI::setAccessibleName(*parts.detailsToggle,
                           state.detailsExpanded ? state.collapseDetailsLabel : state.expandDetailsLabel);
  // The toggle's content is turned only if it is an element: 0 degrees while the details are
  // hidden and 180 while they are shown.
  if (auto chevron = parts.detailsToggle->content().get<std::shared_ptr<winui::UIElement>>()) {
    auto rotation = std::make_shared<winui::RotateTransform>();
    rotation->setValue(winui::RotateTransform::AngleProperty(), state.detailsExpanded ? 180.0 : 0.0);
    chevron->setValue(winui::UIElement::RenderTransformProperty(), rotation);
  }
  setVisible(*parts.details, state.detailsExpanded);
}

}  // namespace murmurquill
