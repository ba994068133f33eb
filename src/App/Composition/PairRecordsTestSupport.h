#pragma once
// The rows of an account's pair database as text, read the way another program would (a read-only
// connection of its own), for the tests that watch pairs open and close.

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Services/Foundation/SqliteRowsTestSupport.h"

namespace murmurquill::testing {

inline std::vector<std::vector<std::string>> pairRowsOf(const std::filesystem::path& path, const char* sql) {
  return queryRows(path, sql, SQLITE_OPEN_READONLY);
}

}  // namespace murmurquill::testing
