#pragma once
// The rows of an account's pair database as text, read the way another program would (a read-only
// connection of its own), for the tests that watch pairs open and close.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murmurquill::testing {

// Every row `sql` gives, each column as text ("<null>" for NULL); none when the file cannot be
// opened or the statement is refused.
inline std::vector<std::vector<std::string>> pairRowsOf(const std::filesystem::path& path, const char* sql) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK) {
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
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace murmurquill::testing
