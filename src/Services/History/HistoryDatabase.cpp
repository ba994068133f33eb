/*
 * Keeps the history of one account scope in a SQLite file: entries, tombstones, cancelled audio
 * ids, queued server deletes and expired recordings. open comes first; it creates or migrates the
 * schema and repairs stale retry states. Loads then turn rows into values, while entry writes go
 * through upsertRow, which refuses to put a live entry over a tombstone. Changes that must land
 * together share one transaction. The connection and its cached statements live in Impl, and the
 * scope is the first parameter of the row statements, so accounts sharing a file stay apart.
 */
#include "Services/History/HistoryDatabase.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/fs/File.h"

namespace murmurquill {
namespace {

constexpr std::int64_t ticksPerMs = 10000;

// The base table for a new database. Columns added by the later steps must stay out of it, because
// migrate runs those steps on a new database too and a second ADD COLUMN of the same name fails.
constexpr const char* createEntryTable =
    "CREATE TABLE history_entry(account_scope TEXT NOT NULL,id TEXT NOT NULL,server_entry_id INTEGER,audio_id "
    "TEXT,recording_artifact_id TEXT,text TEXT NOT NULL DEFAULT '',word_count INTEGER NOT NULL DEFAULT 0,flow TEXT "
    "NOT NULL,language TEXT NOT NULL,duration_seconds REAL NOT NULL DEFAULT 0,status TEXT NOT NULL,source TEXT NOT "
    "NULL,metadata_json TEXT,transcription_status TEXT NOT NULL,transcription_error TEXT,transcription_error_key "
    "TEXT,created_at_ms INTEGER NOT NULL,updated_at_ms INTEGER NOT NULL,deleted_at_ms INTEGER,PRIMARY "
    "KEY(account_scope,id));";
// SQLite accepts a new NOT NULL column only with a non-null default, which the existing rows then
// take.
constexpr const char* addUpdatedAt = "ALTER TABLE history_entry ADD COLUMN updated_at_ms INTEGER NOT NULL DEFAULT 0";
constexpr const char* addVersion3Columns =
    "ALTER TABLE history_entry ADD COLUMN server_updated_at_us INTEGER;ALTER TABLE history_entry ADD COLUMN "
    "awaiting_retry_text INTEGER NOT NULL DEFAULT 0;";
// Besides creating the queue, this fills it from tombstones that already carry a server id, so
// deletions made before the table existed are still sent.
constexpr const char* createDeleteSync =
    "CREATE TABLE history_delete_sync(account_scope TEXT NOT NULL,server_entry_id INTEGER NOT NULL,completed "
    "INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(account_scope,server_entry_id));INSERT INTO "
    "history_delete_sync(account_scope,server_entry_id) SELECT account_scope,server_entry_id FROM history_entry "
    "WHERE deleted_at_ms IS NOT NULL AND server_entry_id IS NOT NULL;";
constexpr const char* createAudioExpiry =
    "CREATE TABLE history_audio_expiry(account_scope TEXT NOT NULL,artifact_id TEXT NOT NULL,PRIMARY "
    "KEY(account_scope,artifact_id));";
// Kept apart from history_entry so that a cancellation can be recorded for an audio id that has no
// entry row yet.
constexpr const char* createCancelledRecording =
    "CREATE TABLE cancelled_recording(account_scope TEXT NOT NULL,audio_id TEXT NOT NULL,PRIMARY "
    "KEY(account_scope,audio_id));";
constexpr const char* addVersion7Columns =
    "ALTER TABLE history_entry ADD COLUMN transcript_completed_at_us INTEGER;ALTER TABLE history_entry ADD COLUMN "
    "unapplied_edit_text TEXT;";
// NULLs count as distinct in a SQLite unique index, so many entries may lack a server or audio id,
// but two rows of a scope can't share one. The version number is set here, inside migrate's
// transaction, so it is committed or rolled back with the schema. A number above
// historySchemaVersion would make the next open return newerSchema.
constexpr const char* createIndexes =
    "CREATE UNIQUE INDEX IF NOT EXISTS history_entry_server_identity ON history_entry(account_scope,server_entry_id);"
    "CREATE UNIQUE INDEX IF NOT EXISTS history_entry_audio_identity ON history_entry(account_scope,audio_id);"
    "CREATE INDEX IF NOT EXISTS history_entry_recent ON history_entry(account_scope,deleted_at_ms,created_at_ms "
    "DESC);CREATE INDEX IF NOT EXISTS history_entry_retry_state ON history_entry(account_scope,transcription_status);"
    "PRAGMA user_version=7;";

// Run at each successful migration check in open: entries still marked as waiting with one of
// these two errors become retryable failures again.
constexpr const char* repairWaitingRetries =
    "UPDATE history_entry SET transcription_status='failedRetryable' WHERE account_scope=? AND deleted_at_ms IS "
    "NULL AND transcription_status='pendingRetry' AND transcription_error IN ('transcription_pending','retry_pending')";

// loadEntries reads these columns by position, so the two must change together. Rows whose id
// starts with "server:" are left out unless they name a recording.
constexpr const char* selectLiveEntries =
    "SELECT id,server_entry_id,audio_id,recording_artifact_id,text,word_count,flow,language,duration_seconds,status,"
    "source,metadata_json,transcription_status,transcription_error,transcription_error_key,created_at_ms,"
    "transcript_completed_at_us,unapplied_edit_text FROM history_entry WHERE account_scope=? AND deleted_at_ms IS "
    "NULL AND (id NOT LIKE 'server:%' OR recording_artifact_id IS NOT NULL) ORDER BY created_at_ms DESC";
// Deleted rows are included on purpose: loadRecordingRows reports the deletion and the reason for
// it.
constexpr const char* selectRecordingRows =
    "SELECT recording_artifact_id,metadata_json,deleted_at_ms FROM history_entry WHERE account_scope=? AND "
    "recording_artifact_id IS NOT NULL";
constexpr const char* selectCancelled = "SELECT audio_id FROM cancelled_recording WHERE account_scope=?";
// The conflict clause covers only the primary key. A clash with another row's server or audio id
// still fails the statement, and upsertRow returns false. A live write sets deleted_at_ms to NULL,
// which would revive a deleted row; the tombstone check before it prevents that.
constexpr const char* upsertEntry =
    "INSERT INTO history_entry(account_scope,id,server_entry_id,audio_id,recording_artifact_id,text,word_count,flow,"
    "language,duration_seconds,status,source,metadata_json,transcription_status,transcription_error,"
    "transcription_error_key,created_at_ms,updated_at_ms,deleted_at_ms,transcript_completed_at_us,"
    "unapplied_edit_text)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(account_scope,id) DO UPDATE "
    "SET server_entry_id=excluded.server_entry_id,audio_id=excluded.audio_id,recording_artifact_id=excluded."
    "recording_artifact_id,text=excluded.text,word_count=excluded.word_count,flow=excluded.flow,language=excluded."
    "language,duration_seconds=excluded.duration_seconds,status=excluded.status,source=excluded.source,"
    "metadata_json=excluded.metadata_json,transcription_status=excluded.transcription_status,transcription_error="
    "excluded.transcription_error,transcription_error_key=excluded.transcription_error_key,created_at_ms=excluded."
    "created_at_ms,updated_at_ms=excluded.updated_at_ms,deleted_at_ms=excluded.deleted_at_ms,"
    "transcript_completed_at_us=excluded.transcript_completed_at_us,unapplied_edit_text=excluded.unapplied_edit_text";
// Matches on whichever identity is known. An unset server or audio id is bound as NULL, and a
// comparison with NULL matches no row.
constexpr const char* selectTombstone =
    "SELECT 1 FROM history_entry WHERE account_scope=? AND deleted_at_ms IS NOT NULL AND (id=? OR server_entry_id=? "
    "OR audio_id=?) LIMIT 1";
constexpr const char* insertCancelled = "INSERT OR IGNORE INTO cancelled_recording(account_scope,audio_id) VALUES(?,?)";
// Changing no row is still a success, so a cancellation commits even when no entry matches the id.
constexpr const char* updateCancelled =
    "UPDATE history_entry SET transcription_status='cancelled',status='failed',transcription_error='user_cancelled',"
    "transcription_error_key='user_cancelled' WHERE account_scope=? AND (id=? OR audio_id=?) AND deleted_at_ms IS NULL";
// Queuing an id again puts a completed delete back to pending.
constexpr const char* queueDelete =
    "INSERT INTO history_delete_sync(account_scope,server_entry_id,completed) VALUES(?,?,0) ON "
    "CONFLICT(account_scope,server_entry_id) DO UPDATE SET completed=0";
constexpr const char* selectPendingDeletes =
    "SELECT server_entry_id FROM history_delete_sync WHERE account_scope=? AND completed=0";
constexpr const char* completeDelete =
    "UPDATE history_delete_sync SET completed=1 WHERE account_scope=? AND server_entry_id=?";
constexpr const char* selectExpired = "SELECT artifact_id FROM history_audio_expiry WHERE account_scope=?";
constexpr const char* insertExpired =
    "INSERT OR IGNORE INTO history_audio_expiry(account_scope,artifact_id) VALUES(?,?)";

// One prepared statement, finalised when it leaves scope, or one of the connection's kept
// statements, lent for a use and reset (its bindings cleared) when the use ends. Texts are copied
// by SQLite.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    // On a null connection or a failed prepare the handle stays null, and finalising null does
    // nothing.
    if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  struct Lent {};
  // The handle may be null, which is how keptStatement reports a failed prepare.
  Statement(Lent, sqlite3_stmt* kept) : stmt_(kept), lent_(true) {}
  ~Statement() {
    if (!lent_) {
      sqlite3_finalize(stmt_);
    } else if (stmt_) {
      // Resetting ends a read that stopped at a row, as the tombstone check does, so the kept
      // statement holds no read open between uses. Clearing the bindings drops the last entry's
      // values.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  // Two owners would finalise the same handle twice. keptStatement can still return a Statement by
  // value, because C++17 constructs the returned temporary directly in the caller's variable.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Test this before binding or stepping, since the other methods use the handle unchecked.
  explicit operator bool() const noexcept { return stmt_ != nullptr; }

  // Parameter numbers start at 1, while the column numbers of the readers below start at 0.
  void bindText(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bindOptionalText(int index, const std::optional<std::string>& text) {
    if (text) {
      bindText(index, std::string_view(*text));
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void bindInt(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bindOptionalInt(int index, const std::optional<std::int64_t>& value) {
    if (value) {
      bindInt(index, *value);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void bindDouble(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

  int step() { return sqlite3_step(stmt_); }

  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    // The text is fetched before its length because the fetch may convert the value and so change
    // the byte count. Building the string from that length keeps embedded zero bytes; NULL becomes
    // an empty string, so use optionalText where the difference matters.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  }
  std::optional<std::string> optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::optional<std::int64_t> optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
  }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool lent_ = false;
};

bool execute(sqlite3* db, const char* sql) {
  // sqlite3_exec runs each statement in a semicolon-separated string and stops at the first error,
  // which lets one schema step hold several statements.
  return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Milliseconds from a stored count of 100-ns ticks and back, without overflowing on values that
// another writer (or damage) left in the column.
std::int64_t msToTicks(std::int64_t ms) noexcept {
  // The limit is 922337203685477 ms. A larger value gives 9223372036854770000 ticks, while an
  // ordinary 1500 ms gives 15000000.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / ticksPerMs;
  if (ms > limit) return limit * ticksPerMs;
  if (ms < -limit) return -limit * ticksPerMs;
  return ms * ticksPerMs;
}

// Texts are stored as UTF-8 by this file; one that no longer converts (a damaged file) is read as
// empty, with a diagnostic line naming the entry, so the rest of the entry is still listed.
std::u16string storedText(std::string_view utf8, const std::string& entryId) {
  if (std::optional<std::u16string> text = platform::utf8ToUtf16(utf8)) return std::move(*text);
  writeRecordingDiagnostic("stage=history_text_unreadable entry=", entryId, " reason=not_utf8");
  return {};
}

}  // namespace

// The connection, its scope and the statements prepared on it. The handles are raw, so the
// HistoryDatabase destructor has to release them.
struct HistoryDatabase::Impl {
  std::string scope;
  sqlite3* db = nullptr;
  // The statements every row write runs, prepared once for the connection rather than at each
  // write. Each is used by one caller at a time (the store's own thread).
  std::unordered_map<const char*, sqlite3_stmt*> kept;

  Statement keptStatement(const char* sql) {
    // The map compares the pointer, not the SQL text, so callers pass the named constants above; a
    // string built at run time would miss the cache, and its pointer could dangle.
    auto it = kept.find(sql);
    if (it == kept.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (!db || sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        // A failed prepare is not stored, so the next call tries again.
        sqlite3_finalize(stmt);
        return Statement(Statement::Lent{}, nullptr);
      }
      it = kept.emplace(sql, stmt).first;
    }
    return Statement(Statement::Lent{}, it->second);
  }
  // Must not run while a lent Statement is alive, since that one would later reset a finalised
  // handle.
  void finalizeKept() {
    for (auto& [sql, stmt] : kept) sqlite3_finalize(stmt);
    kept.clear();
  }

  // Brings a database from the given version to the current schema in one transaction, so a
  // failure leaves the old schema whole. Version 0 creates the table, skips addUpdatedAt because
  // the table already has that column, and then takes each later step; version 5 takes only the
  // last two steps and the indexes.
  bool migrate(std::uint32_t version) {
    // IMMEDIATE takes the write lock at the start rather than at the first change, so waiting for
    // another writer happens before any step runs.
    if (!execute(db, "BEGIN IMMEDIATE")) return false;
    bool ok = true;
    auto run = [&](bool when, const char* sql) {
      // After the first failure ok stays false and the remaining steps are skipped.
      if (ok && when) ok = execute(db, sql);
    };
    run(version == 0, createEntryTable);
    run(version == 1, addUpdatedAt);
    run(version < 3, addVersion3Columns);
    run(version < 4, createDeleteSync);
    run(version < 5, createAudioExpiry);
    run(version < 6, createCancelledRecording);
    run(version < 7, addVersion7Columns);
    // Also runs on a current database, where IF NOT EXISTS leaves existing indexes alone.
    run(true, createIndexes);
    if (ok) ok = execute(db, "COMMIT");
    // Covers a failed COMMIT as well, which can leave the transaction open.
    if (!ok) execute(db, "ROLLBACK");
    return ok;
  }

  // Runs one statement with the scope as its only parameter; true on SQLITE_DONE.
  bool runScoped(const char* sql) {
    Statement stmt(db, sql);
    if (!stmt) return false;
    stmt.bindText(1, scope);
    return stmt.step() == SQLITE_DONE;
  }

  // SQLITE_ROW, SQLITE_DONE, an error code, or -1 when there is nothing to ask.
  int tombstoneStep(const HistoryItem& item) {
    Statement stmt = keptStatement(selectTombstone);
    if (!stmt) return -1;
    stmt.bindText(1, scope);
    stmt.bindText(2, item.id);
    stmt.bindOptionalInt(3, item.serverEntryId);
    stmt.bindOptionalText(4, item.audioId);
    return stmt.step();
  }

  // Writes an entry as live or, with asDeleted, as a tombstone. It opens no transaction itself, so
  // deleteLocally can call it inside its own. False means nothing was written.
  bool upsertRow(const HistoryItem& item, bool asDeleted) {
    if (!db) return false;
    // Only a definite "no tombstone" lets a live write through; a failed check refuses it too. A
    // deletion skips the check, so an existing tombstone can be written again.
    if (!asDeleted && tombstoneStep(item) != SQLITE_DONE) return false;
    // A text that does not convert is refused whole rather than stored as an empty entry.
    const std::optional<std::string> text = platform::utf16ToUtf8(item.text);
    const std::optional<std::string> unappliedEditText = platform::utf16ToUtf8(item.unappliedEditText);
    if (!text || !unappliedEditText) {
      writeRecordingDiagnostic("stage=history_write_refused entry=", item.id, " reason=text_not_utf16");
      return false;
    }
    Statement stmt = keptStatement(upsertEntry);
    if (!stmt) return false;
    const std::int64_t nowMs = platform::systemTimeMs();
    // The numbers follow the column list of upsertEntry; a column added in the middle shifts those
    // after it.
    stmt.bindText(1, scope);
    stmt.bindText(2, item.id);
    stmt.bindOptionalInt(3, item.serverEntryId);
    stmt.bindOptionalText(4, item.audioId);
    stmt.bindOptionalText(5, item.recordingArtifactId);
    stmt.bindText(6, *text);
    stmt.bindInt(7, item.wordCount);
    stmt.bindText(8, item.flow);
    stmt.bindText(9, item.language);
    stmt.bindDouble(10, item.durationSeconds);
    stmt.bindText(11, item.status);
    stmt.bindText(12, item.source);
    stmt.bindText(13, encodeHistoryMetadata(item.metadata));
    stmt.bindText(14, historyTranscriptionStatusWord(item.transcriptionStatus));
    stmt.bindOptionalText(15, item.transcriptionError);
    stmt.bindOptionalText(16, item.transcriptionErrorKey);
    // The column holds milliseconds, so finer ticks are lost: 15009999 is stored as 1500 and read
    // back as 15000000.
    stmt.bindInt(17, item.createdAt / ticksPerMs);
    stmt.bindInt(18, nowMs);
    // NULL marks the row as live. A tombstone gets the same moment here as in updated_at_ms.
    stmt.bindOptionalInt(19, asDeleted ? std::optional<std::int64_t>(nowMs) : std::nullopt);
    stmt.bindOptionalInt(20, item.transcriptCompletedAtUs);
    // An empty edit is stored as NULL, which loadEntries reads back as an empty text.
    stmt.bindOptionalText(
        21, item.unappliedEditText.empty() ? std::nullopt : std::optional<std::string>(*unappliedEditText));
    return stmt.step() == SQLITE_DONE;
  }

  // Queues the delete without sending it; the id stays pending until markServerDeleteCompleted is
  // called for it.
  bool queueDeleteRow(std::int64_t serverEntryId) {
    if (serverEntryId <= 0) return true;  // names no backend entry: nothing to send
    Statement stmt = keptStatement(queueDelete);
    if (!stmt) return false;
    stmt.bindText(1, scope);
    stmt.bindInt(2, serverEntryId);
    return stmt.step() == SQLITE_DONE;
  }
};

HistoryDatabase::HistoryDatabase(std::string scopeKey) : impl_(std::make_unique<Impl>()) {
  impl_->scope = std::move(scopeKey);
}

HistoryDatabase::~HistoryDatabase() {
  // Statements go before the connection: sqlite3_close_v2 would otherwise keep the connection
  // alive until its last statement is finalised.
  impl_->finalizeKept();
  if (impl_->db) sqlite3_close_v2(impl_->db);
}

bool HistoryDatabase::hasConnection() const noexcept { return impl_->db != nullptr; }

// Reports the memory of this connection's page cache, or 0 when there is no connection or SQLite
// can't tell.
std::size_t HistoryDatabase::cachedPageBytes() const noexcept {
  int current = 0;
  int highest = 0;
  if (!impl_->db || sqlite3_db_status(impl_->db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK) {
    return 0;
  }
  // Guards the cast, since a negative count would become a huge unsigned one.
  return static_cast<std::size_t>(std::max(current, 0));
}

void HistoryDatabase::releaseCachedPages() noexcept {
  // Frees what the page cache can spare; pages needed later are read from the file again.
  if (impl_->db) sqlite3_db_release_memory(impl_->db);
}
const std::string& HistoryDatabase::scopeKey() const noexcept { return impl_->scope; }

HistoryDatabaseOpenResult HistoryDatabase::open(const std::filesystem::path& path) {
  // A second open is refused and leaves the first connection in use.
  if (impl_->db) return HistoryDatabaseOpenResult::noDatabase;
  if (path.has_parent_path() && platform::fs::createFolders(path.parent_path()) != platform::win32::success) {
    return HistoryDatabaseOpenResult::noDatabase;
  }
  sqlite3* db = nullptr;
  // SQLite creates a new database with 0644 less the umask, and its journal and WAL files with the
  // database file's mode: made first, the file is the user's alone.
  platform::fs::createPrivateFileIfMissing(path);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    sqlite3_close_v2(db);
    return HistoryDatabaseOpenResult::noDatabase;
  }
  // From here the connection stays until the destructor, even when a later step fails.
  // hasConnection can therefore be true without a ready schema, and callers have to go by the
  // result.
  impl_->db = db;
  // Another connection to the same file may hold its lock for a moment (a signed-out runtime's
  // store still closing on the retire worker while the next sign-in opens it): wait for it rather
  // than fail, or the history would stay empty until the next start.
  sqlite3_busy_timeout(db, 5000);
  // WAL lets readers go on while another connection writes. The outcome isn't checked, because the
  // steps below work in either journal mode.
  execute(db, "PRAGMA journal_mode=WAL");

  std::uint32_t version = 0;
  {
    // The block finalises this statement before migrate begins its transaction. A new database
    // reports version 0.
    Statement stmt(db, "PRAGMA user_version");
    if (!stmt || stmt.step() != SQLITE_ROW) return HistoryDatabaseOpenResult::versionUnreadable;
    version = static_cast<std::uint32_t>(stmt.integer(0));
  }
  // Tested before migrate, so tables of a newer schema are not altered.
  if (version > static_cast<std::uint32_t>(historySchemaVersion)) return HistoryDatabaseOpenResult::newerSchema;
  if (!impl_->migrate(version)) return HistoryDatabaseOpenResult::migrationFailed;
  if (!impl_->runScoped(repairWaitingRetries)) return HistoryDatabaseOpenResult::repairFailed;
  return HistoryDatabaseOpenResult::ready;
}

// Returns the scope's live entries, newest first. An empty list means there are none; nullopt
// means they could not be read.
std::optional<std::vector<HistoryItem>> HistoryDatabase::loadEntries() {
  Statement stmt(impl_->db, selectLiveEntries);
  if (!stmt) return std::nullopt;
  stmt.bindText(1, impl_->scope);
  std::vector<HistoryItem> entries;
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    // Filled in place: a finished entry moved into the list costs a move of every field.
    HistoryItem& item = entries.emplace_back();
    // Read first, because storedText names the entry by this id when a text doesn't convert.
    item.id = stmt.text(0);
    item.serverEntryId = stmt.optionalInteger(1);
    item.audioId = stmt.optionalText(2);
    item.recordingArtifactId = stmt.optionalText(3);
    item.text = storedText(stmt.text(4), item.id);
    item.wordCount = stmt.integer(5);
    item.flow = stmt.text(6);
    item.language = stmt.text(7);
    item.durationSeconds = stmt.real(8);
    item.status = stmt.text(9);
    item.source = stmt.text(10);
    item.metadata = decodeHistoryMetadata(stmt.text(11));
    item.transcriptionStatus = historyTranscriptionStatusFromWord(stmt.text(12));
    item.transcriptionError = stmt.optionalText(13);
    item.transcriptionErrorKey = stmt.optionalText(14);
    item.createdAt = msToTicks(stmt.integer(15));
    item.transcriptCompletedAtUs = stmt.optionalInteger(16);
    // NULL is the usual case and leaves the text empty without trying a conversion.
    if (!stmt.isNull(17)) item.unappliedEditText = storedText(stmt.text(17), item.id);
  }
  // A read cut short by an error would present a partial history as the whole one.
  if (rc != SQLITE_DONE) return std::nullopt;
  return entries;
}

std::optional<std::vector<HistoryRecordingRow>> HistoryDatabase::loadRecordingRows() {
  Statement stmt(impl_->db, selectRecordingRows);
  if (!stmt) return std::nullopt;
  stmt.bindText(1, impl_->scope);
  std::vector<HistoryRecordingRow> rows;
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) {
    HistoryRecordingRow row;
    row.artifactId = stmt.text(0);
    row.deleted = !stmt.isNull(2);
    // The metadata is decoded only for deleted rows, the only ones where a discard by the user is
    // looked for.
    if (row.deleted) {
      row.discardedByUser = decodeHistoryMetadata(stmt.text(1)).count(std::string(historyWords::discardedByUser)) != 0;
    }
    rows.push_back(std::move(row));
  }
  // Missing rows here would let a deleted dictation's recording come back as an interrupted one.
  if (rc != SQLITE_DONE) return std::nullopt;
  return rows;
}

std::optional<std::vector<std::string>> HistoryDatabase::loadCancelledAudioIds() {
  Statement stmt(impl_->db, selectCancelled);
  if (!stmt) return std::nullopt;
  stmt.bindText(1, impl_->scope);
  std::vector<std::string> ids;
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) ids.push_back(stmt.text(0));
  // Ids read before an error are dropped, so a caller never takes a partial list for the full one.
  if (rc != SQLITE_DONE) return std::nullopt;
  return ids;
}

// A tombstone written this way queues no server delete; deleteLocally does both.
bool HistoryDatabase::upsert(const HistoryItem& item, HistoryRowKind kind) {
  return impl_->upsertRow(item, kind == HistoryRowKind::tombstone);
}

// Strict and lenient differ only when the lookup fails: this one then says not tombstoned, the
// lenient one says tombstoned.
bool HistoryDatabase::isTombstonedStrict(const HistoryItem& item) { return impl_->tombstoneStep(item) == SQLITE_ROW; }

bool HistoryDatabase::isTombstonedLenient(const HistoryItem& item) { return impl_->tombstoneStep(item) != SQLITE_DONE; }

// Records the cancelled id and marks a matching live entry in one transaction, so neither is
// stored without the other. Repeating it for the same id succeeds.
bool HistoryDatabase::commitCancellation(const std::string& audioId) {
  sqlite3* db = impl_->db;
  if (!db || !execute(db, "BEGIN IMMEDIATE")) return false;
  bool ok = false;
  {
    // Both statements are finalised at the end of this block, before COMMIT or ROLLBACK runs.
    Statement insert(db, insertCancelled);
    Statement update(db, updateCancelled);
    if (insert && update) {
      insert.bindText(1, impl_->scope);
      insert.bindText(2, audioId);
      update.bindText(1, impl_->scope);
      // Bound twice because the entry may carry the id as its own id or as its audio id.
      update.bindText(2, audioId);
      update.bindText(3, audioId);
      ok = insert.step() == SQLITE_DONE && update.step() == SQLITE_DONE;
    }
  }
  if (ok) ok = execute(db, "COMMIT");
  if (!ok) execute(db, "ROLLBACK");
  return ok;
}

// Writes the tombstone and queues the server delete together. If only the tombstone were stored,
// the server copy would never be asked to go.
bool HistoryDatabase::deleteLocally(const HistoryItem& item) {
  sqlite3* db = impl_->db;
  if (!db || !execute(db, "BEGIN IMMEDIATE")) return false;
  bool ok = impl_->upsertRow(item, true);
  // An entry without a server id needs just the tombstone, and a zero or negative id counts as
  // success without a queue row.
  if (ok && item.serverEntryId) ok = impl_->queueDeleteRow(*item.serverEntryId);
  if (ok) ok = execute(db, "COMMIT");
  if (!ok) execute(db, "ROLLBACK");
  return ok;
}

bool HistoryDatabase::queueServerDelete(std::int64_t serverEntryId) { return impl_->queueDeleteRow(serverEntryId); }

std::optional<std::vector<std::int64_t>> HistoryDatabase::pendingServerDeletes() {
  Statement stmt(impl_->db, selectPendingDeletes);
  if (!stmt) return std::nullopt;
  stmt.bindText(1, impl_->scope);
  std::vector<std::int64_t> ids;
  while (stmt.step() == SQLITE_ROW) ids.push_back(stmt.integer(0));
  return ids;
}

// Keeps the row and sets its completed flag, which hides it from pendingServerDeletes. An id that
// was never queued also returns true, since updating no row is not an error.
bool HistoryDatabase::markServerDeleteCompleted(std::int64_t serverEntryId) {
  Statement stmt(impl_->db, completeDelete);
  if (!stmt) return false;
  stmt.bindText(1, impl_->scope);
  stmt.bindInt(2, serverEntryId);
  return stmt.step() == SQLITE_DONE;
}

std::optional<std::unordered_set<std::string>> HistoryDatabase::expiredArtifacts() {
  Statement stmt(impl_->db, selectExpired);
  if (!stmt) return std::nullopt;
  stmt.bindText(1, impl_->scope);
  std::unordered_set<std::string> ids;
  int rc = SQLITE_ROW;
  while ((rc = stmt.step()) == SQLITE_ROW) ids.insert(stmt.text(0));
  // A partial set would make planAudioRetention treat a listed recording as not due, so an error
  // gives up the whole set.
  if (rc != SQLITE_DONE) return std::nullopt;
  return ids;
}

// Recording the same artifact again is ignored by the insert and still returns true.
bool HistoryDatabase::recordExpiredArtifact(const std::string& artifactId) {
  Statement stmt(impl_->db, insertExpired);
  if (!stmt) return false;
  stmt.bindText(1, impl_->scope);
  stmt.bindText(2, artifactId);
  return stmt.step() == SQLITE_DONE;
}

}  // namespace murmurquill
