#pragma once
// The notes data of the signed-in account for as long as the Notes page lives: the store, the
// synchronisation engine and a 15-second timer that asks it to synchronise, plus the rules the
// editor applies before saving (lengths in code points, document limits), new identifiers and
// the notes analytics ("note_saved", "note_deleted").
//
// Contract
// 1. One thread only, the one `executor` runs on (the Notes page's worker); `syncTimer`, when
//    given, ticks on that thread (null: the owner asks for runs itself). Destroying the view model
//    stops the timer, releases the engine (late answers are dropped) and closes the store.
// 2. An unchanged save writes, reports and synchronises nothing. An invalid draft throws
//    std::invalid_argument "Invalid note length" before anything is written.
// 3. `organizationStatus` reads a server state without "items", or an item without "kind", as
//    having no events; a server state that is not JSON throws the JSON library's error.

#include <cstddef>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/RepeatingTimer.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Notes/CalendarExport.h"
#include "Services/Notes/NotesStore.h"
#include "Services/Notes/NotesSynchronization.h"
#include "ViewModels/RootWindow/Main/Notes/NoteCalendarItems.h"

namespace murmurquill {
class HistoryService;
class IMetrics;
}  // namespace murmurquill

namespace murmurquill::notes {

class NotesViewModel {
 public:
  NotesViewModel(const std::filesystem::path& databasePath, std::string account, HistoryService& historyService,
                 IMetrics& metrics, const IStringLocalizer& localizer, std::shared_ptr<ISerialExecutor> executor,
                 std::unique_ptr<IRepeatingTimer> syncTimer);
  ~NotesViewModel();
  NotesViewModel(const NotesViewModel&) = delete;
  NotesViewModel& operator=(const NotesViewModel&) = delete;

  void restoreEditor();
  bool canSave(const StoredNote& draft);
  std::u16string contentNotice(const StoredNote& draft);
  void saveNote(StoredNote draft, const StoredNote& stored);
  void deleteNote(const std::string& id);
  void retryOrganization(const std::string& id);
  ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer);

  // Suggested calendar events (NoteCalendarItems.h): the card's rows, the date line of a row, and
  // the hand-offs from the add-to-calendar dialog, each reported with
  // "note_external_action_requested" and "note_external_action_result" and kept as a receipt for
  // the backend: `addCalendarItem` opens the event in the calendar application; `saveCalendarItem`
  // saves it to a file the person chooses. The chooser does not hold the UI thread: it returns at
  // once and `done` gets the result later on the executor, never after the view model is gone.
  std::vector<NoteCalendarItem> calendarItems(const StoredNote& note);
  std::u16string scheduleLabel(std::string_view when) const;
  CalendarActionResult addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                       const std::string& location, const std::string& when);
  void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                        const std::string& location, const std::string& when,
                        std::function<void(const CalendarActionResult&)> done);

  const IStringLocalizer& localizer;
  IMetrics& metrics;
  NotesStore store;
  std::shared_ptr<NotesSynchronization> synchronization;

 private:
  void trackSaved(const StoredNote& note, const char* operation);
  // The event to hand off, or the result that refuses it.
  std::variant<CalendarEvent, CalendarActionResult> prepareHandOff(const std::string& noteId, const std::string& itemId,
                                                                   const std::string& title,
                                                                   const std::string& location,
                                                                   const std::string& when);
  // Reports the hand-off's `result` ("handed_off", "cancelled", "unsupported", "failed"), keeps
  // its receipt and answers what the dialog shows.
  CalendarActionResult finishHandOff(const CalendarEvent& event, const std::string& result,
                                     std::chrono::steady_clock::time_point started);

  std::shared_ptr<ISerialExecutor> executor_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();  // answers that arrive later hold it weakly

  std::unique_ptr<IRepeatingTimer> syncTimer_;
};

// The editor's rules over a draft, with the document's limits answered by `withinLimits` (the
// store's check, or one over the picture sizes a page already knows).
using DocumentLimitCheck = std::function<bool(const std::string& document)>;
bool noteCanBeSaved(const StoredNote& draft, const DocumentLimitCheck& withinLimits);
std::u16string noteContentNotice(const IStringLocalizer& localizer, const StoredNote& draft,
                                 const DocumentLimitCheck& withinLimits);
// A calendar row's date line ("Notes_CalendarSchedule" around `when`), empty for no time.
std::u16string noteScheduleLabel(const IStringLocalizer& localizer, std::string_view when);

bool noteMatchesSearch(const StoredNote& note, const std::u16string& query);
std::u16string noteShareText(const StoredNote& note);
NoteOrganization organizationStatus(const StoredNote& note);

}  // namespace murmurquill::notes
