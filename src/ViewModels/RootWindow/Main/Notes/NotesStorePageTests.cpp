// The Notes page model over scripted notes data on a worker thread of its own: which thread
// touches the notes, and what the editor's saves become while one is still being written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageTestSupport.h"
#include "ViewModels/RootWindow/Main/Notes/NotesStorePage.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::notes {
namespace {

// Hands each key back as its own text, widened byte by byte, so what the page says does not depend
// on a resource file.
class WorkerPageLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

// What the scripted notes saw, shared between the test and the worker.
struct NotesLog {
  // Guards the fields below, which the worker writes while the test reads. It is not recursive:
  // `heard`, `names`, `count` and `drafts` lock it themselves, so a caller must not hold it when
  // calling them.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::thread::id>> calls;
  std::vector<std::u16string> draftsWritten;
  StoredNote draft;
  std::vector<StoredNote> notes;
  // Writes of drafts wait for their latch when one is given, by the write's number (0 first).
  std::map<std::size_t, std::shared_ptr<TestLatch>> holdDraft;
  // Signalled once the write with that number has begun and before it waits on `holdDraft`, so a
  // test can tell a write in progress from one still queued.
  std::map<std::size_t, std::shared_ptr<TestLatch>> draftStarted;
  // Commits (applying the editor state to the note) wait for `holdCommit` once `commitStarted`
  // is signalled, and fail while `refuseCommit` is set.
  std::shared_ptr<TestLatch> commitStarted, holdCommit;
  // Read when a commit begins; setting it while that commit is already held changes nothing for
  // it.
  bool refuseCommit = false;

  // Keeps the calling thread beside the name; the first test compares these ids with the UI
  // thread's.
  void heard(std::string name) {
    std::lock_guard lock(mutex);
    calls.emplace_back(std::move(name), std::this_thread::get_id());
  }
  // The set drops order and repeats, so the result does not depend on how often the worker read
  // the notes again.
  std::set<std::string> names() {
    std::lock_guard lock(mutex);
    std::set<std::string> out;
    for (const auto& call : calls) out.insert(call.first);
    return out;
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.first == name; }));
  }
  std::vector<std::u16string> drafts() {
    std::lock_guard lock(mutex);
    return draftsWritten;
  }
};

// Logs its calls and stores just the draft and the saved notes. Its other answers are fixed, so a
// differing answer from the page must come from what the page itself keeps over the record.
class ScriptedNotes final : public INotesData {
 public:
  ScriptedNotes(std::shared_ptr<NotesLog> log, std::shared_ptr<ISerialExecutor> worker)
      : log_(std::move(log)), worker_(std::move(worker)) {}
  ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer) override {
    log_->heard("addObserver");
    // Held weakly, so the data does not keep its observer alive; a second observer would replace
    // the first.
    observer_ = observer;
    return ObserverConnection();
  }
  bool introSeen(const std::string&) override {
    log_->heard("introSeen");
    // Stays false even after `markIntroSeen`, so a true answer from the page shows its own mark
    // laid over the record.
    return false;
  }
  void markIntroSeen(const std::string&) override { log_->heard("markIntroSeen"); }
  std::vector<StoredNote> listNotes() override {
    // `heard` has to release the mutex before the lock below takes it; calling it under that lock
    // would deadlock.
    log_->heard("listNotes");
    std::lock_guard lock(log_->mutex);
    return log_->notes;
  }
  StoredNote loadDraft() override {
    log_->heard("loadDraft");
    std::lock_guard lock(log_->mutex);
    return log_->draft;
  }
  std::map<std::string, std::uint64_t> imageSizes() override {
    log_->heard("imageSizes");
    return {};
  }
  std::vector<NoteCalendarItem> calendarItems(const StoredNote&) override {
    log_->heard("calendarItems");
    return {{"item", "Lunch", "", "2025-03-01", true, false}};
  }
  // Finds its latches by write number under the lock, then lets go of the lock before waiting, so
  // the test can still use the log while the write is held. The text reaches the log only once the
  // hold ends.
  void saveDraft(const StoredNote& draft) override {
    std::shared_ptr<TestLatch> hold, started;
    {
      std::lock_guard lock(log_->mutex);
      // The first write gets 0 and leaves the counter at 1, so the second looks for its latches
      // under key 1.
      const std::size_t number = draftWrites_++;
      if (const auto found = log_->holdDraft.find(number); found != log_->holdDraft.end()) hold = found->second;
      if (const auto found = log_->draftStarted.find(number); found != log_->draftStarted.end()) {
        started = found->second;
      }
    }
    // Logged before the signal, so a test woken by `started` already finds this call counted.
    log_->heard("saveDraft");
    if (started) started->signal();
    // The wait is bounded: after 20 seconds the test is marked failed and the write goes on,
    // rather than leaving `close` waiting for the worker forever.
    if (hold && !hold->wait(std::chrono::seconds(20))) ADD_FAILURE() << "a held write was never let go";
    std::lock_guard lock(log_->mutex);
    log_->draftsWritten.push_back(draft.body);
    log_->draft = draft;
  }
  void saveEditorState(const StoredNote&, const StoredNote&) override { log_->heard("saveEditorState"); }
  // Stands for the commit in these tests: `commitEditor(true, ...)` ends up here on the worker,
  // where it can be held and then made to fail.
  void restoreEditor() override {
    log_->heard("restoreEditor");
    std::shared_ptr<TestLatch> started, hold;
    bool refuse = false;
    {
      std::lock_guard lock(log_->mutex);
      started = log_->commitStarted;
      hold = log_->holdCommit;
      refuse = log_->refuseCommit;
    }
    if (started) started->signal();
    if (hold && !hold->wait(std::chrono::seconds(20))) ADD_FAILURE() << "a held commit was never let go";
    // Thrown after the hold, so a test can have the failure arrive while the page is already
    // inside `close`.
    if (refuse) throw std::runtime_error("Could not access Notes data");
  }
  void saveNote(StoredNote draft, const StoredNote&) override {
    log_->heard("saveNote");
    std::lock_guard lock(log_->mutex);
    // Ids follow the list's length: the first note is "n1", the next "n2". They stay unique
    // because `deleteNote` removes nothing from the list.
    draft.id = "n" + std::to_string(log_->notes.size() + 1);
    log_->notes.push_back(draft);
    // The note has taken over the draft, so the next `loadDraft` gives an empty one.
    log_->draft = {};
  }
  void deleteNote(const std::string&) override { log_->heard("deleteNote"); }
  void retryOrganization(const std::string&) override { log_->heard("retryOrganization"); }
  void pruneImages() override { log_->heard("pruneImages"); }
  void saveImage(const std::string&, const std::string&) override { log_->heard("saveImage"); }
  void synchronize() override {
    log_->heard("synchronize");
    // As the engine does: its answer comes later, on the executor it was given.
    std::weak_ptr<INotesObserver> observer = observer_;
    // The item captures the weak observer and not `this`, so it can still run after these notes
    // are destroyed, and does nothing when the observer is gone too.
    worker_->post(std::make_unique<FunctionWorkItem>([observer] {
      if (auto live = observer.lock()) live->onNotesChanged();
    }));
  }
  bool synchronizing() const override {
    log_->heard("synchronizing");
    // With the data always idle, `page->synchronizing()` reflects just the page's own commands on
    // their way, which is what `settle` waits for.
    return false;
  }
  bool isDismissing(const std::string&, const std::string&) const override {
    log_->heard("isDismissing");
    return false;
  }
  void loadImage(std::string, std::string, std::unique_ptr<INoteImageCallback> callback) override {
    log_->heard("loadImage");
    // Completes inside the call, so the answer is there before the command has ended;
    // `saveCalendarItem` covers the other case, an answer from a later work item.
    callback->complete("picture bytes");
  }
  void dismissSuggestion(std::string, std::string,
                         std::unique_ptr<INoteSuggestionDismissalCallback> callback) override {
    log_->heard("dismissSuggestion");
    callback->complete(true);
  }
  CalendarActionResult addCalendarItem(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&) override {
    log_->heard("addCalendarItem");
    return {true, u""};
  }
  void saveCalendarItem(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, std::function<void(const CalendarActionResult&)> done) override {
    log_->heard("saveCalendarItem");
    worker_->post(std::make_unique<FunctionWorkItem>([done] { done({true, u""}); }));
  }

 private:
  class FunctionWorkItem final : public ISerialWorkItem {
   public:
    explicit FunctionWorkItem(std::function<void()> run) : run_(std::move(run)) {}
    void run() override { run_(); }

   private:
    std::function<void()> run_;
  };

  std::shared_ptr<NotesLog> log_;
  std::shared_ptr<ISerialExecutor> worker_;
  std::weak_ptr<INotesObserver> observer_;
  std::size_t draftWrites_ = 0;
};

// Counts without a lock because the page calls its observers on the UI thread, which is the test's
// own.
class PageHeard final : public INotesPageObserver {
 public:
  void onNotesChanged(const NotesPageRecord& record) override {
    ++changes;
    last = record;
  }
  void onNotesConflict() override {}
  void onNotesSaveFailed() override { ++saveFailures; }
  void onNotesLoadFailed() override { ++loadFailures; }
  int changes = 0, saveFailures = 0, loadFailures = 0;
  NotesPageRecord last;
};

class AnswerOnUi final : public INotePictureReply {
 public:
  // Keeps a reference, so the vector must outlive the reply, including one the page still holds
  // until it closes.
  explicit AnswerOnUi(std::vector<std::thread::id>& threads) : threads_(threads) {}
  void complete(std::string) override { threads_.push_back(std::this_thread::get_id()); }

 private:
  std::vector<std::thread::id>& threads_;
};

class DismissalOnUi final : public INoteDismissalReply {
 public:
  explicit DismissalOnUi(std::vector<std::thread::id>& threads) : threads_(threads) {}
  void complete(bool) override { threads_.push_back(std::this_thread::get_id()); }

 private:
  std::vector<std::thread::id>& threads_;
};

PageNote draftOf(std::u16string body) {
  PageNote note;
  note.body = std::move(body);
  return note;
}

// The UI thread is the test's (its queue turned by hand); the worker is a thread of its own.
class NotesPageOnItsWorker : public ::testing::Test {
 protected:
  NotesPageOnItsWorker() {
    ui->bindToCurrentThread();
    NotesPageSources sources;
    sources.localizer = &localizer;
    sources.applicationVersion = "1.0.0";
    sources.uiExecutor = ui;
    sources.worker = std::make_shared<ThreadSerialExecutor>();
    sources.makeSyncTimer = [] { return std::make_unique<testing::IdleTimer>(); };
    // The opener runs on the worker, so "open" is logged from there and falls under the same
    // thread check as the other calls. It captures the log by shared pointer and nothing of the
    // fixture.
    page = makeNotesPage(std::move(sources), [log = log](std::shared_ptr<ISerialExecutor> worker) {
      log->heard("open");
      return std::make_unique<ScriptedNotes>(log, std::move(worker));
    });
    page->open();
    // Observing after `open` misses nothing: the first record is delivered through the UI queue,
    // which does not turn before the test calls `settle`.
    connection = page->addObserver(heard);
  }
  ~NotesPageOnItsWorker() override {
    // Some tests have closed the page already, so this relies on a second `close` being harmless.
    if (page) page->close();
  }
  // Turns the UI queue until every command reached the worker and its record came back.
  void settle() { ASSERT_TRUE(ui->runUntil([&] { return !page->synchronizing(); })) << "the worker never answered"; }

  // The page holds a bare pointer to it, so it is declared before `page` and destroyed after it.
  WorkerPageLocalizer localizer;
  std::shared_ptr<ManualSerialExecutor> ui = std::make_shared<ManualSerialExecutor>();
  std::shared_ptr<NotesLog> log = std::make_shared<NotesLog>();
  std::shared_ptr<PageHeard> heard = std::make_shared<PageHeard>();
  std::shared_ptr<NotesStorePage> page;
  ObserverConnection connection;
};

TEST_F(NotesPageOnItsWorker, EveryCommandReachesTheNotesOnTheWorkerAndEveryAnswerComesBackOnTheUiThread) {
  const auto uiThread = std::this_thread::get_id();
  settle();
  ASSERT_TRUE(page->loaded());
  EXPECT_EQ(heard->changes, 1) << "the first record is heard once";

  std::vector<std::thread::id> answered;
  page->saveDraft(draftOf(u"typed"));
  // Sends the draft off now. Left waiting, it would be replaced whole by the editor state saved
  // next, and "saveDraft" would be missing from the expected calls.
  page->flushEditor();
  page->saveEditorState(draftOf(u"edited"), draftOf(u"stored"));
  page->restoreEditor();
  page->saveNote(draftOf(u"a note"), PageNote{}, nullptr);
  page->markIntroSeen(nullptr);
  page->deleteNote("n9", nullptr);
  page->retryOrganization("n1");
  page->saveImage("digest", "bytes", nullptr);
  page->pruneImages();
  page->synchronize();
  page->loadImage("n1", "digest", std::make_unique<AnswerOnUi>(answered));
  page->dismissSuggestion("n1", "item", std::make_unique<DismissalOnUi>(answered));
  const auto recordAnswer = [&](const CalendarActionResult&) { answered.push_back(std::this_thread::get_id()); };
  page->addCalendarItem("n1", "item", "Lunch", "", "2025-03-01", recordAnswer);
  page->saveCalendarItem("n1", "item", "Lunch", "", "2025-03-01", recordAnswer);
  // The queries answer from the record alone.
  EXPECT_TRUE(page->introSeen()) << "the mark is read back before the worker wrote it";
  // The UI queue has not turned since the removal was asked for, so it is still on its way; the
  // scripted notes themselves would say false.
  EXPECT_TRUE(page->isDismissing("n1", "item"));
  EXPECT_TRUE(page->canSave(draftOf(u"x")));
  (void)page->listNotes();
  (void)page->calendarItems(draftOf(u""));
  settle();
  // Four answers: the picture, the dismissal and the two calendar calls. The last calendar answer
  // is posted as a separate work item, so `settle` alone does not guarantee it.
  ASSERT_TRUE(ui->runUntil([&] { return answered.size() == 4; })) << "every answer comes back";
  page->close();

  // Compared for equality, so an unexpected call fails the test as much as a missing one.
  const std::set<std::string> expected = {
      "open",       "addObserver", "introSeen",   "listNotes",        "loadDraft",         "imageSizes",
      "calendarItems", "saveDraft", "saveEditorState", "restoreEditor", "saveNote",        "markIntroSeen",
      "deleteNote", "retryOrganization", "saveImage", "pruneImages",     "synchronize",       "synchronizing",
      "isDismissing", "loadImage", "dismissSuggestion", "addCalendarItem", "saveCalendarItem"};
  EXPECT_EQ(log->names(), expected);
  // Taken after `names()` has returned, since that call locks the same mutex.
  std::lock_guard lock(log->mutex);
  for (const auto& [name, thread] : log->calls) EXPECT_NE(thread, uiThread) << name << " ran on the UI thread";
  for (const auto& thread : answered) EXPECT_EQ(thread, uiThread) << "an answer reached the page off its thread";
  EXPECT_EQ(page->listNotes(), std::vector<PageNote>{}) << "a closed page answers empty";
}

TEST_F(NotesPageOnItsWorker, KeystrokesWhileASaveIsBeingWrittenAreKeptReadBackAndWrittenInOrder) {
  settle();
  const auto firstStarted = std::make_shared<TestLatch>(), firstHeld = std::make_shared<TestLatch>();
  const auto secondStarted = std::make_shared<TestLatch>(), secondHeld = std::make_shared<TestLatch>();
  {
    // Set before the first save because a write looks up its latches as it begins. Nothing has
    // written a draft yet, so "a" is write 0 and "ab" write 1.
    std::lock_guard lock(log->mutex);
    log->draftStarted = {{0, firstStarted}, {1, secondStarted}};
    log->holdDraft = {{0, firstHeld}, {1, secondHeld}};
  }
  const std::size_t listReads = log->count("listNotes");
  page->saveDraft(draftOf(u"a"));
  ui->runUntilIdle();  // the editor's save goes to the worker on the UI queue's next turn
  ASSERT_TRUE(firstStarted->wait()) << "the worker took the first save";

  // Typed while "a" is being written: the page reads back what was typed, not what is stored.
  page->saveDraft(draftOf(u"ab"));
  EXPECT_EQ(page->loadDraft().body, u"ab");
  // Makes "ab" a write of its own. Without it "abc" and then "abcd" would replace it, and the log
  // would hold just "a" and "abcd".
  page->flushEditor();
  page->saveDraft(draftOf(u"abc"));
  page->saveDraft(draftOf(u"abcd"));
  EXPECT_EQ(page->loadDraft().body, u"abcd");

  // The record that shows "a" written arrives while "ab" is being written; it changes no answer.
  const int changesBefore = heard->changes;
  // Lets "a" finish; the worker publishes its record and then stops inside "ab", so the record
  // arriving below is the one that knows only "a".
  firstHeld->signal();
  ASSERT_TRUE(secondStarted->wait());
  ASSERT_TRUE(ui->runUntil([&] { return heard->changes > changesBefore; })) << "the record after \"a\"";
  EXPECT_EQ(page->loadDraft().body, u"abcd");
  ui->runUntilIdle();
  EXPECT_EQ(page->loadDraft().body, u"abcd");

  // The worker is held inside "ab", so no read can race with this count, and the reading after "a"
  // is already over.
  EXPECT_EQ(log->count("listNotes"), listReads) << "a keystroke's save reads the draft back, not every note";

  // Closing waits for the worker to write what it was handed, the newest last.
  secondHeld->signal();
  page->close();
  EXPECT_EQ(log->drafts(), (std::vector<std::u16string>{u"a", u"ab", u"abcd"}));
  EXPECT_EQ(page->editorWrites(), 3u) << "\"abc\" was replaced whole by \"abcd\" before its turn";
  EXPECT_EQ(heard->saveFailures, 0);
}

TEST_F(NotesPageOnItsWorker, ACommitIsAnsweredWithWhatBecameOfItAlsoWhenThePageClosesWhileItIsWritten) {
  settle();
  const auto uiThread = std::this_thread::get_id();
  std::vector<bool> answers;
  std::vector<std::thread::id> answeredOn;
  const auto answer = [&](bool landed) {
    answers.push_back(landed);
    answeredOn.push_back(std::this_thread::get_id());
  };
  // A commit that lands is answered after the record, on the UI thread, with its editor save.
  page->saveEditorState(draftOf(u"edited"), draftOf(u"stored"));
  // The queue has not turned since the save above, so that save is still waiting and has to travel
  // with the commit.
  page->commitEditor(true, answer);
  ASSERT_TRUE(ui->runUntil([&] { return !answers.empty(); })) << "the commit was never answered";
  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(log->count("saveEditorState"), 1U) << "the waiting save went with the commit";
  EXPECT_EQ(page->editorWrites(), 1U);

  // The page goes (a sign-out) while the next commit is being written, and the write fails: the
  // answer is given before `close` returns, so the window keeps the edit.
  const auto started = std::make_shared<TestLatch>(), held = std::make_shared<TestLatch>();
  {
    std::lock_guard lock(log->mutex);
    log->commitStarted = started;
    log->holdCommit = held;
    log->refuseCommit = true;
  }
  page->saveEditorState(draftOf(u"edited again"), draftOf(u"stored"));
  page->commitEditor(true, answer);
  // Makes sure that `close` meets a commit being carried out and not one still queued.
  ASSERT_TRUE(started->wait()) << "the worker took the commit";
  platform::BlockedCall closing;
  // A second thread has to release the commit, because this one is blocked in `close`. It waits
  // until that block is seen; releasing earlier would prove nothing about `close` waiting.
  std::thread release([held, &closing] {
    EXPECT_TRUE(closing.waitsInside()) << "close never waited for the commit";
    held->signal();
  });
  closing.calling();
  page->close();
  // The thread uses `closing` by reference, so it must end before that local goes.
  release.join();
  // The UI queue is not turned after `close`, so the second answer can only have been given inside
  // it.
  EXPECT_EQ(answers, (std::vector<bool>{true, false})) << "the failed commit is answered as such by close";
  for (const auto& thread : answeredOn) EXPECT_EQ(thread, uiThread);
  EXPECT_EQ(heard->saveFailures, 0) << "a commit answers for itself";
  EXPECT_THROW(page->commitEditor(true, answer), std::runtime_error) << "a closed page takes no commit";
  // The refusal is the exception alone: the callback was not called as well, so the count stays at
  // two.
  EXPECT_EQ(answers.size(), 2U);
}

// The page renders what it hears: the record carries the list and the draft, with the page's own
// newer draft laid over what the worker wrote.
TEST_F(NotesPageOnItsWorker, TheRecordHeardCarriesWhatThePageShows) {
  settle();
  ASSERT_EQ(heard->changes, 1);
  EXPECT_TRUE(heard->last.loaded);
  EXPECT_FALSE(heard->last.introSeen);
  EXPECT_TRUE(heard->last.notes.empty());
  EXPECT_EQ(heard->last, page->record());

  page->saveNote(draftOf(u"milk"), {}, nullptr);
  settle();
  // `settle` may stop as soon as the worker's record is in; the page's own record to its observers
  // is a further delivery on the UI queue.
  ui->runUntilIdle();
  ASSERT_EQ(heard->last.notes.size(), 1U) << "the note the worker wrote is in the record heard";
  EXPECT_EQ(heard->last.notes[0].body, u"milk");
  const auto revision = heard->last.revision;

  // A draft still waiting for the worker is what the record says, and stays so when the worker's
  // older record comes.
  page->saveDraft(draftOf(u"eggs"));
  EXPECT_EQ(page->record().draft.body, u"eggs");
  settle();
  ui->runUntilIdle();
  EXPECT_EQ(heard->last.draft.body, u"eggs");
  // Compared as greater and not as one more, since the number of changed records in between is not
  // fixed.
  EXPECT_GT(heard->last.revision, revision);
  EXPECT_EQ(heard->last, page->record());
}

TEST_F(NotesPageOnItsWorker, NotesThatCannotOpenAreToldOnceAndRefuseCommands) {
  page->close();
  NotesPageSources sources;
  sources.localizer = &localizer;
  sources.uiExecutor = ui;
  sources.worker = std::make_shared<ThreadSerialExecutor>();
  sources.makeSyncTimer = [] { return std::make_unique<testing::IdleTimer>(); };
  // The return type is spelled out because a body that only throws would be deduced as void and
  // not fit the opener.
  page = makeNotesPage(std::move(sources), [](std::shared_ptr<ISerialExecutor>) -> std::unique_ptr<INotesData> {
    throw std::runtime_error("Could not access Notes data");
  });
  // Does not throw here: the opener fails on the worker, and the page learns of it through the UI
  // queue.
  page->open();
  auto failed = std::make_shared<PageHeard>();
  connection = page->addObserver(failed);
  settle();
  EXPECT_EQ(failed->loadFailures, 1);
  // A failed opening is told as a load failure alone, not also as a changed record.
  EXPECT_EQ(failed->changes, 0);
  EXPECT_FALSE(page->loaded());
  // The refusal is thrown straight to the caller, so it is noticed even with no callback given.
  EXPECT_THROW(page->deleteNote("n1", nullptr), std::runtime_error);
  EXPECT_THROW(page->saveDraft(draftOf(u"x")), std::runtime_error);
}

}  // namespace
}  // namespace murmurquill::notes
