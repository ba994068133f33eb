/*
 * Runs `HistoryDatabase` against real files in a temporary folder and checks both what its methods
 * return and what a second raw connection finds in the file. Tests about old, newer or damaged
 * files prepare them first, in an inner block that closes the preparing handle before `open`; the
 * others open a new file and work on it. Failures are provoked through the file itself: a blocked
 * folder, clashing rows, a dropped table, a trigger or a held lock. After them the tests look for
 * leftovers, since a refused transaction has to leave the earlier state.
 */
#include "Services/History/HistoryDatabase.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "Services/History/HistoryDatabaseTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using historytest::RawDatabase;

// This value is both the account scope and a folder name, and `insertRow` puts it between SQL
// quotes, so it has to stay free of slashes and quote marks.
const std::string scope = "0a1b2c";

class HistoryDatabaseTest : public ::testing::Test {
 protected:
  // None of the three folders below the temporary one exists at the start, so `open` or
  // `RawDatabase` has to create the whole chain.
  std::filesystem::path path() const { return temp / "History" / "v1" / scope / "history.sqlite3"; }

  // The audio id equals the id, so entries with different ids never clash unless a test changes
  // one. `createdAt` counts 10,000 units per stored millisecond: 20000000 is written as 2000 in
  // `created_at_ms`.
  HistoryItem entry(const std::string& id) const {
    HistoryItem item;
    item.id = id;
    item.audioId = id;
    item.flow = "dictation";
    item.language = "en";
    item.status = "success";
    item.source = "windows";
    item.text = u"hello";
    item.createdAt = 20000000;
    return item;
  }

  std::set<std::string> columns(RawDatabase& raw) {
    const auto names = raw.column("SELECT name FROM pragma_table_info('history_entry')");
    return {names.begin(), names.end()};
  }

  platform::testing::TempFolder temp;
  platform::ManualClock clock{1765872000123};
  // Declared after the clock it refers to, so it is constructed later and destroyed earlier. Rows
  // written during a test therefore carry the fixed time 1765872000123.
  platform::ScopedClockOverride clockOverride{clock};
};

// Held as a set, so the comparison ignores column order and depends on the names alone.
const std::set<std::string> currentColumns = {"account_scope",
                                              "id",
                                              "server_entry_id",
                                              "audio_id",
                                              "recording_artifact_id",
                                              "text",
                                              "word_count",
                                              "flow",
                                              "language",
                                              "duration_seconds",
                                              "status",
                                              "source",
                                              "metadata_json",
                                              "transcription_status",
                                              "transcription_error",
                                              "transcription_error_key",
                                              "created_at_ms",
                                              "updated_at_ms",
                                              "deleted_at_ms",
                                              "server_updated_at_us",
                                              "awaiting_retry_text",
                                              "transcript_completed_at_us",
                                              "unapplied_edit_text"};

// The parameter is the schema version the file starts from.
class HistoryDatabaseMigration : public HistoryDatabaseTest, public ::testing::WithParamInterface<int> {};

TEST_P(HistoryDatabaseMigration, ReachesVersionSevenKeepingTheRows) {
  const int version = GetParam();
  {
    RawDatabase raw(path());
    // For version 0 this only writes `user_version` 0 and creates no table, which is why the row
    // is inserted, and later looked for, from version 1 on.
    raw.buildSchema(version);
    if (version >= 1) raw.insertRow(version, scope, "kept", "text,metadata_json", "'old words','{\"a\":\"x\"}'");
  }
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);

  RawDatabase raw(path());
  EXPECT_EQ(raw.userVersion(), 7);
  EXPECT_EQ(columns(raw), currentColumns);
  EXPECT_EQ(raw.value("PRAGMA journal_mode"), "wal");
  const auto indexes =
      raw.column("SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'history_entry_%' ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{"history_entry_audio_identity", "history_entry_recent",
                                               "history_entry_retry_state", "history_entry_server_identity"}));
  // These tables came with versions 4, 5 and 6, so a file from before them must gain them on the
  // way, while a later one must not fail on finding them there.
  for (const char* table : {"history_delete_sync", "history_audio_expiry", "cancelled_recording"}) {
    EXPECT_EQ(raw.value(std::string("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='") + table + "'"),
              "1")
        << table;
  }
  if (version >= 1) {
    const auto loaded = database.loadEntries();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(loaded->front().id, "kept");
    EXPECT_EQ(loaded->front().text, u"old words");
    EXPECT_EQ(loaded->front().metadata, (HistoryMetadata{{"a", "x"}}));
    // `insertRow` stores 1000 ms, which loads as 1000 × 10,000 = 10000000.
    EXPECT_EQ(loaded->front().createdAt, 10000000);
  }
  if (version == 1) {
    // Version 1 has no `updated_at_ms`, and the column is NOT NULL from version 2 on, so the
    // migration has to supply a value for old rows; that value is 0.
    EXPECT_EQ(raw.value("SELECT updated_at_ms FROM history_entry WHERE id='kept'"), "0");
  }
  EXPECT_TRUE(database.upsert(entry("new"), HistoryRowKind::live)) << "the migrated file takes writes of this build";
}

// The range excludes its end and so gives 0 to 7: 0 is a file without tables, and 7 checks that a
// current file passes through `open` unchanged in shape.
INSTANTIATE_TEST_SUITE_P(FromEveryOlderVersion, HistoryDatabaseMigration, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Version" + std::to_string(info.param);
                         });

TEST_F(HistoryDatabaseTest, DatabaseItsJournalsAndItsFoldersAreTheUsersAloneWhateverTheUmask) {
  // With an empty mask nothing is stripped from the modes asked for, so narrow permissions can
  // only come from the store's own code.
  const mode_t previous = ::umask(0);
  {
    HistoryDatabase database(scope);
    ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
    ASSERT_TRUE(database.upsert(entry("a"), HistoryRowKind::live));
    const auto modeOf = [](const std::filesystem::path& p) {
      struct stat info {};
      // A failed `stat` yields 07777, which equals neither expected mode, so an unreadable path
      // fails the check instead of passing unnoticed.
      return ::stat(p.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777u;
    };
    // Climbs from the scope folder through "v1" to "History" and stops before the temporary
    // folder, which the store did not create.
    for (std::filesystem::path folder = path().parent_path(); folder != temp.path(); folder = folder.parent_path()) {
      EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    // The database is still open here, and that matters: in WAL mode the "-wal" and "-shm" files
    // lie beside the main file while a connection uses it, so the loop covers them too.
    for (const auto& entry : std::filesystem::directory_iterator(path().parent_path())) {
      EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    }
  }
  ::umask(previous);
}

TEST_F(HistoryDatabaseTest, UpgradeQueuesEveryTombstoneWithAServerIdAsPendingDelete) {
  {
    RawDatabase raw(path());
    // Version 2 is older than the `history_delete_sync` table, so the queue can only be filled by
    // the migration. Of the three rows only the first qualifies: the second has no server id to
    // delete, and the third, with 42, is live.
    raw.buildSchema(2);
    raw.insertRow(2, scope, "deleted-with-id", "server_entry_id,deleted_at_ms", "41,5");
    raw.insertRow(2, scope, "deleted-without-id", "deleted_at_ms", "5");
    raw.insertRow(2, scope, "live-with-id", "server_entry_id", "42");
  }
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  RawDatabase raw(path());
  EXPECT_EQ(raw.rows("SELECT server_entry_id,completed FROM history_delete_sync"),
            (std::vector<std::vector<std::string>>{{"41", "0"}}));
  EXPECT_EQ(database.pendingServerDeletes(), (std::vector<std::int64_t>{41}));
}

TEST_F(HistoryDatabaseTest, NewerSchemaIsNeitherMigratedNorRepaired) {
  {
    RawDatabase raw(path());
    raw.buildSchema(7);
    raw.insertRow(7, scope, "waiting", "transcription_error", "'retry_pending'");
    // `insertRow` stores the status 'completed', so it is changed here to make a row that the
    // start-up repair would turn into 'failedRetryable'. Finding it unchanged later proves that
    // the repair did not run.
    raw.exec("UPDATE history_entry SET transcription_status='pendingRetry'");
    // The tables remain those of version 7; the number alone must make `open` stop.
    raw.exec("PRAGMA user_version=8");
  }
  HistoryDatabase database(scope);
  EXPECT_EQ(database.open(path()), HistoryDatabaseOpenResult::newerSchema);
  EXPECT_TRUE(database.hasConnection());
  RawDatabase raw(path());
  EXPECT_EQ(raw.userVersion(), 8);
  EXPECT_EQ(raw.value("SELECT transcription_status FROM history_entry"), "pendingRetry");
}

TEST_F(HistoryDatabaseTest, FailedMigrationRollsBackWholeAndKeepsTheOldVersion) {
  {
    // Two rows of one scope sharing an audio id: the unique index of version 7 cannot be made.
    RawDatabase raw(path());
    raw.buildSchema(3);
    raw.insertRow(3, scope, "one", "audio_id", "'same'");
    raw.insertRow(3, scope, "two", "audio_id", "'same'");
  }
  HistoryDatabase database(scope);
  EXPECT_EQ(database.open(path()), HistoryDatabaseOpenResult::migrationFailed);
  RawDatabase raw(path());
  EXPECT_EQ(raw.userVersion(), 3);
  // This table belongs to version 4 and the column checked next to version 7. Either one would
  // remain if the steps were committed one by one instead of together.
  EXPECT_EQ(raw.value("SELECT count(*) FROM sqlite_master WHERE name='history_delete_sync'"), "0");
  EXPECT_EQ(columns(raw).count("transcript_completed_at_us"), 0u);
  EXPECT_EQ(raw.value("SELECT count(*) FROM history_entry"), "2") << "no row is lost";
}

TEST_F(HistoryDatabaseTest, StartupRepairMakesOnlyWaitingRetriesOfThisScopeRetryable) {
  {
    RawDatabase raw(path());
    raw.buildSchema(7);
    const std::string pending = "transcription_status,transcription_error";
    // The rows differ in one respect each: the error text, the deletion mark or the scope. The
    // audio ids are distinct because the version 7 index would refuse equal ones within a scope.
    raw.insertRow(7, scope, "retry", pending + ",audio_id", "'pendingRetry','retry_pending','a1'");
    raw.insertRow(7, scope, "transcribing", pending + ",audio_id", "'pendingRetry','transcription_pending','a2'");
    raw.insertRow(7, scope, "interrupted", pending + ",audio_id", "'pendingRetry','recording_interrupted','a3'");
    raw.insertRow(7, scope, "deleted", pending + ",audio_id,deleted_at_ms", "'pendingRetry','retry_pending','a4',9");
    raw.insertRow(7, "other", "foreign", pending, "'pendingRetry','retry_pending'");
    // Puts all five rows into the waiting state, the deleted and the foreign one included, so that
    // any row left alone by the repair was spared by its conditions and not by its status.
    raw.exec("UPDATE history_entry SET transcription_status='pendingRetry'");
  }
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  RawDatabase raw(path());
  // Only 'retry_pending' and 'transcription_pending' on live rows of this scope change.
  // 'recording_interrupted' keeps its status even though it is also 'pendingRetry'.
  EXPECT_EQ(raw.rows("SELECT id,transcription_status FROM history_entry ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"deleted", "pendingRetry"},
                                                   {"foreign", "pendingRetry"},
                                                   {"interrupted", "pendingRetry"},
                                                   {"retry", "failedRetryable"},
                                                   {"transcribing", "failedRetryable"}}));
}

TEST_F(HistoryDatabaseTest, FolderThatCannotBeMadeLeavesNoDatabase) {
  { std::ofstream blocker(temp / "History"); }
  // A plain file now occupies the name "History", so no folder can be created there or beneath it.
  HistoryDatabase database(scope);
  EXPECT_EQ(database.open(path()), HistoryDatabaseOpenResult::noDatabase);
  EXPECT_FALSE(database.hasConnection());
  EXPECT_FALSE(database.upsert(entry("a"), HistoryRowKind::live));
  // The result is an empty optional, which callers can tell apart from a history without entries.
  EXPECT_FALSE(database.loadEntries());
  EXPECT_FALSE(database.isTombstonedStrict(entry("a"))) << "strict reading without a connection: not deleted";
  EXPECT_TRUE(database.isTombstonedLenient(entry("a"))) << "lenient reading without a connection: deleted";
}

TEST_F(HistoryDatabaseTest, DamagedFileLeavesTheConnectionUnusable) {
  {
    std::filesystem::create_directories(path().parent_path());
    std::ofstream garbage(path(), std::ios::binary);
    garbage << std::string(4096, 'x');
  }
  HistoryDatabase database(scope);
  // SQLite usually notices a bad header at the first read and not when the handle is opened, so
  // the test fixes no particular failure result, only that the file is not `ready`.
  EXPECT_NE(database.open(path()), HistoryDatabaseOpenResult::ready);
  EXPECT_FALSE(database.upsert(entry("a"), HistoryRowKind::live));
  EXPECT_EQ(platform::testing::readFileBytes(path()), std::string(4096, 'x')) << "the damaged file is left as it was";
}

TEST_F(HistoryDatabaseTest, UpsertStoresTheEncodingsOfTheRecord) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  HistoryItem item = entry("e1");
  // Whole milliseconds are stored: 12345678 / 10,000 gives 1234 with the rest dropped, so the
  // entry loads as 12340000. A value must not be expected back exactly unless it is a multiple of
  // 10,000.
  item.createdAt = 12345678;
  // The cast puts in the bare number 9, which must reach the file as 'failedPermanent' and load as
  // that status.
  item.transcriptionStatus = static_cast<HistoryTranscriptionStatus>(9);
  item.text = u"gr\u00fc\u00df";
  ASSERT_TRUE(database.upsert(item, HistoryRowKind::live));
  RawDatabase raw(path());
  // Absent values are stored differently: empty metadata becomes the object "{}", whereas a
  // missing unapplied edit, deletion time or server id becomes NULL.
  EXPECT_EQ(raw.rows("SELECT created_at_ms,transcription_status,metadata_json,unapplied_edit_text,text,"
                     "updated_at_ms,deleted_at_ms,server_entry_id FROM history_entry"),
            (std::vector<std::vector<std::string>>{{"1234", "failedPermanent", "{}", "<null>", "gr\xC3\xBC\xC3\x9F",
                                                    "1765872000123", "<null>", "<null>"}}));
  const auto loaded = database.loadEntries();
  ASSERT_TRUE(loaded && loaded->size() == 1);
  EXPECT_EQ(loaded->front().createdAt, 12340000);
  EXPECT_EQ(loaded->front().transcriptionStatus, HistoryTranscriptionStatus::failedPermanent);
}

TEST_F(HistoryDatabaseTest, AnEmptyTextIsStoredButATextThatDoesNotConvertIsRefused) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  HistoryItem empty = entry("empty");
  empty.text.clear();
  EXPECT_TRUE(database.upsert(empty, HistoryRowKind::live));
  HistoryItem unpaired = entry("unpaired");
  unpaired.text = u"a" + std::u16string(1, char16_t{0xD800});
  EXPECT_FALSE(database.upsert(unpaired, HistoryRowKind::live)) << "it would have been kept as an empty entry";
  HistoryItem unpairedEdit = entry("unpaired-edit");
  unpairedEdit.unappliedEditText = std::u16string(1, char16_t{0xDC00});
  EXPECT_FALSE(database.upsert(unpairedEdit, HistoryRowKind::live));
  const auto loaded = database.loadEntries();
  ASSERT_TRUE(loaded && loaded->size() == 1);
  EXPECT_EQ(loaded->front().id, "empty");
  EXPECT_EQ(loaded->front().text, u"");
}

TEST_F(HistoryDatabaseTest, UpsertRefusesTombstonesAndDuplicateIdentities) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  HistoryItem first = entry("first");
  first.serverEntryId = 7;
  ASSERT_TRUE(database.upsert(first, HistoryRowKind::live));

  // No tombstone exists yet, so this refusal and the next come from the unique indexes. Replacing
  // goes by id only: if any unique conflict could replace a row, "second" would push out "first".
  HistoryItem sameAudio = entry("second");
  sameAudio.audioId = "first";
  EXPECT_FALSE(database.upsert(sameAudio, HistoryRowKind::live)) << "a second row with the audio id of the first";
  HistoryItem sameServer = entry("third");
  sameServer.serverEntryId = 7;
  EXPECT_FALSE(database.upsert(sameServer, HistoryRowKind::live)) << "a second row with the server id of the first";

  // The entry was never stored live, so a tombstone can also be written as a new row.
  ASSERT_TRUE(database.upsert(entry("gone"), HistoryRowKind::tombstone));
  HistoryItem revived = entry("new-id");
  // The id "new-id" is unused and there is no server id, so the match can only come from the audio
  // id.
  revived.audioId = "gone";
  EXPECT_TRUE(database.isTombstonedStrict(revived));
  EXPECT_FALSE(database.upsert(revived, HistoryRowKind::live)) << "an audio id that belongs to a tombstone";
  EXPECT_FALSE(database.upsert(entry("gone"), HistoryRowKind::live)) << "a deleted entry never comes back";

  HistoryItem otherScopeRow = entry("first");
  HistoryDatabase otherScope("other");
  ASSERT_EQ(otherScope.open(path()), HistoryDatabaseOpenResult::ready);
  EXPECT_TRUE(otherScope.upsert(otherScopeRow, HistoryRowKind::live)) << "identities are unique per scope only";
  // "first" is the one row left to load: "gone" is a tombstone, the refused entries left no row,
  // and the other scope's "first" is not read although it lies in the same file.
  EXPECT_EQ(database.loadEntries()->size(), 1u);
}

TEST_F(HistoryDatabaseTest, LoadSkipsDeletedRowsAndBackendMirrorsWithoutRecording) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  HistoryItem mirror = entry("server:5");
  mirror.audioId.reset();
  HistoryItem mirrorWithRecording = entry("server:6");
  // Both mirrors now have a NULL audio id, which the unique index permits. The artifact id set
  // next is what makes this one count as having a recording.
  mirrorWithRecording.audioId.reset();
  mirrorWithRecording.recordingArtifactId = "r6";
  // Later than the 20000000 of the other entries, so "server:6" must come before "local" although
  // it was stored earlier.
  mirrorWithRecording.createdAt = 30000000;
  ASSERT_TRUE(database.upsert(mirror, HistoryRowKind::live));
  ASSERT_TRUE(database.upsert(mirrorWithRecording, HistoryRowKind::live));
  ASSERT_TRUE(database.upsert(entry("local"), HistoryRowKind::live));
  ASSERT_TRUE(database.upsert(entry("deleted"), HistoryRowKind::tombstone));
  const auto loaded = database.loadEntries();
  ASSERT_TRUE(loaded);
  std::vector<std::string> ids;
  for (const auto& e : *loaded) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"server:6", "local"}));
}

TEST_F(HistoryDatabaseTest, LocalDeleteRollsBackWhenTheServerDeleteCannotBeQueued) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  HistoryItem item = entry("e1");
  item.serverEntryId = 77;
  ASSERT_TRUE(database.upsert(item, HistoryRowKind::live));
  {
    RawDatabase raw(path());
    // Dropped only after `open`, which needs the table in place. Writing the tombstone can still
    // work, but queueing the server delete cannot, so the transaction fails in its second half.
    raw.exec("DROP TABLE history_delete_sync");
  }
  EXPECT_FALSE(database.deleteLocally(item));
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT deleted_at_ms FROM history_entry WHERE id='e1'"), "<null>")
      << "the tombstone is rolled back with the failed queueing";
  EXPECT_FALSE(database.isTombstonedStrict(item));
}

TEST_F(HistoryDatabaseTest, LocalDeleteTombstonesAndQueuesInOneTransaction) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  HistoryItem item = entry("e1");
  item.serverEntryId = 77;
  ASSERT_TRUE(database.upsert(item, HistoryRowKind::live));
  // Completing a delete that was never queued succeeds. It must not hide the later one: after
  // `deleteLocally`, 77 has to be pending.
  ASSERT_TRUE(database.markServerDeleteCompleted(77));
  ASSERT_TRUE(database.deleteLocally(item));
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT text FROM history_entry WHERE id='e1' AND deleted_at_ms IS NOT NULL"), "hello")
      << "the tombstone keeps the row's data";
  EXPECT_EQ(database.pendingServerDeletes(), (std::vector<std::int64_t>{77}));
  EXPECT_TRUE(database.markServerDeleteCompleted(77));
  // Compared with an empty list, not with nothing, so a failed read would not pass as an empty
  // queue.
  EXPECT_EQ(database.pendingServerDeletes(), (std::vector<std::int64_t>{}));
  EXPECT_TRUE(database.queueServerDelete(77));
  EXPECT_EQ(database.pendingServerDeletes(), (std::vector<std::int64_t>{77})) << "queued again goes back to pending";
}

TEST_F(HistoryDatabaseTest, CancellationCommitIsAllOrNothing) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  ASSERT_TRUE(database.upsert(entry("a1"), HistoryRowKind::live));
  ASSERT_TRUE(database.commitCancellation("a1"));
  {
    RawDatabase raw(path());
    EXPECT_EQ(
        raw.rows("SELECT transcription_status,status,transcription_error,transcription_error_key FROM history_entry"),
        (std::vector<std::vector<std::string>>{{"cancelled", "failed", "user_cancelled", "user_cancelled"}}));
    EXPECT_EQ(database.loadCancelledAudioIds(), (std::vector<std::string>{"a1"}));
    // Must come before the trigger is created, since the trigger would refuse this update as well.
    raw.exec("UPDATE history_entry SET transcription_status='completed'");
    // Updates of history_entry now fail: the cancellation's second statement, after its insert.
    raw.exec("CREATE TRIGGER refuse BEFORE UPDATE ON history_entry BEGIN SELECT RAISE(ABORT,'refused'); END;");
  }
  HistoryItem fresh = entry("a3");
  // Storing a new id is an insert, which the trigger lets through. The row is needed for the
  // failure: SQLite triggers fire per affected row, so a cancellation matching no row would update
  // nothing and meet no refusal.
  ASSERT_TRUE(database.upsert(fresh, HistoryRowKind::live));
  EXPECT_FALSE(database.commitCancellation("a3"));
  EXPECT_EQ(database.loadCancelledAudioIds(), (std::vector<std::string>{"a1"})) << "the insert was rolled back";
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT transcription_status FROM history_entry WHERE id='a3'"), "completed");
}

TEST_F(HistoryDatabaseTest, ExpiredArtifactsAreKeptPerScope) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  EXPECT_TRUE(database.recordExpiredArtifact("r1"));
  // Recording the same artifact twice counts as success and leaves one entry in the set.
  EXPECT_TRUE(database.recordExpiredArtifact("r1"));
  HistoryDatabase other("other");
  ASSERT_EQ(other.open(path()), HistoryDatabaseOpenResult::ready);
  EXPECT_TRUE(other.expiredArtifacts()->empty());
  EXPECT_EQ(database.expiredArtifacts(), (std::unordered_set<std::string>{"r1"}));
}

TEST_F(HistoryDatabaseTest, ValuesAreBoundNeverSplicedIntoTheStatement) {
  HistoryDatabase database(scope);
  ASSERT_EQ(database.open(path()), HistoryDatabaseOpenResult::ready);
  // Spliced into a statement, this id would end the string and drop the table. `entry` copies it
  // to the audio id too, so it passes through two columns, and the flow below tries the same with
  // a condition.
  HistoryItem item = entry("x'); DROP TABLE history_entry; --");
  item.flow = "' OR 1=1 --";
  ASSERT_TRUE(database.upsert(item, HistoryRowKind::live));
  const auto loaded = database.loadEntries();
  ASSERT_TRUE(loaded && loaded->size() == 1);
  EXPECT_EQ(loaded->front().id, item.id);
  EXPECT_EQ(loaded->front().flow, item.flow);
}

// Another connection to the file (the store of a runtime that was just signed out, still closing
// on the retire worker) holds the write lock for a moment: opening waits for it instead of failing,
// so a quick sign-out and sign-in still loads the history.
TEST_F(HistoryDatabaseTest, OpenWaitsForAMomentaryLockOfAnotherConnection) {
  {
    HistoryDatabase first(scope);
    ASSERT_EQ(first.open(path()), HistoryDatabaseOpenResult::ready);
    ASSERT_TRUE(first.upsert(entry("kept"), HistoryRowKind::live));
  }
  RawDatabase other(path());
  // In WAL mode this blocks other writers but not readers, so what `open` has to wait for is the
  // write lock its transactions ask for.
  other.exec("BEGIN EXCLUSIVE");
  // The other store's last write ends only once the opening store already waits for its lock.
  HistoryDatabase second(scope);
  platform::BlockedCall opening;
  // Declared after `other` and `opening`, so the thread is joined before the two objects it uses
  // are destroyed.
  std::jthread closing([&] {
    // An EXPECT and not an ASSERT, so the COMMIT below runs even when the check fails and the lock
    // is still released.
    EXPECT_TRUE(opening.waitsInside()) << "the opening never waited for the lock";
    other.exec("COMMIT");
  });
  // Called on the opening thread directly before `open`, because the other thread commits only
  // after `waitsInside` has returned.
  opening.calling();
  EXPECT_EQ(second.open(path()), HistoryDatabaseOpenResult::ready);
  const auto entries = second.loadEntries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].id, "kept");
}

}  // namespace
}  // namespace murmurquill
