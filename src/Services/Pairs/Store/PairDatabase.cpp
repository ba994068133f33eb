#include "Services/Pairs/Store/PairDatabase.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/core/Utf.h"
#include "platform/fs/File.h"

namespace murmurquill::pairs {
namespace {

constexpr std::array<const char*, 39> columns = {"pair_id",
                                                 "dictation_id",
                                                 "audio_id",
                                                 "account_key",
                                                 "environment",
                                                 "event_uuid",
                                                 "process_run_id",
                                                 "opened_at_ms",
                                                 "closed_at_ms",
                                                 "baseline_revision",
                                                 "app_bundle",
                                                 "app_name",
                                                 "recording_app_bundle",
                                                 "field_role",
                                                 "language",
                                                 "tone_id",
                                                 "t0",
                                                 "t1",
                                                 "t0_initial",
                                                 "pre_context",
                                                 "post_context",
                                                 "t1_window",
                                                 "t0_len",
                                                 "t1_len",
                                                 "word_count_t0",
                                                 "word_count_t1",
                                                 "char_distance",
                                                 "outcome",
                                                 "final_source",
                                                 "close_reason",
                                                 "capture_version",
                                                 "flag_source",
                                                 "audit_json",
                                                 "enqueued_at_ms",
                                                 "flagged_at_ms",
                                                 "flag_note",
                                                 "flag_event_uuid",
                                                 "flag_enqueued_at_ms",
                                                 "text_purged_at_ms"};

constexpr const char* schemaScript =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA secure_delete=ON;"
    "CREATE TABLE IF NOT EXISTS pair_record ("
    "pair_id TEXT PRIMARY KEY,"
    "dictation_id TEXT,"
    "audio_id TEXT,"
    "account_key TEXT NOT NULL,"
    "environment TEXT NOT NULL,"
    "event_uuid TEXT NOT NULL,"
    "process_run_id TEXT NOT NULL,"
    "opened_at_ms INTEGER NOT NULL,"
    "closed_at_ms INTEGER,"
    "baseline_revision INTEGER NOT NULL DEFAULT 0,"
    "app_bundle TEXT NOT NULL,"
    "app_name TEXT,"
    "recording_app_bundle TEXT,"
    "field_role TEXT NOT NULL,"
    "language TEXT,"
    "tone_id TEXT,"
    "t0 TEXT,t1 TEXT,t0_initial TEXT,pre_context TEXT,post_context TEXT,t1_window TEXT,"
    "t0_len INTEGER NOT NULL,"
    "t1_len INTEGER,word_count_t0 INTEGER,word_count_t1 INTEGER,char_distance INTEGER,"
    "outcome TEXT,final_source TEXT,close_reason TEXT,"
    "capture_version INTEGER NOT NULL,"
    "flag_source TEXT NOT NULL,"
    "audit_json TEXT NOT NULL,"
    "enqueued_at_ms INTEGER,flagged_at_ms INTEGER,"
    "flag_note TEXT,flag_event_uuid TEXT,"
    "flag_enqueued_at_ms INTEGER,text_purged_at_ms INTEGER);"
    "CREATE UNIQUE INDEX IF NOT EXISTS pair_dictation ON pair_record(dictation_id) WHERE dictation_id IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS pair_open ON pair_record(opened_at_ms) WHERE closed_at_ms IS NULL;"
    "CREATE INDEX IF NOT EXISTS pair_closed ON pair_record(closed_at_ms DESC);"
    "CREATE TABLE IF NOT EXISTS pair_scope (singleton INTEGER PRIMARY KEY CHECK(singleton=1),"
    "account_key TEXT NOT NULL,environment TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS pair_upload_receipt (pair_id TEXT PRIMARY KEY,uploaded_at_ms INTEGER NOT NULL);"
    "PRAGMA user_version=1;";

// Finalized on every path.
class Prepared {
 public:
  Prepared(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  ~Prepared() { sqlite3_finalize(statement_); }
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;
  explicit operator bool() const { return statement_ != nullptr; }
  sqlite3_stmt* get() const { return statement_; }
  bool bind(int index, const PairSqlParameter& value) {
    if (!value) return sqlite3_bind_null(statement_, index) == SQLITE_OK;
    return sqlite3_bind_text(statement_, index, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

PairSqlParameter text(const std::string& value) { return value; }
PairSqlParameter optionalText(const std::optional<std::string>& value) { return value; }
PairSqlParameter number(std::int64_t value) { return std::to_string(value); }
PairSqlParameter unsignedNumber(std::uint64_t value) {
  // The columns are signed 64-bit; a count beyond that is kept at the largest one.
  return std::to_string(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}
PairSqlParameter optionalNumber(const std::optional<std::int64_t>& value) {
  return value ? number(*value) : PairSqlParameter{};
}
PairSqlParameter optionalUnsigned(const std::optional<std::uint64_t>& value) {
  return value ? unsignedNumber(*value) : PairSqlParameter{};
}
PairSqlParameter wideText(const std::optional<std::u16string>& value) {
  if (!value) return {};
  return platform::utf16ToUtf8(*value).value_or(std::string());
}

std::vector<PairSqlParameter> rowValues(const PairRecord& r, const PairCaptureContext& context) {
  return {text(r.pair_id),
          r.dictation_id.empty() ? PairSqlParameter{} : text(r.dictation_id),
          optionalText(r.audio_id),
          text(context.accountKey),
          text(context.environment),
          text(r.event_uuid),
          text(r.process_run_id),
          number(r.opened_at_ms),
          optionalNumber(r.closed_at_ms),
          unsignedNumber(r.baseline_revision),
          text(r.app_bundle),
          optionalText(r.app_name),
          text(r.recording_app_bundle),
          text(r.field_role),
          text(r.language),
          PairSqlParameter{},
          wideText(r.t0),
          wideText(r.t1),
          wideText(r.t0_initial),
          wideText(r.pre_context),
          wideText(r.post_context),
          wideText(r.t1_window),
          unsignedNumber(r.t0_len),
          optionalUnsigned(r.t1_len),
          unsignedNumber(r.word_count_t0),
          optionalUnsigned(r.word_count_t1),
          optionalUnsigned(r.char_distance),
          r.closed_at_ms ? text(r.outcome) : PairSqlParameter{},
          text(r.final_source),
          text(r.close_reason),
          number(r.capture_version),
          text(r.flag_source),
          text(pairAuditJson(r)),
          optionalNumber(r.enqueued_at_ms),
          optionalNumber(r.flagged_at_ms),
          wideText(r.flag_note),
          optionalText(r.flag_event_uuid),
          optionalNumber(r.flag_enqueued_at_ms),
          optionalNumber(r.text_purged_at_ms)};
}

const std::string& insertStatement() {
  static const std::string sql = [] {
    std::string names;
    std::string marks;
    for (const char* column : columns) {
      if (!names.empty()) {
        names += ',';
        marks += ',';
      }
      names += column;
      marks += '?';
    }
    return "INSERT INTO pair_record (" + names + ") VALUES (" + marks + ") ON CONFLICT DO NOTHING";
  }();
  return sql;
}

const std::string& updateStatement() {
  static const std::string sql = [] {
    std::string sets;
    for (const char* column : columns) {
      if (!sets.empty()) sets += ',';
      sets += std::string(column) + "=?";
    }
    return "UPDATE pair_record SET " + sets + " WHERE pair_id=? AND closed_at_ms IS NULL AND baseline_revision<=?";
  }();
  return sql;
}

// Column lookup by name over the current row of a `SELECT *`.
class RowReader {
 public:
  explicit RowReader(sqlite3_stmt* statement) : statement_(statement) {}

  int index(const char* name) const {
    const int count = sqlite3_column_count(statement_);
    for (int i = 0; i < count; ++i) {
      const char* column = sqlite3_column_name(statement_, i);
      if (column != nullptr && std::string_view(column) == name) return i;
    }
    throw std::runtime_error("Pair store column missing");
  }
  bool isNull(const char* name) const { return sqlite3_column_type(statement_, index(name)) == SQLITE_NULL; }
  std::optional<std::string> optionalText(const char* name) const {
    const int i = index(name);
    if (sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, i));
    if (bytes == nullptr) throw std::runtime_error("Pair store text unavailable");
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, i)));
  }
  std::string textOr(const char* name, std::string fallback = {}) const {
    auto value = optionalText(name);
    return value ? std::move(*value) : std::move(fallback);
  }
  std::optional<std::int64_t> optionalInteger(const char* name) const {
    const int i = index(name);
    if (sqlite3_column_type(statement_, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement_, i);
  }
  std::int64_t integer(const char* name) const { return optionalInteger(name).value_or(0); }
  std::optional<std::uint64_t> optionalCount(const char* name) const {
    const auto value = optionalInteger(name);
    if (!value) return std::nullopt;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*value, 0));
  }
  std::uint64_t count(const char* name) const { return optionalCount(name).value_or(0); }
  std::optional<std::u16string> wideText(const char* name) const {
    const auto value = optionalText(name);
    if (!value) return std::nullopt;
    return platform::utf8ToUtf16(*value).value_or(std::u16string());
  }

 private:
  sqlite3_stmt* statement_;
};

template <class T>
T auditValue(const nlohmann::json& audit, const char* key, T fallback) {
  const auto found = audit.find(key);
  return found == audit.end() ? std::move(fallback) : found->get<T>();
}

template <class T>
void auditOptional(const nlohmann::json& audit, const char* key, std::optional<T>& target) {
  const auto found = audit.find(key);
  if (found != audit.end()) target = found->get<T>();
}

constexpr const char* counterKeys[] = {
    "deletion_key_count", "undo_key_count",    "nested_pair_count", "poll_ticks",           "value_reads",
    "rebind_count",       "unavailable_reads", "empty_reads",       "send_chord_dismissed", "unexplained_empty_ignored",
    "draft_restored",     "collapse_ignored"};

std::uint64_t counterValue(const nlohmann::json& value) {
  if (!value.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                             &value);
  }
  const auto truncated = value.is_number_float() ? static_cast<std::int64_t>(value.get<double>())
                         : value.is_number_unsigned()
                             ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                   value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                             : value.get<std::int64_t>();
  return static_cast<std::uint64_t>(std::max<std::int64_t>(truncated, 0));
}

void readAudit(const std::string& json, PairRecord& r) {
  const auto audit = nlohmann::json::parse(json, nullptr, true, false);
  if (!audit.is_object()) throw std::runtime_error("Pair store audit data is not an object");
  r.tone_enabled = auditValue(audit, "tone_enabled", false);
  r.anchor_method = auditValue<std::string>(audit, "anchor_method", "none");
  r.anchor_context_source = auditValue<std::string>(audit, "anchor_context_source", "unknown");
  r.anchor_ambiguous = auditValue(audit, "anchor_ambiguous", false);
  r.context_trimmed = auditValue(audit, "context_trimmed", false);
  r.edit_mode_used = auditValue(audit, "edit_mode_used", false);
  r.repaired_at_launch = auditValue(audit, "repaired_at_launch", false);
  r.reported_after_restart = auditValue(audit, "reported_after_restart", false);
  r.t0_seen = auditValue(audit, "t0_seen", false);
  r.degraded = auditValue(audit, "degraded", false);
  r.t0_auto_suffix_len =
      static_cast<std::uint64_t>(std::max<std::int64_t>(auditValue<std::int64_t>(audit, "t0_auto_suffix_len", 0), 0));
  r.read_latency_ms_max = auditValue<std::int64_t>(audit, "read_latency_ms_max", 0);
  r.read_path = auditValue<std::string>(audit, "read_path", {});
  r.element_role = auditValue<std::string>(audit, "element_role", {});
  r.bound_role = auditValue<std::string>(audit, "bound_role", {});
  r.store_close = auditValue<std::string>(audit, "store_close", {});
  r.observe_mode = auditValue<std::string>(audit, "observe_mode", "polling");
  r.read_status = auditValue<std::string>(audit, "read_status", "read_unavailable");
  r.t1_read_timing = auditValue<std::string>(audit, "t1_read_timing", "none");
  r.empty_shape = auditValue<std::string>(audit, "empty_shape", "none");
  r.insert_verification_status = auditValue<std::string>(audit, "insert_verification_status", "not_attempted");
  auditOptional(audit, "field_empty_at_insert", r.field_empty_at_insert);
  auditOptional(audit, "match_ratio", r.match_ratio);
  auditOptional(audit, "send_evidence", r.send_evidence);
  auditOptional(audit, "send_confirmed_by", r.send_confirmed_by);
  auditOptional(audit, "provisional_outcome", r.provisional_outcome);
  auditOptional(audit, "ownership_state", r.ownership_state);
  auditOptional(audit, "t0_first_seen_ms", r.t0_first_seen_ms);
  auditOptional(audit, "insert_verification_reason", r.insert_verification_reason);
  auditOptional(audit, "matched_captured_element", r.matched_captured_element);
  auditOptional(audit, "t0_found_elsewhere", r.t0_found_elsewhere);
  for (const char* key : counterKeys) {
    const auto found = audit.find(key);
    if (found != audit.end()) r.counters[key] = counterValue(*found);
  }
}

// Folders made private; when that fails the standard call tries once more and may throw.
bool createParentFolders(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return true;
  if (platform::fs::createFolders(path.parent_path()) == platform::win32::success) return true;
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  return !error && std::filesystem::is_directory(path.parent_path(), error);
}

}  // namespace

std::string pairAuditJson(const PairRecord& record) {
  nlohmann::json audit = nlohmann::json::object();
  for (auto& [key, value] : pairRecordProperties(record)) {
    std::visit([&audit, &key = key](const auto& v) { audit[key] = v; }, value);
  }
  audit["tone_enabled"] = record.tone_enabled;
  return audit.dump();
}

PairDatabaseOpening openPairDatabase(const std::filesystem::path& path, const PairCaptureContext& context) {
  PairDatabaseOpening opening;
  if (!createParentFolders(path)) {
    opening.error = "Pair database folder unavailable";
    return opening;
  }
  opening.reason = "database";
  // SQLite gives a new file 0644 less the umask and its WAL the file's mode: made first, it is the
  // user's alone.
  platform::fs::createPrivateFileIfMissing(path);
  sqlite3* db = nullptr;
  const auto fail = [&](const char* error) {
    opening.error = error;
    if (opening.reason == "database" && db != nullptr) {
      opening.errorCode = sqlite3_extended_errcode(db);
      const int primary = static_cast<int>(opening.errorCode & 0xff);
      if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) opening.retryable = false;
    }
    sqlite3_close_v2(db);
    return opening;
  };
  if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    return fail("Pair database unavailable");
  }
  sqlite3_busy_timeout(db, pairBusyTimeoutMs);
  {
    Prepared version(db, "PRAGMA user_version");
    if (!version || sqlite3_step(version.get()) != SQLITE_ROW) return fail("Pair schema unavailable");
    if (sqlite3_column_int64(version.get(), 0) > pairSchemaVersion) {
      opening.reason = "schema_version";
      opening.retryable = false;
      return fail("Unsupported Pair schema version");
    }
  }
  if (sqlite3_exec(db, schemaScript, nullptr, nullptr, nullptr) != SQLITE_OK) return fail("Pair schema unavailable");
  {
    Prepared scope(db, "INSERT OR IGNORE INTO pair_scope VALUES(1,?,?)");
    if (!scope || !scope.bind(1, context.accountKey) || !scope.bind(2, context.environment) ||
        sqlite3_step(scope.get()) != SQLITE_DONE) {
      return fail("Pair scope unavailable");
    }
  }
  {
    Prepared scope(db, "SELECT account_key,environment FROM pair_scope WHERE singleton=1");
    if (!scope || sqlite3_step(scope.get()) != SQLITE_ROW) return fail("Pair scope unavailable");
    const auto columnText = [&](int i) {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(scope.get(), i));
      return bytes == nullptr ? std::string()
                              : std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(scope.get(), i)));
    };
    if (columnText(0) != context.accountKey || columnText(1) != context.environment) {
      opening.reason = "scope_mismatch";
      opening.retryable = false;
      return fail("Pair scope mismatch");
    }
  }
  opening.db = db;
  opening.reason = "none";
  return opening;
}

void closePairDatabase(sqlite3* db) noexcept {
  if (db != nullptr) sqlite3_close_v2(db);
}

PairStoreStatus upsertPair(sqlite3* db, const PairRecord& record, const PairCaptureContext& context, bool insert) {
  auto values = rowValues(record, context);
  if (!insert) {
    values.push_back(record.pair_id);
    values.push_back(unsignedNumber(record.baseline_revision));
  }
  {
    Prepared statement(db, insert ? insertStatement().c_str() : updateStatement().c_str());
    if (!statement) return PairStoreStatus::failed;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!statement.bind(static_cast<int>(i + 1), values[i])) return PairStoreStatus::failed;
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) return PairStoreStatus::failed;
    if (sqlite3_changes(db) > 0) return PairStoreStatus::ok;
  }
  Prepared existing(db, "SELECT pair_id FROM pair_record WHERE pair_id=?");
  if (!existing || !existing.bind(1, record.pair_id)) return PairStoreStatus::failed;
  const int rc = sqlite3_step(existing.get());
  if (rc == SQLITE_ROW) return PairStoreStatus::unchanged;
  return rc == SQLITE_DONE ? PairStoreStatus::noRow : PairStoreStatus::failed;
}

std::vector<PairRecord> queryPairRecords(sqlite3* db, const char* sql,
                                         const std::vector<PairSqlParameter>& parameters) {
  Prepared statement(db, sql);
  if (!statement) throw std::runtime_error("Pair store prepare failed");
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!statement.bind(static_cast<int>(i + 1), parameters[i])) throw std::runtime_error("Pair store prepare failed");
  }
  std::vector<PairRecord> records;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) records.push_back(readPairRecord(statement.get()));
  if (rc != SQLITE_DONE) throw std::runtime_error("Pair store query failed");
  return records;
}

PairRecord readPairRecord(sqlite3_stmt* statement) {
  const RowReader row(statement);
  PairRecord r;
  r.pair_id = row.textOr("pair_id");
  r.event_uuid = row.textOr("event_uuid");
  r.dictation_id = row.textOr("dictation_id");
  r.process_run_id = row.textOr("process_run_id");
  r.app_bundle = row.textOr("app_bundle");
  r.recording_app_bundle = row.textOr("recording_app_bundle");
  r.field_role = row.textOr("field_role");
  r.language = row.textOr("language");
  r.flag_source = row.textOr("flag_source");
  r.final_source = row.textOr("final_source");
  r.close_reason = row.textOr("close_reason");
  r.outcome = row.textOr("outcome", "no_final");
  r.audio_id = row.optionalText("audio_id");
  r.app_name = row.optionalText("app_name");
  r.flag_event_uuid = row.optionalText("flag_event_uuid");
  r.capture_version = row.integer("capture_version");
  r.opened_at_ms = row.integer("opened_at_ms");
  r.baseline_revision = row.count("baseline_revision");
  r.t0_len = row.count("t0_len");
  r.word_count_t0 = row.count("word_count_t0");
  r.closed_at_ms = row.optionalInteger("closed_at_ms");
  r.t1_len = row.optionalCount("t1_len");
  r.word_count_t1 = row.optionalCount("word_count_t1");
  r.char_distance = row.optionalCount("char_distance");
  r.enqueued_at_ms = row.optionalInteger("enqueued_at_ms");
  r.flagged_at_ms = row.optionalInteger("flagged_at_ms");
  r.flag_enqueued_at_ms = row.optionalInteger("flag_enqueued_at_ms");
  r.text_purged_at_ms = row.optionalInteger("text_purged_at_ms");
  r.t0 = row.wideText("t0");
  r.t1 = row.wideText("t1");
  r.t0_initial = row.wideText("t0_initial");
  r.pre_context = row.wideText("pre_context");
  r.post_context = row.wideText("post_context");
  r.t1_window = row.wideText("t1_window");
  r.flag_note = row.wideText("flag_note");
  readAudit(row.textOr("audit_json"), r);
  return r;
}

}  // namespace murmurquill::pairs
