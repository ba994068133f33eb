// The Notes page's list: the cards of the notes grouped by day under the search box, what the
// list shows when it has no card, and a card's actions (copy, share, delete).

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "Views/Notes/NotesView.h"
#include "Views/Notes/NotesViewParts.h"
#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/KeyedList.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ShareBroker.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::notes {

namespace winui = platform::winui;
using namespace page_parts;

namespace {

// A note's card narrower than this shows its time above its title instead of beside it.
constexpr double kNarrowCardWidth = 480;

template <class Fn>
winui::EventRevoker onCardClick(winui::ButtonBase& button, std::weak_ptr<NotesView> weak, Fn fn) {
  return button.click.addRevocable([weak, fn](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    winui::invokeAsHandler([&] {
      if (auto view = weak.lock()) fn(*view);
    });
  });
}

// Calls `fn` with every link among `inlines`, those inside spans included.
void forEachHyperlink(winui::InlineCollection& inlines, const std::function<void(winui::Hyperlink&)>& fn) {
  for (std::size_t i = 0; i < inlines.size(); ++i) {
    auto item = inlines.at(i);
    if (auto link = std::dynamic_pointer_cast<winui::Hyperlink>(item))
      fn(*link);
    else if (auto span = std::dynamic_pointer_cast<winui::Span>(item))
      forEachHyperlink(span->inlines(), fn);
  }
}

}  // namespace

const winui::TypeInfo& NotesView::Card::staticType() noexcept {
  static const winui::TypeInfo t(u"NotesView.Card", nullptr, nullptr, {});
  return t;
}

std::shared_ptr<NotesView::Card> NotesView::cardOn(const winui::FrameworkElement& element) {
  return element.tag().get<std::shared_ptr<Card>>();
}

void NotesView::releaseCards() {
  // The window may hold the page's elements a while longer: the cards' handlers end with the page.
  if (!list_) return;
  for (const auto& id : list_->ids())
    if (const auto frame = list_->rowElement(id))
      if (const auto shown = cardOn(*frame)) shown->revokers.clear();
}

NotesView::CalendarCardHandles* NotesView::calendarHandles(const std::string& noteId, const std::string& itemId) const {
  const auto frame = list_->rowElement("note:" + noteId);
  const auto shown = frame ? cardOn(*frame) : nullptr;
  if (!shown) return nullptr;
  const auto found = shown->calendar.find(itemId);
  return found == shown->calendar.end() ? nullptr : &found->second;
}

std::optional<NotesView::CardParts> NotesView::cardParts(const std::string& noteId) const {
  const auto frame = list_->rowElement("note:" + noteId);
  const auto shown = frame ? cardOn(*frame) : nullptr;
  if (!shown) return std::nullopt;
  CardParts parts = shown->parts;
  parts.frame = std::static_pointer_cast<winui::Border>(frame);
  return parts;
}

std::vector<NoteListItem> NotesView::listedItems() const {
  std::vector<NoteListItem> out;
  for (const auto& id : list_->ids())
    if (const auto* item = list_->record(id)) out.push_back(*item);
  return out;
}

std::vector<std::string> NotesView::listedNotes() const {
  std::vector<std::string> out;
  for (const auto& item : listedItems())
    if (item.note) out.push_back(item.note->id);
  return out;
}

void NotesView::putEditorCardOnPage() {
  // The editor card lives in a note's card while that note is open; anywhere else it stands on
  // the page right above the list.
  auto& card = parts_.editorCard;
  auto& page = parts_.pageContent->children();
  if (page.indexOf(card) >= 0) return;
  if (auto parent = std::dynamic_pointer_cast<winui::Panel>(card->visualParent())) parent->children().remove(card);
  page.insertAt(page.size() - 1, card);
}

void NotesView::redrawCard(const std::string& noteId) { renderRows(noteId); }

void NotesView::renderRows(const std::string& redrawNote) {
  putEditorCardOnPage();
  parts_.listHeading->setText(u"");
  // Without any note there is nothing to search.
  setVisible(*parts_.listHeader, !rows_.empty());
  const auto query = parts_.searchBox->text();
  const bool editorClosed = !isVisible(*parts_.editorPanel);
  const auto dayText = [this](const std::u16string& label) {
    return label == u"today" ? text("History_Today") : label == u"yesterday" ? text("History_Yesterday") : label;
  };

  // The notes shown, each with the text of its day; a day is a run of notes with one date label.
  std::vector<std::pair<const PageNote*, std::u16string>> shown;
  for (const auto& note : rows_) {
    const bool opened =
        std::find(openedFromSearch_.begin(), openedFromSearch_.end(), note.id) != openedFromSearch_.end();
    // The open note always keeps its card, which holds the editor.
    if (note.id != editingId_ && !opened && !noteMatchesSearch(note, query)) continue;
    shown.emplace_back(&note, dayText(note.dateLabel));
  }
  std::vector<winUI::KeyedList<NoteListItem>::Row> items;
  std::map<std::u16string, int> headings;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& [note, day] = shown[i];
    const bool first = i == 0 || shown[i - 1].second != day;
    const bool last = i + 1 == shown.size() || shown[i + 1].second != day;
    if (first) {
      if (i == 0) {
        parts_.listHeading->setText(day);
      } else {
        // A day can come twice (notes ordered by their last edit): each heading gets its own id.
        const auto n = headings[day]++;
        std::string key = "day:" + std::to_string(n) + ":";
        for (const char16_t c : day) key += std::to_string(static_cast<unsigned>(c)) + ".";
        items.push_back({std::move(key), NoteListItem{.heading = day}});
      }
    }
    // The revision the card shows goes up only when the card must be drawn again.
    const auto* drawn = list_->record("note:" + note->id);
    const std::uint64_t revision = (drawn ? drawn->revision : 0) + (note->id == redrawNote ? 1 : 0);
    items.push_back(
        {"note:" + note->id, NoteListItem{.note = *note,
                                          .firstOfDay = first,
                                          .lastOfDay = last,
                                          .editorClosed = editorClosed,
                                          .editing = !editingId_.empty() && note->id == editingId_,
                                          .revision = revision}});
  }
  list_->update(items);
  // A card that left the list took its handlers and its calendar events along with its frame.

  setVisible(*list_->listView(), !items.empty());
  if (parts_.emptyState) {
    parts_.notesList->children().remove(parts_.emptyState);
    parts_.emptyState.reset();
  }
  if (items.empty()) {
    parts_.emptyState = emptyState(rows_.empty());
    parts_.notesList->children().append(parts_.emptyState);
  }
}

std::shared_ptr<winui::FrameworkElement> NotesView::listEntry(const NoteListItem& item) {
  if (!item.note) {
    auto heading = textBlock(item.heading);
    // The list's spacing of 12 on both sides, and the heading's own 8 above.
    heading->setMargin({12, 20, 0, 12});
    winUI::setTextForeground(*heading, u"MqTextSecondary");
    return heading;
  }
  const auto& note = *item.note;
  auto built = std::make_shared<Card>();
  std::shared_ptr<winui::UIElement> content;
  try {
    content = card(item, *built);
  } catch (const std::exception&) {
    // One note that cannot be drawn must not take the list (and the page's updates) with it;
    // what its card had made so far goes, calendar events and handlers too.
    built = std::make_shared<Card>();
    auto column = plainColumn(note);
    column->setMargin({20, 12, 20, 12});
    built->parts.textColumn = column;
    content = column;
  }
  // The day's surface: rounded at its ends, a divider between its cards.
  const double top = item.firstOfDay ? 16 : 0;
  const double bottom = item.lastOfDay ? 16 : 0;
  auto frame = surface(u"Background=\"{ThemeResource MqSurface}\"");
  frame->setValue(winui::Border::CornerRadiusProperty(), winui::CornerRadius{top, top, bottom, bottom});
  auto stack = std::make_shared<winui::StackPanel>();
  if (!item.firstOfDay) {
    built->parts.divider = surface(u"Height=\"1\" Background=\"{ThemeResource MqBorder}\"");
    stack->children().append(built->parts.divider);
  }
  stack->children().append(content);
  frame->setChild(stack);
  built->shown = item;
  // The card drawn before goes with the frame the list drops, and its handlers with it.
  frame->setTag(std::move(built));
  return frame;
}

bool NotesView::updateEntry(winui::FrameworkElement& element, const NoteListItem& next) {
  if (!next.note) return false;
  const auto card = cardOn(element);
  if (!card) return false;
  Card& shown = *card;
  // Opening or closing the editor changes only which card actions may be used: the card, its
  // picture and the focus in it stay. Anything else draws the card again.
  NoteListItem same = next;
  same.editorClosed = shown.shown.editorClosed;
  if (same != shown.shown) return false;
  for (const auto& button : shown.leaveEditor) button->setIsEnabled(next.editorClosed);
  shown.shown = next;
  return true;
}

std::shared_ptr<winui::StackPanel> NotesView::emptyState(bool noNotes) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setName(u"NotesEmptyState");
  panel->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  if (noNotes) {
    // Two faint cards behind the list picture.
    auto illustration = std::make_shared<winui::Canvas>();
    illustration->setWidth(204);
    illustration->setHeight(130);
    illustration->setMargin({0, 56, 0, 0});
    illustration->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    illustration->setIsHitTestVisible(false);
    illustration->setValue(winui::AutomationProperties::AccessibilityViewProperty(), winui::AccessibilityView::Raw);
    for (int i = 0; i < 2; ++i) {
      auto skeleton = surface(
          u"Width=\"172\" Height=\"34\" CornerRadius=\"20\" Padding=\"12\" Background=\"{ThemeResource MqFillSubtle}\"");
      auto bars = std::make_shared<winui::StackPanel>();
      bars->setOrientation(winui::Orientation::Horizontal);
      bars->setValue(winui::StackPanel::SpacingProperty(), 8.0);
      for (double width : {20.0, 120.0}) {
        auto bar = surface(u"Height=\"10\" CornerRadius=\"5\" Background=\"{ThemeResource MqSurface}\"");
        bar->setWidth(width);
        bars->children().append(bar);
      }
      skeleton->setChild(bars);
      winui::Canvas::setTop(*skeleton, i * 42 + 15);
      illustration->children().append(skeleton);
    }
    auto picture = winUI::svgImage(u"Illustrations/Common/empty.svg", 88, 130);
    winui::Canvas::setLeft(*picture, 58);
    illustration->children().append(picture);
    panel->children().append(illustration);
  }
  auto message = textBlock(text(noNotes ? "Notes_Empty" : "Notes_NoMatches"));
  message->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  message->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  panel->children().append(message);
  if (noNotes) {
    auto hint = textBlock(text("Notes_EmptyHint"));
    winUI::setTextForeground(*hint, u"MqTextMuted");
    hint->setHorizontalAlignment(winui::HorizontalAlignment::Center);
    hint->setValue(winui::TextBlock::TextAlignmentProperty(), winui::TextAlignment::Center);
    panel->children().append(hint);
  }
  return panel;
}

std::shared_ptr<winui::StackPanel> NotesView::plainColumn(const PageNote& note) {
  auto content = std::make_shared<winui::StackPanel>();
  content->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  if (!note.op.empty()) {
    // A local change the server has not taken yet.
    auto pending = textBlock(text("Notes_SyncPending"), 12);
    pending->setName(u"NoteSyncPending");
    winUI::setTextForeground(*pending, u"MqTextMuted");
    content->children().append(pending);
  }
  if (!note.title.empty()) {
    auto title = textBlock(note.title, 14);
    title->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
    title->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
    title->setValue(winui::TextBlock::MaxLinesProperty(), 1);
    title->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
    content->children().append(title);
  }
  content->children().append(textBlock(note.body, 12));
  return content;
}

std::shared_ptr<winui::UIElement> NotesView::card(const NoteListItem& item, Card& built) {
  CardParts& parts = built.parts;
  const PageNote& note = *item.note;
  const auto status = organizationStatus(note);
  const bool editorClosed = item.editorClosed;
  std::weak_ptr<NotesView> weak = weak_from_this();
  auto& revokers = built.revokers;
  // A one-line preview; the whole note opens in the editor.
  auto body = textBlock(u"", 12);
  renderDocument(*body, note);
  body->setValue(winui::TextBlock::LineHeightProperty(), 16.0);
  body->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  winUI::setTextForeground(*body, u"MqTextMuted");
  body->setValue(winui::TextBlock::MaxLinesProperty(), 1);
  body->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  auto content = plainColumn(note);
  content->children().removeAt(content->children().size() - 1);
  if (status.canRetry) {
    auto retry = winUI::button(text("Notes_RetryOrganization"),
                               {.kind = winUI::ButtonKind::standard, .size = winUI::ControlSize::regular});
    retry->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    revokers.push_back(onCardClick(*retry, weak, [id = note.id](NotesView& view) {
      // The engine reports the outcome through the note itself; the card says nothing either way.
      try {
        if (view.opened_) view.model_->retryOrganization(id);
      } catch (const std::exception&) {
      }
    }));
    content->children().append(retry);
  }
  if (services_.openLink) {
    // Every link of the preview opens its own target.
    bool any = false;
    forEachHyperlink(body->inlines(), [&](winui::Hyperlink& link) {
      const auto target = link.navigateUri();
      auto open = services_.openLink;
      revokers.push_back(link.click.addRevocable([open, target](auto&&, winui::RoutedEventArgs&) {
        if (!target.empty() && isAllowedLinkTarget(target)) open(target);
      }));
      any = true;
    });
    if (any) winui::connectHyperlinkClicks(body);
  }
  content->children().append(body);

  auto actions = std::make_shared<winui::StackPanel>();
  actions->setOrientation(winui::Orientation::Horizontal);
  actions->setValue(winui::StackPanel::SpacingProperty(), 4.0);
  const auto action = [&](std::shared_ptr<winui::Button> button, bool enabled, auto fn) {
    button->setIsEnabled(enabled);
    revokers.push_back(onCardClick(*button, weak, [fn, note](NotesView& view) { fn(view, note); }));
    actions->children().append(button);
    return button;
  };
  // Copy, share, edit and delete are icon buttons; the label is their name and their tooltip.
  const auto iconAction = [&](std::string_view key, std::u16string_view icon) {
    const auto label = text(key);
    auto button = winUI::sizedButton(label, {});
    winUI::setButtonBusy(*button, icon, false, {});
    winUI::setAccessibleName(*button, label);
    winUI::setTooltip(*button, label, winUI::TooltipAppearance::Standard);
    return button;
  };
  auto expand = action(winUI::dropdownButton(text("Notes_Expand")), editorClosed,
                       [](NotesView& view, const PageNote& n) { view.openNoteFromCard(n); });
  // The chevron keeps its 16-pixel drawing inside a target the pointer can hit.
  expand->setWidth(24);
  expand->setHeight(24);
  expand->setVerticalAlignment(winui::VerticalAlignment::Center);
  setVisible(*expand, status.hasStructure);
  if (!status.hasStructure) {
    // Without structure the expand control shows only while the preview is cut short.
    std::weak_ptr<winui::TextBlock> weakBody = body;
    std::weak_ptr<winui::Button> weakExpand = expand;
    revokers.push_back(body->layoutUpdated.addRevocable([weakBody, weakExpand](auto&&) {
      auto shown = weakBody.lock();
      auto control = weakExpand.lock();
      if (!shown || !control) return;
      if (isVisible(*control) != shown->isTextTrimmed()) setVisible(*control, shown->isTextTrimmed());
    }));
  }
  action(iconAction("Common_Copy", u"Icons/Actions/copy.svg"), true,
         [](NotesView& view, const PageNote& n) { view.copyNote(n); });
  action(iconAction("Notes_Share", u"Icons/Actions/share.svg"), true,
         [](NotesView& view, const PageNote& n) { view.share(n); });
  auto edit = action(iconAction("Common_Edit", u"Icons/Actions/edit.svg"), editorClosed,
                     [](NotesView& view, const PageNote& n) { view.openNoteFromCard(n); });
  auto remove = action(iconAction("Common_Delete", u"Icons/Actions/trash.svg"), editorClosed,
                       [](NotesView& view, const PageNote& n) { view.confirmDelete(n); });
  built.leaveEditor = {expand, edit, remove};

  auto time = textBlock(note.timeLabel, 12);
  time->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  time->setVerticalAlignment(winui::VerticalAlignment::Center);
  time->setMinWidth(60);
  winUI::setTextForeground(*time, u"MqTextMuted");
  std::shared_ptr<winui::StackPanel> events;
  if (status.hasEvents) {
    events = std::make_shared<winui::StackPanel>();
    events->setValue(winui::StackPanel::SpacingProperty(), 6.0);
    appendCalendarItems(*events, note, built);
    if (events->children().size() == 0) events.reset();
  }
  std::shared_ptr<winui::Border> thumbnail;
  if (!item.editing) thumbnail = noteThumbnail(note);
  auto row = winUI::hoverActionRow(content, actions, {20, 12, 20, 12}, time, events, thumbnail);
  row->setMinHeight(64);
  if (!item.editing) {
    // A narrow card gives the columns beside its text to the text: the time goes above the title
    // and the actions below the preview.
    revokers.push_back(row->sizeChanged.addRevocable(
        [weakTime = std::weak_ptr<winui::TextBlock>(time), weakActions = std::weak_ptr<winui::StackPanel>(actions),
         weakContent = std::weak_ptr<winui::StackPanel>(content)](
            const std::shared_ptr<winui::Object>& sender, const winui::FrameworkElement::SizeChangedEventArgs& e) {
          winui::invokeAsHandler([&] {
            auto shownTime = weakTime.lock();
            auto shownActions = weakActions.lock();
            auto column = weakContent.lock();
            auto grid = std::dynamic_pointer_cast<winui::Grid>(sender);
            if (!shownTime || !shownActions || !column || !grid) return;
            const bool narrow = e.newSize.width < kNarrowCardWidth;
            if (narrow == (shownTime->visualParent().get() == column.get())) return;
            for (const std::shared_ptr<winui::FrameworkElement>& part :
                 {std::static_pointer_cast<winui::FrameworkElement>(shownTime),
                  std::static_pointer_cast<winui::FrameworkElement>(shownActions)}) {
              if (auto parent = std::dynamic_pointer_cast<winui::Panel>(part->visualParent())) {
                parent->children().remove(part);
              }
            }
            if (narrow) {
              column->children().insertAt(0, shownTime);
              shownActions->setHorizontalAlignment(winui::HorizontalAlignment::Left);
              column->children().append(shownActions);
            } else {
              shownActions->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
              grid->children().append(shownTime);
              grid->children().append(shownActions);
            }
          });
        }));
  }
  // A click on the card itself (not on one of its controls) opens the note, when the card could
  // be expanded and the editor is closed.
  std::weak_ptr<winui::Button> weakExpand = expand;
  winUI::bindRowActivation(
      row,
      [weak, weakExpand] {
        auto view = weak.lock();
        auto control = weakExpand.lock();
        return view && control && isVisible(*control) && !isVisible(*view->parts_.editorPanel);
      },
      [weak, note] {
        if (auto view = weak.lock()) view->openNoteFromCard(note);
      });
  if (item.editing) {
    // The open note is edited in place of its card.
    auto& editor = parts_.editorCard;
    if (auto parent = std::dynamic_pointer_cast<winui::Panel>(editor->visualParent())) parent->children().remove(editor);
    content->children().clear();
    content->children().append(editor);
    editor->setValue(winui::Border::PaddingProperty(), winui::Thickness{});
    winui::Grid::setColumnSpan(*content, 2);
    actions->setVisibility(winui::Visibility::Collapsed);
  }
  parts.row = row;
  parts.textColumn = content;
  parts.actions = actions;
  return row;
}

void NotesView::copyNote(const PageNote& note) {
  try {
    if (!services_.copyText) throw std::runtime_error("No clipboard");
    services_.copyText(noteShareText(note));
  } catch (const std::exception&) {
    setStatus(text("Notes_CopyFailed"));
  }
}

void NotesView::share(const PageNote& note) {
  try {
    auto root = parts_.pageRoot->xamlRoot();
    if (!root) throw winui::hresult_error(platform::hr::notImplemented, u"The page is in no window");
    auto manager = winui::DataTransferManager::getForWindow(root);
    // Sharing again replaces the page's handler, so one request fills one package.
    shareRequest_.revoke();
    const auto title = note.title.empty() ? text("Notes_Title") : note.title;
    const auto body = noteShareText(note);
    shareRequest_ = manager->dataRequested.addRevocable([title, body](auto&&, winui::DataRequestedEventArgs& args) {
      args.data.title = title;
      args.data.setText(body);
    });
    winui::showShareUIForWindow(manager);
  } catch (const winui::hresult_error&) {
    setStatus(text("Notes_ShareFailed"));
  }
}

void NotesView::confirmDelete(const PageNote& note) {
  std::weak_ptr<NotesView> weak = weak_from_this();
  // An untitled note is asked about as "this note", never by a made-up name.
  auto title = text("Notes_DeleteTitle");
  if (!note.title.empty()) {
    title = text("Notes_DeleteNamedTitle");
    const auto at = title.size() < 3 ? std::u16string::npos : title.find(u"{0}");
    if (at != std::u16string::npos) title.replace(at, 3, note.title);
  }
  // Enter must not delete: Cancel is the default and Delete wears the destructive look.
  auto dialog = winUI::contentDialog(parts_.pageRoot->xamlRoot(), title, text("Notes_DeleteBody"),
                                     text("Common_Delete"), text("Common_Cancel"),
                                     {.primaryKind = winUI::ButtonKind::destructive,
                                      .defaultButton = winui::ContentDialogButton::Close});
  const auto id = note.id;
  render_.on(dialog->closed, [weak, id](auto&&, const winui::ContentDialogClosedEventArgs& args) {
    if (args.result != winui::ContentDialogResult::Primary) return;
    if (auto view = weak.lock()) view->deleteNote(id);
  });
  dialog->showAsync();
}

void NotesView::deleteNote(const std::string& id) {
  try {
    if (id == editingId_) closeEditor(true);
    std::weak_ptr<NotesView> weak = weak_from_this();
    model_->deleteNote(id, [weak](bool landed) {
      auto view = weak.lock();
      if (!view || landed || view->discarding_) return;
      // The note is still stored: its card comes back with the failure.
      view->render(view->model_->record());
      view->setStatus(view->text("Notes_SaveFailed"));
    });
    rows_ = model_->record().notes;
    renderRows();
  } catch (const std::exception&) {
    setStatus(text("Notes_SaveFailed"));
  }
}

}  // namespace murmurquill::notes
