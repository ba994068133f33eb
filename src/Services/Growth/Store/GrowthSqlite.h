#pragma once
// The few SQLite steps the growth and registration stores share, each failing with the fixed text
// its callers turn into a diagnostic line. Internal to the growth area.
//
// Contract
// 1. Every failure throws std::runtime_error with the text given to the helper (the stores pass
//    their own), never with SQLite's message, which may quote row values.
// 2. A `Statement` is finalized on every path; `Transaction` rolls back unless committed.
// 3. Not thread-safe: callers hold their database mutex around every use.
// 4. A `Statement` made from a `StatementCache` is prepared once per connection and reset (its
//    bindings cleared) on every path instead of finalized; while one is in use, another of the
//    same text is prepared on its own. The cache is emptied before its connection closes.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace murmurquill::growth {

struct SqliteErrorTexts {
  std::string_view open;         // the file cannot be opened
  std::string_view transaction;  // BEGIN, COMMIT or a script
  std::string_view prepare;
  std::string_view bindText;
  std::string_view bindInteger;
  std::string_view step;
};

// The growth store's texts.
inline constexpr SqliteErrorTexts growthSqliteErrors{
    "growth database unavailable", "growth transaction failed",     "growth statement preparation failed",
    "growth text binding failed",  "growth integer binding failed", "growth statement failed"};

// Creates the folder of `path`, opens it, sets the busy timeout and runs `schema`. The connection
// is closed before any exception leaves.
sqlite3* openSqliteDatabase(const std::filesystem::path& path, const char* schema, int busyTimeoutMs,
                            const SqliteErrorTexts& errors);
void closeSqliteDatabase(sqlite3* db) noexcept;
void execSql(sqlite3* db, const char* sql, const SqliteErrorTexts& errors);

// The prepared statements of one connection. A store runs the same few statements for every row
// it handles (a delivery pass claims and settles each row with three): prepared once, each costs
// a parse only at its first use.
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Binds the cache to `db` (the connection every cached statement belongs to).
  void attach(sqlite3* db) noexcept;
  sqlite3* db() const noexcept { return db_; }
  // Finalizes every statement; call before the connection closes.
  void clear() noexcept;

 private:
  friend class Statement;
  struct Entry {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
    bool inUse = false;
  };
  // The idle statement of `sql`, prepared at its first use; nullptr when it is already in use.
  Entry* acquire(const char* sql, const SqliteErrorTexts& errors);

  sqlite3* db_ = nullptr;
  std::deque<Entry> entries_;  // a deque: an entry in use stays where it is while others are added
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql, const SqliteErrorTexts& errors);
  Statement(StatementCache& cache, const char* sql, const SqliteErrorTexts& errors);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, std::string_view value);
  Statement& integer(int index, std::int64_t value);
  // True for a row, false when done.
  bool step();
  // Runs a write to completion; the number of rows it changed.
  int run();
  std::int64_t columnInteger(int index) const;
  std::string columnText(int index) const;

 private:
  friend class Transaction;
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  const SqliteErrorTexts& errors_;
  StatementCache::Entry* cached_ = nullptr;
};

class Transaction {
 public:
  Transaction(sqlite3* db, const SqliteErrorTexts& errors);
  // BEGIN IMMEDIATE, COMMIT and ROLLBACK through the cache's statements.
  Transaction(StatementCache& cache, const SqliteErrorTexts& errors);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  StatementCache* cache_ = nullptr;
  const SqliteErrorTexts& errors_;
  bool open_ = true;
};

}  // namespace murmurquill::growth
