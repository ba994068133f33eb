#include "Services/Growth/Store/GrowthSqlite.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

#include "platform/fs/File.h"

namespace murmurquill::growth {

sqlite3* openSqliteDatabase(const std::filesystem::path& path, const char* schema, int busyTimeoutMs,
                            const SqliteErrorTexts& errors) {
  // Folders made private; when that fails the standard call throws naming the reason.
  if (path.has_parent_path() && platform::fs::createFolders(path.parent_path()) != platform::win32::success) {
    std::filesystem::create_directories(path.parent_path());
  }
  sqlite3* db = nullptr;
  // SQLite creates a new database with 0644 less the umask, and its journal and WAL files with the
  // database file's mode: made first, the file is the user's alone.
  platform::fs::createPrivateFileIfMissing(path);
  if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error(std::string(errors.open));
  }
  try {
    sqlite3_busy_timeout(db, busyTimeoutMs);
    execSql(db, schema, errors);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

void closeSqliteDatabase(sqlite3* db) noexcept {
  if (db != nullptr) sqlite3_close(db);
}

void execSql(sqlite3* db, const char* sql, const SqliteErrorTexts& errors) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(errors.transaction));
  }
}

Statement::Statement(sqlite3* db, const char* sql, const SqliteErrorTexts& errors) : db_(db), errors_(errors) {
  if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK || statement_ == nullptr) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
    throw std::runtime_error(std::string(errors.prepare));
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::text(int index, std::string_view value) {
  if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    throw std::runtime_error(std::string(errors_.bindText));
  }
  return *this;
}

Statement& Statement::integer(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
    throw std::runtime_error(std::string(errors_.bindInteger));
  }
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string(errors_.step));
}

int Statement::run() {
  while (step()) {
  }
  return sqlite3_changes(db_);
}

std::int64_t Statement::columnInteger(int index) const { return sqlite3_column_int64(statement_, index); }

std::string Statement::columnText(int index) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))) : std::string();
}

Transaction::Transaction(sqlite3* db, const SqliteErrorTexts& errors) : db_(db), errors_(errors) {
  execSql(db, "BEGIN IMMEDIATE", errors);
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  execSql(db_, "COMMIT", errors_);
  open_ = false;
}

}  // namespace murmurquill::growth
