/*
 * Checks how the history store's write calls change the loaded list, the SQLite file, the reasons
 * given to the observer and the requests sent to a recording fake of the backend. A call on the
 * store queues work, the executor is run until idle, and then the result, the list and the rows
 * are compared. Rows are read through a second connection to the same file, so they show what was
 * committed and not what the store holds in memory. Tests that need a failure or a foreign row
 * alter the file through such a connection, and tests about durability restart the store on it.
 */
#include <gtest/gtest.h>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/History/HistoryDatabaseTestSupport.h"
#include "Services/History/HistoryStore.h"
#include "Services/History/HistoryStoreTestSupport.h"

namespace murmurquill {
namespace {

using historytest::makeCallback;
using historytest::makeEntry;
using historytest::RawDatabase;
using historytest::recordingId;

using historytest::nowMs;

// SetUp opens the store before each test body runs. The harness is a protected base, so the bodies
// can use its store, executor, observer and fakes directly.
class HistoryWritesTest : public ::testing::Test, protected historytest::StoreHarness {
 protected:
  void SetUp() override { open(); }

  // Drains the queued work, then hands back what the callback received. A callback that ran zero
  // times or twice fails the test here. The requestFailed fallback replaces a result that did not
  // arrive, so the caller's status check fails instead of an empty optional being read.
  HistoryMutationResult run(std::shared_ptr<historytest::CallbackSlot> slot) {
    executor.runUntilIdle();
    EXPECT_EQ(slot->calls, 1);
    return slot->result.value_or(HistoryMutationResult{std::nullopt, HistoryMutationStatus::requestFailed});
  }

  // Values come back as text, with SQL NULL shown as "<null>", so an empty string and a missing
  // value can be told apart. The id is put into the SQL unescaped and must not contain a single
  // quote.
  std::vector<std::vector<std::string>> row(const std::string& columns, const std::string& id) {
    RawDatabase raw(path());
    return raw.rows("SELECT " + columns + " FROM history_entry WHERE id='" + id + "'");
  }
};

// ---- saveEntry ----

TEST_F(HistoryWritesTest, SavePublishesSavedAndReturnsTheStoredEntry) {
  HistoryItem item = makeEntry("a", nowMs);
  item.recordingArtifactId = recordingId(1);
  // The fake must know the recording before the save, since the stored entry is expected to come
  // back with audioAvailable set for this artifact id.
  recordings.add(recordingId(1));
  save(item);
  ASSERT_TRUE(lastResult);
  EXPECT_EQ(lastResult->status, HistoryMutationStatus::succeeded);
  ASSERT_TRUE(lastResult->entry);
  EXPECT_TRUE(lastResult->entry->audioAvailable);
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::saved);
  EXPECT_EQ(row("text", "a"), (std::vector<std::vector<std::string>>{{"hello"}}));
}

// The audio id decides which row a save belongs to, even when the entry id differs. The second
// save brings new text, but the row keeps its first id and creation time, so the 500 ms offset of
// the later item is dropped.
TEST_F(HistoryWritesTest, SavingTheSameAudioUnderAnotherIdUpdatesTheFirstRow) {
  save(makeEntry("first", nowMs));
  HistoryItem again = makeEntry("second", nowMs + 500, u"changed");
  again.audioId = "first";
  save(again);
  ASSERT_EQ(lastResult->status, HistoryMutationStatus::succeeded);
  EXPECT_EQ(lastResult->entry->id, "first");
  // Entries count time in units of 100 ns while the created_at_ms column holds milliseconds, hence
  // the factor of 10000 here and the plain nowMs in the row below.
  EXPECT_EQ(lastResult->entry->createdAt, nowMs * 10000);
  ASSERT_EQ(store->entries().size(), 1u);
  EXPECT_EQ(store->entries().front().text, u"changed");
  RawDatabase raw(path());
  EXPECT_EQ(raw.rows("SELECT id,text,created_at_ms FROM history_entry"),
            (std::vector<std::vector<std::string>>{{"first", "changed", std::to_string(nowMs)}}));
}

// Server id 5 leads to entry "s" and audio id "t" leads to entry "t". Updating either one would
// leave an identity shared by two rows, so the save is refused whole and the list stays as it was.
TEST_F(HistoryWritesTest, SaveWhoseIdentitiesPointAtTwoEntriesIsAConflict) {
  HistoryItem withServer = makeEntry("s", nowMs);
  withServer.serverEntryId = 5;
  save(withServer);
  save(makeEntry("t", nowMs + 1));
  const auto before = store->entries();
  HistoryItem mixed = makeEntry("u", nowMs + 2, u"mixed");
  mixed.serverEntryId = 5;
  mixed.audioId = "t";
  save(mixed);
  EXPECT_EQ(lastResult->status, HistoryMutationStatus::storeFailed);
  EXPECT_FALSE(lastResult->entry);
  EXPECT_EQ(store->entries(), before);
}

// Values for an id that has no entry yet are held until its save. The two merges combine first,
// with the later "k" winning, and the result then joins the item's own "own" key, which gives
// three keys in the saved entry.
TEST_F(HistoryWritesTest, ServerIdAndMetadataThatArriveFirstEndUpInTheSavedRow) {
  store->assignServerEntryId("a", 42);
  store->mergeMetadata("a", {{"edit", "1"}, {"k", "old"}});
  store->mergeMetadata("a", {{"k", "new"}});
  executor.runUntilIdle();
  HistoryItem item = makeEntry("a", nowMs);
  item.metadata["own"] = "x";
  save(item);
  ASSERT_EQ(lastResult->status, HistoryMutationStatus::succeeded);
  EXPECT_EQ(lastResult->entry->serverEntryId, 42);
  EXPECT_EQ(lastResult->entry->metadata, (HistoryMetadata{{"edit", "1"}, {"k", "new"}, {"own", "x"}}));

  // The pending values were used up: saving again keeps what the entry itself carries.
  HistoryItem again = makeEntry("a", nowMs);
  // Had 42 still been pending, it would compete with this 43. The empty metadata expected below
  // also shows that a save replaces the stored metadata and does not merge into it.
  again.serverEntryId = 43;
  save(again);
  EXPECT_EQ(lastResult->entry->serverEntryId, 43);
  EXPECT_TRUE(lastResult->entry->metadata.empty());
}

// The clash exists only in the file, so comparing against the loaded list cannot reveal it and the
// database write itself has to fail. The list must then return to its earlier state, while the
// dictated words stay reachable through latestText.
TEST_F(HistoryWritesTest, FailedSaveLeavesTheListAndKeepsItsTextForLatestText) {
  {
    // A backend mirror without a recording is not loaded, but holds server id 5 in the file.
    RawDatabase raw(path());
    raw.exec(std::string("INSERT INTO history_entry(account_scope,id,server_entry_id,flow,language,status,source,"
                         "transcription_status,created_at_ms,updated_at_ms) VALUES('") +
             std::string(scope) + "','server:5',5,'','','success','windows','completed',1,1)");
  }
  save(makeEntry("older", nowMs - 10, u"older"));
  const auto before = store->entries();
  HistoryItem clash = makeEntry("new", nowMs, u"unsaved words");
  clash.serverEntryId = 5;
  save(clash);
  EXPECT_EQ(lastResult->status, HistoryMutationStatus::storeFailed);
  EXPECT_EQ(store->entries(), before);
  EXPECT_EQ(store->latestText(), u"unsaved words");
  // This save carries no server id, so nothing collides and the same entry id commits.
  save(makeEntry("new", nowMs, u"saved words"));
  EXPECT_EQ(store->latestText(), u"saved words") << "a committed write of the same id drops the retained text";
}

// ---- deleteLocalEntry and the server delete queue ----

TEST_F(HistoryWritesTest, DeleteTombstonesQueuesAndSendsTheServerDelete) {
  HistoryItem item = makeEntry("a", nowMs);
  // A server id is what makes the delete concern the backend too: 7 must turn up both in the sent
  // request and in the queue row.
  item.serverEntryId = 7;
  save(item);
  auto [slot, callback] = makeCallback();
  store->deleteLocalEntry("a", std::move(callback));
  const auto result = run(slot);
  EXPECT_EQ(result.status, HistoryMutationStatus::succeeded);
  EXPECT_EQ(result.entry->id, "a");
  EXPECT_TRUE(store->entries().empty());
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::deleted);
  EXPECT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{7}));
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT deleted_at_ms IS NOT NULL FROM history_entry WHERE id='a'"), "1");
  // The request was sent but the fake has not answered it, so the queue row must still be open
  // with completed at 0.
  EXPECT_EQ(raw.rows("SELECT server_entry_id,completed FROM history_delete_sync"),
            (std::vector<std::vector<std::string>>{{"7", "0"}}));
}

// The queue row is planted directly in the file and has no matching entry. Even a delete that
// finds nothing starts a sending pass, so server id 9 goes out although the caller is told
// notFound.
TEST_F(HistoryWritesTest, UnknownIdIsNotFoundAndPendingDeletesAreStillSent) {
  {
    RawDatabase raw(path());
    raw.exec("INSERT INTO history_delete_sync(account_scope,server_entry_id) VALUES('" + std::string(scope) + "',9)");
  }
  auto [slot, callback] = makeCallback();
  store->deleteLocalEntry("nothing", std::move(callback));
  const auto result = run(slot);
  EXPECT_EQ(result.status, HistoryMutationStatus::notFound);
  EXPECT_FALSE(result.entry);
  EXPECT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{9}));
}

// Without the queue table the server delete cannot be recorded. The tombstone must then be rolled
// back with it, because an entry hidden locally with no queued delete would remain on the server
// with nothing left to remove it.
TEST_F(HistoryWritesTest, DeleteThatCannotCommitKeepsTheEntry) {
  HistoryItem item = makeEntry("a", nowMs);
  item.serverEntryId = 7;
  save(item);
  {
    RawDatabase raw(path());
    raw.exec("DROP TABLE history_delete_sync");
  }
  auto [slot, callback] = makeCallback();
  store->deleteLocalEntry("a", std::move(callback));
  EXPECT_EQ(run(slot).status, HistoryMutationStatus::storeFailed);
  EXPECT_EQ(store->entries().size(), 1u);
  EXPECT_EQ(row("deleted_at_ms", "a"), (std::vector<std::vector<std::string>>{{"<null>"}}));
}

// Follows one queue row through its life: two sending passes yield a single request while the
// answer is outstanding, a network failure leaves the row open, and the next start sends it again.
TEST_F(HistoryWritesTest, OfflineDeleteIsSentOnceAtATimeAndAgainAfterRestartUntilConfirmed) {
  HistoryItem item = makeEntry("a", nowMs);
  item.serverEntryId = 7;
  save(item);
  store->deleteLocalEntry("a", nullptr);
  store->deleteLocalEntry("unknown", nullptr);  // a second sending pass before the answer
  executor.runUntilIdle();
  ASSERT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{7}));
  backend.deletes[0].second->onHistoryMutation({std::nullopt, HistoryMutationStatus::networkFailure});
  executor.runUntilIdle();
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT completed FROM history_delete_sync WHERE server_entry_id=7"), "0");

  // Clearing the recorded requests makes index 0 below refer to the request sent after the
  // restart, not to the one already answered.
  backend.deletes.clear();
  restart();
  ASSERT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{7})) << "sent again after the next start";
  // The server saying notFound means the entry is gone there, which is what the delete wanted, so
  // it completes the row just as a success would.
  backend.deletes[0].second->onHistoryMutation({std::nullopt, HistoryMutationStatus::notFound});
  executor.runUntilIdle();
  EXPECT_EQ(raw.value("SELECT completed FROM history_delete_sync WHERE server_entry_id=7"), "1");
}

// ---- discardEntry ----

TEST_F(HistoryWritesTest, DiscardLeavesOnlyATombstoneAndRemovesTheRecording) {
  // The recording id doubles as the entry id here, so discardEntry, the row lookups and the list
  // of removed recordings all use the same string.
  const std::string audio = recordingId(3);
  recordings.add(audio);
  HistoryItem item = makeEntry(audio, nowMs, u"private words");
  item.recordingArtifactId = audio;
  item.serverEntryId = 11;
  item.metadata["k"] = "v";
  save(item);
  store->discardEntry(audio);
  executor.runUntilIdle();
  EXPECT_TRUE(store->entries().empty());
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::deleted);
  EXPECT_EQ(recordings.removed, (std::vector<std::string>{audio}));
  EXPECT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{11}));
  // The tombstone keeps only identities: server id, recording id and the deletion mark. Text,
  // flow, word count and creation time are blanked, and the metadata "k" gives way to the discard
  // marker.
  EXPECT_EQ(row("text,word_count,flow,metadata_json,created_at_ms,transcription_status,server_entry_id,"
                "recording_artifact_id,deleted_at_ms IS NOT NULL",
                audio),
            (std::vector<std::vector<std::string>>{
                {"", "0", "", R"({"discarded_by_user":"true"})", "0", "completed", "11", audio, "1"}}));

  // Nothing brings it back; a late server id becomes a server delete.
  save(makeEntry(audio, nowMs, u"again"));
  EXPECT_EQ(lastResult->status, HistoryMutationStatus::storeFailed);
  store->mergeMetadata(audio, {{"x", "y"}});
  auto [slot, callback] = makeCallback();
  store->updateTranscription(audio, u"t", std::move(callback), std::nullopt);
  EXPECT_EQ(run(slot).status, HistoryMutationStatus::storeFailed);
  // The row already carries server id 11 and keeps it. The new id 12 is not stored on the
  // tombstone but is sent as a delete of its own, so the backend receives 11 and then 12.
  store->assignServerEntryId(audio, 12);
  executor.runUntilIdle();
  EXPECT_EQ(row("text,metadata_json,server_entry_id", audio),
            (std::vector<std::vector<std::string>>{{"", R"({"discarded_by_user":"true"})", "11"}}));
  EXPECT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{11, 12}));
  EXPECT_TRUE(store->entries().empty());
}

// No entry was saved, yet the discard must still write a row, otherwise a later save of "a" would
// find no tombstone. The server id held for "a" goes into that row and out as a delete.
TEST_F(HistoryWritesTest, DiscardOfUnsavedDictationUsesItsPendingServerId) {
  store->assignServerEntryId("a", 21);
  store->discardEntry("a");
  executor.runUntilIdle();
  EXPECT_EQ(row("server_entry_id,audio_id", "a"), (std::vector<std::vector<std::string>>{{"21", "a"}}));
  EXPECT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{21}));
}

// ---- markCancelled ----

TEST_F(HistoryWritesTest, CancellationIsCommittedAndSurvivesARestart) {
  const std::string audio = recordingId(4);
  recordings.add(audio);
  HistoryItem item = makeEntry(audio, nowMs, u"words");
  item.recordingArtifactId = audio;
  // Starting from pendingRetry shows that a cancellation also overrides a retry that is still
  // waiting.
  item.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
  save(item);
  store->markCancelled(audio);
  executor.runUntilIdle();
  const auto cancelled = store->findEntry(audio);
  EXPECT_EQ(cancelled->transcriptionStatus, HistoryTranscriptionStatus::cancelled);
  // The cancelled state is spread over four fields: the transcription status, the general status
  // "failed", and the same "user_cancelled" word as both error and error key.
  EXPECT_EQ(cancelled->status, "failed");
  EXPECT_EQ(cancelled->transcriptionError, "user_cancelled");
  EXPECT_EQ(cancelled->transcriptionErrorKey, "user_cancelled");
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::saved);
  EXPECT_EQ(row("transcription_status,status", audio),
            (std::vector<std::vector<std::string>>{{"cancelled", "failed"}}));

  // After the restart the entry is loaded from the file again, so the status can only come from
  // the committed row.
  restart();
  EXPECT_EQ(store->findEntry(audio)->transcriptionStatus, HistoryTranscriptionStatus::cancelled);
}

// The cancellation comes first, with neither an entry nor a recording present. The recording is
// added afterwards, so at the next start it looks like audio without an entry, and only the
// remembered cancellation keeps it out of the list.
TEST_F(HistoryWritesTest, CancelledRecordingWithoutEntryNeverBecomesAnInterruptedEntry) {
  const std::string audio = recordingId(5);
  store->markCancelled(audio);
  executor.runUntilIdle();
  recordings.add(audio, {46, nowMs * 10000, 1.0});
  restart();
  EXPECT_TRUE(store->entries().empty());
}

TEST_F(HistoryWritesTest, CancellationWaitsWhileTheStoreIsNotLoadedAndBlocksTheSave) {
  {
    RawDatabase raw(path());
    // The changed schema version is written before the restart, so the store meets it while
    // opening and stays unloaded for the calls that follow.
    raw.exec("PRAGMA user_version=8");
  }
  restart();
  store->markCancelled("a");
  executor.runUntilIdle();
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT count(*) FROM cancelled_recording"), "0") << "nothing is written before a load";
  raw.exec("DROP TABLE cancelled_recording");
  save(makeEntry("a", nowMs));
  EXPECT_EQ(lastResult->status, HistoryMutationStatus::storeFailed)
      << "a cancellation that cannot be committed refuses the save of its recording";
}

// ---- assignServerEntryId and mergeMetadata ----

TEST_F(HistoryWritesTest, ServerIdIsAttachedByAudioId) {
  // Entry id and audio id differ on purpose: a lookup by entry id alone would miss this row when
  // the server id arrives for "audio".
  HistoryItem item = makeEntry("local-id", nowMs);
  item.audioId = "audio";
  save(item);
  store->assignServerEntryId("audio", 31);
  executor.runUntilIdle();
  EXPECT_EQ(store->findEntry("local-id")->serverEntryId, 31);
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::reloaded);
  EXPECT_EQ(row("server_entry_id", "local-id"), (std::vector<std::vector<std::string>>{{"31"}}));
}

// An entry with no audio id must not be matched by an empty one. If the two were treated as equal,
// server id 5 and the metadata would land on "x". The unchanged notice count shows that observers
// are not woken either.
TEST_F(HistoryWritesTest, EmptyAudioIdIsIgnored) {
  HistoryItem noAudio = makeEntry("x", nowMs);
  noAudio.audioId.reset();
  save(noAudio);
  const auto notices = observer->notices.size();
  store->assignServerEntryId("", 5);
  store->mergeMetadata("", {{"k", "v"}});
  executor.runUntilIdle();
  EXPECT_EQ(store->findEntry("x")->serverEntryId, std::nullopt);
  EXPECT_TRUE(store->findEntry("x")->metadata.empty());
  EXPECT_EQ(observer->notices.size(), notices);
}

// The first merge changes the entry, the file and the list of notices. Repeating it with equal
// values leaves the notice count where it was, so observers do not redraw for nothing.
TEST_F(HistoryWritesTest, MetadataMergePublishesOnlyRealChanges) {
  save(makeEntry("a", nowMs));
  store->mergeMetadata("a", {{"k", "v"}});
  executor.runUntilIdle();
  EXPECT_EQ(store->findEntry("a")->metadata, (HistoryMetadata{{"k", "v"}}));
  EXPECT_EQ(row("metadata_json", "a"), (std::vector<std::vector<std::string>>{{R"({"k":"v"})"}}));
  const auto notices = observer->notices.size();
  store->mergeMetadata("a", {{"k", "v"}});
  executor.runUntilIdle();
  EXPECT_EQ(observer->notices.size(), notices) << "the same values change nothing";
}

// ---- updateTranscription ----

TEST_F(HistoryWritesTest, CompletedTranscriptionUpdatesTheEntryAndPushesTheText) {
  // The sink is shared by the whole process and is installed before the store does any work, so
  // the line written for the commit is captured.
  auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(sink);
  // The item starts with the traces of a failed attempt, namely an error, its key and an unapplied
  // edit, so that the checks can show the completed transcription clearing each of them.
  HistoryItem item = makeEntry("a", nowMs, u"");
  item.serverEntryId = 8;
  item.status = "failed";
  item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  item.transcriptionError = "network";
  item.transcriptionErrorKey = "Error_Network";
  item.unappliedEditText = u"edit";
  save(item);
  auto [slot, callback] = makeCallback();
  // The processing time 0 is the lowest value that counts: it is stored as the text "0" and not
  // taken for a missing time.
  store->updateTranscription("a", u"final words", std::move(callback), 0);
  const auto result = run(slot);
  // Removed before the first ASSERT, because a failing ASSERT leaves the test body at once and
  // would keep the sink installed for the tests that run later.
  recordingDiagnosticSink.store(nullptr);

  ASSERT_EQ(result.status, HistoryMutationStatus::succeeded);
  const HistoryItem& e = *result.entry;
  EXPECT_EQ(e.text, u"final words");
  EXPECT_EQ(e.status, "success");
  EXPECT_EQ(e.transcriptionStatus, HistoryTranscriptionStatus::completed);
  EXPECT_FALSE(e.transcriptionError || e.transcriptionErrorKey);
  EXPECT_TRUE(e.unappliedEditText.empty());
  // Completion time is kept in microseconds, so the test clock's nowMs is multiplied by 1000,
  // unlike the 100 ns units of createdAt.
  EXPECT_EQ(e.transcriptCompletedAtUs, nowMs * 1000);
  EXPECT_EQ(e.metadata, (HistoryMetadata{{"client_audio_end_to_processed_ms", "0"}}));
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::transcriptionUpdated);
  ASSERT_EQ(backend.textUpdates.size(), 1u);
  EXPECT_EQ(backend.textUpdates[0], (std::pair<std::int64_t, std::u16string>{8, u"final words"}));
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_NE(sink->lines()[0].find("stage=history_retry_commit status=0 server_id=8"), std::string::npos)
      << sink->lines()[0];
  // Cleared fields are stored as NULL and not as empty text, including the unapplied edit, which
  // is an empty string in memory.
  EXPECT_EQ(row("transcription_status,transcription_error,unapplied_edit_text,transcript_completed_at_us", "a"),
            (std::vector<std::vector<std::string>>{{"completed", "<null>", "<null>", std::to_string(nowMs * 1000)}}));
}

// A negative time is dropped rather than stored, so the metadata stays empty, in contrast to the 0
// in the test above.
TEST_F(HistoryWritesTest, NegativeProcessingTimeAddsNoMetadata) {
  save(makeEntry("a", nowMs));
  auto [slot, callback] = makeCallback();
  store->updateTranscription("a", u"t", std::move(callback), -1);
  EXPECT_TRUE(run(slot).entry->metadata.empty());
  EXPECT_TRUE(backend.textUpdates.empty()) << "no server id, nothing to push";
}

// This overload takes an error and its key. An empty key is a value of its own and must survive as
// "" in the entry and the row. The general status keeps the "success" it had, since only the
// transcription fields are written.
TEST_F(HistoryWritesTest, RetryableFailureStoresAnEmptyKeyAsEmptyText) {
  save(makeEntry("a", nowMs));
  auto [slot, callback] = makeCallback();
  store->updateTranscription("a", "network", "", std::move(callback));
  const auto result = run(slot);
  EXPECT_EQ(result.entry->transcriptionStatus, HistoryTranscriptionStatus::failedRetryable);
  EXPECT_EQ(result.entry->transcriptionErrorKey, "");
  EXPECT_EQ(row("transcription_error,transcription_error_key,status", "a"),
            (std::vector<std::vector<std::string>>{{"network", "", "success"}}));
}

// The overload with only a callback announces a retry. It replaces the error "network" with the
// retry word but leaves the error key and the text alone, so the earlier cause can still be shown
// while the retry runs.
TEST_F(HistoryWritesTest, PendingRetryMarksTheRowRetryPendingAndKeepsTheErrorKey) {
  HistoryItem item = makeEntry("a", nowMs);
  item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  item.transcriptionError = "network";
  item.transcriptionErrorKey = "errors.network";
  save(item);
  auto [slot, callback] = makeCallback();
  store->updateTranscription("a", std::move(callback));
  const auto result = run(slot);
  ASSERT_TRUE(result.entry);
  EXPECT_EQ(result.entry->transcriptionStatus, HistoryTranscriptionStatus::pendingRetry);
  EXPECT_EQ(result.entry->transcriptionError, std::string(historyWords::retryPending));
  EXPECT_EQ(result.entry->transcriptionErrorKey, "errors.network");
  EXPECT_EQ(result.entry->text, u"hello");
  EXPECT_EQ(row("transcription_status,transcription_error,transcription_error_key", "a"),
            (std::vector<std::vector<std::string>>{{"pendingRetry", "retry_pending", "errors.network"}}));
}

// A pendingRetry row has no running retry behind it after a restart. Loading turns it back into
// failedRetryable, in the list and in the file, so the user can try again.
TEST_F(HistoryWritesTest, RetryCutShortByTheProcessEndingIsRetryableAfterTheNextStart) {
  HistoryItem item = makeEntry("a", nowMs);
  item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  item.transcriptionError = "network";
  save(item);
  auto [slot, callback] = makeCallback();
  store->updateTranscription("a", std::move(callback));
  ASSERT_EQ(run(slot).status, HistoryMutationStatus::succeeded);

  restart();  // the retry never reported back
  const auto entry = store->findEntry("a");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->transcriptionStatus, HistoryTranscriptionStatus::failedRetryable);
  EXPECT_EQ(row("transcription_status", "a"), (std::vector<std::vector<std::string>>{{"failedRetryable"}}));
}

// An update does not create an entry: the result carries a failure and no entry.
TEST_F(HistoryWritesTest, UpdateOfUnknownEntryFails) {
  auto [slot, callback] = makeCallback();
  store->updateTranscription("missing", u"t", std::move(callback), std::nullopt);
  const auto result = run(slot);
  EXPECT_EQ(result.status, HistoryMutationStatus::storeFailed);
  EXPECT_FALSE(result.entry);
}

// The write is refused after the new text has been handed in, so three things must hold: the
// listed entry equals the copy taken before, the row is untouched, and the words are not lost.
TEST_F(HistoryWritesTest, UpdateThatCannotBeWrittenRestoresTheEntryAndKeepsTheFile) {
  HistoryItem item = makeEntry("a", nowMs, u"");
  item.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
  save(item);
  const auto before = store->findEntry("a");
  {
    RawDatabase raw(path());
    // The trigger aborts updates but leaves reads working, so the row can still be inspected
    // afterwards, which dropping the table would prevent.
    raw.exec("CREATE TRIGGER refuse BEFORE UPDATE ON history_entry BEGIN SELECT RAISE(ABORT,'refused'); END;");
  }
  auto [slot, callback] = makeCallback();
  store->updateTranscription("a", u"words that could not be stored", std::move(callback), 5);
  EXPECT_EQ(run(slot).status, HistoryMutationStatus::storeFailed);
  EXPECT_EQ(store->findEntry("a"), before);
  EXPECT_EQ(row("transcription_status,text", "a"), (std::vector<std::vector<std::string>>{{"pendingRetry", ""}}));
  EXPECT_EQ(store->latestText(), u"words that could not be stored")
      << "the text of a transcription that could not be stored is still offered";
}

}  // namespace
}  // namespace murmurquill
