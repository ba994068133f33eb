#pragma once
// "pairs.sqlite3": the per-account file of dictation pairs, its schema, the scope row binding it to
// one account key and environment, and how a `PairRecord` becomes a row and back. Used only by the
// pair store's worker thread.
//
// Contract
// 1. Every value reaches SQLite as a bound parameter (text or NULL), never spliced into a statement.
// 2. `openPairDatabase` never throws: it answers the connection or the failure with a reason word
//    ("filesystem", "database", "schema_version", "scope_mismatch") and whether another attempt
//    may help. A newer schema, another account's file and a corrupt or foreign file are final.
// 3. `upsertPair` answers a status and raises only the JSON library's errors of the audit data;
//    `queryPairRecords` and `readPairRecord` raise on an unreadable statement or row.
// 4. The six pair texts and the flag note live only in their own columns, so clearing them removes
//    every text of a pair; `audit_json` carries none of them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Services/Pairs/Capture/PairCaptureServices.h"
#include "Services/Pairs/Capture/PairCaptureTelemetry.h"
#include "Services/Pairs/Capture/PairRecord.h"

struct sqlite3;
struct sqlite3_stmt;

namespace murmurquill::pairs {

inline constexpr const char* pairDatabaseFileName = "pairs.sqlite3";
inline constexpr std::int64_t pairSchemaVersion = 1;
inline constexpr int pairBusyTimeoutMs = 50;

struct PairDatabaseOpening {
  sqlite3* db = nullptr;  // owned by the caller once set
  bool retryable = true;
  std::string reason = "filesystem";  // "none" once open
  std::int64_t errorCode = 0;         // SQLite's extended code for "database" failures
  std::string error;                  // such as "Pair scope mismatch"
};

PairDatabaseOpening openPairDatabase(const std::filesystem::path& path, const PairCaptureContext& context);
void closePairDatabase(sqlite3* db) noexcept;

// Inserts (`insert`) or updates the row of `record.pair_id`. An update touches only an open row
// whose baseline revision is not above the record's.
PairStoreStatus upsertPair(sqlite3* db, const PairRecord& record, const PairCaptureContext& context, bool insert);

using PairSqlParameter = std::optional<std::string>;
std::vector<PairRecord> queryPairRecords(sqlite3* db, const char* sql, const std::vector<PairSqlParameter>& parameters);
PairRecord readPairRecord(sqlite3_stmt* statement);

// The record's audit data as stored: compact JSON, keys ascending.
std::string pairAuditJson(const PairRecord& record);

}  // namespace murmurquill::pairs
