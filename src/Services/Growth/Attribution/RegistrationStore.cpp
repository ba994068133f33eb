/*
 * Keeps registrations in a single SQLite table and moves rows between states, so that the request
 * to send and its progress survive a restart. A row starts as awaiting_account, skipped_beta or
 * pending; classification resolves the first of these, a claim turns a due pending row into
 * unknown, and updateRegistrationState then writes the outcome. The claim is committed before its
 * row is returned, so a stop between claim and outcome leaves the row unknown, a state that claims
 * do not select.
 */
#include "Services/Growth/Attribution/RegistrationStore.h"

#include <sqlite3.h>

#include <stdexcept>

#include "Services/Growth/Store/GrowthSqlite.h"

namespace murmurquill {
namespace {

using growth::Statement;

constexpr growth::SqliteErrorTexts kErrors{"AppsFlyer event storage unavailable", "AppsFlyer event commit failed",
                                           "AppsFlyer event statement failed",    "AppsFlyer event binding failed",
                                           "AppsFlyer event binding failed",      "AppsFlyer event read failed"};

// With WAL, synchronous=FULL syncs the log at each commit, so a committed claim outlasts a power
// loss; otherwise the row could return as pending and be claimed twice.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS registrations(userId TEXT PRIMARY KEY, body TEXT NOT NULL, state TEXT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0, nextAttempt INTEGER NOT NULL DEFAULT 0,"
    " lastAttempt INTEGER NOT NULL DEFAULT 0);";

}  // namespace

RegistrationStore::RegistrationStore(const std::filesystem::path& path) {
  if (path.empty()) throw std::runtime_error("AppsFlyer storage path unavailable");
  db_ = growth::openSqliteDatabase(path, kSchema, 1000, kErrors);
}

RegistrationStore::~RegistrationStore() { growth::closeSqliteDatabase(db_); }

bool RegistrationStore::insertRegistration(const std::string& userId, const std::string& body,
                                           std::optional<bool> beta) {
  // !beta asks whether the optional is empty, not whether it holds false: nullopt gives
  // awaiting_account, a held false gives pending.
  const char* state = !beta ? "awaiting_account" : *beta ? "skipped_beta" : "pending";
  Statement(db_, "INSERT OR IGNORE INTO registrations(userId, body, state) VALUES(?1, ?2, ?3)", kErrors)
      .text(1, userId)
      .text(2, body)
      .text(3, state)
      .run();
  return true;
}

bool RegistrationStore::classifyAwaitingRegistration(const std::string& userId, bool beta) {
  // The state condition keeps a late or repeated classification from putting a claimed or settled
  // row back to pending.
  Statement(db_, "UPDATE registrations SET state=?1 WHERE userId=?2 AND state='awaiting_account'", kErrors)
      .text(1, beta ? "skipped_beta" : "pending")
      .text(2, userId)
      .run();
  return true;
}

std::optional<ClaimedRegistration> RegistrationStore::claimNextRegistration(std::int64_t nowMs) {
  // IMMEDIATE takes the write lock before the select, so no other connection can claim the same
  // row between read and update. A failure here looks to the caller like nothing being due.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return std::nullopt;
  try {
    std::optional<ClaimedRegistration> claimed;
    {
      // New rows have nextAttempt 0 and are due at once.
      Statement select(db_,
                       "SELECT userId, body, attempts FROM registrations WHERE state='pending' AND nextAttempt<=?1"
                       " ORDER BY rowid LIMIT 1",
                       kErrors);
      select.integer(1, nowMs);
      if (select.step())
        claimed = ClaimedRegistration{select.columnText(0), select.columnText(1), select.columnInteger(2)};
    }
    if (claimed) {
      Statement(db_, "UPDATE registrations SET state='unknown', attempts=attempts+1, lastAttempt=?1 WHERE userId=?2",
                kErrors)
          .integer(1, nowMs)
          .text(2, claimed->userId)
          .run();
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error("AppsFlyer event commit failed");
    }
    return claimed;
  } catch (...) {
    // Without the rollback the transaction could stay open, and the next BEGIN IMMEDIATE would
    // fail.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

bool RegistrationStore::updateRegistrationState(const std::string& userId, const std::string& state,
                                                std::int64_t nextAttemptMs) {
  // Overwrites whatever state the row has and leaves attempts alone; an unknown userId changes
  // nothing and still answers true.
  Statement(db_, "UPDATE registrations SET state=?1, nextAttempt=?2 WHERE userId=?3", kErrors)
      .text(1, state)
      .integer(2, nextAttemptMs)
      .text(3, userId)
      .run();
  return true;
}

std::optional<std::string> RegistrationStore::readRegistrationBody(const std::string& userId) {
  Statement select(db_, "SELECT body FROM registrations WHERE userId=?1", kErrors);
  select.text(1, userId);
  if (!select.step()) return std::nullopt;
  return select.columnText(0);
}

}  // namespace murmurquill
