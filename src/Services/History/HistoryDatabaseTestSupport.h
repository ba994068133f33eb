/*
 * Opens a plain SQLite handle on a history file next to the store's own connection, so a test can
 * prepare a file before `HistoryDatabase` opens it and inspect it afterwards. SQL goes in as
 * finished text, results come back as strings, and refusals from opening, `exec` and preparing a
 * query are thrown. `buildSchema` has to run before `insertRow`, because it creates the table, and
 * both must be given the same version for the column lists to match.
 */
#pragma once
// A second connection to a history file, for tests that build old schemas, damage a file, or
// look at what the store wrote.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace murmurquill::historytest {

class RawDatabase {
 public:
  explicit RawDatabase(const std::filesystem::path& path) {
    // The folders are made here because a test may use this class before any `HistoryDatabase` has
    // created them; SQLite itself creates only the file.
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("test database did not open");
    // A lock held by the store's connection is waited out for up to 5000 ms instead of failing the
    // test with SQLITE_BUSY at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDatabase() { sqlite3_close_v2(db_); }
  // A copy would hold the same handle and close it a second time.
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Runs fixed test SQL; throws with SQLite's message when it fails.
  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      // The message belongs to SQLite, so it is copied before `sqlite3_free`, and the throw comes
      // after both.
      std::string text = message ? message : "unknown";
      sqlite3_free(message);
      throw std::runtime_error("test SQL failed: " + text + " in " + sql);
    }
  }

  // Every row of a query as texts (NULL as "<null>").
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("test query failed: ") + sqlite3_errmsg(db_));
    }
    std::vector<std::vector<std::string>> result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // `sqlite3_column_text` runs before `sqlite3_column_bytes`, so the byte count is that of
        // the converted UTF-8 text. Numbers become text as well: an integer 41 is compared as
        // "41".
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row.push_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))) : "<null>");
      }
      result.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return result;
  }

  // The single value of a query, or nothing when it gave no row.
  std::optional<std::string> value(const std::string& sql) {
    const auto all = rows(sql);
    // Nothing means no row; a row holding NULL gives the text "<null>", so tests can tell the two
    // apart.
    if (all.empty() || all.front().empty()) return std::nullopt;
    return all.front().front();
  }

  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> result;
    for (const auto& row : rows(sql)) result.push_back(row.empty() ? std::string() : row.front());
    return result;
  }

  std::int64_t userVersion() { return std::stoll(value("PRAGMA user_version").value_or("-1")); }

  // Builds the history schema as a build of version `version` left it (0 = empty file).
  void buildSchema(int version) {
    // The blocks add up: version 5 runs those for 1, 3, 4 and 5. Version 2 has no block, as its
    // only difference is `updated_at_ms` inside the CREATE TABLE.
    if (version >= 1) {
      exec(std::string("CREATE TABLE history_entry(account_scope TEXT NOT NULL,id TEXT NOT NULL,server_entry_id "
                       "INTEGER,audio_id TEXT,recording_artifact_id TEXT,text TEXT NOT NULL DEFAULT '',word_count "
                       "INTEGER NOT NULL DEFAULT 0,flow TEXT NOT NULL,language TEXT NOT NULL,duration_seconds REAL "
                       "NOT NULL DEFAULT 0,status TEXT NOT NULL,source TEXT NOT NULL,metadata_json TEXT,"
                       "transcription_status TEXT NOT NULL,transcription_error TEXT,transcription_error_key TEXT,"
                       "created_at_ms INTEGER NOT NULL,") +
           (version >= 2 ? "updated_at_ms INTEGER NOT NULL," : "") +
           "deleted_at_ms INTEGER,PRIMARY KEY(account_scope,id));");
    }
    if (version >= 3) {
      exec(
          "ALTER TABLE history_entry ADD COLUMN server_updated_at_us INTEGER;"
          "ALTER TABLE history_entry ADD COLUMN awaiting_retry_text INTEGER NOT NULL DEFAULT 0;");
    }
    if (version >= 4) {
      exec(
          "CREATE TABLE history_delete_sync(account_scope TEXT NOT NULL,server_entry_id INTEGER NOT NULL,"
          "completed INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(account_scope,server_entry_id));");
    }
    if (version >= 5) {
      exec(
          "CREATE TABLE history_audio_expiry(account_scope TEXT NOT NULL,artifact_id TEXT NOT NULL,PRIMARY "
          "KEY(account_scope,artifact_id));");
    }
    if (version >= 6) {
      exec(
          "CREATE TABLE cancelled_recording(account_scope TEXT NOT NULL,audio_id TEXT NOT NULL,PRIMARY "
          "KEY(account_scope,audio_id));");
    }
    // SQLite treats NULLs as distinct in a unique index, so many rows of one scope may lack a
    // server id or audio id, while two equal values conflict.
    if (version >= 7) {
      exec(
          "ALTER TABLE history_entry ADD COLUMN transcript_completed_at_us INTEGER;"
          "ALTER TABLE history_entry ADD COLUMN unapplied_edit_text TEXT;"
          "CREATE UNIQUE INDEX history_entry_server_identity ON history_entry(account_scope,server_entry_id);"
          "CREATE UNIQUE INDEX history_entry_audio_identity ON history_entry(account_scope,audio_id);"
          "CREATE INDEX history_entry_recent ON history_entry(account_scope,deleted_at_ms,created_at_ms DESC);"
          "CREATE INDEX history_entry_retry_state ON history_entry(account_scope,transcription_status);");
    }
    exec("PRAGMA user_version=" + std::to_string(version));
  }

  // Inserts a row through the columns every version has (plus updated_at_ms from version 2).
  void insertRow(int version, const std::string& scope, const std::string& id, const std::string& extraColumns = "",
                 const std::string& extraValues = "") {
    std::string columns = "account_scope,id,flow,language,status,source,transcription_status,created_at_ms";
    std::string values = "'" + scope + "','" + id + "','dictation','en','success','windows','completed',1000";
    if (version >= 2) {
      columns += ",updated_at_ms";
      values += ",1000";
    }
    // The extra values are SQL literals in the order of the extra columns, with quotes written by
    // the caller: "server_entry_id,deleted_at_ms" goes with "41,5", a text with "'same'".
    if (!extraColumns.empty()) {
      columns += "," + extraColumns;
      values += "," + extraValues;
    }
    exec("INSERT INTO history_entry(" + columns + ") VALUES(" + values + ")");
  }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace murmurquill::historytest
