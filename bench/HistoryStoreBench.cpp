// History store against the raw SQLite C API on the same schema, rows, pragmas and statements:
// single-row commits, the newest page of 50, and the load of the whole list at two sizes. The
// reference keeps its statements prepared across calls; the store prepares each one as it runs,
// so beside the commits the program times that preparation alone (the store's two statements of
// a write, prepared and finalised on the reference's connection): the part of the store's commit
// that the reference does not pay.
//
// Usage: mq_bench_history --dir <empty folder> [--commits N] [--small N] [--large N]

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Services/History/HistoryDatabase.h"

#include "platform/core/ProgramArguments.h"

using namespace murmurquill;
using namespace murmurquill::bench;
namespace fs = std::filesystem;

namespace {

// Both sides use this one scope value. The rows that RawStore writes into the store's file are
// therefore found when HistoryDatabase later loads that file.
constexpr const char* scope = "bench-account";

// The 21 placeholders follow the column list, and commit() binds them by position: 2 is id, 6 is
// text, 17 is created_at_ms. A column added or moved here shifts the numbers there.
constexpr const char* upsertSql =
    "INSERT INTO history_entry(account_scope,id,server_entry_id,audio_id,recording_artifact_id,text,word_count,flow,"
    "language,duration_seconds,status,source,metadata_json,transcription_status,transcription_error,"
    "transcription_error_key,created_at_ms,updated_at_ms,deleted_at_ms,transcript_completed_at_us,"
    "unapplied_edit_text)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(account_scope,id) DO UPDATE "
    "SET text=excluded.text,updated_at_ms=excluded.updated_at_ms";
// The store's own upsert, whose update clause names every column.
constexpr const char* storeUpsertSql =
    "INSERT INTO history_entry(account_scope,id,server_entry_id,audio_id,recording_artifact_id,text,word_count,flow,"
    "language,duration_seconds,status,source,metadata_json,transcription_status,transcription_error,"
    "transcription_error_key,created_at_ms,updated_at_ms,deleted_at_ms,transcript_completed_at_us,"
    "unapplied_edit_text)VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(account_scope,id) DO UPDATE "
    "SET server_entry_id=excluded.server_entry_id,audio_id=excluded.audio_id,recording_artifact_id=excluded."
    "recording_artifact_id,text=excluded.text,word_count=excluded.word_count,flow=excluded.flow,language=excluded."
    "language,duration_seconds=excluded.duration_seconds,status=excluded.status,source=excluded.source,"
    "metadata_json=excluded.metadata_json,transcription_status=excluded.transcription_status,transcription_error="
    "excluded.transcription_error,transcription_error_key=excluded.transcription_error_key,created_at_ms=excluded."
    "created_at_ms,updated_at_ms=excluded.updated_at_ms,deleted_at_ms=excluded.deleted_at_ms,"
    "transcript_completed_at_us=excluded.transcript_completed_at_us,unapplied_edit_text=excluded.unapplied_edit_text";
// The rows written here carry a null deleted_at_ms, so the query finds nothing and its single step
// ends in SQLITE_DONE. commit() treats SQLITE_ROW as success too, and goes on to the upsert either
// way.
constexpr const char* tombstoneSql =
    "SELECT 1 FROM history_entry WHERE account_scope=? AND deleted_at_ms IS NOT NULL AND (id=? OR server_entry_id=? "
    "OR audio_id=?) LIMIT 1";
// The 18 columns must match the fixed 18 in read(). The text has to end in the ORDER BY clause
// with no semicolon, because RawStore appends " LIMIT 50" to it for the page query. Generated ids
// begin with "entry-", so the 'server:%' filter keeps them although their recording_artifact_id is
// null.
constexpr const char* selectColumns =
    "SELECT id,server_entry_id,audio_id,recording_artifact_id,text,word_count,flow,language,duration_seconds,status,"
    "source,metadata_json,transcription_status,transcription_error,transcription_error_key,created_at_ms,"
    "transcript_completed_at_us,unapplied_edit_text FROM history_entry WHERE account_scope=? AND deleted_at_ms IS "
    "NULL AND (id NOT LIKE 'server:%' OR recording_artifact_id IS NOT NULL) ORDER BY created_at_ms DESC";

// Rows from a fixed seed: a sentence of 8 to 40 words from a small vocabulary.
struct Row {
  std::string id, audioId, text;
  std::int64_t words = 0, createdMs = 0;
};

// The same count and seed give the same rows on each run: the sequence of std::mt19937 is fixed by
// the standard, and plain remainders are used instead of a library distribution, whose results may
// differ between implementations. The seed is part of the ids, so row 0 of seed 1 is "entry-1-0"
// with audio id "audio-1-0".
std::vector<Row> makeRows(std::size_t count, std::uint32_t seed) {
  static const char* vocabulary[] = {"the",    "meeting", "moves", "to",    "Thursday", "please", "send", "notes",
                                     "budget", "review",  "café",  "draft", "résumé",   "and",    "with", "team"};
  std::mt19937 random(seed);
  std::vector<Row> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    Row& row = rows[i];
    row.id = "entry-" + std::to_string(seed) + "-" + std::to_string(i);
    row.audioId = "audio-" + std::to_string(seed) + "-" + std::to_string(i);
    // The remainder is 0 to 32, which gives 8 to 40 words.
    row.words = 8 + static_cast<std::int64_t>(random() % 33);
    for (std::int64_t w = 0; w < row.words; ++w) {
      if (w) row.text += ' ';
      row.text += vocabulary[random() % std::size(vocabulary)];
    }
    // Rows lie one second apart and rise with i, so the descending sort has no ties and the last
    // row is the newest. Row 2 gets 1'700'000'002'000.
    row.createdMs = 1'700'000'000'000 + static_cast<std::int64_t>(i) * 1000;
  }
  return rows;
}

HistoryItem itemOf(const Row& row) {
  HistoryItem item;
  item.id = row.id;
  item.audioId = row.audioId;
  item.text = std::u16string(row.text.begin(), row.text.end());  // ASCII-safe widening is enough for timing
  item.wordCount = row.words;
  // These literals repeat the values that RawStore::commit binds for flow, language, duration,
  // status and source. Change both together, or the two sides no longer store the same row.
  item.flow = "dictation";
  item.language = "en";
  item.durationSeconds = 3.5;
  item.status = "success";
  item.source = "windows";
  // Milliseconds become units of 100 nanoseconds, 10,000 to the millisecond.
  item.createdAt = row.createdMs * 10'000;
  return item;
}

// One helper serves open, exec, prepare and step, so it accepts both step results, SQLITE_ROW and
// SQLITE_DONE, beside SQLITE_OK. Call it directly after the SQLite call it judges, since
// sqlite3_errmsg describes the most recent call on the connection.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

// The reference: one connection, WAL, statements prepared once.
class RawStore {
 public:
  // The open flags lack SQLITE_OPEN_CREATE, and preparing needs the history_entry table, so
  // freshDatabase() must have made the file first.
  explicit RawStore(const fs::path& path) {
    check(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_, "open");
    check(sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), db_, "wal");
    check(sqlite3_prepare_v3(db_, upsertSql, -1, SQLITE_PREPARE_PERSISTENT, &upsert_, nullptr), db_, "prepare");
    check(sqlite3_prepare_v3(db_, tombstoneSql, -1, SQLITE_PREPARE_PERSISTENT, &tombstone_, nullptr), db_, "prepare");
    check(sqlite3_prepare_v3(db_, selectColumns, -1, SQLITE_PREPARE_PERSISTENT, &select_, nullptr), db_, "prepare");
    // SQLite keeps its own copy of the SQL, so this string may go out of scope once the statement
    // is prepared.
    const std::string page = std::string(selectColumns) + " LIMIT 50";
    check(sqlite3_prepare_v3(db_, page.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &page_, nullptr), db_, "prepare");
  }
  ~RawStore() {
    // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is
    // still unfinalised.
    for (auto* s : {upsert_, tombstone_, select_, page_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }

  // Runs the tombstone query, then the upsert. Called on its own, the upsert is its own
  // transaction and commits within its final step, so the caller's timing includes the commit.
  // Called from bulkFill(), it joins the transaction already open there.
  void commit(const Row& row) {
    // A statement that has been stepped must be reset before it is bound again, or the binds fail
    // with SQLITE_MISUSE. Reset keeps the old bindings, so each parameter is bound anew on every
    // call.
    sqlite3_reset(tombstone_);
    // SQLITE_STATIC makes SQLite keep the pointer without copying the text. The row must therefore
    // stay alive and unchanged until the step has run.
    sqlite3_bind_text(tombstone_, 1, scope, -1, SQLITE_STATIC);
    sqlite3_bind_text(tombstone_, 2, row.id.c_str(), -1, SQLITE_STATIC);
    // Comparing server_entry_id with NULL is never true, so only the id and audio_id can match.
    sqlite3_bind_null(tombstone_, 3);
    sqlite3_bind_text(tombstone_, 4, row.audioId.c_str(), -1, SQLITE_STATIC);
    check(sqlite3_step(tombstone_), db_, "tombstone");
    sqlite3_reset(upsert_);
    const char* texts[] = {scope, row.id.c_str(), nullptr, row.audioId.c_str(), nullptr, row.text.c_str()};
    // Slot i feeds parameter i + 1, as SQLite numbers parameters from 1. Slot 4 is null and makes
    // parameter 5, recording_artifact_id, NULL; slot 2 is passed over and bound after the loop.
    for (int i = 0; i < 6; ++i) {
      if (i == 2) continue;
      if (texts[i])
        sqlite3_bind_text(upsert_, i + 1, texts[i], -1, SQLITE_STATIC);
      else
        sqlite3_bind_null(upsert_, i + 1);
    }
    sqlite3_bind_null(upsert_, 3);
    sqlite3_bind_int64(upsert_, 7, row.words);
    sqlite3_bind_text(upsert_, 8, "dictation", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 9, "en", -1, SQLITE_STATIC);
    sqlite3_bind_double(upsert_, 10, 3.5);
    sqlite3_bind_text(upsert_, 11, "success", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 12, "windows", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 13, "{}", -1, SQLITE_STATIC);
    sqlite3_bind_text(upsert_, 14, "completed", -1, SQLITE_STATIC);
    sqlite3_bind_null(upsert_, 15);
    sqlite3_bind_null(upsert_, 16);
    sqlite3_bind_int64(upsert_, 17, row.createdMs);
    sqlite3_bind_int64(upsert_, 18, row.createdMs);
    // A null deleted_at_ms keeps the row live: the select returns it and the tombstone query
    // passes it by.
    sqlite3_bind_null(upsert_, 19);
    sqlite3_bind_null(upsert_, 20);
    sqlite3_bind_null(upsert_, 21);
    check(sqlite3_step(upsert_), db_, "upsert");
  }

  // Every column read into owned strings, as a caller of the C API would keep them.
  std::size_t read(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, scope, -1, SQLITE_STATIC);
    std::vector<std::vector<std::string>> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> columns(18);
      for (int c = 0; c < 18; ++c) {
        // SQLite converts numeric columns to text here. A NULL column gives a null pointer and
        // stays an empty string. The text must be copied because the pointer is valid only until
        // the next step.
        if (const auto* text = sqlite3_column_text(stmt, c)) columns[c] = reinterpret_cast<const char*>(text);
      }
      rows.push_back(std::move(columns));
    }
    // The loop ends on anything but a row. SQLITE_DONE passes, while an error throws instead of
    // returning a short count.
    check(rc, db_, "select");
    return rows.size();
  }
  // Prepares and finalises `sql` once, as the store does for every statement it runs.
  void prepareOnce(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    // The statement is never stepped, so only the compilation of the SQL is timed and the file
    // stays as it was.
    check(sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr), db_, "prepare");
    sqlite3_finalize(stmt);
  }

  std::size_t loadAll() { return read(select_); }
  std::size_t newestPage() { return read(page_); }

  // One transaction around all rows means one commit for the whole fill instead of one per row. If
  // a row throws, COMMIT is not reached and closing the connection rolls the fill back.
  void bulkFill(const std::vector<Row>& rows) {
    check(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db_, "begin");
    for (const Row& row : rows) commit(row);
    check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, "commit");
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* tombstone_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  sqlite3_stmt* page_ = nullptr;
};

// A fresh file with the store's own schema, for either side.
fs::path freshDatabase(const fs::path& dir, const std::string& name) {
  const fs::path path = dir / name / "history.sqlite3";
  // The whole subfolder goes, including any journal files an earlier run left beside the database.
  // The code then relies on open() to create the folder, the file and the schema.
  fs::remove_all(dir / name);
  HistoryDatabase database(scope);
  if (database.open(path) != HistoryDatabaseOpenResult::ready) throw std::runtime_error("history open failed");
  return path;
}

// Runs f once. If f throws, the exception passes through and no sample is recorded.
template <typename F>
double timeMs(F&& f) {
  const auto start = BenchClock::now();
  f();
  return elapsedMs(start, BenchClock::now());
}

}  // namespace

int main(int argc, char** argv) try {
  static constexpr platform::ProgramOption known[] = {
      {"--dir", true, true}, {"--commits", true}, {"--small", true}, {"--large", true}};
  const auto arguments = platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_bench_history",
       .usage = "usage: mq_bench_history --dir DIR [--commits N] [--small N] [--large N]\n",
       .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  const fs::path dir = *arguments.value("--dir");
  // The test is for presence, not value, so "--commits 0" gives 0 and not the fallback. Text that
  // does not start with a number makes std::stoul throw, which ends in the handler at the bottom
  // with exit code 1.
  const auto count = [&](std::string_view name, std::size_t fallback) {
    const auto given = arguments.value(name);
    return given ? std::stoul(*given) : fallback;
  };
  const std::size_t commits = count("--commits", 2000), small = count("--small", 10'000),
                    large = count("--large", 100'000);
  fs::create_directories(dir);
  Figures figures;

  // Single-row commits, each its own transaction, alternating sides so load drifts hit both.
  {
    const auto rows = makeRows(commits, 1);
    const fs::path oursPath = freshDatabase(dir, "ours-commit");
    const fs::path rawPath = freshDatabase(dir, "raw-commit");
    HistoryDatabase ours(scope);
    if (ours.open(oursPath) != HistoryDatabaseOpenResult::ready) throw std::runtime_error("history open failed");
    RawStore raw(rawPath);
    std::vector<double> oursMs, rawMs, prepareMs;
    for (const Row& row : rows) {
      // Built outside the timer, so the conversion is not charged to the store.
      const HistoryItem item = itemOf(row);
      oursMs.push_back(timeMs([&] {
        if (!ours.upsert(item, HistoryRowKind::live)) throw std::runtime_error("upsert failed");
      }));
      rawMs.push_back(timeMs([&] { raw.commit(row); }));
      prepareMs.push_back(timeMs([&] {
        raw.prepareOnce(tombstoneSql);
        raw.prepareOnce(storeUpsertSql);
      }));
    }
    figures.addDistribution("commit_ours_ms", oursMs);
    figures.addDistribution("commit_raw_ms", rawMs);
    figures.addDistribution("commit_prepare_ms", prepareMs);
  }

  // Loads of the whole list and the newest page, at two sizes.
  for (const auto& [label, rowCount] : {std::pair<const char*, std::size_t>{"small", small}, {"large", large}}) {
    const std::size_t count = rowCount;  // a variable of its own, for the lambdas below
    const auto rows = makeRows(count, 2);
    const fs::path oursPath = freshDatabase(dir, std::string("ours-") + label);
    const fs::path rawPath = freshDatabase(dir, std::string("raw-") + label);
    // The temporary RawStore is destroyed at the end of this statement, which closes its
    // connection before the store opens the same file.
    RawStore(oursPath).bulkFill(rows);
    RawStore raw(rawPath);
    raw.bulkFill(rows);
    HistoryDatabase ours(scope);
    if (ours.open(oursPath) != HistoryDatabaseOpenResult::ready) throw std::runtime_error("history open failed");
    // Declared outside the timed lambda because the page timing below copies from it.
    std::vector<HistoryItem> loaded;
    const double oursLoad = timeMs([&] {
      auto entries = ours.loadEntries();
      if (!entries || entries->size() != count) throw std::runtime_error("load gave the wrong rows");
      loaded = std::move(*entries);
    });
    const double rawLoad = timeMs([&] {
      if (raw.loadAll() != count) throw std::runtime_error("raw load gave the wrong rows");
    });
    figures.add(std::string("load_") + label + "_rows", static_cast<double>(count));
    figures.add(std::string("load_") + label + "_ours_ms", oursLoad);
    figures.add(std::string("load_") + label + "_raw_ms", rawLoad);
    // Wrapped in std::string to compare characters; two const char* would be compared by address.
    if (std::string(label) == "large") {
      // The store serves its newest page from the loaded list: a copy of the first 50.
      std::vector<double> oursPage, rawPage;
      // The store's copy is clamped to the list size: "--large 20" copies 20 items, and "--large
      // 0" throws "empty page".
      for (int i = 0; i < 200; ++i) {
        oursPage.push_back(timeMs([&] {
          std::vector<HistoryItem> page(loaded.begin(), loaded.begin() + std::min<std::size_t>(50, loaded.size()));
          if (page.empty()) throw std::runtime_error("empty page");
        }));
        rawPage.push_back(timeMs([&] { raw.newestPage(); }));
      }
      figures.addDistribution("page_ours_ms", oursPage);
      figures.addDistribution("page_raw_ms", rawPage);
    }
  }
  figures.print();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "mq_bench_history: %s\n", e.what());
  return 1;
}
