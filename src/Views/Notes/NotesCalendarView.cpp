// The suggested calendar events of a note card: one small card per event with its schedule line,
// the add-to-calendar dialog (pickers, title and location, save as a file, copy) and removal of the
// suggestion through the synchronisation engine.

#include <chrono>

#include "Views/Notes/NotesView.h"
#include "Views/Notes/NotesViewParts.h"

#include "platform/dialogs/FileDialogs.h"
#include "Views/Shared/Controls/WinUI/ButtonContent.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/Utf.h"
#include "platform/tz/LocalTimes.h"
#include "platform/tz/TimeZones.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DateTimePickers.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::notes {

namespace winui = platform::winui;
namespace tz = platform::tz;

namespace {

// An event's row narrower than this holds its name and date on one line and its actions (or its
// "added" mark) on the next, so neither covers the other.
constexpr double kStackedEventRowWidth = 360;

// Keeps `trailing` beside the row's texts while the row is wide enough, and under them otherwise.
platform::winui::EventRevoker stackEventActionsWhenNarrow(winui::Grid& row, const std::shared_ptr<winui::FrameworkElement>& trailing) {
  // Both rows size to their content, so the second takes no height while nothing stands in it and
  // a wide row looks as if it had a single line.
  for (int k = 0; k < 2; ++k) {
    auto line = std::make_shared<winui::RowDefinition>();
    line->setHeight({1, winui::GridUnitType::Auto});
    row.rowDefinitions().append(line);
  }
  // Remembered before the first move, because stacking overwrites the alignment with Left and the
  // wide layout has to get its own back.
  const auto leftAlone = trailing->horizontalAlignment();
  // Held weakly, so that the subscription does not keep the element alive once the card has let it
  // go.
  std::weak_ptr<winui::FrameworkElement> weakTrailing = trailing;
  // The subscription lasts as long as the returned revoker, so the caller has to keep it with the
  // card; dropping it would freeze the row in its current layout.
  return row.sizeChanged.addRevocable(
      [weakTrailing, leftAlone](const std::shared_ptr<winui::Object>& sender,
                                const winui::FrameworkElement::SizeChangedEventArgs& e) {
        winui::invokeAsHandler([&] {
          auto shown = weakTrailing.lock();
          auto grid = std::dynamic_pointer_cast<winui::Grid>(sender);
          if (!shown || !grid) return;
          // The limit itself still counts as wide: 359 stacks, 360 stays side by side.
          const bool stacked = e.newSize.width < kStackedEventRowWidth;
          // The grid row the element sits in is the record of the current layout. Leaving when it
          // already fits means layout properties are written just when the width crosses the
          // limit, not on every resize, which matters because moving the element can change the
          // row's size and raise this event again.
          if ((winui::Grid::getRow(*shown) == 1) == stacked) return;
          winui::Grid::setRow(*shown, stacked ? 1 : 0);
          winui::Grid::setColumn(*shown, stacked ? 0 : 1);
          // Stacked, the element starts in the star column and spans both, so it can use the full
          // width. The Auto column beside the texts is then empty and gives its width to them.
          winui::Grid::setColumnSpan(*shown, stacked ? 2 : 1);
          shown->setHorizontalAlignment(stacked ? winui::HorizontalAlignment::Left : leftAlone);
          // The gap belongs to the stacked form; kept in the wide form it would leave 6 units of
          // empty space under the texts.
          grid->setRowSpacing(stacked ? 6 : 0);
        });
      });
}

std::shared_ptr<winui::TextBlock> calendarText(std::u16string text, std::u16string_view brush, double size = 14) {
  auto block = std::make_shared<winui::TextBlock>(std::move(text));
  block->setValue(winui::TextBlock::FontSizeProperty(), size);
  winUI::setTextForeground(*block, brush);
  return block;
}

// Text that cannot be converted becomes empty in both helpers, so a malformed string shows or
// sends nothing instead of throwing while a card is being drawn.
std::u16string wide(std::string_view text) { return platform::utf8ToUtf16(text).value_or(u""); }
std::string narrow(std::u16string_view text) { return platform::utf16ToUtf8(text).value_or(""); }

// The pickers of one event's dialog, shared by the add, save and copy handlers so that they read
// the same entries. For an all-day event the time picker exists but is neither filled nor read.
struct ScheduleInputs {
  std::shared_ptr<winui::CalendarDatePicker> date;
  std::shared_ptr<winui::TimePicker> time;
  bool allDay = false;

  // The pickers as the view model reads a schedule: "YYYY-MM-DD" for an all-day event, else
  // "YYYY-MM-DD HH:MM", empty while something is missing.
  std::string text() const {
    const auto picked = date->date();
    if (!picked) return {};
    // The picker holds an instant in UTC seconds, so the offset in force at that instant is added
    // before the day is taken. With an offset of 7200, 22:30 UTC becomes 00:30 and counts as the
    // next day; without this step the text would name the day before. An unknown offset is read as
    // zero.
    const std::int64_t local = *picked + tz::currentUtcOffsetSeconds(*picked).value_or(0);
    // Floor rounds towards earlier days, so an instant before 1970 also lands in its own day:
    // second -1 belongs to day -1, where plain division would give day 0.
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds{std::chrono::seconds{local}});
    const std::string dayText = tz::formatDate(std::chrono::year_month_day{day});
    if (allDay) return dayText;
    const auto minutes = time->selectedTime();
    if (!minutes) return {};
    // Counts from the local midnight of the picked day, which drops the time of day the date
    // picker's instant carries. A selected time of 570 minutes gives 09:30.
    const tz::LocalSeconds at{std::chrono::sys_days{day}.time_since_epoch() + std::chrono::minutes{*minutes}};
    return tz::formatDateMinute(at);
  }

  // Fills the pickers from a schedule text; an unreadable part leaves its picker empty.
  void fill(const std::string& when) {
    // The date is taken from the first ten characters alone, so whatever follows it cannot spoil
    // it; a shorter text leaves the date picker empty.
    if (when.size() >= 10) {
      if (const auto day = tz::parseDate(std::string_view(when).substr(0, 10))) {
        // Noon lies twelve hours from either edge of the day, so turning it into an instant and
        // back in text() keeps the same calendar day even where the clocks change around midnight.
        const tz::LocalSeconds noon{std::chrono::sys_days{*day}.time_since_epoch() + std::chrono::hours{12}};
        // Noon of a day the clocks skip or repeat: the earlier valid instant.
        try {
          date->setDate(tz::localToUtcEarliest(tz::currentZoneName(), noon).time_since_epoch().count());
        } catch (const tz::ZoneNotFound&) {
          // The device's zone is unknown to the database: the user picks the day.
        }
      }
    }
    // Without a blank there is no time part, and the time picker stays empty; text() then returns
    // nothing until the user picks a time.
    const auto blank = when.find(' ');
    if (!allDay && blank != std::string::npos) {
      const std::string rest = when.substr(blank + 1);
      // The hour needs two digits: "09:30" is accepted, "9:30" is not. Characters after the fifth
      // are ignored, so seconds do no harm.
      if (rest.size() >= 5 && rest[2] == ':') {
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (digit(rest[0]) && digit(rest[1]) && digit(rest[3]) && digit(rest[4])) {
          const int hours = (rest[0] - '0') * 10 + (rest[1] - '0');
          const int minutes = (rest[3] - '0') * 10 + (rest[4] - '0');
          // The picker counts minutes since midnight, so "09:30" sets 570 and the highest value is
          // 1439. "24:00" and "10:75" fail the range check and set nothing.
          if (hours < 24 && minutes < 60) time->setSelectedTime(hours * 60 + minutes);
        }
      }
    }
  }
};

// The dialog's message line together with the details section it opens. The section is held
// weakly, because the handlers of the button inside it hold this object and a strong link back
// would close a circle.
struct CalendarErrorLine {
  std::shared_ptr<winui::TextBlock> error;
  std::weak_ptr<winui::Expander> details;
  void show(const std::u16string& text) const {
    // An empty text clears and hides the line, so callers can pass a result's message on without
    // asking whether there is one.
    error->setText(text);
    error->setVisibility(text.empty() ? winui::Visibility::Collapsed : winui::Visibility::Visible);
    if (!text.empty()) {
      // A message unfolds the section with title and location, so that those fields are in view
      // when something has to be corrected. Clearing the message does not fold it again.
      if (auto expander = details.lock()) expander->setIsExpanded(true);
    }
  }
};

}  // namespace

// Takes the answer to a removal started from a card. It keeps ids instead of buttons, because the
// card may be drawn again before the answer arrives and the old buttons would then no longer be on
// screen.
class NotesView::SuggestionDismissalCallback final : public INoteDismissalReply {
 public:
  SuggestionDismissalCallback(std::weak_ptr<NotesView> page, std::string noteId, std::string itemId)
      : page_(std::move(page)), noteId_(std::move(noteId)), itemId_(std::move(itemId)) {}
  void complete(bool dismissed) override {
    auto page = page_.lock();
    if (!page) return;
    // Null when no card holds this event any more. The outcome is still announced below; just the
    // changes to the card are skipped.
    auto* const found = page->calendarHandles(noteId_, itemId_);
    const auto message = page->text(dismissed ? "Notes_RemovedFromNote" : "Notes_SaveFailed");
    if (page->toast_) {
      page->toast_->show(message, dismissed ? winUI::MessageStatus::success : winUI::MessageStatus::error, {}, nullptr,
                         {});
    } else {
      page->setStatus(message);
    }
    if (!found) return;
    if (dismissed) {
      // Hidden rather than taken out of the panel, so the other events' frames and their handles
      // stay as they are.
      found->card->setVisibility(winui::Visibility::Collapsed);
    } else {
      // Undoes the lock the remove action set before asking, so the user can try again.
      found->addButton->setIsEnabled(true);
      found->removeButton->setIsEnabled(true);
    }
  }

 private:
  std::weak_ptr<NotesView> page_;
  std::string noteId_;
  std::string itemId_;
};

// Read access to the handles stored by appendCalendarItems; null when the note has no such entry.
const NotesView::CalendarCardHandles* NotesView::calendarCard(const std::string& noteId,
                                                              const std::string& itemId) const {
  return calendarHandles(noteId, itemId);
}

// Builds one frame per suggested event. An event already handed off gets a mark and nothing to
// press; any other gets its dialog content, its buttons and the actions behind them at once, while
// the dialog itself is made on opening. Subscriptions go into the card's revokers and the buttons
// into its calendar map. The actions hold the page weakly, since an answer may come after it has
// gone.
void NotesView::appendCalendarItems(winui::StackPanel& panel, const PageNote& note, Card& card) {
  if (!opened_) return;
  auto& revokers = card.revokers;
  const std::weak_ptr<NotesView> weak = weak_from_this();
  for (const NoteCalendarItem& item : model_->calendarItems(note)) {
    // Loaded from markup so that the background follows the theme resource. The star and Auto
    // columns are the ones stackEventActionsWhenNarrow switches between, so its column numbers
    // have to change with this markup.
    auto frame = winui::XamlReader::load<winui::Border>(
        u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
        u"Background=\"{ThemeResource MqPageBackground}\" CornerRadius=\"8\" Padding=\"12,8\">"
        u"<Grid ColumnSpacing=\"8\"><Grid.ColumnDefinitions><ColumnDefinition Width=\"*\"/>"
        u"<ColumnDefinition Width=\"Auto\"/></Grid.ColumnDefinitions></Grid></Border>");
    auto root = std::dynamic_pointer_cast<winui::Grid>(frame->child());
    panel.children().append(frame);

    auto texts = std::make_shared<winui::StackPanel>();
    auto title = calendarText(wide(item.title), u"MqTextPrimary");
    // The title sits in a star column, which limits its width, so a long one ends in an ellipsis
    // instead of pushing the buttons out of the row.
    title->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
    texts->children().append(title);
    texts->children().append(calendarText(model_->scheduleLabel(item.when), u"MqTextMuted", 12));
    auto header = winui::XamlReader::load<winui::Grid>(
        u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" ColumnSpacing=\"8\">"
        u"<Grid.ColumnDefinitions><ColumnDefinition Width=\"Auto\"/><ColumnDefinition Width=\"*\"/>"
        u"</Grid.ColumnDefinitions></Grid>");
    auto icon = winUI::svgIcon(u"Icons/Objects/calendar.svg", 16, 16, u"MqTextSecondary");
    icon->setVerticalAlignment(winui::VerticalAlignment::Center);
    header->children().append(icon);
    winui::Grid::setColumn(*texts, 1);
    header->children().append(texts);
    root->children().append(header);

    // No handles are stored for such an event, so a lookup by its id finds nothing in this card,
    // and the dialog code below is not reached.
    if (item.handedOff) {
      auto mark = calendarText(text("Notes_HandedOff"), u"MqTextSecondary", 12);
      mark->setVerticalAlignment(winui::VerticalAlignment::Center);
      winui::Grid::setColumn(*mark, 1);
      root->children().append(mark);
      revokers.push_back(stackEventActionsWhenNarrow(*root, mark));
      continue;
    }

    // The dialog's content, kept with the card so a second opening finds what was entered.
    auto editor = std::make_shared<winui::StackPanel>();
    editor->setValue(winui::StackPanel::SpacingProperty(), 8.0);
    // Shared, because the actions below outlive this loop and must read the pickers the user sees,
    // not copies of their values from the time of drawing.
    auto schedule = std::make_shared<ScheduleInputs>();
    schedule->allDay = item.allDay;
    schedule->date = winui::CalendarDatePicker::create();
    schedule->time = winui::TimePicker::create();
    auto pickers = std::make_shared<winui::StackPanel>();
    pickers->setOrientation(winui::Orientation::Horizontal);
    pickers->setValue(winui::StackPanel::SpacingProperty(), 12.0);
    // Puts a caption above a picker and gives the picker the same words as its accessible name,
    // since the caption is a separate text block that a screen reader would not connect with it.
    const auto labelled = [&](std::string_view key, const std::shared_ptr<winui::UIElement>& picker) {
      auto column = std::make_shared<winui::StackPanel>();
      column->setValue(winui::StackPanel::SpacingProperty(), 4.0);
      column->children().append(calendarText(text(key), u"MqTextMuted", 12));
      column->children().append(picker);
      winUI::setAccessibleName(*std::static_pointer_cast<winui::FrameworkElement>(picker), text(key));
      pickers->children().append(column);
    };
    schedule->date->setMinWidth(184);
    labelled("Notes_Date", schedule->date);
    if (!item.allDay) labelled("Notes_Time", schedule->time);
    // Comes after the all-day flag and both pickers are set, because fill() uses all three.
    schedule->fill(item.when);
    editor->children().append(pickers);
    // The schedule text carries no zone, so the note's own is shown when it differs from the
    // device's. Names are compared as text: two names for the same zone count as different and
    // show the line.
    if (!note.tz.empty() && note.tz != tz::currentZoneName()) {
      editor->children().append(calendarText(wide(note.tz), u"MqTextSecondary", 12));
    }
    auto errorLine = std::make_shared<CalendarErrorLine>();
    errorLine->error = calendarText(u"", u"MqError", 12);
    errorLine->error->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
    errorLine->error->setVisibility(winui::Visibility::Collapsed);
    editor->children().append(errorLine->error);
    auto details = winui::Expander::create();
    details->setHeader(text("Notes_CalendarDetails"));
    details->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
    errorLine->details = details;
    auto detailPanel = std::make_shared<winui::StackPanel>();
    detailPanel->setValue(winui::StackPanel::SpacingProperty(), 8.0);
    auto titleBox = winUI::textBox(text("Notes_NoteTitle"), u"", {.size = winUI::ControlSize::extraLarge});
    titleBox->setValue(winui::TextBox::MaxLengthProperty(), std::int32_t{240});
    titleBox->setText(wide(item.title));
    auto locationBox =
        winUI::textBox(text("Notes_Location"), text("Notes_Location"), {.size = winUI::ControlSize::extraLarge});
    locationBox->setValue(winui::TextBox::MaxLengthProperty(), std::int32_t{500});
    locationBox->setText(wide(item.location));
    // Neither this button nor Copy gets a click handler here. They live as long as the dialog
    // content, so their handlers are attached at each opening and taken off at each closing.
    auto saveButton = winUI::button(text("Notes_SaveCalendar"), {.size = winUI::ControlSize::regular});
    auto copyButton =
        winUI::plainButton(text("Common_Copy"), {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::regular});
    detailPanel->children().append(titleBox);
    detailPanel->children().append(locationBox);
    detailPanel->children().append(saveButton);
    detailPanel->children().append(copyButton);
    details->setBody(detailPanel);
    editor->children().append(details);

    auto actions = std::make_shared<winui::StackPanel>();
    actions->setOrientation(winui::Orientation::Horizontal);
    actions->setValue(winui::StackPanel::SpacingProperty(), 4.0);
    actions->setVerticalAlignment(winui::VerticalAlignment::Center);
    auto addButton = winUI::button(text("Notes_AddToCalendar"), {.size = winUI::ControlSize::regular});
    addButton->setVerticalAlignment(winui::VerticalAlignment::Center);
    auto removeButton = winUI::actionButton(text("Notes_RemoveFromNote"),
                                            {.kind = winUI::ButtonKind::text, .size = winUI::ControlSize::medium});
    winUI::setButtonBusy(*removeButton, u"Icons/Actions/close.svg", false, {});
    actions->children().append(addButton);
    actions->children().append(removeButton);
    winui::Grid::setColumn(*actions, 1);
    root->children().append(actions);
    revokers.push_back(stackEventActionsWhenNarrow(*root, actions));

    // Copied, because the actions run long after the references to the note and the event have
    // ended.
    const std::string noteId = note.id;
    const std::string itemId = item.itemId;
    // What a press of Add in the dialog does: the answer comes later; a hand-off closes the dialog.
    auto submit = [weak, noteId, itemId, titleBox, locationBox, schedule,
                   errorLine](std::weak_ptr<winui::ContentDialog> weakDialog) {
      auto view = weak.lock();
      if (!view || !view->opened_) return;
      // The fields are read at the moment of the press, so the model gets what is in the dialog
      // then. An incomplete schedule arrives as an empty text.
      view->model_->addCalendarItem(
          noteId, itemId, narrow(titleBox->text()), narrow(locationBox->text()), schedule->text(),
          [weak, weakDialog, errorLine, noteId](const CalendarActionResult& result) {
            auto page = weak.lock();
            if (!page) return;
            // Shown before the outcome is looked at: a refusal leaves its reason in the open
            // dialog, and a result without a message clears an earlier one.
            errorLine->show(result.message);
            if (!result.handedOff) return;
            page->redrawCard(noteId);
            // The user may have cancelled while the answer was on its way, so the dialog is hidden
            // just if it is still there and showing.
            if (auto shown = weakDialog.lock(); shown && shown->isShowing()) shown->hide();
          });
    };
    // Copies three lines: the title, the schedule with the note's zone, and the location. An event
    // at 09:30 gives a middle line ending in "09:30 Europe/Paris"; an all-day one has the date and
    // the zone. Missing entries leave their place empty and do not stop the copying.
    const auto copy = [weak, titleBox, locationBox, schedule, errorLine, zone = note.tz] {
      const std::u16string textToCopy =
          titleBox->text() + u"\r\n" + wide(schedule->text()) + u" " + wide(zone) + u"\r\n" + locationBox->text();
      if (auto view = weak.lock(); view && view->services_.copyText) {
        try {
          // A failing clipboard is reported in the page's status line, as the dialog's own message
          // is cleared just after.
          view->services_.copyText(textToCopy);
        } catch (const std::exception&) {
          view->setStatus(view->text("Notes_CopyFailed"));
        }
      }
      errorLine->show(u"");
    };
    // Makes a new dialog around the same content each time. What the user typed survives, while
    // the state of the last visit is reset: message hidden, details folded, Save enabled.
    const auto open = [weak, editor, errorLine, details, saveButton, copyButton, copy, submit, noteId, itemId, titleBox,
                       locationBox, schedule] {
      auto view = weak.lock();
      if (!view) return;
      auto dialog = winUI::contentDialog(view->parts_.pageRoot->xamlRoot(), view->text("Notes_AddToCalendar"), u"",
                                         view->text("Common_Add"), view->text("Common_Cancel"), {});
      dialog->setContent(std::static_pointer_cast<winui::Object>(editor));
      errorLine->show(u"");
      details->setIsExpanded(false);
      // A pick begun in an earlier opening may have left the button disabled with its answer still
      // to come.
      saveButton->setIsEnabled(true);
      std::weak_ptr<winui::ContentDialog> weakDialog = dialog;
      // Save asks where through the chooser, which leaves the page drawing and answering; the
      // answer comes back on the page's queue. One pick at a time; closing the dialog ends it.
      auto picking = std::make_shared<bool>(false);
      // The dialog's buttons answer for as long as it is open, also when the card behind it is
      // drawn again meanwhile (a hand-off or a synchronisation).
      auto copyClick = std::make_shared<winui::EventRevoker>(
          copyButton->click.addRevocable([copy](auto&&, winui::RoutedEventArgs&) { winui::invokeAsHandler(copy); }));
      auto saveClick = std::make_shared<winui::EventRevoker>(saveButton->click.addRevocable(
          [weak, weakDialog, picking, saveButton, errorLine, noteId, itemId, titleBox, locationBox, schedule](
              auto&&, winui::RoutedEventArgs&) {
            winui::invokeAsHandler([&] {
              auto view = weak.lock();
              // The flag belongs to this opening and is set before the model is asked, so a second
              // press cannot start another pick while the first is unanswered.
              if (!view || !view->opened_ || *picking) return;
              *picking = true;
              saveButton->setIsEnabled(false);
              std::weak_ptr<winui::Button> weakSave = saveButton;
              view->model_->saveCalendarItem(
                  noteId, itemId, narrow(titleBox->text()), narrow(locationBox->text()), schedule->text(),
                  [weak, weakDialog, picking, weakSave, errorLine, noteId](const CalendarActionResult& result) {
                    *picking = false;
                    // Done before the checks below, so the button works again even when the dialog
                    // that asked has been closed and the content is in a later one.
                    if (auto save = weakSave.lock()) save->setIsEnabled(true);
                    auto page = weak.lock();
                    auto shown = weakDialog.lock();
                    // An answer for a dialog that was already left changes nothing on the page: no
                    // message and no redrawing.
                    if (!page || !shown || !shown->isShowing()) return;
                    errorLine->show(result.message);
                    // Without a hand-off the dialog stays open with its entries, and Save can be
                    // pressed again.
                    if (!result.handedOff) return;
                    page->redrawCard(noteId);
                    shown->hide();
                  });
            });
          }));
      view->render_.on(dialog->primaryButtonClick,
                       [submit, weakDialog](auto&&, winui::ContentDialogButtonClickEventArgs& args) {
                         // The dialog stays until the hand-off's answer says it went through.
                         args.cancel = true;
                         submit(weakDialog);
                       });
      // The dialog keeps its closing handler itself: what it ends (the buttons' handlers, a pick
      // still open) must end also when the page went first.
      auto closing = std::make_shared<winui::EventRevoker>();
      *closing = dialog->closed.addRevocable([saveClick, copyClick, picking, closing](
                                                 const std::shared_ptr<winui::Object>& sender,
                                                 const winui::ContentDialogClosedEventArgs&) {
        winui::invokeAsHandler([&] {
          // The buttons are reused by the next dialog. A handler left on them would run beside the
          // new one, and after two openings a single press of Copy would copy twice.
          saveClick->revoke();
          copyClick->revoke();
          // A pick still open would save for a dialog the person already left.
          if (*picking) platform::dialogs::closeShowingFileDialog();
          if (auto closedDialog = std::dynamic_pointer_cast<winui::ContentDialog>(sender)) {
            // An element can have one parent at a time, so the content is taken out here;
            // otherwise the next opening could not put it into its new dialog.
            closedDialog->setContent(winui::Value());
          }
        });
      });
      dialog->showAsync();
    };
    // Looks up the current buttons at the press and locks both before asking, so neither a second
    // removal nor an add can start while the answer is pending. Without a card entry nothing is
    // sent.
    const auto remove = [weak, noteId, itemId] {
      auto view = weak.lock();
      if (!view || !view->opened_) return;
      auto* const found = view->calendarHandles(noteId, itemId);
      if (!found) return;
      found->addButton->setIsEnabled(false);
      found->removeButton->setIsEnabled(false);
      view->model_->dismissSuggestion(
          noteId, itemId, std::make_unique<SuggestionDismissalCallback>(weak, noteId, itemId));
    };
    // Keyed by the event's id, so a later entry with the same id replaces the earlier one. The
    // removal and its answer both reach the buttons through this entry.
    card.calendar[itemId] = CalendarCardHandles{frame, addButton, removeButton, open, remove};

    // A card can be drawn again while a removal is under way. The new buttons then start locked,
    // and the answer unlocks or hides them through the entry stored above.
    const bool pending = model_->isDismissing(noteId, itemId);
    addButton->setIsEnabled(!pending);
    // Removal has one more condition than adding: a note whose op is not empty can still hand its
    // events to the calendar.
    removeButton->setIsEnabled(!pending && note.op.empty());
    // Turns an action without arguments into a click handler and keeps its own copy of it, so the
    // handler does not depend on this function's variables.
    const auto clicked = [](std::function<void()> action) {
      return [action = std::move(action)](auto&&, winui::RoutedEventArgs&) { winui::invokeAsHandler(action); };
    };
    revokers.push_back(addButton->click.addRevocable(clicked(open)));
    revokers.push_back(removeButton->click.addRevocable(clicked(remove)));
  }
}

}  // namespace murmurquill::notes
