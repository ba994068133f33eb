// What each pair store request does with the open database. Times are the request's own clock
// (`requestedAtMs`), never the store's, so a caller's clock change moves every threshold alike.

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "Services/Pairs/Store/PairCaptureStore.h"
#include "Services/Pairs/Store/PairDatabase.h"
#include "platform/core/Utf.h"

namespace murmurquill::pairs {
namespace {

constexpr std::int64_t dayMs = 86400000;
constexpr std::int64_t textRetentionMs = 30 * dayMs;
constexpr std::int64_t rowRetentionMs = 90 * dayMs;
constexpr std::int64_t uploadWindowMs = 7 * dayMs;
constexpr std::uint64_t recentListLimit = 200;
constexpr std::uint64_t uploadListLimit = 50;

std::string decimal(std::int64_t value) { return std::to_string(value); }
PairSqlParameter optionalDecimal(const std::optional<std::int64_t>& value) {
  return value ? PairSqlParameter(decimal(*value)) : PairSqlParameter{};
}

enum class StepOutcome { notPrepared, notFinished, finished };

// Runs one write; `changed` receives the rows it changed.
StepOutcome runWrite(sqlite3* db, const char* sql, const std::vector<PairSqlParameter>& parameters,
                     int* changed = nullptr) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK || statement == nullptr) {
    sqlite3_finalize(statement);
    return StepOutcome::notPrepared;
  }
  bool bound = true;
  for (std::size_t i = 0; i < parameters.size() && bound; ++i) {
    const auto& p = parameters[i];
    bound = (p ? sqlite3_bind_text(statement, static_cast<int>(i + 1), p->data(), static_cast<int>(p->size()),
                                   SQLITE_TRANSIENT)
               : sqlite3_bind_null(statement, static_cast<int>(i + 1))) == SQLITE_OK;
  }
  const bool done = bound && sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  if (changed != nullptr) *changed = done ? sqlite3_changes(db) : 0;
  return done ? StepOutcome::finished : StepOutcome::notFinished;
}

// `FlagPair` and `RecordUploadReceipt`: a change is `ok`, nothing changed `noRow`.
PairStoreStatus rowChangeStatus(StepOutcome outcome, int changed) {
  if (outcome == StepOutcome::notPrepared) return PairStoreStatus::failed;
  return outcome == StepOutcome::finished && changed > 0 ? PairStoreStatus::ok : PairStoreStatus::noRow;
}

std::vector<PairRecord> recoverPendingPairs(sqlite3* db, const PairCaptureContext& context, std::int64_t nowMs) {
  auto leftOpen = queryPairRecords(
      db, "SELECT * FROM pair_record WHERE closed_at_ms IS NULL AND process_run_id<>? AND opened_at_ms<? LIMIT 128",
      {context.processRunId, decimal(context.processStartMs)});
  for (auto& record : leftOpen) {
    record.closed_at_ms = nowMs;
    record.final_source = "none";
    record.close_reason = "mq_restart";
    record.outcome = "no_final";
    record.t1.reset();
    record.t1_len.reset();
    record.word_count_t1.reset();
    record.char_distance.reset();
    record.repaired_at_launch = true;
    upsertPair(db, record, context, false);
  }
  auto due = queryPairRecords(db,
                              "SELECT * FROM pair_record WHERE closed_at_ms IS NOT NULL AND (enqueued_at_ms IS NULL OR "
                              "(flagged_at_ms IS NOT NULL AND flag_enqueued_at_ms IS NULL)) ORDER BY closed_at_ms "
                              "LIMIT 128",
                              {});
  for (auto& record : due) {
    if (record.close_reason == "mq_terminating" && record.process_run_id != context.processRunId) {
      record.reported_after_restart = true;
    }
  }
  return due;
}

PairStoreStatus purgeExpired(sqlite3* db, std::int64_t nowMs) {
  const auto changesBefore = sqlite3_total_changes64(db);
  if (runWrite(db,
               "UPDATE pair_record SET t0=NULL,t1=NULL,t0_initial=NULL,pre_context=NULL,post_context=NULL,"
               "t1_window=NULL,flag_note=NULL,text_purged_at_ms=? WHERE pair_id IN (SELECT pair_id FROM pair_record "
               "WHERE closed_at_ms<? AND flagged_at_ms IS NULL AND text_purged_at_ms IS NULL LIMIT 128)",
               {decimal(nowMs), decimal(nowMs - textRetentionMs)}) != StepOutcome::finished) {
    return PairStoreStatus::failed;
  }
  const auto deleted = runWrite(
      db, "DELETE FROM pair_record WHERE pair_id IN (SELECT pair_id FROM pair_record WHERE closed_at_ms<? LIMIT 128)",
      {decimal(nowMs - rowRetentionMs)});
  if (deleted == StepOutcome::notPrepared) return PairStoreStatus::failed;
  // The checkpoint keeps the WAL from holding cleared texts; neither step changes the answer. A
  // pass that cleared nothing (the pass runs once a minute all day) leaves the files alone.
  if (sqlite3_total_changes64(db) != changesBefore) {
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }
  runWrite(db, "DELETE FROM pair_upload_receipt WHERE pair_id NOT IN (SELECT pair_id FROM pair_record)", {});
  return deleted == StepOutcome::finished ? PairStoreStatus::ok : PairStoreStatus::failed;
}

}  // namespace

PairStoreResult executePairStoreRequest(sqlite3* db, const PairCaptureContext& context,
                                        const PairStoreRequest& request) {
  PairStoreResult result{request.requestId, request.operation, PairStoreStatus::failed, request.record, {}};
  const auto& record = request.record;
  const auto now = request.requestedAtMs;
  switch (request.operation) {
    case PairStoreOperation::insert:
      result.status = upsertPair(db, record, context, true);
      break;
    case PairStoreOperation::update:
      result.status = upsertPair(db, record, context, false);
      break;
    case PairStoreOperation::close: {
      PairRecord closed = record;
      closed.store_close = "ok";
      result.status = upsertPair(db, closed, context, false);
      break;
    }
    case PairStoreOperation::repairAndList:
      result.list = recoverPendingPairs(db, context, now);
      result.status = PairStoreStatus::ok;
      break;
    case PairStoreOperation::purge:
      result.status = purgeExpired(db, now);
      break;
    case PairStoreOperation::listRecent:
      result.list = queryPairRecords(
          db, "SELECT * FROM pair_record WHERE closed_at_ms IS NOT NULL ORDER BY closed_at_ms DESC LIMIT ?",
          {std::to_string(std::min(request.listLimit, recentListLimit))});
      result.status = PairStoreStatus::ok;
      break;
    case PairStoreOperation::flag: {
      int changed = 0;
      const auto outcome =
          runWrite(db,
                   "UPDATE pair_record SET flagged_at_ms=?,flag_note=?,flag_event_uuid=?,flag_enqueued_at_ms=NULL "
                   "WHERE pair_id=? AND closed_at_ms IS NOT NULL",
                   {optionalDecimal(record.flagged_at_ms),
                    record.flag_note ? PairSqlParameter(platform::utf16ToUtf8(*record.flag_note).value_or(""))
                                     : PairSqlParameter{},
                    record.flag_event_uuid, record.pair_id},
                   &changed);
      result.status = rowChangeStatus(outcome, changed);
      break;
    }
    case PairStoreOperation::markEnqueued:
    case PairStoreOperation::markFlagEnqueued: {
      const bool pair = request.operation == PairStoreOperation::markEnqueued;
      const auto outcome =
          runWrite(db,
                   pair ? "UPDATE pair_record SET enqueued_at_ms=? WHERE pair_id=?"
                        : "UPDATE pair_record SET flag_enqueued_at_ms=? WHERE pair_id=?",
                   {optionalDecimal(pair ? record.enqueued_at_ms : record.flag_enqueued_at_ms), record.pair_id});
      result.status = outcome == StepOutcome::finished ? PairStoreStatus::ok : PairStoreStatus::failed;
      break;
    }
    case PairStoreOperation::listUploadable:
      result.list = queryPairRecords(
          db,
          "SELECT * FROM pair_record WHERE closed_at_ms>=? AND text_purged_at_ms IS NULL AND audio_id IS NOT NULL "
          "AND audio_id<>'' AND t0 IS NOT NULL AND t1 IS NOT NULL AND outcome IN ('accepted','edited','discarded') "
          "AND pair_id NOT IN (SELECT pair_id FROM pair_upload_receipt) ORDER BY closed_at_ms LIMIT ?",
          {decimal(now - uploadWindowMs), std::to_string(std::min(request.listLimit, uploadListLimit))});
      result.status = PairStoreStatus::ok;
      break;
    case PairStoreOperation::recordUploadReceipt: {
      int changed = 0;
      const auto outcome = runWrite(db,
                                    "INSERT OR REPLACE INTO pair_upload_receipt(pair_id,uploaded_at_ms) SELECT "
                                    "pair_id,? FROM pair_record WHERE pair_id=? AND closed_at_ms IS NOT NULL",
                                    {decimal(now), record.pair_id}, &changed);
      result.status = rowChangeStatus(outcome, changed);
      break;
    }
    default:
      break;
  }
  return result;
}

}  // namespace murmurquill::pairs
