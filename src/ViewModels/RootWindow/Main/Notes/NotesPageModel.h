#pragma once
// The Notes page's model: the page's own note record, the calendar rows and hand-off answers a
// card shows, the observer the page hears changes on, and the commands the page sends. Service-free:
// the view includes only this, and the composition root makes the model (`makeNotesPage`,
// NotesStorePage.h) over the account's notes store and synchronisation engine.
//
// Contract
// 1. UI thread only: every command, query and observer call. The account's notes (the store and
//    the synchronisation engine) live on a worker of their own: a command hands its work there and
//    returns at once, and the queries answer from the newest record the worker published, with
//    what the page itself sent since laid over it (the draft it saved, the notes it deleted, the
//    pictures it added), so the page reads what it wrote before the worker has written it.
//    Nothing is called on the page after `close` (but the answers to commits, which `close`
//    gives before it returns), and every command after it does nothing (queries answer empty).
// 2. `open` opens the account's notes on the worker; it throws only when the page lacks what it
//    is made from. Notes that cannot be opened are told once as `onNotesLoadFailed`, and every
//    later command then throws, so the page shows "Notes_LoadFailed". `onNotesChanged` carries
//    the record when what it shows changed, the first time once the notes are open; the model's
//    page state publisher delivers it, and the failures told after it, on the UI executor.
// 3. Editor saves (`saveDraft`, `saveEditorState`) are coalesced: the newest one waits for the UI
//    executor's next turn, and any later command, `flushEditor` and `close` hand it to the worker
//    first, so a keystroke is never lost, also while an earlier save is still being written, and
//    the worker writes the saves in the order they were made. A save that fails is reported once
//    (`onNotesSaveFailed`), as is every other write the worker could not make, and each is a
//    diagnostic line. A commit (`commitEditor`), Save (`saveNote`), a delete and the banner's
//    "seen" mark answer for themselves instead (`done(landed)`, once, on the UI thread, after the
//    record that shows it; `close` answers those still on their way before it returns): the
//    editor closes, a card goes and the banner hides only on that word, and whoever discards
//    the page learns from it whether the edit is safe.
// 4. Edited text stays in memory and the store only; none of it is written to a log.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill::notes {

inline constexpr std::size_t kMaxTitleCodePoints = 60;
inline constexpr std::size_t kMaxBodyCodePoints = 10000;
inline constexpr std::size_t kLongBodyCodePoints = 6000;

// One note as the page shows and edits it.
struct PageNote {
  std::string id;
  std::u16string title;
  std::u16string body;
  std::u16string rich;   // the editor's rich text, kept on this device only
  std::string document;  // the note document (JSON text) or empty for a plain note
  std::string server;    // the backend's last state of the note (compact JSON) or empty
  std::string created;
  std::string op;  // the unacknowledged local change, empty when in step with the server
  std::string tz;
  bool deleted = false;
  bool copy = false;
  std::string edited;
  std::u16string dateLabel;  // only in `listNotes`: "today", "yesterday" or a date
  std::u16string timeLabel;
  friend bool operator==(const PageNote&, const PageNote&) = default;
};

struct NoteOrganization {
  bool canRetry = false;
  bool hasEvents = false;
  bool hasStructure = false;
  friend bool operator==(const NoteOrganization&, const NoteOrganization&) = default;
};

// A suggested calendar event on a note's card.
struct NoteCalendarItem {
  std::string itemId;
  std::string title;
  std::string location;
  std::string when;
  bool allDay = false;
  bool handedOff = false;
  friend bool operator==(const NoteCalendarItem&, const NoteCalendarItem&) = default;
};

struct CalendarActionResult {
  bool handedOff = false;
  std::u16string message;
  friend bool operator==(const CalendarActionResult&, const CalendarActionResult&) = default;
};

// What the page shows of the account's notes: the record the worker published, with what the
// page itself sent since laid over it (2, 1).
struct NotesPageRecord {
  // Grows with each record of the worker's that changed what the page shows, also when what the
  // page sent hides the change (a save written while a newer one waits).
  std::uint64_t revision = 0;
  bool loaded = false;
  bool introSeen = false;
  std::vector<PageNote> notes;  // newest first, without the ones the page deleted
  PageNote draft;
  friend bool operator==(const NotesPageRecord&, const NotesPageRecord&) = default;
};

class INotesPageObserver {
 public:
  virtual ~INotesPageObserver() = default;
  // The newest record, on the UI thread, after the worker published a change of it.
  virtual void onNotesChanged(const NotesPageRecord& record) = 0;
  virtual void onNotesConflict() = 0;
  // A write failed on the worker (3).
  virtual void onNotesSaveFailed() = 0;
  // The notes could not be opened, or read again after a change (2).
  virtual void onNotesLoadFailed() = 0;
};

// A picture's bytes for a note: `complete` runs at most once, on the UI thread; the callback may
// be destroyed uncalled (the page or the engine went away).
class INotePictureReply {
 public:
  virtual ~INotePictureReply() = default;
  virtual void complete(std::string bytes) = 0;
};

// The outcome of removing a suggestion, under the same rules as a picture's reply.
class INoteDismissalReply {
 public:
  virtual ~INoteDismissalReply() = default;
  virtual void complete(bool dismissed) = 0;
};

class INotesPageModel {
 public:
  virtual ~INotesPageModel() = default;

  virtual void open() = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<INotesPageObserver> observer) = 0;
  virtual std::u16string text(std::string_view key) const = 0;
  // True once the worker has opened the notes and published what they hold.
  virtual bool loaded() const = 0;
  // The record as it stands now: what `onNotesChanged` would carry, with the page's latest
  // commands laid over it (what a page renders first, and after a command of its own).
  virtual NotesPageRecord record() = 0;

  // The intro banner's "seen" mark for this version of the application.
  virtual bool introSeen() = 0;
  // Answers as a commit does (3); a banner whose mark did not land is still due.
  virtual void markIntroSeen(std::function<void(bool landed)> done) = 0;

  virtual std::vector<PageNote> listNotes() = 0;
  virtual std::optional<PageNote> findNote(const std::string& id) = 0;
  virtual PageNote loadDraft() = 0;
  // Coalesced (3): the new-note draft, and the editor state of a stored note being edited.
  virtual void saveDraft(PageNote draft) = 0;
  virtual void saveEditorState(PageNote edited, PageNote stored) = 0;
  // Hands the editor save still waiting, if any, to the worker now.
  virtual void flushEditor() = 0;
  // Commits the editor state of the note being edited (the editor closes).
  virtual void restoreEditor() = 0;
  // Hands the waiting editor save to the worker and, for a stored note (`note`), applies the
  // editor state to the note there. `done(landed)` tells whether all of it was written: once, on
  // the UI thread, after the record that shows it; when the model closes first, `close` carries
  // the commit out and gives the answer before it returns. Throws, without calling `done`, when
  // the notes are not open.
  virtual void commitEditor(bool note, std::function<void(bool landed)> done) = 0;
  virtual bool canSave(const PageNote& draft) = 0;
  virtual std::u16string contentNotice(const PageNote& draft) = 0;
  // Saves a draft as a note; throws std::invalid_argument "Invalid note length" for one that
  // `canSave` refuses, without calling `done`. Both answer as a commit does (3); a note whose
  // delete did not land is listed again.
  virtual void saveNote(PageNote draft, const PageNote& stored, std::function<void(bool landed)> done) = 0;
  virtual void deleteNote(const std::string& id, std::function<void(bool landed)> done) = 0;
  virtual void retryOrganization(const std::string& id) = 0;
  virtual void pruneImages() = 0;
  // Stores a picture for the editor; answers as a commit does (3), so the picture is placed only
  // once it is stored.
  virtual void saveImage(const std::string& digest, const std::string& bytes, std::function<void(bool landed)> done) = 0;

  // Synchronisation with the backend.
  virtual void synchronize() = 0;
  virtual bool synchronizing() const = 0;
  virtual void loadImage(std::string noteId, std::string digest, std::unique_ptr<INotePictureReply> reply) = 0;
  virtual void dismissSuggestion(std::string noteId, std::string itemId,
                                 std::unique_ptr<INoteDismissalReply> reply) = 0;
  virtual bool isDismissing(const std::string& noteId, const std::string& itemId) const = 0;

  // Suggested calendar events: the card's rows, a row's date line, and the hand-offs of the
  // add-to-calendar dialog. Both answer `done` later, on the UI thread, never after the model is
  // closed, and after the record that shows the hand-off: `addCalendarItem` once the calendar
  // application was asked, `saveCalendarItem` once a file was chosen and written.
  virtual std::vector<NoteCalendarItem> calendarItems(const PageNote& note) = 0;
  virtual std::u16string scheduleLabel(std::string_view when) const = 0;
  virtual void addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                               const std::string& location, const std::string& when,
                               std::function<void(const CalendarActionResult&)> done) = 0;
  virtual void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                const std::string& location, const std::string& when,
                                std::function<void(const CalendarActionResult&)> done) = 0;

  // The page is gone: the waiting editor save is handed to the worker, which writes it and then
  // closes the notes; the commits still on their way are answered before it returns.
  virtual void close() = 0;
};

// The page's rules (pure, any thread).

// Unicode code points: UTF-16 units that are not low surrogates.
std::size_t codePointCount(std::u16string_view text) noexcept;
bool noteMatchesSearch(const PageNote& note, const std::u16string& query);
std::u16string noteShareText(const PageNote& note);
// A server state without "items", or an item without "kind", has no events; a server state that
// is not JSON throws the JSON library's error.
NoteOrganization organizationStatus(const PageNote& note);
// One diagnostic line: `prefix` followed by `message` (never note text).
void writeNotesDiagnostic(std::string_view prefix, std::string_view message) noexcept;

}  // namespace murmurquill::notes
