/*
 * Opens a SQLite connection and wraps its statements and transactions so that a failing SQLite
 * call surfaces as an exception with a fixed text. A Statement either owns what it prepared or
 * borrows an entry from a StatementCache, marked in use until the destructor hands it back.
 * Transaction sends its own BEGIN, COMMIT and ROLLBACK through the same cache when given one.
 * Order matters: attach the cache first, let borrowing statements end before it is cleared, and
 * clear it before the connection closes. Statements and transactions keep a reference to the error
 * texts, which must outlive them.
 */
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
    // A failed open usually still hands back a connection, which has to be closed; closing null
    // does nothing.
    sqlite3_close(db);
    throw std::runtime_error(std::string(errors.open));
  }
  try {
    // Set before the schema runs, so the script already waits for another connection's lock. The
    // script runs at every open and must therefore succeed on a database that already has its
    // tables.
    sqlite3_busy_timeout(db, busyTimeoutMs);
    execSql(db, schema, errors);
  } catch (...) {
    sqlite3_close(db);
    throw;
  }
  return db;
}

void closeSqliteDatabase(sqlite3* db) noexcept {
  // Finalize the statements first: sqlite3_close refuses a connection that still has some and
  // leaves it open.
  if (db != nullptr) sqlite3_close(db);
}

void execSql(sqlite3* db, const char* sql, const SqliteErrorTexts& errors) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(errors.transaction));
  }
}

namespace {

sqlite3_stmt* prepare(sqlite3* db, const char* sql, unsigned flags, const SqliteErrorTexts& errors) {
  sqlite3_stmt* statement = nullptr;
  // Empty or comment-only SQL reports SQLITE_OK with a null statement, which counts as a failure
  // here. Text after the first statement is ignored.
  if (sqlite3_prepare_v3(db, sql, -1, flags, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    throw std::runtime_error(std::string(errors.prepare));
  }
  return statement;
}

// Runs one statement to its end as sqlite3_exec would, and leaves it ready for the next run.
int runToEnd(sqlite3_stmt* statement) {
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

StatementCache::~StatementCache() { clear(); }

void StatementCache::attach(sqlite3* db) noexcept {
  // The old statements belong to the previous connection, which must still be open at this point.
  clear();
  db_ = db;
}

void StatementCache::clear() noexcept {
  for (Entry& entry : entries_) sqlite3_finalize(entry.statement);
  entries_.clear();
}

StatementCache::Entry* StatementCache::acquire(const char* sql, const SqliteErrorTexts& errors) {
  for (Entry& entry : entries_) {
    // Compares the text, not the pointer, so equal SQL from two places shares one entry.
    if (entry.sql == sql) return entry.inUse ? nullptr : &entry;
  }
  // Prepared before the entry is added, so a failure leaves the cache unchanged.
  sqlite3_stmt* statement = prepare(db_, sql, SQLITE_PREPARE_PERSISTENT, errors);
  return &entries_.emplace_back(Entry{sql, statement, false});
}

Statement::Statement(sqlite3* db, const char* sql, const SqliteErrorTexts& errors)
    : db_(db), statement_(prepare(db, sql, 0, errors)), errors_(errors) {}

Statement::Statement(StatementCache& cache, const char* sql, const SqliteErrorTexts& errors)
    : db_(cache.db()), errors_(errors) {
  cached_ = cache.acquire(sql, errors);
  if (cached_ == nullptr) {
    statement_ = prepare(db_, sql, 0, errors);
    return;
  }
  // Marked after the last call that can throw: a throwing constructor skips the destructor, and
  // the entry would stay in use.
  cached_->inUse = true;
  statement_ = cached_->statement;
}

Statement::~Statement() {
  if (cached_ == nullptr) {
    sqlite3_finalize(statement_);
    return;
  }
  // As finalizing would: the statement lets go of its read or write and of the bound values.
  sqlite3_reset(statement_);
  // A reset alone keeps the bindings, and a parameter the next borrower leaves unbound would carry
  // the old value instead of NULL.
  sqlite3_clear_bindings(statement_);
  cached_->inUse = false;
}

Statement& Statement::text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after this call. Parameter
  // indexes start at 1, column indexes at 0.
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
  // Counts the rows of the connection's latest INSERT, UPDATE or DELETE, so it means nothing after
  // other statements. An UPDATE that matches no row gives 0.
  return sqlite3_changes(db_);
}

std::int64_t Statement::columnInteger(int index) const { return sqlite3_column_int64(statement_, index); }

std::string Statement::columnText(int index) const {
  // Text is fetched before its byte count because the fetch may convert the value and change its
  // length. NULL becomes an empty string.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index))) : std::string();
}

Transaction::Transaction(sqlite3* db, const SqliteErrorTexts& errors) : db_(db), errors_(errors) {
  // IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not
  // midway. If this throws, the destructor does not run and no ROLLBACK is sent.
  execSql(db, "BEGIN IMMEDIATE", errors);
}

Transaction::Transaction(StatementCache& cache, const SqliteErrorTexts& errors)
    : db_(cache.db()), cache_(&cache), errors_(errors) {
  Statement begin(cache, "BEGIN IMMEDIATE", errors);
  if (runToEnd(begin.statement_) != SQLITE_OK) throw std::runtime_error(std::string(errors.transaction));
}

Transaction::~Transaction() {
  if (!open_) return;
  if (cache_ == nullptr) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  // Preparing the cached ROLLBACK can throw, and an exception leaving a destructor would end the
  // program, so the plain call takes over.
  try {
    Statement rollback(*cache_, "ROLLBACK", errors_);
    runToEnd(rollback.statement_);
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Transaction::commit() {
  if (cache_ == nullptr) {
    execSql(db_, "COMMIT", errors_);
  } else {
    Statement commitStatement(*cache_, "COMMIT", errors_);
    if (runToEnd(commitStatement.statement_) != SQLITE_OK) throw std::runtime_error(std::string(errors_.transaction));
  }
  // Reached only after COMMIT succeeded; when it throws, open_ stays true and the destructor rolls
  // back.
  open_ = false;
}

}  // namespace murmurquill::growth
