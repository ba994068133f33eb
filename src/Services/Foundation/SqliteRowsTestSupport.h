#pragma once
// The rows of a SQLite file as text, for tests that look at what a store wrote.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murmurquill::testing {

// Every row `sql` gives, each column as text ("<null>" for NULL); none when the file cannot be
// opened or the statement is refused. `openFlags` lets a test read as another program would, on a
// read-only connection of its own, while the store under test writes.
inline std::vector<std::vector<std::string>> queryRows(const std::filesystem::path& path, const std::string& sql,
                                                       int openFlags = SQLITE_OPEN_READWRITE) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.string().c_str(), &db, openFlags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        row.emplace_back(text ? text : "<null>");
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

}  // namespace murmurquill::testing
