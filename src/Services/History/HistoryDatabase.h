#pragma once
// The per-account history file "history.sqlite3": its schema (version 7) with the steps from
// every older version, the start-up repair, and every statement the history store runs.
//
// Contract:
//  1. One connection, opened by `open` and closed by the destructor. Not thread-safe: the
//     history store uses it only on its executor thread.
//  2. Every value is bound as a parameter; no value is ever part of SQL text. Every statement
//     is prepared, stepped and finalised at once (no statement cache).
//  3. Every method reports failure as its result and never throws for SQLite's refusals;
//     nothing is logged.
//  4. The file is in WAL journal mode; transactions begin with "BEGIN IMMEDIATE" and a failing
//     one is rolled back whole, so the previous state stays intact.
//  5. Only rows of the account scope given at construction are read or written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Services/History/HistoryItem.h"

namespace murmurquill {

inline constexpr std::int32_t historySchemaVersion = 7;

enum class HistoryDatabaseOpenResult {
  noDatabase,         // the folder or the file could not be made or opened: no connection
  versionUnreadable,  // connection kept; "PRAGMA user_version" gave nothing
  newerSchema,        // connection kept; a later build's schema is neither migrated nor loaded
  migrationFailed,    // connection kept; "BEGIN IMMEDIATE" refused, or the migration rolled back
  repairFailed,       // connection kept; the start-up repair did not finish
  ready,              // at version 7 and repaired: the entries may be loaded
};

// What `upsert` writes: the entry as it lives, or its tombstone (the row kept, marked deleted).
enum class HistoryRowKind { live, tombstone };

// A row that names a recording, live or deleted (what the start-up pass needs to know).
struct HistoryRecordingRow {
  std::string artifactId;
  bool deleted = false;
  bool discardedByUser = false;  // its metadata has "discarded_by_user", whatever the value
};

class HistoryDatabase {
 public:
  explicit HistoryDatabase(std::string scopeKey);
  ~HistoryDatabase();
  HistoryDatabase(const HistoryDatabase&) = delete;
  HistoryDatabase& operator=(const HistoryDatabase&) = delete;

  // Creates the folder and its parents, opens the file, sets WAL, migrates to version 7 in one
  // transaction and runs the start-up repair (waiting retries become retryable). Call once.
  HistoryDatabaseOpenResult open(const std::filesystem::path& path);
  bool hasConnection() const noexcept;
  const std::string& scopeKey() const noexcept;

  // Live entries of the scope, newest first; backend mirrors ("server:…") only with a recording.
  // `audioAvailable` and `audioExpired` are left false. These three reads give nothing when the
  // query cannot be prepared or its reading ends in an error, never a part of the rows.
  std::optional<std::vector<HistoryItem>> loadEntries();
  std::optional<std::vector<HistoryRecordingRow>> loadRecordingRows();
  std::optional<std::vector<std::string>> loadCancelledAudioIds();

  // Writes the entry's row (insert or replace by id). A live row is refused when a tombstone has
  // the entry's id, server id or audio id, so a deleted entry never comes back; a tombstone row
  // is written as deleted now. A unique-index conflict, a NOT NULL violation or any other error
  // fails.
  bool upsert(const HistoryItem& item, HistoryRowKind kind);
  // Strict reading: deleted only when a tombstone row came back (errors: not deleted).
  bool isTombstonedStrict(const HistoryItem& item);
  // Lenient reading: deleted unless the check finished cleanly without a row (errors: deleted).
  bool isTombstonedLenient(const HistoryItem& item);

  // One transaction: the audio id into `cancelled_recording`, and every live row whose id or
  // audio id is the audio id gets the cancelled values.
  bool commitCancellation(const std::string& audioId);
  // One transaction: the entry stored as deleted, and its server delete queued when it has a
  // server id.
  bool deleteLocally(const HistoryItem& item);

  // The durable queue of server deletes.
  bool queueServerDelete(std::int64_t serverEntryId);
  std::optional<std::vector<std::int64_t>> pendingServerDeletes();
  bool markServerDeleteCompleted(std::int64_t serverEntryId);

  // Recordings removed by audio retention.
  std::optional<std::unordered_set<std::string>> expiredArtifacts();
  bool recordExpiredArtifact(const std::string& artifactId);

  // The pages SQLite keeps in this connection's cache after a read or a write: a whole history's
  // worth after the load. `releaseCachedPages` gives them back (a later read takes them from the
  // file again, which the system's file cache usually holds), so what the connection keeps between
  // pieces of work does not grow with the history.
  std::size_t cachedPageBytes() const noexcept;
  void releaseCachedPages() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
