#include "ViewModels/RootWindow/Main/Notes/NotesStorePage.h"

#include <stdexcept>
#include <utility>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageSupport.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"

namespace murmurquill::notes {
namespace {

class PictureForward final : public INoteImageCallback {
 public:
  explicit PictureForward(std::unique_ptr<INotePictureReply> reply) : reply_(std::move(reply)) {}
  void complete(std::string bytes) override {
    if (reply_) std::exchange(reply_, nullptr)->complete(std::move(bytes));
  }

 private:
  std::unique_ptr<INotePictureReply> reply_;
};

class DismissalForward final : public INoteSuggestionDismissalCallback {
 public:
  explicit DismissalForward(std::unique_ptr<INoteDismissalReply> reply) : reply_(std::move(reply)) {}
  void complete(bool dismissed) override {
    if (reply_) std::exchange(reply_, nullptr)->complete(dismissed);
  }

 private:
  std::unique_ptr<INoteDismissalReply> reply_;
};

// Both records name the same fields; a field added to one and not the other fails here.
template <class To, class From>
To sameNote(const From& n) {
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

}  // namespace

PageNote toPage(const StoredNote& note) { return sameNote<PageNote>(note); }
StoredNote toStore(const PageNote& note) { return sameNote<StoredNote>(note); }

NotesStorePage::NotesStorePage(NotesPageSources sources) : sources_(std::move(sources)) {}

NotesStorePage::~NotesStorePage() {
  try {
    close();
  } catch (const std::exception& error) {
    writeNotesDiagnostic("notes editor save lost at close: ", error.what());
  }
}

void NotesStorePage::open() {
  if (closed_) throw std::runtime_error("Notes page is closed");
  if (!sources_.historyService || !sources_.metrics || !sources_.localizer) {
    throw std::runtime_error("No signed-in runtime");
  }
  if (!sources_.uiExecutor || !sources_.makeSyncTimer) throw std::invalid_argument("Notes page needs its UI thread");
  const auto storeKey = notesStoreKey(sources_.serviceEnvironment, sources_.accountKey);
  viewModel_ = std::make_unique<NotesViewModel>(sources_.dataDirectory / "notes.sqlite", storeKey,
                                                *sources_.historyService, *sources_.metrics, *sources_.localizer,
                                                sources_.uiExecutor, sources_.makeSyncTimer());
  engineConnection_ = viewModel_->addObserver(std::weak_ptr<INotesObserver>(shared_from_this()));
}

ObserverConnection NotesStorePage::addObserver(std::weak_ptr<INotesPageObserver> observer) {
  return observers_.add(observer);
}

std::u16string NotesStorePage::text(std::string_view key) const {
  return sources_.localizer ? sources_.localizer->localize(key) : std::u16string(key.begin(), key.end());
}

NotesViewModel& NotesStorePage::opened() const {
  if (closed_ || !viewModel_) throw std::runtime_error("Notes are not open");
  return *viewModel_;
}

void NotesStorePage::queue(PendingSave save) {
  opened();
  pending_ = std::move(save);
  if (writePosted_) return;
  writePosted_ = true;
  postWeakMember(*sources_.uiExecutor, weak_from_this(), &NotesStorePage::writeQueued);
}

void NotesStorePage::writeQueued() {
  writePosted_ = false;
  if (closed_ || !pending_) return;
  try {
    flushEditor();
  } catch (const std::exception&) {
    observers_.notify(&INotesPageObserver::onNotesSaveFailed);
  }
}

void NotesStorePage::flushEditor() {
  if (!pending_) return;
  NotesViewModel& model = opened();
  // Taken before it is written: a failed save is reported once, and the next change carries the
  // editor's whole state again.
  const PendingSave save = std::move(*pending_);
  pending_.reset();
  if (save.draft) {
    model.store.saveDraft(save.edited);
  } else {
    model.store.saveEditorState(save.edited, save.stored);
  }
  ++editorWrites_;
}

bool NotesStorePage::introSeen() {
  flushEditor();
  return opened().store.introSeen(sources_.applicationVersion);
}
void NotesStorePage::markIntroSeen() {
  flushEditor();
  opened().store.markIntroSeen(sources_.applicationVersion);
}

std::vector<PageNote> NotesStorePage::listNotes() {
  flushEditor();
  std::vector<PageNote> out;
  for (const StoredNote& note : opened().store.listNotes()) out.push_back(toPage(note));
  return out;
}

std::optional<PageNote> NotesStorePage::findNote(const std::string& id) {
  flushEditor();
  auto found = opened().store.findNote(id);
  if (!found) return std::nullopt;
  return toPage(*found);
}

PageNote NotesStorePage::loadDraft() {
  flushEditor();
  return toPage(opened().store.loadDraft());
}

void NotesStorePage::saveDraft(PageNote draft) { queue({true, toStore(draft), {}}); }

void NotesStorePage::saveEditorState(PageNote edited, PageNote stored) {
  queue({false, toStore(edited), toStore(stored)});
}

void NotesStorePage::restoreEditor() {
  flushEditor();
  opened().restoreEditor();
}

bool NotesStorePage::canSave(const PageNote& draft) { return opened().canSave(toStore(draft)); }

std::u16string NotesStorePage::contentNotice(const PageNote& draft) { return opened().contentNotice(toStore(draft)); }

void NotesStorePage::saveNote(PageNote draft, const PageNote& stored) {
  flushEditor();
  opened().saveNote(toStore(draft), toStore(stored));
}

void NotesStorePage::deleteNote(const std::string& id) {
  flushEditor();
  opened().deleteNote(id);
}

void NotesStorePage::retryOrganization(const std::string& id) {
  flushEditor();
  opened().retryOrganization(id);
}

void NotesStorePage::pruneImages() {
  flushEditor();
  opened().store.pruneImages();
}

void NotesStorePage::saveImage(const std::string& digest, const std::string& bytes) {
  opened().store.saveImage(digest, bytes);
}

void NotesStorePage::synchronize() {
  flushEditor();
  opened().synchronization->synchronize();
}

bool NotesStorePage::synchronizing() const { return !closed_ && viewModel_ && viewModel_->synchronization->busy(); }

void NotesStorePage::loadImage(std::string noteId, std::string digest, std::unique_ptr<INotePictureReply> reply) {
  opened().synchronization->loadImage(std::move(noteId), std::move(digest),
                                      std::make_unique<PictureForward>(std::move(reply)));
}

void NotesStorePage::dismissSuggestion(std::string noteId, std::string itemId,
                                       std::unique_ptr<INoteDismissalReply> reply) {
  flushEditor();
  opened().synchronization->dismissSuggestion(std::move(noteId), std::move(itemId),
                                              std::make_unique<DismissalForward>(std::move(reply)));
}

bool NotesStorePage::isDismissing(const std::string& noteId, const std::string& itemId) const {
  return !closed_ && viewModel_ && viewModel_->synchronization->isDismissing(noteId, itemId);
}

std::vector<NoteCalendarItem> NotesStorePage::calendarItems(const PageNote& note) {
  return opened().calendarItems(toStore(note));
}

std::u16string NotesStorePage::scheduleLabel(std::string_view when) const { return opened().scheduleLabel(when); }

CalendarActionResult NotesStorePage::addCalendarItem(const std::string& noteId, const std::string& itemId,
                                                     const std::string& title, const std::string& location,
                                                     const std::string& when) {
  flushEditor();
  return opened().addCalendarItem(noteId, itemId, title, location, when);
}

void NotesStorePage::saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                      const std::string& location, const std::string& when,
                                      std::function<void(const CalendarActionResult&)> done) {
  flushEditor();
  opened().saveCalendarItem(noteId, itemId, title, location, when, std::move(done));
}

void NotesStorePage::close() {
  if (closed_) return;
  // The last keystrokes are written before the notes close; a failure is thrown to the caller
  // after the page is closed all the same.
  std::exception_ptr failure;
  try {
    if (viewModel_) flushEditor();
  } catch (...) {
    failure = std::current_exception();
  }
  closed_ = true;
  pending_.reset();
  engineConnection_.reset();
  observers_.close();
  viewModel_.reset();
  if (failure) std::rethrow_exception(failure);
}

void NotesStorePage::onNotesChanged() {
  if (!closed_) observers_.notify(&INotesPageObserver::onNotesChanged);
}

void NotesStorePage::onNotesConflict() {
  if (!closed_) observers_.notify(&INotesPageObserver::onNotesConflict);
}

std::shared_ptr<NotesStorePage> makeNotesPage(NotesPageSources sources) {
  return std::make_shared<NotesStorePage>(std::move(sources));
}

bool noteMatchesSearch(const PageNote& note, const std::u16string& query) {
  return noteMatchesSearch(toStore(note), query);
}
std::u16string noteShareText(const PageNote& note) { return noteShareText(toStore(note)); }
NoteOrganization organizationStatus(const PageNote& note) { return organizationStatus(toStore(note)); }

}  // namespace murmurquill::notes
