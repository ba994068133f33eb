#pragma once
// The Notes page's model over the notes of one account: the store and the synchronisation engine
// run on the page's worker, the page reads the record the worker publishes (through the page
// state publisher), and the editor's saves are coalesced on the UI thread before they go there.
// Made by the composition root (`makeNotesPage`); the page sees it only as `INotesPageModel`.
//
// Contract: that of INotesPageModel (NotesPageModel.h). Besides:
// 1. The notes are reached only through `INotesData`, and only on the worker: every command is
//    one item there, after which the worker reads the notes again and publishes (after an editor
//    save only the draft, or nothing for a stored note's editor state, so typing reads no list);
//    the engine's own answers, which run there too, publish the same way, reading the notes again
//    when it told of a change. The UI thread never calls the data.
// 2. Each save carries the editor's whole state, so a newer one replaces a waiting one whole, and
//    the worker writes the saves handed to it in order. A save that fails is reported once and not
//    tried again (the next change saves everything the editor holds).
// 3. What the page sent and the worker has not yet published stays laid over the record: the
//    newest draft, the notes deleted, the pictures saved (by size), the suggestions being removed,
//    and `synchronizing` is true while any command is still on its way.
// 4. Answers (pictures, removals, calendar hand-offs) are kept on the UI thread and given there,
//    after the record the worker published with them; what the page gave for them is destroyed
//    there too, also when the model closes first.
// 5. `close` hands the waiting save to the worker and then the closing of the notes, and waits for
//    the worker to carry out what it was handed; then it answers the commits still on their way
//    with what became of them. A save lost at close is a diagnostic line, without note text.
//    Destroying the model closes it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/RepeatingTimer.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Notes/NoteRecords.h"
#include "Services/Notes/NotesSynchronization.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageModel.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {
class HistoryService;
class IMetrics;
}  // namespace murmurquill

namespace murmurquill::notes {

class NotesViewModel;

// The account's notes as the page model uses them; every call on the worker.
class INotesData {
 public:
  virtual ~INotesData() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer) = 0;
  virtual bool introSeen(const std::string& version) = 0;
  virtual void markIntroSeen(const std::string& version) = 0;
  virtual std::vector<StoredNote> listNotes() = 0;
  virtual StoredNote loadDraft() = 0;
  virtual std::map<std::string, std::uint64_t> imageSizes() = 0;
  virtual std::vector<NoteCalendarItem> calendarItems(const StoredNote& note) = 0;
  virtual void saveDraft(const StoredNote& draft) = 0;
  virtual void saveEditorState(const StoredNote& edited, const StoredNote& stored) = 0;
  virtual void restoreEditor() = 0;
  virtual void saveNote(StoredNote draft, const StoredNote& stored) = 0;
  virtual void deleteNote(const std::string& id) = 0;
  virtual void retryOrganization(const std::string& id) = 0;
  virtual void pruneImages() = 0;
  virtual void saveImage(const std::string& digest, const std::string& bytes) = 0;
  virtual void synchronize() = 0;
  virtual bool synchronizing() const = 0;
  virtual bool isDismissing(const std::string& noteId, const std::string& itemId) const = 0;
  virtual void loadImage(std::string noteId, std::string digest, std::unique_ptr<INoteImageCallback> callback) = 0;
  virtual void dismissSuggestion(std::string noteId, std::string itemId,
                                 std::unique_ptr<INoteSuggestionDismissalCallback> callback) = 0;
  virtual CalendarActionResult addCalendarItem(const std::string& noteId, const std::string& itemId,
                                               const std::string& title, const std::string& location,
                                               const std::string& when) = 0;
  // `done` is called on the worker.
  virtual void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                const std::string& location, const std::string& when,
                                std::function<void(const CalendarActionResult&)> done) = 0;
  // The view model behind the data, when it is the store's (tests and pictures reach the store
  // through it).
  virtual NotesViewModel* storeModel() noexcept { return nullptr; }
};

// Opens the account's notes on the worker; `worker` is the executor the engine's answers must run
// on. Throws when the notes cannot be opened.
using NotesDataOpener = std::function<std::unique_ptr<INotesData>(std::shared_ptr<ISerialExecutor> worker)>;

// What the Notes page model of one account is made from.
struct NotesPageSources {
  const IStringLocalizer* localizer = nullptr;
  IMetrics* metrics = nullptr;
  HistoryService* historyService = nullptr;  // null: no signed-in runtime, `open` throws
  std::filesystem::path dataDirectory;
  std::string serviceEnvironment;
  std::string accountKey;
  std::string applicationVersion;
  // The UI thread's executor: records, answers and the coalesced saves reach the page there.
  std::shared_ptr<ISerialExecutor> uiExecutor;
  // The worker the notes live on (a thread of the page's own; tests and pictures may pass the UI
  // queue so one thread runs everything).
  std::shared_ptr<ISerialExecutor> worker;
  // The 15-second synchronisation timer, ticking on the UI thread; each tick asks the worker.
  std::function<std::unique_ptr<IRepeatingTimer>()> makeSyncTimer;
};

PageNote toPage(const StoredNote& note);
StoredNote toStore(const PageNote& note);

// What the worker publishes to the page.
struct NotesRecord {
  std::uint64_t applied = 0;  // the last command the worker carried out
  bool loaded = false;
  bool failed = false;
  bool introSeen = false;
  bool synchronizing = false;
  std::vector<PageNote> notes;
  PageNote draft;
  std::map<std::string, std::uint64_t> imageBytes;
  std::map<std::string, std::vector<NoteCalendarItem>> calendar;  // by note
  std::set<std::pair<std::string, std::string>> dismissing;       // (note, item)
  friend bool operator==(const NotesRecord&, const NotesRecord&) = default;
};

class INotesRecordObserver {
 public:
  virtual ~INotesRecordObserver() = default;
  virtual void onNotesRecord(const NotesRecord& record) = 0;
  virtual void onRecordConflict() = 0;
  virtual void onRecordWriteFailed() = 0;
  virtual void onRecordReadFailed() = 0;
  virtual void onRecordAnswer(std::uint64_t ticket, std::variant<std::string, bool, CalendarActionResult> answer) = 0;
};

class NotesStorePage final : public INotesPageModel,
                             public INotesRecordObserver,
                             public std::enable_shared_from_this<NotesStorePage> {
 public:
  NotesStorePage(NotesPageSources sources, NotesDataOpener opener);
  ~NotesStorePage() override;
  NotesStorePage(const NotesStorePage&) = delete;
  NotesStorePage& operator=(const NotesStorePage&) = delete;

  void open() override;
  ObserverConnection addObserver(std::weak_ptr<INotesPageObserver> observer) override;
  std::u16string text(std::string_view key) const override;
  bool loaded() const override;
  NotesPageRecord record() override;
  bool introSeen() override;
  void markIntroSeen(std::function<void(bool landed)> done) override;
  std::vector<PageNote> listNotes() override;
  std::optional<PageNote> findNote(const std::string& id) override;
  PageNote loadDraft() override;
  void saveDraft(PageNote draft) override;
  void saveEditorState(PageNote edited, PageNote stored) override;
  void flushEditor() override;
  void restoreEditor() override;
  void commitEditor(bool note, std::function<void(bool landed)> done) override;
  bool canSave(const PageNote& draft) override;
  std::u16string contentNotice(const PageNote& draft) override;
  void saveNote(PageNote draft, const PageNote& stored, std::function<void(bool landed)> done) override;
  void deleteNote(const std::string& id, std::function<void(bool landed)> done) override;
  void retryOrganization(const std::string& id) override;
  void pruneImages() override;
  void saveImage(const std::string& digest, const std::string& bytes, std::function<void(bool landed)> done) override;
  void synchronize() override;
  bool synchronizing() const override;
  void loadImage(std::string noteId, std::string digest, std::unique_ptr<INotePictureReply> reply) override;
  void dismissSuggestion(std::string noteId, std::string itemId, std::unique_ptr<INoteDismissalReply> reply) override;
  bool isDismissing(const std::string& noteId, const std::string& itemId) const override;
  std::vector<NoteCalendarItem> calendarItems(const PageNote& note) override;
  std::u16string scheduleLabel(std::string_view when) const override;
  void addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                       const std::string& location, const std::string& when,
                       std::function<void(const CalendarActionResult&)> done) override;
  void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                        const std::string& location, const std::string& when,
                        std::function<void(const CalendarActionResult&)> done) override;
  void close() override;

  void onNotesRecord(const NotesRecord& record) override;
  void onRecordConflict() override;
  void onRecordWriteFailed() override;
  void onRecordReadFailed() override;
  void onRecordAnswer(std::uint64_t ticket, std::variant<std::string, bool, CalendarActionResult> answer) override;

  // Has the worker read the notes again and publish them (after a test or a picture program
  // wrote to the store behind the page's back).
  void refresh();
  // The view model behind the page (null before the worker opened the notes, after `close`, and
  // for data other than the store's), for tests and pictures whose worker is the UI queue.
  NotesViewModel* viewModel() const noexcept;
  // How many coalesced saves were handed to the worker.
  std::uint64_t editorWrites() const noexcept { return editorWrites_; }

  // The model's side on the worker (NotesStorePage.cpp).
  class Worker;

 private:
  struct PendingSave {
    bool draft = false;
    StoredNote edited;
    StoredNote stored;
  };
  using Answer = std::variant<std::string, bool, CalendarActionResult>;
  using Publisher = PageStatePublisher<NotesRecord, INotesRecordObserver>;
  using PagePublisher = PageStatePublisher<NotesPageRecord, INotesPageObserver>;

  void opened() const;
  // Hands `work` to the worker as the next command; a throw there is told as `onNotesSaveFailed`
  // when `reportFailure`, else as a diagnostic line starting with `quietPrefix`.
  std::uint64_t command(std::function<void(INotesData&)> work, bool reportFailure = true,
                        const char* quietPrefix = "");
  // What the worker reads again after a command: everything, the draft alone, or nothing.
  enum class Reread { everything, draft, nothing };
  std::uint64_t send(std::function<void(INotesData&)> work, Reread reread, bool reportFailure = true,
                     const char* quietPrefix = "");
  // Hands `work` to the worker as the next command whose outcome answers `done` (contract 3);
  // a throw there is a diagnostic line starting with `failurePrefix` and told through `done`
  // alone (as `onNotesSaveFailed` when `done` is empty). Returns the command's sequence.
  std::uint64_t sendAnswered(std::function<void(INotesData&)> work, Reread reread, std::function<void(bool)> done,
                             const char* failurePrefix);
  std::uint64_t keepAnswer(std::function<void(Answer)> answer);
  void queue(PendingSave save);
  void writeQueued();
  void handOffPending();
  std::function<bool(const std::string&)> limitCheck() const;

  NotesPageSources sources_;
  NotesDataOpener opener_;
  std::shared_ptr<Worker> worker_;
  std::shared_ptr<ISerialExecutor> workerExecutor_;
  std::shared_ptr<Publisher> publisher_;
  ObserverConnection recordConnection_;
  std::unique_ptr<IRepeatingTimer> syncTimer_;
  // What the page shows (NotesPageRecord) and the failures told after it, delivered on the UI
  // executor after the worker's record they follow; `revision_` counts the records that changed.
  std::shared_ptr<PagePublisher> pagePublisher_;
  std::uint64_t revision_ = 0;
  NotesRecord record_;
  std::uint64_t sequence_ = 0;
  std::optional<PendingSave> pending_;
  bool writePosted_ = false;
  bool closed_ = false;
  bool loadFailureTold_ = false;
  std::uint64_t editorWrites_ = 0;
  // What the page sent that the worker has not published yet (3): each with its command.
  std::optional<std::pair<std::uint64_t, PageNote>> sentDraft_;
  std::optional<std::uint64_t> introMarked_;
  std::map<std::string, std::uint64_t> deleted_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> savedImages_;  // digest: command, bytes
  std::map<std::pair<std::string, std::string>, std::uint64_t> dismissals_;
  std::uint64_t nextTicket_ = 0;
  std::map<std::uint64_t, std::function<void(Answer)>> answers_;
  // The commits on their way, by ticket: what the worker made of each (set there, read here
  // once the worker is done with it) and whom to tell.
  struct Commit {
    std::shared_ptr<std::atomic<bool>> landed;
    std::function<void(bool)> done;
  };
  std::map<std::uint64_t, Commit> commits_;
};

// The model of the account's Notes page over its notes store; nothing is opened before `open`.
std::shared_ptr<NotesStorePage> makeNotesPage(NotesPageSources sources);
// The account's notes store as page data, opened on the worker (what `makeNotesPage` opens;
// tests wrap it). Throws when the store cannot be opened.
std::unique_ptr<INotesData> openStoreNotes(const NotesPageSources& sources, std::shared_ptr<ISerialExecutor> worker);
// The same over other notes data (tests).
std::shared_ptr<NotesStorePage> makeNotesPage(NotesPageSources sources, NotesDataOpener opener);

}  // namespace murmurquill::notes
