/*
 * Checks the history store against a real SQLite file: loading, ordering, publication to
 * observers, recovery of recordings, memory at rest, release during work, and expiry of old
 * recordings. Most tests seed rows into the file first, then open the store on a manual executor
 * and drain it, because reads see an empty history until the queued open has run. Restarting on
 * the same file shows what was really stored rather than only held in memory. Recordings are a
 * fake that logs removals and expiries, and time comes from a manual clock standing at nowMs, so
 * ages and creation times can be compared exactly.
 */
#include "Services/History/HistoryStore.h"

#include <condition_variable>
#include <functional>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Left undefined in other builds, where the preprocessor reads the name as 0 and heapInUse() takes
// the malloc branch.
#define MQ_SANITIZER_HEAP 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/History/HistoryDatabase.h"
#include "Services/History/HistoryDatabaseTestSupport.h"
#include "Services/History/HistoryStoreTestSupport.h"

namespace murmurquill {
namespace {

using historytest::makeEntry;
using historytest::RawDatabase;
using historytest::recordingId;

using historytest::nowMs;
// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr std::int64_t dayMs = 86400000;

// The bytes the program's allocations hold now: the sanitizer's count where one runs (its
// allocator replaces malloc's), else malloc's own.
std::size_t heapInUse() {
#if MQ_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // Both fields are needed: uordblks counts the blocks in use inside malloc's arenas, while large
  // blocks that malloc maps separately appear only in hblkhd.
  return info.uordblks + info.hblkhd;
#endif
}

// Reduces entries to their ids in list order, so one comparison checks both membership and
// sorting.
std::vector<std::string> idsOf(const std::vector<HistoryItem>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  return ids;
}

class HistoryStoreTest : public ::testing::Test, protected historytest::StoreHarness {
 protected:
  // Writes rows straight into the file before the store opens it.
  void seed(const std::vector<std::pair<HistoryItem, bool>>& rows) {
    // The database object is local, so it is gone before the store opens the same file. A failed
    // ASSERT leaves only this function, not the calling test.
    HistoryDatabase database{std::string(scope)};
    ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
    for (const auto& [item, deleted] : rows)
      ASSERT_TRUE(database.upsert(item, deleted ? HistoryRowKind::tombstone : HistoryRowKind::live)) << item.id;
  }
};

TEST_F(HistoryStoreTest, LoadsLiveEntriesNewestFirstAndPublishesReloaded) {
  // A row with a "server:" id and no audio id is stored as live but must not appear among the
  // loaded entries.
  HistoryItem mirror = makeEntry("server:9", nowMs - 1);
  mirror.audioId.reset();
  HistoryItem withRecording = makeEntry("b", nowMs - 2000);
  withRecording.recordingArtifactId = recordingId(1);
  recordings.add(recordingId(1));
  // The rows go in out of time order (a, b, c are 3, 2 and 1 seconds old), so the expected c, b, a
  // has to come from sorting. The tombstone is the newest row and would lead the list if it were
  // loaded.
  seed({{makeEntry("a", nowMs - 3000), false},
        {withRecording, false},
        {makeEntry("c", nowMs - 1000), false},
        {makeEntry("gone", nowMs), true},
        {mirror, false}});
  open();

  EXPECT_EQ(idsOf(store->entries()), (std::vector<std::string>{"c", "b", "a"}));
  // The whole load is told in a single notice, not one for each entry.
  ASSERT_EQ(observer->notices.size(), 1u);
  EXPECT_EQ(observer->notices[0].second, HistoryUpdateReason::reloaded);
  EXPECT_EQ(idsOf(observer->notices[0].first), (std::vector<std::string>{"c", "b", "a"}));
  // Availability follows the recording, not the row: b names one that exists, a names none.
  EXPECT_TRUE(store->findEntry("b")->audioAvailable);
  EXPECT_FALSE(store->findEntry("a")->audioAvailable);
  EXPECT_FALSE(store->findEntry("server:9"));
}

TEST_F(HistoryStoreTest, ReadsBeforeTheOpenRanSeeAnEmptyHistory) {
  seed({{makeEntry("a", nowMs), false}});
  // Creates the store but leaves its open and load waiting in the executor.
  open(false);
  EXPECT_TRUE(store->entries().empty());
  EXPECT_TRUE(store->latestText().empty());
  executor.runUntilIdle();
  EXPECT_EQ(store->entries().size(), 1u);
}

TEST_F(HistoryStoreTest, EqualCreationTimesKeepTheirOrderAcrossPublications) {
  open();
  save(makeEntry("first", nowMs));
  save(makeEntry("second", nowMs));
  save(makeEntry("older", nowMs - 5));
  save(makeEntry("newest", nowMs + 5));
  // Publishes the list once more without a change, which must not swap "first" and "second", whose
  // creation times are equal.
  store->notifyChanged();
  executor.runUntilIdle();
  EXPECT_EQ(idsOf(store->entries()), (std::vector<std::string>{"newest", "first", "second", "older"}));
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::reloaded);
}

TEST_F(HistoryStoreTest, RecentEntriesHonoursTheLimit) {
  open();
  save(makeEntry("a", nowMs - 2));
  save(makeEntry("b", nowMs - 1));
  // A limit of 0 gives nothing, and a limit beyond the size gives what there is.
  EXPECT_TRUE(store->recentEntries(0).empty());
  EXPECT_EQ(idsOf(store->recentEntries(1)), (std::vector<std::string>{"b"}));
  EXPECT_EQ(store->recentEntries(100).size(), 2u);
}

TEST_F(HistoryStoreTest, LatestTextSkipsBlankTextAndPrefersTheLaterCompletion) {
  open();
  save(makeEntry("older", nowMs - 2000, u"older words"));
  save(makeEntry("blank", nowMs - 1000, u"  \t "));
  EXPECT_EQ(store->latestText(), u"older words");

  HistoryItem completedLate = makeEntry("completed-late", nowMs - 5000, u"late");
  // Completion times are in microseconds, hence nowMs * 1000. This entry was created 5 seconds
  // before the other but completed 10 microseconds after it, so completion has to outweigh
  // creation for "late" to win.
  completedLate.transcriptCompletedAtUs = nowMs * 1000 + 10;
  HistoryItem newerButEarlier = makeEntry("newer", nowMs, u"early");
  newerButEarlier.transcriptCompletedAtUs = nowMs * 1000;
  save(completedLate);
  save(newerButEarlier);
  EXPECT_EQ(store->latestText(), u"late");
}

TEST_F(HistoryStoreTest, RecordingNoEntryKnowsBecomesInterruptedEntryUnlessCancelledOrDeleted) {
  HistoryItem deleted = makeEntry("deleted", nowMs - 10);
  deleted.recordingArtifactId = recordingId(3);
  seed({{deleted, true}});
  {
    // Recording 2 is marked cancelled directly in the table. Together with the tombstone that
    // names recording 3, this leaves recording 1 as the only one nobody accounts for.
    RawDatabase raw(path());
    raw.exec("INSERT INTO cancelled_recording(account_scope,audio_id) VALUES('" + std::string(scope) + "','" +
             recordingId(2) + "')");
  }
  recordings.add(recordingId(1), {46, 0, 2.5});
  recordings.add(recordingId(2));
  recordings.add(recordingId(3));
  open();

  const auto entries = store->entries();
  ASSERT_EQ(idsOf(entries), (std::vector<std::string>{recordingId(1)}));
  const HistoryItem& row = entries.front();
  EXPECT_EQ(row.audioId, recordingId(1));
  EXPECT_EQ(row.recordingArtifactId, recordingId(1));
  EXPECT_EQ(row.status, "failed");
  EXPECT_EQ(row.source, "windows");
  EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::pendingRetry);
  EXPECT_EQ(row.transcriptionError, "recording_interrupted");
  EXPECT_EQ(row.durationSeconds, 2.5);
  // The clock stands at nowMs during the load while the file's time is 0, so the creation time is
  // that of the recovery. Entries count in units of 100 nanoseconds, 10000 to a millisecond.
  EXPECT_EQ(row.createdAt, nowMs * 10000);
  EXPECT_TRUE(row.audioAvailable);

  restart();
  EXPECT_EQ(idsOf(store->entries()), (std::vector<std::string>{recordingId(1)}))
      << "the interrupted row was stored once and is not made again";
  EXPECT_EQ(store->findEntry(recordingId(1))->transcriptionStatus, HistoryTranscriptionStatus::pendingRetry)
      << "an interrupted recording keeps waiting for its retry after a restart";
}

TEST_F(HistoryStoreTest, DiscardedRowLosesItsRecordingAtEveryStartUntilItIsGone) {
  HistoryItem discarded = makeEntry("d", 0);
  discarded.recordingArtifactId = recordingId(4);
  // The value is "false" and the recording is still expected to go: the presence of the key is the
  // mark, not its value.
  discarded.metadata["discarded_by_user"] = "false";
  HistoryItem deletedKept = makeEntry("k", 0);
  deletedKept.recordingArtifactId = recordingId(5);
  seed({{discarded, true}, {deletedKept, true}});
  // Both files are dated now, so the age limit gives no reason to expire them and any removal
  // comes from the discard mark.
  recordings.add(recordingId(4), {46, nowMs * 10000, 1.0});
  recordings.add(recordingId(5), {46, nowMs * 10000, 1.0});
  // The fake still logs the attempt but keeps the file, which is what a removal that failed looks
  // like to the next start.
  recordings.failRemove = true;
  open();
  EXPECT_EQ(recordings.removed, (std::vector<std::string>{recordingId(4)}));
  recordings.failRemove = false;
  recordings.removed.clear();
  restart();
  EXPECT_EQ(recordings.removed, (std::vector<std::string>{recordingId(4)})) << "tried again after a failed removal";
  EXPECT_FALSE(recordings.exists(recordingId(4)));
  EXPECT_TRUE(recordings.exists(recordingId(5))) << "a deleted row without the discard mark keeps its recording";
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(HistoryStoreTest, NewerDatabaseIsLeftUnloadedButObserversStillHearChanges) {
  seed({{makeEntry("a", nowMs), false}});
  {
    RawDatabase raw(path());
    // Stamps the file with a schema version newer than the store accepts. The version must read
    // the same at the end, since the store may not rewrite such a file.
    raw.exec("PRAGMA user_version=8");
  }
  open();
  EXPECT_TRUE(store->entries().empty());
  store->notifyChanged();
  executor.runUntilIdle();
  ASSERT_FALSE(observer->notices.empty());
  EXPECT_TRUE(observer->notices.back().first.empty());
  RawDatabase raw(path());
  EXPECT_EQ(raw.userVersion(), 8);
}

TEST_F(HistoryStoreTest, StoreWithoutDatabaseFailsWritesAndStaysEmpty) {
  { std::ofstream blocker(temp / "History"); }
  // A plain file now occupies the name of the History folder, so the folders for the database
  // cannot be made and the open fails.
  open();
  save(makeEntry("a", nowMs));
  // The caller is still told about the write; without a database it gets storeFailed and no entry
  // instead of silence.
  ASSERT_TRUE(lastResult);
  EXPECT_EQ(lastResult->status, HistoryMutationStatus::storeFailed);
  EXPECT_FALSE(lastResult->entry);
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(HistoryStoreTest, SavedEntriesSurviveARestart) {
  open();
  // Sets fields that makeEntry leaves empty, because the comparison of the whole item below only
  // proves the round trip for fields that hold something.
  HistoryItem item = makeEntry("a", nowMs);
  item.metadata["k"] = "v";
  item.unappliedEditText = u"edit";
  item.transcriptCompletedAtUs = 99;
  save(item);
  restart();
  const auto loaded = store->findEntry("a");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, item);
}

// What the store holds at rest grows with the history by what an entry needs and no more: the
// entries are held packed (a short dictation in well under the size of a `HistoryItem`), and the
// pages SQLite cached for the load and for a write are given back.
TEST_F(HistoryStoreTest, AtRestALongerHistoryCostsLittleMorePerEntry) {
  // Builds a row of typical length. Each step of n is a second older, and the last letter cycles
  // through the alphabet.
  const auto entry = [](int n) {
    return std::pair{makeEntry("entry-" + std::to_string(n), nowMs - n * 1000,
                               u"A dictation of a dozen words or so, as most of them are, said into an editor and "
                               u"delivered there, number " +
                                   std::u16string(1, static_cast<char16_t>(u'a' + n % 26))),
                     false};
  };
  const auto settled = [&] {
    // The observer keeps a copy of the list with every notice it heard; only the store's own count.
    observer->notices.clear();
    observer->changes.clear();
    return std::pair{heapInUse(), sqlite3_memory_used()};
  };
  std::vector<std::pair<HistoryItem, bool>> rows;
  for (int n = 0; n < 10; ++n) rows.push_back(entry(n));
  seed(rows);
  // Emptying the vector and giving back its buffer keeps the test's own rows out of the heap
  // figure taken next.
  rows.clear();
  rows.shrink_to_fit();
  open();
  ASSERT_EQ(store->entries().size(), 10u);
  // The ten-entry store is the baseline, so fixed costs of the store and SQLite cancel out of the
  // later comparisons.
  const auto [shortHeap, shortSqlite] = settled();

  store.reset();
  executor.runUntilIdle();
  constexpr int entries = 800;
  // Starts at 10 because the first ten rows are still in the file; together they make 800.
  for (int n = 10; n < entries; ++n) rows.push_back(entry(n));
  seed(rows);
  rows.clear();
  rows.shrink_to_fit();
  open();
  ASSERT_EQ(store->entries().size(), static_cast<std::size_t>(entries));
  const auto [longHeap, longSqlite] = settled();
  constexpr sqlite3_int64 sqliteSlack = 48 * 1024;
  EXPECT_LE(longSqlite, shortSqlite + sqliteSlack) << "SQLite after the load of 800 entries";
  const std::size_t perEntry = 600;
  // The limit covers the 790 added entries: 790 * 600 allows 474000 bytes of growth over the
  // baseline.
  EXPECT_LE(longHeap, shortHeap + (entries - 10) * perEntry)
      << "the heap grew " << (longHeap - shortHeap) / (entries - 10) << " bytes an entry";

  save(makeEntry("new", nowMs));
  ASSERT_TRUE(lastResult && lastResult->status == HistoryMutationStatus::succeeded);
  lastResult.reset();
  EXPECT_LE(settled().second, shortSqlite + sqliteSlack) << "SQLite after a write";
}

TEST_F(HistoryStoreTest, DestroyingTheStoreDropsQueuedWritesWithoutCallingBack) {
  open();
  auto [slot, callback] = historytest::makeCallback();
  // The executor is not run after this call, so the write is still queued when the store goes.
  store->saveEntry(makeEntry("a", nowMs), std::move(callback));
  connection.reset();
  store.reset();
  executor.runUntilIdle();
  EXPECT_EQ(slot->calls, 0);
  // The slot is shared by the test and the callback. A count of 1 means only the test still holds
  // it, so the callback was freed and not merely left uncalled.
  EXPECT_EQ(slot.use_count(), 1) << "the callback was destroyed with its work item";
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT count(*) FROM history_entry"), "0");
}

// The owner may let go of the store while one of its writes is telling the observers: the write
// holds the store's state until it ends, but the observers hold the store itself by reference.
// The rest of that notice must not reach them, and the write still ends as its caller is told.
TEST_F(HistoryStoreTest, ReleasingTheStoreDuringANoticeSkipsTheRestButTheWriteStands) {
  // Lets go of the only reference to the store from inside the notice.
  struct Releasing final : IHistoryStoreObserver {
    historytest::StoreHarness* harness = nullptr;
    void onHistoryChanged(const HistoryChange&) override {
      // Cleared before the store goes, because the harness's recording observer reads the store
      // through this raw pointer at each notice.
      harness->observer->store = nullptr;
      harness->store.reset();
    }
  };
  // Reads the store it was given, as the home page's session does on every notice.
  struct Reading final : IHistoryStoreObserver {
    const IHistoryStore* store = nullptr;
    int calls = 0;
    void onHistoryChanged(const HistoryChange&) override {
      ++calls;
      store->recentEntries(10);
    }
  };
  using Write = std::function<void(IHistoryStore&, std::unique_ptr<IHistoryMutationCallback>)>;
  struct Case {
    const char* name;
    Write write;
    std::optional<std::u16string> textAfterRestart;  // none: entry "a" is gone
  };
  const std::vector<Case> cases = {
      {"save", [](IHistoryStore& s, auto cb) { s.saveEntry(makeEntry("a", nowMs, u"saved"), std::move(cb)); },
       u"saved"},
      {"transcript",
       [](IHistoryStore& s, auto cb) { s.updateTranscription("a", u"the words", std::move(cb), std::nullopt); },
       u"the words"},
      {"delete", [](IHistoryStore& s, auto cb) { s.deleteLocalEntry("a", std::move(cb)); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own harness and temporary folder, since the store of the previous case
    // was released in the middle of a write.
    historytest::StoreHarness h;
    h.open();
    // The entry exists beforehand with the text "before", so the text read after the restart shows
    // whether the write under test reached the file.
    h.save(makeEntry("a", nowMs - 10, u"before"));
    auto releasing = std::make_shared<Releasing>();
    releasing->harness = &h;
    auto reading = std::make_shared<Reading>();
    // A raw pointer on purpose: an owning one would keep the store alive and the release would
    // have no effect.
    reading->store = h.store.get();
    const auto releasingConnection = h.store->addObserver(releasing);
    // Added after the releasing observer, so by the time its turn would come the store is already
    // gone.
    const auto readingConnection = h.store->addObserver(reading);

    auto [slot, callback] = historytest::makeCallback();
    c.write(*h.store, std::move(callback));
    h.executor.runUntilIdle();

    EXPECT_EQ(h.store, nullptr);
    EXPECT_EQ(reading->calls, 0) << "an observer was called into a store that is gone";
    ASSERT_EQ(slot->calls, 1) << "the write under way still calls back";
    EXPECT_EQ(slot->result->status, HistoryMutationStatus::succeeded);
    // Restarting also works with the store already released, as resetting an empty pointer does
    // nothing. The new store shows what the file holds.
    h.restart();
    const auto loaded = h.store->findEntry("a");
    ASSERT_EQ(loaded.has_value(), c.textAfterRestart.has_value());
    if (loaded) {
      EXPECT_EQ(loaded->text, *c.textAfterRestart);
    }
  }
}

// Each publication names what changed, the entry and its status after the change, not the list:
// the observers that need the list read it.
TEST_F(HistoryStoreTest, PublicationsNameTheEntryAndHowItChanged) {
  open();
  // Drops the notice of the load, so the changes line up one to one with the expected list.
  observer->changes.clear();
  HistoryItem pending = makeEntry("a", nowMs - 10, u"");
  pending.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
  save(pending);
  {
    auto [slot, callback] = makeCallback();
    store->updateTranscription("a", u"the words", std::move(callback), std::nullopt);
  }
  executor.runUntilIdle();
  // No entry has this id. The change is still told, as a save under that id, but without a status
  // since there is no entry to take one from.
  store->markCancelled("b-audio");
  executor.runUntilIdle();
  {
    auto [slot, callback] = makeCallback();
    store->deleteLocalEntry("a", std::move(callback));
  }
  executor.runUntilIdle();

  using Status = HistoryTranscriptionStatus;
  struct Told {
    HistoryUpdateReason reason;
    std::string entryId;
    std::optional<Status> status;
    // True only for the row whose transcript has just been completed; the first save publishes a
    // status too, but one that still waits.
    bool completedRow;
  };
  const std::vector<Told> expected = {
      {HistoryUpdateReason::saved, "a", Status::pendingRetry, false},
      {HistoryUpdateReason::transcriptionUpdated, "a", Status::completed, true},
      {HistoryUpdateReason::saved, "b-audio", std::nullopt, false},
      {HistoryUpdateReason::deleted, "a", std::nullopt, false},
  };
  ASSERT_EQ(observer->changes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const HistoryChange& told = observer->changes[i];
    EXPECT_EQ(told.reason, expected[i].reason);
    EXPECT_EQ(told.entryId, expected[i].entryId);
    EXPECT_EQ(told.status, expected[i].status);
    EXPECT_EQ(told.completedRow(), expected[i].completedRow);
  }
}

TEST_F(HistoryStoreTest, ObserverThatThrowsIsDroppedAndOthersStillHear) {
  struct Throwing final : IHistoryStoreObserver {
    int calls = 0;
    void onHistoryChanged(const HistoryChange&) override {
      ++calls;
      throw std::runtime_error("observer failed");
    }
  };
  open();
  auto throwing = std::make_shared<Throwing>();
  // The connection is kept in a variable so that the observer stays registered until the store
  // itself drops it.
  auto throwingConnection = store->addObserver(throwing);
  store->notifyChanged();
  store->notifyChanged();
  executor.runUntilIdle();
  // It was there for both notifications but hears only the first, as its exception ends its
  // registration.
  EXPECT_EQ(throwing->calls, 1);
  // The load and the two notifications make three, so the throw cost the other observer nothing.
  EXPECT_EQ(observer->reasons().size(), 3u);
}

TEST_F(HistoryStoreTest, ReadersOnOtherThreadsNeverSeeAHalfAppliedWrite) {
  // Each save replaces one entry's text and word count together; a reader must see both or neither.
  class Done final : public IHistoryMutationCallback {
   public:
    explicit Done(TestLatch& latch) : latch_(latch) {}
    void onHistoryMutation(HistoryMutationResult) override { latch_.signal(); }

   private:
    TestLatch& latch_;
  };
  ThreadSerialExecutor worker;
  auto threaded = HistoryStore::create(worker, path(), std::string(scope), recordings, backend, policy);
  constexpr int rounds = 40;
  for (int i = 1; i <= rounds; ++i) {
    // Round i writes a text of i letters with a word count of i. A reader that finds, say, 7
    // letters beside a count of 8 has seen a mixture of two writes.
    HistoryItem item = makeEntry("a", nowMs, std::u16string(static_cast<std::size_t>(i), u'w'));
    item.wordCount = i;
    threaded->saveEntry(std::move(item), nullptr);
  }
  TestLatch finished;
  threaded->notifyChanged();
  // Queued last on a serial executor, so its callback means that all forty rounds before it have
  // been applied. Until then the loop below reads on this thread while the worker writes.
  threaded->saveEntry(makeEntry("last", nowMs - 1), std::make_unique<Done>(finished));
  while (!finished.isSignalled()) {
    for (const auto& e : threaded->entries()) {
      if (e.id == "a") {
        ASSERT_EQ(static_cast<std::int64_t>(e.text.size()), e.wordCount);
      }
    }
    (void)threaded->latestText();
  }
  ASSERT_TRUE(finished.wait());
  EXPECT_EQ(threaded->findEntry("a")->wordCount, rounds);
  threaded.reset();
}

class HistoryRetentionTest : public HistoryStoreTest {
 protected:
  // An entry named after its recording, created `ageDays` ago.
  void addRecordedEntry(int n, std::int64_t ageDays, std::uint64_t size, bool finished = true) {
    // The file time and the entry's creation time are set to the same age, so either one leads to
    // the same verdict. File times use the 100-nanosecond unit too.
    recordings.add(recordingId(n), {size, (nowMs - ageDays * dayMs) * 10000, 1.0});
    HistoryItem item = makeEntry(recordingId(n), nowMs - ageDays * dayMs);
    item.recordingArtifactId = recordingId(n);
    // An entry that may still be retried counts as unfinished, since its recording is needed for
    // the next attempt.
    if (!finished) {
      item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
      item.transcriptionError = "network";
    }
    rows.push_back({item, false});
  }
  std::vector<std::pair<HistoryItem, bool>> rows;
};

TEST_F(HistoryRetentionTest, OverBudgetExpiresFinishedRecordingsOldestFirstAndUnfinishedLast) {
  // Four recordings of 40 bytes make 160. Expiring number 2 leaves 120, still over 100; expiring
  // number 3 leaves 80, and the pass stops there with 1 and 4 kept.
  policy.maxTotalBytes = 100;
  addRecordedEntry(1, 1, 40, false);  // oldest, but unfinished
  addRecordedEntry(2, 3, 40);         // finished, oldest of the finished
  addRecordedEntry(3, 2, 40);
  addRecordedEntry(4, 0, 40);
  seed(rows);
  open();
  EXPECT_EQ(recordings.expired, (std::vector<std::string>{recordingId(2), recordingId(3)}));
  const auto expiredEntry = store->findEntry(recordingId(2));
  EXPECT_TRUE(expiredEntry->audioExpired);
  EXPECT_FALSE(expiredEntry->audioAvailable);
  EXPECT_FALSE(store->findEntry(recordingId(4))->audioExpired);
  // Each expiry must also be recorded in the database, so that it is known after the audio file
  // has gone.
  RawDatabase raw(path());
  EXPECT_EQ(raw.column("SELECT artifact_id FROM history_audio_expiry ORDER BY artifact_id"),
            (std::vector<std::string>{recordingId(2), recordingId(3)}));
}

TEST_F(HistoryRetentionTest, LeasedRecordingIsSkippedButItsSizeStillCounts) {
  policy.maxTotalBytes = 100;
  addRecordedEntry(1, 3, 40);
  addRecordedEntry(2, 2, 40);
  addRecordedEntry(3, 1, 40);
  seed(rows);
  // The total is 120 against a budget of 100. The lease keeps number 1, and expiring number 2
  // brings the total to 80. If skipping number 1 counted as freeing its 40 bytes, number 2 would
  // have stayed.
  recordings.leased.insert(recordingId(1));
  open();
  EXPECT_EQ(recordings.expired, (std::vector<std::string>{recordingId(2)}));
  EXPECT_TRUE(recordings.exists(recordingId(1)));
}

TEST_F(HistoryRetentionTest, RecordingsPastTheAgeLimitExpireEvenWithinBudget) {
  // The ages of 15 and 13 days lie on either side of the limit. Number 1 is unfinished and expires
  // all the same, so that state gives no protection against age.
  addRecordedEntry(1, 15, 40, false);
  addRecordedEntry(2, 13, 40);
  seed(rows);
  recordings.add(recordingId(9), {40, (nowMs - 20 * dayMs) * 10000, 1.0});  // no entry: its file time counts
  {
    RawDatabase raw(path());
    // The cancelled mark keeps the load from making an interrupted entry for recording 9, which
    // would be created now and so look new.
    raw.exec("INSERT INTO cancelled_recording(account_scope,audio_id) VALUES('" + std::string(scope) + "','" +
             recordingId(9) + "')");
  }
  open();
  // The oldest goes first: 20 days by file time, then 15 days by entry.
  EXPECT_EQ(recordings.expired, (std::vector<std::string>{recordingId(9), recordingId(1)}));
  EXPECT_TRUE(recordings.exists(recordingId(2)));
}

TEST_F(HistoryRetentionTest, HourlyTickRunsThePassAgain) {
  // The tick posts to the executor; the test waits (bounded) for that post.
  class CountingExecutor final : public ISerialExecutor {
   public:
    explicit CountingExecutor(ManualSerialExecutor& inner) : inner_(inner) {}
    void post(std::unique_ptr<ISerialWorkItem> item) override {
      // The item is handed on before it is counted, so a waiter released by the count finds the
      // item already in the inner executor.
      inner_.post(std::move(item));
      std::lock_guard lock(mutex_);
      ++posts_;
      changed_.notify_all();
    }
    bool isCurrent() const override { return inner_.isCurrent(); }
    bool waitForPosts(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
      std::unique_lock lock(mutex_);
      return changed_.wait_for(lock, bound, [&] { return posts_ >= count; });
    }

   private:
    ManualSerialExecutor& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int posts_ = 0;
  };
  addRecordedEntry(1, 1, 40);
  seed(rows);
  // Declared before the store that posts to it, so it is destroyed after that store.
  CountingExecutor counting(executor);
  HistoryStoreOptions fast;
  fast.retentionTickInterval = std::chrono::milliseconds(1);
  auto tickingStore = HistoryStore::create(counting, path(), std::string(scope), recordings, backend, policy, fast);
  // The observer's store pointer is never set in this test, so its notices carry empty lists; only
  // the reasons are looked at.
  auto tickConnection = tickingStore->addObserver(observer);
  // The tick keeps the platform clock, as everything the store decides by time does: none comes
  // while the store's clock stands still, however fast the interval.
  EXPECT_FALSE(counting.waitForPosts(2, std::chrono::milliseconds(200))) << "a tick came on a clock that stood still";
  // The recording was one day old, so 14 more days make it 15, past the age limit. The move also
  // lets the waiting tick come due.
  clock.advance(std::chrono::hours(24 * 14));
  // The first post belongs to the creation of the store, so a second one can only be the tick.
  ASSERT_TRUE(counting.waitForPosts(2)) << "no tick was posted";
  executor.runUntilIdle();
  EXPECT_EQ(recordings.expired, (std::vector<std::string>{recordingId(1)}));
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::reloaded);
  tickConnection.reset();
  tickingStore.reset();
  // Drains whatever the store left queued while the executor wrapper still exists.
  executor.runUntilIdle();
}

}  // namespace
}  // namespace murmurquill
