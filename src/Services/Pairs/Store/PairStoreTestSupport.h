#pragma once
// Helpers of the pair store's tests: a context, records, a callback that keeps its result, and
// SQL reads straight from the file.

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Services/Pairs/Store/PairCaptureStore.h"
#include "Services/Pairs/Store/PairDatabase.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill::pairs::storetest {

inline PairCaptureContext context(std::string accountKey = std::string(64, 'a'), std::string runId = "run-now",
                                  std::int64_t startMs = 1'000'000) {
  return PairCaptureContext{"user_1", "production", std::move(accountKey), std::move(runId), startMs};
}

inline PairRecord openRecord(const std::string& id, std::int64_t openedAtMs = 2'000'000) {
  PairRecord r;
  r.pair_id = id;
  r.event_uuid = "event-" + id;
  r.dictation_id = "dictation-" + id;
  r.audio_id = "audio-" + id;
  r.process_run_id = "run-now";
  r.opened_at_ms = openedAtMs;
  r.app_bundle = "notepad.exe";
  r.t0 = u"hello world";
  r.t0_len = 11;
  r.word_count_t0 = 2;
  return r;
}

inline PairRecord closedRecord(const std::string& id, std::int64_t closedAtMs, std::string outcome = "edited") {
  auto r = openRecord(id, closedAtMs - 1000);
  r.closed_at_ms = closedAtMs;
  r.outcome = std::move(outcome);
  r.final_source = "field";
  r.close_reason = "app_switch";
  r.t1 = u"hello there world";
  r.t1_len = 17;
  r.word_count_t1 = 3;
  r.char_distance = 6;
  return r;
}

// One open connection on a temporary file, closed at the end.
struct OpenDatabase {
  explicit OpenDatabase(const std::filesystem::path& path, PairCaptureContext c = context()) : ctx(std::move(c)) {
    auto opening = openPairDatabase(path, ctx);
    if (opening.db == nullptr) throw std::runtime_error(opening.error);
    db = opening.db;
  }
  ~OpenDatabase() { closePairDatabase(db); }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;

  PairStoreResult run(PairStoreOperation operation, PairRecord record, std::int64_t nowMs = 0,
                      std::uint64_t limit = pairStoreListLimit) {
    return executePairStoreRequest(db, ctx, PairStoreRequest{1, operation, std::move(record), nowMs, limit});
  }
  std::vector<std::vector<std::optional<std::string>>> rows(const char* sql) const {
    std::vector<std::vector<std::optional<std::string>>> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error("bad test SQL");
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::optional<std::string>> row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* t = sqlite3_column_text(statement, i);
        row.push_back(t == nullptr ? std::nullopt : std::optional<std::string>(reinterpret_cast<const char*>(t)));
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return out;
  }
  void exec(const char* sql) const {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error("bad test SQL");
  }

  PairCaptureContext ctx;
  sqlite3* db = nullptr;
};

// Results reach the test from the store's worker.
struct ResultSlots {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PairStoreResult> results;
  std::vector<std::uint64_t> destroyedUncalled;

  // Waits in real time (the safety net of a test against a worker thread).
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex);
    const auto until = platform::realSteadyNow() + limit;
    while (results.size() < count) {
      if (platform::realSteadyNow() >= until) return false;
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return results.size();
  }
};

class SlotCallback final : public IPairStoreCallback {
 public:
  SlotCallback(std::shared_ptr<ResultSlots> slots, std::uint64_t id, std::function<void()> during = {})
      : slots_(std::move(slots)), id_(id), during_(std::move(during)) {}
  ~SlotCallback() override {
    if (!called_) {
      std::lock_guard lock(slots_->mutex);
      slots_->destroyedUncalled.push_back(id_);
    }
  }
  void complete(PairStoreResult result) override {
    called_ = true;
    if (during_) during_();
    {
      std::lock_guard lock(slots_->mutex);
      slots_->results.push_back(std::move(result));
    }
    slots_->changed.notify_all();
  }

 private:
  std::shared_ptr<ResultSlots> slots_;
  std::uint64_t id_;
  std::function<void()> during_;
  bool called_ = false;
};

class DiagnosticLog final : public IPairCaptureDiagnosticObserver {
 public:
  void onDiagnostic(const PairCaptureDiagnostic& d) override {
    std::lock_guard lock(mutex);
    seen.push_back(d);
    changed.notify_all();
  }
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock lock(mutex);
    const auto until = platform::realSteadyNow() + limit;
    while (seen.size() < count) {
      if (platform::realSteadyNow() >= until) return false;
      changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }
  std::vector<PairCaptureDiagnostic> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PairCaptureDiagnostic> seen;
};

// A store on `path` whose requests a test runs one at a time, waiting for each answer.
struct StoreHarness {
  explicit StoreHarness(std::filesystem::path p, PairCaptureContext c = context()) : path(std::move(p)), ctx(c) {
    restart();
  }
  ~StoreHarness() { stop(); }
  void stop() {
    // Long enough for a loaded machine; the application's own 200 ms is tested on its own.
    if (store) store->shutdown(std::chrono::seconds(30));
    store.reset();
  }
  void restart() {
    stop();
    store = std::make_unique<PairCaptureStore>(path, ctx, diagnostics, connection);
  }
  PairStoreResult run(PairStoreOperation operation, PairRecord record = {}, std::int64_t nowMs = 5'000'000,
                      std::uint64_t limit = pairStoreListLimit) {
    auto slots = std::make_shared<ResultSlots>();
    store->submit(PairStoreRequest{++nextId, operation, std::move(record), nowMs, limit},
                  std::make_unique<SlotCallback>(slots, nextId));
    if (!slots->waitFor(1)) throw std::runtime_error("the pair store never answered");
    return slots->results.front();
  }
  PairStoreStatus insertAndClose(const std::string& id, std::u16string t0) {
    auto record = openRecord(id);
    record.t0 = std::move(t0);
    const auto inserted = run(PairStoreOperation::insert, record).status;
    if (inserted != PairStoreStatus::ok) return inserted;
    auto closed = closedRecord(id, 3'000'000);
    closed.t0 = record.t0;
    return run(PairStoreOperation::close, closed).status;
  }
  // The closed pair's t0 as the store lists it; empty when it is not there.
  std::optional<std::u16string> closedText(const std::string& id) {
    const auto listed = run(PairStoreOperation::listRecent, {}, 5'000'000, 200);
    if (listed.status != PairStoreStatus::ok) return std::nullopt;
    for (const auto& r : listed.list) {
      if (r.pair_id == id) return r.t0.value_or(u"");
    }
    return std::nullopt;
  }

  std::filesystem::path path;
  PairCaptureContext ctx;
  std::shared_ptr<DiagnosticLog> diagnostics = std::make_shared<DiagnosticLog>();
  ObserverConnection connection;
  std::unique_ptr<PairCaptureStore> store;
  std::uint64_t nextId = 0;
};

}  // namespace murmurquill::pairs::storetest
