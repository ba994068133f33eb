#pragma once
// What the fuzz targets that put rows into a database share: values taken off the front of the
// input, and a column bound with whatever type the input picks, the way a damaged file or one
// left by another build may hold it.

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace murmurquill::fuzz {

// Takes values off the front of the fuzz input; past its end every value is zero or empty.
class RowInput {
 public:
  RowInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::int64_t integer() {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | byte();
    return static_cast<std::int64_t>(value);
  }
  std::string text() {
    const std::size_t length = std::min<std::size_t>(byte(), size_);
    std::string out(reinterpret_cast<const char*>(data_), length);
    data_ += length;
    size_ -= length;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Binds a column value of the type the input picks: NULL, an integer, a real, text or a blob.
inline void bindAnyColumn(sqlite3_stmt* statement, int index, RowInput& input) {
  switch (input.byte() % 5) {
    case 0:
      sqlite3_bind_null(statement, index);
      break;
    case 1:
      sqlite3_bind_int64(statement, index, input.integer());
      break;
    case 2: {
      double value = 0;
      const auto bits = input.integer();
      std::memcpy(&value, &bits, sizeof value);
      sqlite3_bind_double(statement, index, value);
      break;
    }
    case 3: {
      const auto text = input.text();
      sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      const auto blob = input.text();
      sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

// Puts up to `rows` rows into the table through the prepared `insert` (its parameters numbered
// 1..columns), which it leaves reset for the next input.
inline void insertAnyRows(sqlite3_stmt* insert, int columns, int rows, RowInput& input) {
  for (int row = 0; row < rows && !input.empty(); ++row) {
    for (int column = 1; column <= columns; ++column) bindAnyColumn(insert, column, input);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
  }
}

// As above, preparing `insert` for this call alone.
inline void insertAnyRows(sqlite3* db, const char* insert, int columns, int rows, RowInput& input) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, insert, -1, &statement, nullptr) != SQLITE_OK) return;
  insertAnyRows(statement, columns, rows, input);
  sqlite3_finalize(statement);
}

// A statement of the target's own connection, prepared once for the whole run: the target runs
// the same statements for every input, and their parse is no part of what it checks.
inline sqlite3_stmt* prepareForRun(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "fuzz: a statement of the target did not prepare: %s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
  return statement;
}

// Runs a prepared statement to its end and leaves it reset.
inline int runToEnd(sqlite3_stmt* statement) {
  int rc = SQLITE_ROW;
  while (rc == SQLITE_ROW) rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc;
}

// Turns off SQLite's memory statistics for the process; called before SQLite's first use, else it
// changes nothing. While on, every allocation and free SQLite makes takes a process-wide mutex to
// count it, and a target makes hundreds of them an input while nothing reads the counts (nor does
// the application, which sets no heap limit). What SQLite does is otherwise the same.
inline void leaveSqliteMemoryUncounted() { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); }

// A connection of the target's own to the file its store keeps open, through which each input's
// rows are put in; it waits for the store's lock as the store waits for others.
inline sqlite3* openRowConnection(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "fuzz: the connection for rows did not open: %s\n", path.c_str());
    std::abort();
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace murmurquill::fuzz
