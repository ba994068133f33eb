/*
 * Keeps a UI-side picture of the notes while the store and its engine are worked on a serial
 * worker. Calls from the page become numbered commands; after each item the worker rereads what
 * was marked as changed, publishes a record carrying the last number applied, then emits
 * conflicts, failures and answers. The page replaces its record with the new one and lays over it
 * whatever it sent that is not applied yet, such as a draft or a deletion. Opening has to precede
 * commands, and closing carries out the commands left before it returns.
 */
#include "ViewModels/RootWindow/Main/Notes/NotesStorePage.h"

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "Services/Notes/NoteDocument.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageSupport.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"

namespace murmurquill::notes {
namespace {

// Both records name the same fields; a field added to one and not the other fails here.
template <class To, class From>
To sameNote(const From& n) {
  // Copied by hand, so a new field has to be added to this list as well as to both records: the
  // size check below compares the records and does not look at the list.
  To out;
  out.id = n.id;
  out.title = n.title;
  out.body = n.body;
  out.rich = n.rich;
  out.document = n.document;
  out.server = n.server;
  out.created = n.created;
  out.op = n.op;
  out.tz = n.tz;
  out.deleted = n.deleted;
  out.copy = n.copy;
  out.edited = n.edited;
  out.dateLabel = n.dateLabel;
  out.timeLabel = n.timeLabel;
  return out;
}
static_assert(sizeof(PageNote) == sizeof(StoredNote), "the page's note and the store's hold the same fields");

// What a failed write says in the log: the store's and the engine's fixed texts, but only the
// kind of a JSON error, whose text may quote the note it read.
std::string failureText(const std::exception& error) {
  // The cast matches any nlohmann error whatever its concrete kind. A parse error with id 101, for
  // example, is logged as "note document error 101", without the text that what() would add.
  if (const auto* json = dynamic_cast<const nlohmann::json::exception*>(&error)) {
    return "note document error " + std::to_string(json->id);
  }
  return error.what();
}

// A draft as the store gives it back: only what it keeps of one.
PageNote draftAsStored(const StoredNote& draft) {
  // Id, dates and server state stay at their defaults. The page reduces the drafts it has only
  // sent in the same way, so what it shows before and after the store's answer compares equal.
  PageNote out;
  out.title = draft.title;
  out.body = draft.body;
  out.rich = draft.rich;
  out.document = draft.document;
  return out;
}

// Lets a lambda be posted as a work item. std::function needs copyable captures, which is why
// move-only objects are put into a shared_ptr before they are captured for one of these.
class FunctionItem final : public ISerialWorkItem {
 public:
  explicit FunctionItem(std::function<void()> run) : run_(std::move(run)) {}
  void run() override { run_(); }

 private:
  std::function<void()> run_;
};

// The account's notes over the store's view model.
class StoreNotesData final : public INotesData {
 public:
  // Dereferences the history service, metrics and localizer, so all three must be set;
  // openStoreNotes checks them first.
  StoreNotesData(const NotesPageSources& sources, std::shared_ptr<ISerialExecutor> worker)
      : model(sources.dataDirectory / "notes.sqlite", notesStoreKey(sources.serviceEnvironment, sources.accountKey),
              *sources.historyService, *sources.metrics, *sources.localizer, std::move(worker), nullptr) {}

  ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer) override {
    return model.addObserver(std::move(observer));
  }
  bool introSeen(const std::string& version) override { return model.store.introSeen(version); }
  void markIntroSeen(const std::string& version) override { model.store.markIntroSeen(version); }
  std::vector<StoredNote> listNotes() override { return model.store.listNotes(); }
  StoredNote loadDraft() override { return model.store.loadDraft(); }
  std::map<std::string, std::uint64_t> imageSizes() override { return model.store.imageSizes(); }
  std::vector<NoteCalendarItem> calendarItems(const StoredNote& note) override { return model.calendarItems(note); }
  void saveDraft(const StoredNote& draft) override { model.store.saveDraft(draft); }
  void saveEditorState(const StoredNote& edited, const StoredNote& stored) override {
    model.store.saveEditorState(edited, stored);
  }
  void restoreEditor() override { model.restoreEditor(); }
  void saveNote(StoredNote draft, const StoredNote& stored) override { model.saveNote(std::move(draft), stored); }
  void deleteNote(const std::string& id) override { model.deleteNote(id); }
  void retryOrganization(const std::string& id) override { model.retryOrganization(id); }
  void pruneImages() override { model.store.pruneImages(); }
  void saveImage(const std::string& digest, const std::string& bytes) override {
    model.store.saveImage(digest, bytes);
  }
  void synchronize() override { model.synchronization->synchronize(); }
  bool synchronizing() const override { return model.synchronization->busy(); }
  bool isDismissing(const std::string& noteId, const std::string& itemId) const override {
    return model.synchronization->isDismissing(noteId, itemId);
  }
  void loadImage(std::string noteId, std::string digest, std::unique_ptr<INoteImageCallback> callback) override {
    model.synchronization->loadImage(std::move(noteId), std::move(digest), std::move(callback));
  }
  void dismissSuggestion(std::string noteId, std::string itemId,
                         std::unique_ptr<INoteSuggestionDismissalCallback> callback) override {
    model.synchronization->dismissSuggestion(std::move(noteId), std::move(itemId), std::move(callback));
  }
  CalendarActionResult addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                       const std::string& location, const std::string& when) override {
    return model.addCalendarItem(noteId, itemId, title, location, when);
  }
  void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                        const std::string& location, const std::string& when,
                        std::function<void(const CalendarActionResult&)> done) override {
    model.saveCalendarItem(noteId, itemId, title, location, when, std::move(done));
  }
  // Points into this object, so the pointer ends with it when the worker's finish() drops the
  // data.
  NotesViewModel* storeModel() noexcept override { return &model; }

  NotesViewModel model;
};

}  // namespace

PageNote toPage(const StoredNote& note) { return sameNote<PageNote>(note); }
StoredNote toStore(const PageNote& note) { return sameNote<StoredNote>(note); }

// The page model's side on the worker: the data, the last command carried out, and the reading
// and publishing that follow every item the worker runs for the notes. Touched only there, but
// for `publisher`, which is made before and closed on the UI thread.
class NotesStorePage::Worker final : public INotesObserver, public std::enable_shared_from_this<Worker> {
 public:
  using Answer = NotesStorePage::Answer;

  // Runs `item`, then publishes what it changed.
  class Hooked final : public ISerialExecutor {
   public:
    // The worker is held weakly because the data it owns is handed this executor; a strong
    // reference here could tie the two into a cycle.
    Hooked(std::shared_ptr<ISerialExecutor> inner, std::weak_ptr<Worker> worker)
        : inner_(std::move(inner)), worker_(std::move(worker)) {}
    void post(std::unique_ptr<ISerialWorkItem> item) override {
      // A null item is dropped here, since the wrapper below would dereference it.
      if (!item) return;
      inner_->post(std::make_unique<FunctionItem>(
          [worker = worker_, item = std::shared_ptr<ISerialWorkItem>(std::move(item))] {
            try {
              item->run();
            } catch (...) {
              // As the executor would: the item's failure is its own; the record still follows.
            }
            // Once the worker is gone the item has still run, but there is no record left to
            // publish.
            if (auto live = worker.lock()) live->afterWork();
          }));
    }
    bool isCurrent() const override { return inner_->isCurrent(); }

   private:
    std::shared_ptr<ISerialExecutor> inner_;
    std::weak_ptr<Worker> worker_;
  };

  Worker(std::shared_ptr<Publisher> publisher, std::string version)
      : publisher(std::move(publisher)), version(std::move(version)) {}

  // Only sets a flag; the reading waits for afterWork(). Several notifications during one item
  // therefore cost one reading.
  void onNotesChanged() override { dirty = true; }
  void onNotesConflict() override { conflict = true; }

  // Values wait here until afterWork() has published the record, and leave in the order they came.
  void answer(std::uint64_t ticket, Answer value) { answers.emplace_back(ticket, std::move(value)); }

  // The page's commands wait here in order; each posted drain carries out the oldest. They are
  // kept apart from the executor so that closing can carry out what is left before the notes go.
  void enqueue(std::function<void()> command) {
    std::lock_guard lock(mutex);
    commands.push_back(std::move(command));
  }
  // The command is taken under the lock but run outside it, so the page can go on queueing while a
  // slow one runs. False means the queue was empty, as it is for a drain whose command finish()
  // has already carried out.
  bool runOne() {
    std::function<void()> next;
    {
      std::lock_guard lock(mutex);
      if (commands.empty()) return false;
      next = std::move(commands.front());
      commands.pop_front();
    }
    next();
    return true;
  }
  // Carries out every command left, then closes the notes.
  void finish() {
    while (runOne()) {
    }
    // Set only after the loop, because a command that sees `closed` returns without doing its
    // work. The observer connection is then released before the data it belongs to.
    closed = true;
    connection.reset();
    data.reset();
  }

  // Runs after every item, the engine's own ones included. It starts from the record published
  // last, so parts that are not read again keep their values.
  void afterWork() {
    if (closed) return;
    bool readFailed = false;
    NotesRecord next = publisher->current();
    // Copied even when nothing is reread: the page drops its overlays by this number, so a command
    // that changes nothing visible must still advance it.
    next.applied = applied;
    next.failed = failed;
    if (data && !dirty && draftDirty) {
      // An editor save changed the draft alone: the notes need no second reading.
      draftDirty = false;
      try {
        next.draft = draftAsStored(data->loadDraft());
      } catch (const std::exception& error) {
        writeNotesDiagnostic("notes read failed: ", error.what());
        readFailed = true;
      }
    }
    if (data && dirty) {
      // Cleared before the reads, so a change reported while they run leaves its mark for the next
      // pass. The full reading includes the draft, which settles that flag too.
      dirty = false;
      draftDirty = false;
      try {
        next.introSeen = data->introSeen(version);
        next.notes.clear();
        next.calendar.clear();
        for (const StoredNote& note : data->listNotes()) {
          next.notes.push_back(toPage(note));
          auto items = data->calendarItems(note);
          // Notes without items get no entry; the page's calendarItems() turns a missing entry
          // into an empty list.
          if (!items.empty()) next.calendar[note.id] = std::move(items);
        }
        next.draft = draftAsStored(data->loadDraft());
        next.imageBytes = data->imageSizes();
        next.loaded = true;
      } catch (const std::exception& error) {
        writeNotesDiagnostic("notes read failed: ", error.what());
        readFailed = true;
      }
    }
    if (data) {
      // These are states of the engine that no dirty flag announces, so they are asked for after
      // every item. Dismissals are looked up only for items in the record's calendar, which must
      // be up to date by now.
      next.synchronizing = data->synchronizing();
      next.dismissing.clear();
      for (const auto& [noteId, items] : next.calendar) {
        for (const auto& item : items) {
          if (data->isDismissing(noteId, item.itemId)) next.dismissing.emplace(noteId, item.itemId);
        }
      }
    }
    publisher->publish(std::move(next));
    // Effects follow the record they belong with: an answer is heard after what it changed.
    if (readFailed) publisher->emit(&INotesRecordObserver::onRecordReadFailed);
    // The exchange clears the flag as it is read, so a conflict raised twice during one item is
    // told once.
    if (std::exchange(conflict, false)) publisher->emit(&INotesRecordObserver::onRecordConflict);
    if (std::exchange(writeFailed, false)) publisher->emit(&INotesRecordObserver::onRecordWriteFailed);
    for (auto& [ticket, value] : std::exchange(answers, {})) {
      publisher->emit(&INotesRecordObserver::onRecordAnswer, ticket, std::move(value));
    }
  }

  std::shared_ptr<Publisher> publisher;
  const std::string version;
  std::unique_ptr<INotesData> data;
  ObserverConnection connection;
  // Number of the last command carried out, whether it succeeded or not.
  std::uint64_t applied = 0;
  // Starts true, so the pass after opening reads everything without being asked to.
  bool dirty = true;
  bool draftDirty = false;
  // Set when opening failed and not cleared again. Commands then find no data and skip their work.
  bool failed = false;
  bool closed = false;
  bool conflict = false;
  bool writeFailed = false;
  std::vector<std::pair<std::uint64_t, Answer>> answers;
  // Guards `commands` alone, the queue that the page fills and the worker empties. The other
  // members rely on staying on the worker and take no lock.
  std::mutex mutex;
  std::deque<std::function<void()>> commands;
};

namespace {

// Hands an engine's answer back to the worker side, which gives it to the page after the record.
template <class Interface, class Value>
class AnswerForward final : public Interface {
 public:
  // Holds the worker weakly, so an engine that answers after the notes were closed and released
  // has no effect. The call has to come on the worker, as the list of answers is not locked.
  AnswerForward(std::weak_ptr<NotesStorePage::Worker> worker, std::uint64_t ticket)
      : worker_(std::move(worker)), ticket_(ticket) {}
  void complete(Value value) override {
    if (auto live = worker_.lock()) live->answer(ticket_, std::move(value));
  }

 private:
  std::weak_ptr<NotesStorePage::Worker> worker_;
  std::uint64_t ticket_;
};

}  // namespace

NotesStorePage::NotesStorePage(NotesPageSources sources, NotesDataOpener opener)
    : sources_(std::move(sources)), opener_(std::move(opener)) {
  // Made here and not in open(), so that observers can connect first and miss nothing. Without a
  // UI executor there is no publisher, and open() refuses to go on.
  if (sources_.uiExecutor) {
    pagePublisher_ = PagePublisher::create(*sources_.uiExecutor, &INotesPageObserver::onNotesChanged);
  }
}

NotesStorePage::~NotesStorePage() { close(); }

// A second call while open does nothing, and a closed page cannot be opened again. Missing parts
// throw here, but a store that fails to open does so later on the worker and is told through the
// record's `failed`. The page must already be owned by a shared_ptr, because shared_from_this() is
// used below.
void NotesStorePage::open() {
  if (closed_) throw std::runtime_error("Notes page is closed");
  if (worker_) return;
  if (!opener_) throw std::runtime_error("No signed-in runtime");
  if (!sources_.uiExecutor || !sources_.worker || !sources_.makeSyncTimer) {
    throw std::invalid_argument("Notes page needs its UI thread and its worker");
  }
  publisher_ = Publisher::create(*sources_.uiExecutor, &INotesRecordObserver::onNotesRecord);
  // Connected before anything is posted, so the first record finds its observer.
  recordConnection_ = publisher_->addObserver(std::weak_ptr<INotesRecordObserver>(shared_from_this()));
  worker_ = std::make_shared<Worker>(publisher_, sources_.applicationVersion);
  // The engine is given this wrapper and not the plain worker. Work it posts by itself is thereby
  // also followed by a reading and a new record.
  workerExecutor_ = std::make_shared<Worker::Hooked>(sources_.worker, worker_);
  // Opening takes a number like any command, so the page counts as busy until the first record
  // confirms it.
  const std::uint64_t sequence = ++sequence_;
  workerExecutor_->post(std::make_unique<FunctionItem>(
      [worker = worker_, executor = std::weak_ptr<ISerialExecutor>(workerExecutor_), opener = opener_, sequence] {
        auto engineExecutor = executor.lock();
        // The page owns the wrapper, so a failed lock means that it was closed before this item
        // ran and the store need not be opened.
        if (!engineExecutor || worker->closed) return;
        try {
          worker->data = opener(engineExecutor);
          worker->connection = worker->data->addObserver(std::weak_ptr<INotesObserver>(worker));
        } catch (const std::exception& error) {
          writeNotesDiagnostic("notes open failed: ", error.what());
          // Also covers data that opened but could not be observed: it is dropped, so the page
          // does not work on notes whose changes it would not hear of.
          worker->data.reset();
          worker->failed = true;
        }
        // Applied after a failure too, otherwise the page would wait for this number without end.
        worker->applied = sequence;
      }));
  syncTimer_ = sources_.makeSyncTimer();
  // The page owns the timer, so a strong capture in its callback would keep the page alive.
  std::weak_ptr<NotesStorePage> weak = weak_from_this();
  syncTimer_->start(std::chrono::milliseconds(15000), [weak] {
    auto page = weak.lock();
    // command() throws on a closed or failed page, and a timer tick has no caller to catch that.
    if (!page || page->closed_ || page->record_.failed) return;
    // The next tick tries the same step again; the page reports failures of its own requests.
    page->command([](INotesData& data) { data.synchronize(); }, false, "notes synchronisation failed: ");
  });
}

ObserverConnection NotesStorePage::addObserver(std::weak_ptr<INotesPageObserver> observer) {
  // After closing, or without a UI executor, the observer gets an empty connection instead of an
  // exception.
  if (!pagePublisher_ || closed_) return {};
  return pagePublisher_->addObserver(std::move(observer));
}

std::u16string NotesStorePage::text(std::string_view key) const {
  // Without a localizer the key itself is shown, widened character by character, which suits plain
  // ASCII keys.
  return sources_.localizer ? sources_.localizer->localize(key) : std::u16string(key.begin(), key.end());
}

bool NotesStorePage::loaded() const { return !closed_ && record_.loaded; }

// Built through the page's own getters and not from `record_`, so deletions, drafts and the intro
// mark still under way are already included.
NotesPageRecord NotesStorePage::record() {
  NotesPageRecord out;
  out.revision = revision_;
  out.loaded = loaded();
  out.introSeen = introSeen();
  out.notes = listNotes();
  out.draft = loadDraft();
  return out;
}

void NotesStorePage::opened() const {
  // Passes between open() and the first record, when `failed` is still unset. Commands sent that
  // early wait in the queue behind the opening.
  if (closed_ || !worker_ || record_.failed) throw std::runtime_error("Notes are not open");
}

std::uint64_t NotesStorePage::command(std::function<void(INotesData&)> work, bool reportFailure,
                                      const char* quietPrefix) {
  return send(std::move(work), Reread::everything, reportFailure, quietPrefix);
}

// Queues one command and returns its number, which callers compare with the record's `applied` to
// learn when it has been carried out. `reread` says how much the worker has to read afterwards;
// nothing beyond what is needed keeps typing cheap.
std::uint64_t NotesStorePage::send(std::function<void(INotesData&)> work, Reread reread, bool reportFailure,
                                   const char* quietPrefix) {
  opened();
  const std::uint64_t sequence = ++sequence_;
  // The raw pointer is sound because the command lives in that worker's own queue, where a
  // shared_ptr would form a cycle. The drain posted below holds the strong reference while the
  // command runs.
  worker_->enqueue([worker = worker_.get(), work = std::move(work), sequence, reread, reportFailure, quietPrefix] {
    if (worker->closed) return;
    if (worker->data) {
      try {
        work(*worker->data);
      } catch (const std::exception& error) {
        if (reportFailure) {
          writeNotesDiagnostic("notes write failed: ", failureText(error));
          worker->writeFailed = true;
        } else {
          writeNotesDiagnostic(quietPrefix, failureText(error));
        }
      }
    }
    // Reached after a failure as well. If command 7 throws, the record still arrives with
    // `applied` 7, the overlay waiting for 7 goes, and the page shows what the store really holds.
    worker->applied = sequence;
    if (reread == Reread::everything) worker->dirty = true;
    if (reread == Reread::draft) worker->draftDirty = true;
  });
  // One drain for each command, posted after the command is in the queue; the other way round a
  // fast worker could find it empty.
  workerExecutor_->post(std::make_unique<FunctionItem>([worker = worker_] { worker->runOne(); }));
  return sequence;
}

std::uint64_t NotesStorePage::keepAnswer(std::function<void(Answer)> answer) {
  // Tickets for answers and for commits come from the same counter, so a number stands in only one
  // of the two maps.
  const std::uint64_t ticket = ++nextTicket_;
  answers_.emplace(ticket, std::move(answer));
  return ticket;
}

void NotesStorePage::queue(PendingSave save) {
  opened();
  // A newer save replaces the waiting one. Five changes made before the UI executor gets to the
  // posted item result in a single write holding the last state.
  pending_ = std::move(save);
  if (writePosted_) return;
  writePosted_ = true;
  sources_.uiExecutor->post(std::make_unique<FunctionItem>([weak = weak_from_this()] {
    if (auto page = weak.lock()) page->writeQueued();
  }));
}

void NotesStorePage::writeQueued() {
  // Reset first, so the next change posts again. If another call has already handed the save over,
  // there is nothing pending and no second write.
  writePosted_ = false;
  if (!closed_) handOffPending();
}

// Other operations call this before sending their own command, so the worker has the latest editor
// state when it reaches them. Does nothing when no save waits.
void NotesStorePage::handOffPending() {
  if (!pending_ || closed_ || !worker_) return;
  // Taken before it is sent: a failed save is reported once, and the next change carries the
  // editor's whole state again.
  PendingSave save = std::move(*pending_);
  pending_.reset();
  ++editorWrites_;
  if (save.draft) {
    // Taken before the next statement moves `save.edited` away. The page goes on showing this copy
    // until a record confirms the number stored with it.
    const PageNote sent = draftAsStored(save.edited);
    const std::uint64_t sequence =
        send([draft = std::move(save.edited)](INotesData& data) { data.saveDraft(draft); }, Reread::draft);
    sentDraft_ = std::make_pair(sequence, sent);
  } else {
    // The editor state of a stored note is no part of the record: nothing to read again.
    send([edited = std::move(save.edited), stored = std::move(save.stored)](
             INotesData& data) { data.saveEditorState(edited, stored); },
         Reread::nothing);
  }
}

void NotesStorePage::flushEditor() { handOffPending(); }

// True as soon as the mark has been sent. If writing it fails, the overlay falls away with the
// next record and the stored value counts again.
bool NotesStorePage::introSeen() { return !closed_ && (introMarked_ || record_.introSeen); }

void NotesStorePage::markIntroSeen(std::function<void(bool)> done) {
  // Sent ahead of the mark, so the editor's write keeps its place in the order.
  handOffPending();
  introMarked_ = sendAnswered([version = sources_.applicationVersion](
                                  INotesData& data) { data.markIntroSeen(version); },
                              Reread::everything, std::move(done), "notes write failed: ");
}

std::vector<PageNote> NotesStorePage::listNotes() {
  if (closed_) return {};
  std::vector<PageNote> out;
  for (const PageNote& note : record_.notes) {
    // A note counts as gone once its deletion is sent. Should the deletion fail, the entry is
    // dropped when the command is applied and the note shows up again.
    if (!deleted_.contains(note.id)) out.push_back(note);
  }
  return out;
}

std::optional<PageNote> NotesStorePage::findNote(const std::string& id) {
  for (PageNote& note : listNotes()) {
    // listNotes() returns a fresh copy, so the match can be moved out without touching the record.
    // A note whose deletion is under way is not found.
    if (note.id == id) return std::move(note);
  }
  return std::nullopt;
}

PageNote NotesStorePage::loadDraft() {
  if (closed_) return {};
  // Newest first: the save still waiting, then the one sent but unconfirmed, then the record. A
  // waiting save of a stored note's editor state is passed over, as it says nothing about the
  // draft.
  if (pending_ && pending_->draft) return draftAsStored(pending_->edited);
  if (sentDraft_) return sentDraft_->second;
  return record_.draft;
}

// The leading flag tells handOffPending() to write the draft; false in the method below makes it
// write the editor state of a stored note.
void NotesStorePage::saveDraft(PageNote draft) { queue({true, toStore(draft), {}}); }

void NotesStorePage::saveEditorState(PageNote edited, PageNote stored) {
  queue({false, toStore(edited), toStore(stored)});
}

void NotesStorePage::restoreEditor() {
  // Must come first, or the worker would restore from a state older than what the editor shows.
  handOffPending();
  command([](INotesData& data) { data.restoreEditor(); });
}

// The returned function refers to this page and its current maps, so it is for use within the
// calling method and not for keeping.
std::function<bool(const std::string&)> NotesStorePage::limitCheck() const {
  return [this](const std::string& document) {
    return noteDocumentWithinLimits(document, [this](const std::string& digest) -> std::uint64_t {
      // Images just saved are looked up first because the record does not list them yet: one of
      // 2048 bytes counts with 2048 at once. An image known to neither side counts as 0.
      if (const auto saved = savedImages_.find(digest); saved != savedImages_.end()) return saved->second.second;
      const auto known = record_.imageBytes.find(digest);
      return known == record_.imageBytes.end() ? 0 : known->second;
    });
  };
}

// Writes the waiting save, if there is one, and with `note` set also restores the editor in the
// same command. With nothing to do the command is still sent, so `done` is answered after
// everything queued before it.
void NotesStorePage::commitEditor(bool note, std::function<void(bool)> done) {
  opened();
  // Taken out of `pending_`, so the write already posted to the UI executor finds nothing and does
  // not save it twice.
  std::optional<PendingSave> save = std::exchange(pending_, std::nullopt);
  if (save) ++editorWrites_;
  // The waiting save and the commit are one command: the answer covers both, so an edit whose
  // state row could not be written is never reported as committed from an older row.
  const PageNote sent = save && save->draft ? draftAsStored(save->edited) : PageNote{};
  // Read before `save` is moved into the command below; afterwards the moved-from object could not
  // be relied on.
  const bool sendsDraft = save && save->draft;
  const std::uint64_t sequence = sendAnswered(
      [save = std::move(save), note](INotesData& data) {
        if (save && save->draft) data.saveDraft(save->edited);
        if (save && !save->draft) data.saveEditorState(save->edited, save->stored);
        if (note) data.restoreEditor();
      },
      note ? Reread::everything : Reread::draft, std::move(done), "notes editor commit failed: ");
  if (sendsDraft) sentDraft_ = std::make_pair(sequence, sent);
}

// Like send(), but the outcome goes to `done`. The entry in `commits_` is settled either by
// onRecordAnswer() or, if the page closes first, by close().
std::uint64_t NotesStorePage::sendAnswered(std::function<void(INotesData&)> work, Reread reread,
                                           std::function<void(bool)> done, const char* failurePrefix) {
  opened();
  // Shared by the worker, which sets it, and close(), which reads it when the regular answer can
  // no longer be delivered.
  auto landed = std::make_shared<std::atomic<bool>>(false);
  // Has to be read before `done` is moved into the entry. With a callback the failure is told
  // there and not also as a general write failure.
  const bool told = static_cast<bool>(done);
  const std::uint64_t ticket = ++nextTicket_;
  commits_.emplace(ticket, Commit{landed, std::move(done)});
  const std::uint64_t sequence = ++sequence_;
  worker_->enqueue([worker = worker_.get(), work = std::move(work), landed, ticket, sequence, reread, told,
                    failurePrefix] {
    if (worker->closed) return;
    if (worker->data) {
      try {
        work(*worker->data);
        landed->store(true);
      } catch (const std::exception& error) {
        writeNotesDiagnostic(failurePrefix, failureText(error));
        if (!told) worker->writeFailed = true;
      }
    }
    // Sent even when the notes never opened; the answer is then false, so a caller is not left
    // waiting.
    worker->answer(ticket, landed->load());
    worker->applied = sequence;
    if (reread == Reread::everything) worker->dirty = true;
    if (reread == Reread::draft) worker->draftDirty = true;
  });
  workerExecutor_->post(std::make_unique<FunctionItem>([worker = worker_] { worker->runOne(); }));
  return sequence;
}

bool NotesStorePage::canSave(const PageNote& draft) {
  opened();
  return noteCanBeSaved(toStore(draft), limitCheck());
}

std::u16string NotesStorePage::contentNotice(const PageNote& draft) {
  opened();
  return noteContentNotice(*sources_.localizer, toStore(draft), limitCheck());
}

// Throws before anything is sent if the page is not open or the note is outside the limits, so a
// refused note leaves the waiting editor save as it was.
void NotesStorePage::saveNote(PageNote draft, const PageNote& stored, std::function<void(bool)> done) {
  if (!canSave(draft)) throw std::invalid_argument("Invalid note length");
  handOffPending();
  const bool created = draft.id.empty();
  const std::uint64_t sequence = sendAnswered(
      [draft = toStore(draft), stored = toStore(stored)](INotesData& data) mutable {
        data.saveNote(std::move(draft), stored);
      },
      Reread::everything, std::move(done), "notes write failed: ");
  // A new note takes the draft's place: the store empties it.
  if (created) sentDraft_ = std::make_pair(sequence, PageNote{});
}

void NotesStorePage::deleteNote(const std::string& id, std::function<void(bool)> done) {
  handOffPending();
  // Keeps the number of the deletion, which hides the note from listNotes() straight away.
  // Deleting the same id again replaces it with the later number.
  deleted_[id] = sendAnswered([id](INotesData& data) { data.deleteNote(id); }, Reread::everything, std::move(done),
                              "notes write failed: ");
}

void NotesStorePage::retryOrganization(const std::string& id) {
  handOffPending();
  command([id](INotesData& data) { data.retryOrganization(id); });
}

void NotesStorePage::pruneImages() {
  // Gives the store the newest editor state before it prunes. A failed cleanup is only logged and
  // the page hears nothing of it.
  handOffPending();
  command([](INotesData& data) { data.pruneImages(); }, false, "notes image cleanup deferred: ");
}

void NotesStorePage::saveImage(const std::string& digest, const std::string& bytes, std::function<void(bool)> done) {
  const std::uint64_t sequence = sendAnswered([digest, bytes](INotesData& data) { data.saveImage(digest, bytes); },
                                              Reread::everything, std::move(done), "notes write failed: ");
  // The size is kept until the command is applied, so limitCheck() can count a picture inserted
  // before the store has confirmed it.
  savedImages_[digest] = {sequence, bytes.size()};
}

void NotesStorePage::synchronize() {
  handOffPending();
  command([](INotesData& data) { data.synchronize(); });
}

bool NotesStorePage::synchronizing() const {
  // Also true while any command of the page is under way: with 9 sent and 8 applied it reports
  // busy, whatever the engine says.
  return !closed_ && worker_ && (record_.synchronizing || sequence_ > record_.applied);
}

void NotesStorePage::loadImage(std::string noteId, std::string digest, std::unique_ptr<INotePictureReply> reply) {
  // Checked before the reply is stored, so a page that is not open throws without leaving a ticket
  // behind.
  opened();
  // The handler is kept in a std::function, which has to be copyable, so the unique reply becomes
  // shared. An answer of another type than bytes is ignored.
  std::shared_ptr<INotePictureReply> shared = std::move(reply);
  const std::uint64_t ticket = keepAnswer([shared](Answer answer) {
    if (auto* bytes = std::get_if<std::string>(&answer)) shared->complete(std::move(*bytes));
  });
  command(
      [worker = std::weak_ptr<Worker>(worker_), noteId = std::move(noteId), digest = std::move(digest),
       ticket](INotesData& data) mutable {
        data.loadImage(std::move(noteId), std::move(digest),
                       std::make_unique<AnswerForward<INoteImageCallback, std::string>>(worker, ticket));
      },
      false, "notes picture request failed: ");
}

void NotesStorePage::dismissSuggestion(std::string noteId, std::string itemId,
                                       std::unique_ptr<INoteDismissalReply> reply) {
  opened();
  // One removal at a time, as the engine takes them: a second is refused at once.
  if (!dismissals_.empty() || !record_.dismissing.empty()) {
    if (reply) reply->complete(false);
    return;
  }
  handOffPending();
  std::shared_ptr<INoteDismissalReply> shared = std::move(reply);
  const std::uint64_t ticket = keepAnswer([shared](Answer answer) {
    if (const bool* dismissed = std::get_if<bool>(&answer)) shared->complete(*dismissed);
  });
  // Copied first, because the command below moves both strings away.
  const auto key = std::make_pair(noteId, itemId);
  dismissals_[key] = command([worker = std::weak_ptr<Worker>(worker_), noteId = std::move(noteId),
                              itemId = std::move(itemId), ticket](INotesData& data) mutable {
    data.dismissSuggestion(std::move(noteId), std::move(itemId),
                           std::make_unique<AnswerForward<INoteSuggestionDismissalCallback, bool>>(worker, ticket));
  });
}

bool NotesStorePage::isDismissing(const std::string& noteId, const std::string& itemId) const {
  if (closed_) return false;
  const auto key = std::make_pair(noteId, itemId);
  // The two sources overlap without a gap: the sent entry is dropped when a record applies the
  // command, and that same record says whether the engine is still at it.
  return dismissals_.contains(key) || record_.dismissing.contains(key);
}

std::vector<NoteCalendarItem> NotesStorePage::calendarItems(const PageNote& note) {
  if (closed_) return {};
  const auto found = record_.calendar.find(note.id);
  return found == record_.calendar.end() ? std::vector<NoteCalendarItem>{} : found->second;
}

std::u16string NotesStorePage::scheduleLabel(std::string_view when) const {
  return sources_.localizer ? noteScheduleLabel(*sources_.localizer, when) : std::u16string();
}

void NotesStorePage::addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                     const std::string& location, const std::string& when,
                                     std::function<void(const CalendarActionResult&)> done) {
  handOffPending();
  const std::uint64_t ticket = keepAnswer([done = std::move(done)](Answer answer) {
    if (const auto* result = std::get_if<CalendarActionResult>(&answer)) done(*result);
  });
  // Localized here and carried along, so the worker can answer a failure without reaching into the
  // page.
  const auto failed = CalendarActionResult{false, text("Notes_CalendarFailed")};
  command(
      [worker = std::weak_ptr<Worker>(worker_), noteId, itemId, title, location, when, ticket,
       failed](INotesData& data) {
        auto live = worker.lock();
        if (!live) return;
        // Caught here and not left to send(), which would only log the error: `done` would then
        // stay uncalled.
        try {
          live->answer(ticket, data.addCalendarItem(noteId, itemId, title, location, when));
        } catch (const std::exception&) {
          live->answer(ticket, failed);
        }
      },
      false);
}

// Differs from addCalendarItem() in that the result comes through a callback, possibly after the
// command has ended. The callback therefore holds the worker weakly and does nothing once that is
// gone.
void NotesStorePage::saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                      const std::string& location, const std::string& when,
                                      std::function<void(const CalendarActionResult&)> done) {
  handOffPending();
  const std::uint64_t ticket = keepAnswer([done = std::move(done)](Answer answer) {
    if (const auto* result = std::get_if<CalendarActionResult>(&answer)) done(*result);
  });
  const auto failed = CalendarActionResult{false, text("Notes_CalendarFailed")};
  command(
      [worker = std::weak_ptr<Worker>(worker_), noteId, itemId, title, location, when, ticket,
       failed](INotesData& data) {
        try {
          data.saveCalendarItem(noteId, itemId, title, location, when,
                                [worker, ticket](const CalendarActionResult& result) {
                                  if (auto live = worker.lock()) live->answer(ticket, result);
                                });
        } catch (const std::exception&) {
          if (auto live = worker.lock()) live->answer(ticket, failed);
        }
      },
      false);
}

void NotesStorePage::refresh() {
  // The work is empty on purpose: command() asks for a full reading, and the new record is what
  // the caller wants.
  command([](INotesData&) {}, false);
}

NotesViewModel* NotesStorePage::viewModel() const noexcept {
  if (closed_ || !worker_) return nullptr;
  return worker_->data ? worker_->data->storeModel() : nullptr;
}

// Blocks until the worker is done, so the executor must still be running its items when this is
// called off the worker. Repeated calls return at once, which lets the destructor call it after an
// explicit close.
void NotesStorePage::close() {
  if (closed_) return;
  // The last keystrokes go to the worker before the notes close there.
  if (worker_ && !record_.failed) handOffPending();
  // Not earlier, because handOffPending() refuses a closed page and the last edit would be
  // dropped.
  closed_ = true;
  pending_.reset();
  if (syncTimer_) syncTimer_->stop();
  syncTimer_.reset();
  if (worker_) {
    // Nothing may reach the services the notes were opened with once the page is gone: the
    // commands left are carried out and the notes closed before `close` returns.
    if (sources_.worker->isCurrent()) {
      worker_->finish();
    } else {
      auto finished = std::make_shared<std::promise<void>>();
      auto done = finished->get_future();
      workerExecutor_->post(std::make_unique<FunctionItem>([worker = worker_, finished] {
        worker->finish();
        finished->set_value();
      }));
      done.wait();
    }
  }
  recordConnection_.reset();
  if (publisher_) publisher_->close();
  if (pagePublisher_) pagePublisher_->close();
  // The worker is done with every commit it was handed: each is answered with what became of
  // it (one the worker never reached did not land), so an edit is handed on rather than lost.
  for (auto& [ticket, commit] : std::exchange(commits_, {})) {
    if (commit.done) commit.done(commit.landed->load());
  }
  // What the page gave for answers goes here, on the UI thread, uncalled.
  answers_.clear();
  workerExecutor_.reset();
  worker_.reset();
  sources_.worker.reset();
}

void NotesStorePage::onNotesRecord(const NotesRecord& record) {
  if (closed_) return;
  const NotesRecord before = std::exchange(record_, record);
  // What the worker has now carried out no longer needs laying over its record.
  const auto done = [&](std::uint64_t sequence) { return sequence <= record_.applied; };
  if (sentDraft_ && done(sentDraft_->first)) sentDraft_.reset();
  if (introMarked_ && done(*introMarked_)) introMarked_.reset();
  std::erase_if(deleted_, [&](const auto& entry) { return done(entry.second); });
  std::erase_if(savedImages_, [&](const auto& entry) { return done(entry.second.first); });
  std::erase_if(dismissals_, [&](const auto& entry) { return done(entry.second); });
  if (record_.failed) {
    // Every later record carries `failed` as well, so the flag makes sure that the page is told
    // once.
    if (!std::exchange(loadFailureTold_, true)) pagePublisher_->emit(&INotesPageObserver::onNotesLoadFailed);
    return;
  }
  // Changes in `applied`, `synchronizing` or the image sizes alone do not count as visible, so
  // plain progress of the queue does not make the page redraw. Nothing is shown before the first
  // complete reading.
  const bool shownChanged = before.loaded != record_.loaded || before.introSeen != record_.introSeen ||
                            before.notes != record_.notes || before.draft != record_.draft ||
                            before.calendar != record_.calendar || before.dismissing != record_.dismissing;
  if (!shownChanged || !record_.loaded) return;
  // Every such record reaches the page, also when what the page sent since still hides it.
  ++revision_;
  // `this->` is needed, as the parameter of the same name hides the method. What goes out is the
  // record with the overlays applied.
  pagePublisher_->publish(this->record());
}

void NotesStorePage::onRecordConflict() {
  if (!closed_) pagePublisher_->emit(&INotesPageObserver::onNotesConflict);
}

void NotesStorePage::onRecordWriteFailed() {
  if (!closed_) pagePublisher_->emit(&INotesPageObserver::onNotesSaveFailed);
}

void NotesStorePage::onRecordReadFailed() {
  if (!closed_) pagePublisher_->emit(&INotesPageObserver::onNotesLoadFailed);
}

void NotesStorePage::onRecordAnswer(std::uint64_t ticket, Answer answer) {
  if (closed_) return;
  if (const auto commit = commits_.find(ticket); commit != commits_.end()) {
    auto done = std::move(commit->second.done);
    // Erased before the callback runs, here and for the answers below, so a callback may send new
    // commands or close the page without its own entry being met again.
    commits_.erase(commit);
    const bool* landed = std::get_if<bool>(&answer);
    // An answer that is not a bool counts as not landed.
    if (done) done(landed && *landed);
    return;
  }
  const auto found = answers_.find(ticket);
  // A ticket without an entry has been answered already, and the value is dropped.
  if (found == answers_.end()) return;
  auto give = std::move(found->second);
  answers_.erase(found);
  give(std::move(answer));
}

std::shared_ptr<NotesStorePage> makeNotesPage(NotesPageSources sources) {
  NotesDataOpener opener;
  // Without all three services the opener stays empty and the page can still be made; open() then
  // throws. The lambda keeps its own copy of the sources, since the originals are moved into the
  // page next.
  if (sources.historyService && sources.metrics && sources.localizer) {
    opener = [sources](std::shared_ptr<ISerialExecutor> worker) { return openStoreNotes(sources, std::move(worker)); };
  }
  return makeNotesPage(std::move(sources), std::move(opener));
}

std::unique_ptr<INotesData> openStoreNotes(const NotesPageSources& sources, std::shared_ptr<ISerialExecutor> worker) {
  // Checked again for callers that come here directly, because the constructor dereferences all
  // three.
  if (!sources.historyService || !sources.metrics || !sources.localizer) {
    throw std::invalid_argument("Notes data needs the signed-in runtime");
  }
  return std::make_unique<StoreNotesData>(sources, std::move(worker));
}

std::shared_ptr<NotesStorePage> makeNotesPage(NotesPageSources sources, NotesDataOpener opener) {
  // Always a shared_ptr, which the page's shared_from_this() and weak_from_this() depend on.
  return std::make_shared<NotesStorePage>(std::move(sources), std::move(opener));
}

// This and the two functions below convert to the store's record first, so the page searches,
// shares and shows status by the same rules as the store's notes.
bool noteMatchesSearch(const PageNote& note, const std::u16string& query) {
  return noteMatchesSearch(toStore(note), query);
}
std::u16string noteShareText(const PageNote& note) { return noteShareText(toStore(note)); }
NoteOrganization organizationStatus(const PageNote& note) { return organizationStatus(toStore(note)); }

}  // namespace murmurquill::notes
