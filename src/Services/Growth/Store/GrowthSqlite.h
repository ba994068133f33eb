#pragma once
// The few SQLite steps the growth and registration stores share, each failing with the fixed text
// its callers turn into a diagnostic line. Internal to the growth area.
//
// Contract
// 1. Every failure throws std::runtime_error with the text given to the helper (the stores pass
//    their own), never with SQLite's message, which may quote row values.
// 2. A `Statement` is finalized on every path; `Transaction` rolls back unless committed.
// 3. Not thread-safe: callers hold their database mutex around every use.

#include <cstdint>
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

class Statement {
 public:
  Statement(sqlite3* db, const char* sql, const SqliteErrorTexts& errors);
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
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  const SqliteErrorTexts& errors_;
};

class Transaction {
 public:
  Transaction(sqlite3* db, const SqliteErrorTexts& errors);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  const SqliteErrorTexts& errors_;
  bool open_ = true;
};

}  // namespace murmurquill::growth
