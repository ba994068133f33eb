/*
 * Keeps encoded events in a SQLite file until they are delivered, discarded or expired. An event
 * is enqueued, leased by a sender, then settled: delivery or discard deletes the row, and a failed
 * try frees it with a later next time. The file holds the shared state, and each change runs
 * through inTransaction so that several connections see whole steps. A lease id ties a settle to
 * the lease it came from. The first-launch functions use two single-row tables in the same file,
 * where the first write decides and later ones are ignored.
 */
#include "Services/Analytics/Client/InstallationOutbox.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/fs/File.h"

namespace murmurquill {
namespace {

// An event exactly this old is still kept and can be leased: the delete tests created < now -
// limit, and the lease tests created >= the same value.
constexpr std::int64_t kRetentionSeconds = 604800;
constexpr std::int64_t kQueueCount = 1000;
constexpr std::int64_t kQueueBytes = 10485760;
constexpr std::int64_t kLeaseSeconds = 60;

// Runs at each open, so every statement must be harmless on a filled database. The ignored insert
// seeds the counter row once, which addDiscarded needs because its UPDATE creates no row. The
// CHECK on a primary key holds each first-launch table to one row.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS events(uuid TEXT PRIMARY KEY, body TEXT NOT NULL, created INTEGER NOT NULL,"
    " next INTEGER NOT NULL, lease TEXT, until INTEGER NOT NULL DEFAULT 0, attempts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS diagnostics(name TEXT PRIMARY KEY, count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS first_launch(singleton INTEGER PRIMARY KEY CHECK(singleton=1), uuid TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS first_launch_candidate(singleton INTEGER PRIMARY KEY CHECK(singleton=1),"
    " eligible INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO diagnostics VALUES('discarded',0);";

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error("installation_outbox_sql");
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      // The destructor does not run when a constructor throws, so the handle is released here;
      // finalizing a null handle does nothing.
      sqlite3_finalize(stmt_);
      throw std::runtime_error("installation_outbox_prepare");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away before the statement
    // runs. Bind indexes start at 1, column indexes at 0.
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // Runs a write statement to completion.
  void write() {
    if (sqlite3_step(stmt_) != SQLITE_DONE) throw std::runtime_error("installation_outbox_write");
  }
  bool row() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error("installation_outbox_write");
  }
  std::int64_t columnInt(int index) { return sqlite3_column_int64(stmt_, index); }
  std::string columnText(int index) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // The length is asked for after the text call, so it counts the bytes of the UTF-8 form. SQL
    // NULL reads as an empty string.
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// "BEGIN IMMEDIATE" ... "COMMIT", rolled back when the body leaves by an exception.
template <typename Body>
auto inTransaction(sqlite3* db, Body&& body) {
  // Taking the write lock before the first read means another connection cannot change the rows
  // between a SELECT and the write based on it. It stands outside the try because a failed BEGIN
  // leaves nothing to roll back.
  exec(db, "BEGIN IMMEDIATE");
  try {
    // The body must return a value, hence the "return 0" in callers with no result. Its statements
    // are finalized when it returns, before the COMMIT.
    auto result = body();
    exec(db, "COMMIT");
    return result;
  } catch (...) {
    // The result is ignored so that the caller gets the first error, not one from the rollback.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void addDiscarded(sqlite3* db, std::int64_t count) {
  Statement(db, "UPDATE diagnostics SET count=count+? WHERE name='discarded'").integer(1, count).write();
}

std::int64_t retryDelaySeconds(std::int64_t attempts) {
  // A lease counts itself, so the first failure arrives with 1 and waits 2 s; 5 gives 32 s, 11
  // gives 2048 s, and 12 gives 4096 s, cut to 3600. The clamp also keeps the shift in range.
  const std::int64_t exponent = std::clamp<std::int64_t>(attempts, 0, 12);
  return std::min<std::int64_t>(std::int64_t{1} << exponent, 3600);
}

}  // namespace

sqlite3* openInstallationOutbox(const std::filesystem::path& path) {
  // Folders made private; when that fails the standard call throws naming the reason.
  if (path.has_parent_path() && platform::fs::createFolders(path.parent_path()) != platform::win32::success) {
    std::filesystem::create_directories(path.parent_path());
  }
  sqlite3* db = nullptr;
  // SQLite creates a new database with 0644 less the umask, and its journal and WAL files with the
  // database file's mode: made first, the file is the user's alone.
  platform::fs::createPrivateFileIfMissing(path);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it must still be closed.
    sqlite3_close(db);
    throw std::runtime_error("installation_outbox_open");
  }
  // Set before the schema runs, since that too may have to wait for another connection's lock.
  sqlite3_busy_timeout(db, 1000);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("installation_outbox_sql");
  }
  return db;
}

void closeInstallationOutbox(sqlite3* db) noexcept { sqlite3_close(db); }

void enqueueInstallationEvent(sqlite3* db, const std::string& uuid, const std::string& body, std::int64_t now) {
  if (uuid.empty() || body.size() > kInstallationEventBodyLimit) {
    throw std::runtime_error("installation_event_bounds");
  }
  inTransaction(db, [&] {
    // A uuid already queued is ignored without an error: the row keeps its first body, times and
    // lease, so repeating an enqueue does not send the event twice or restart its expiry.
    Statement(db, "INSERT OR IGNORE INTO events(uuid, body, created, next) VALUES(?, ?, ?, ?)")
        .text(1, uuid)
        .text(2, body)
        .integer(3, now)
        .integer(4, now)
        .write();
    Statement(db, "DELETE FROM events WHERE created < ?").integer(1, now - kRetentionSeconds).write();
    // sqlite3_changes reports the latest write, so it has to be read before another statement
    // changes rows.
    std::int64_t dropped = sqlite3_changes(db);
    // Drops one oldest row per turn, with the uuid breaking ties, until both limits hold. An empty
    // table gives 0 and 0 through COALESCE, so the loop ends.
    for (;;) {
      Statement totals(db, "SELECT COUNT(*), COALESCE(SUM(LENGTH(body)), 0) FROM events");
      if (!totals.row()) throw std::runtime_error("installation_outbox_count");
      if (totals.columnInt(0) <= kQueueCount && totals.columnInt(1) <= kQueueBytes) break;
      Statement(db, "DELETE FROM events WHERE uuid = (SELECT uuid FROM events ORDER BY created, uuid LIMIT 1)").write();
      ++dropped;
    }
    addDiscarded(db, dropped);
    return 0;
  });
}

std::optional<LeasedInstallationEvent> leaseInstallationEvent(sqlite3* db, const std::string& leaseId,
                                                              std::int64_t now) {
  return inTransaction(db, [&]() -> std::optional<LeasedInstallationEvent> {
    // A row must be past its retry time and free of a live lease. A lease taken at 1000 runs until
    // 1060, and at 1060 another taker may have the event, which is how work left by a crashed
    // sender returns.
    Statement pick(db,
                   "SELECT uuid, body, attempts FROM events WHERE next <= ? AND until <= ? AND created >= ?"
                   " ORDER BY created, uuid LIMIT 1");
    pick.integer(1, now).integer(2, now).integer(3, now - kRetentionSeconds);
    if (!pick.row()) return std::nullopt;
    // The count comes from the file, which an older build or a damaged disk may have left with any
    // number in it: it is held to what a lease can count up to.
    const std::int64_t attempts =
        std::clamp<std::int64_t>(pick.columnInt(2), 0, std::numeric_limits<std::int32_t>::max() - 1);
    LeasedInstallationEvent event{pick.columnText(0), pick.columnText(1), leaseId,
                                  static_cast<std::int32_t>(attempts + 1)};
    Statement(db, "UPDATE events SET lease = ?, until = ?, attempts = attempts + 1 WHERE uuid = ?")
        .text(1, leaseId)
        .integer(2, now + kLeaseSeconds)
        .text(3, event.uuid)
        .write();
    return event;
  });
}

void settleInstallationEvent(sqlite3* db, const LeasedInstallationEvent& event, bool delivered, bool discard,
                             std::int64_t now) {
  inTransaction(db, [&] {
    if (delivered || discard) {
      // The lease must still match: if it ran out and another taker leased the event, a late
      // settle leaves the row alone.
      Statement(db, "DELETE FROM events WHERE uuid = ? AND lease = ?").text(1, event.uuid).text(2, event.lease).write();
      if (discard) addDiscarded(db, 1);
    } else {
      Statement(db, "UPDATE events SET next = ?, until = 0, lease = NULL WHERE uuid = ? AND lease = ?")
          .integer(1, now + retryDelaySeconds(event.attempts))
          .text(2, event.uuid)
          .text(3, event.lease)
          .write();
    }
    return 0;
  });
}

bool hasPendingInstallationEvents(sqlite3* db, std::int64_t now) {
  // Events waiting for a retry count as pending too, since next is not looked at. An event past
  // its retention still counts while its lease runs.
  Statement query(db, "SELECT EXISTS(SELECT 1 FROM events WHERE created >= ? OR until > ?)");
  query.integer(1, now - kRetentionSeconds).integer(2, now);
  if (!query.row()) throw std::runtime_error("installation_outbox_count");
  return query.columnInt(0) != 0;
}

bool claimFirstLaunchCandidate(sqlite3* db, bool existingInstall) {
  return inTransaction(db, [&] {
    // The first call fixes the answer for this file. If it passes false, 1 is stored, and later
    // calls return true whatever they pass.
    Statement(db, "INSERT OR IGNORE INTO first_launch_candidate(singleton, eligible) VALUES(1, ?)")
        .integer(1, existingInstall ? 0 : 1)
        .write();
    Statement read(db, "SELECT eligible FROM first_launch_candidate WHERE singleton = 1");
    if (!read.row()) throw std::runtime_error("first_launch_candidate_read");
    return read.columnInt(0) == 1;
  });
}

bool recordFirstLaunchEvent(sqlite3* db, const std::string& uuid, const std::string& body, std::int64_t now) {
  if (uuid.empty() || body.size() > kInstallationEventBodyLimit) throw std::runtime_error("first_launch_bounds");
  return inTransaction(db, [&] {
    Statement(db, "INSERT OR IGNORE INTO first_launch(singleton, uuid) VALUES(1, ?)").text(1, uuid).write();
    // An ignored insert changes no rows, so this is true for the first recorded launch alone.
    const bool inserted = sqlite3_changes(db) > 0;
    // An empty body marks the launch as recorded without queueing an event.
    if (inserted && !body.empty()) {
      // A plain INSERT: if the uuid is already queued it throws, and the rollback also removes the
      // first_launch row, so the launch can be recorded later.
      Statement(db, "INSERT INTO events(uuid, body, created, next) VALUES(?, ?, ?, ?)")
          .text(1, uuid)
          .text(2, body)
          .integer(3, now)
          .integer(4, now)
          .write();
    }
    return inserted;
  });
}

std::int64_t discardedInstallationEvents(sqlite3* db) {
  Statement query(db, "SELECT count FROM diagnostics WHERE name = 'discarded'");
  return query.row() ? query.columnInt(0) : 0;
}

}  // namespace murmurquill
