#pragma once
// Doubles for the growth store's tests: a scripted delivery channel, a diagnostic recorder and
// a reader of the growth database's rows.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/SqliteRowsTestSupport.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill::testing {

// A delivery channel that answers from a script (accepted when it runs out) and records what it
// was asked.
class ScriptedGrowthTransport final : public IGrowthEventTransport {
 public:
  bool isEnabled() const override { return enabled.load(); }
  bool isReady() const override { return ready.load(); }
  ObserverConnection addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver> observer) override {
    return observers.add(observer);
  }
  std::optional<std::string> encode(const GrowthEvent& event) override {
    std::lock_guard lock(mutex);
    encoded.push_back(event);
    if (!encodes) return std::nullopt;
    return "body:" + event.name + ":" + event.eventId;
  }
  GrowthDeliveryOutcome deliver(const std::string& body) override {
    std::lock_guard lock(mutex);
    delivered.push_back(body);
    changed.notify_all();
    if (outcomes.empty()) return GrowthDeliveryOutcome::accepted;
    const auto outcome = outcomes.front();
    outcomes.pop_front();
    return outcome;
  }
  // Becomes ready and tells the observers, as the attribution client does.
  void becomeReady() {
    ready = true;
    observers.notify(&IGrowthTransportReadyObserver::onTransportReady);
  }
  void script(std::vector<GrowthDeliveryOutcome> next) {
    std::lock_guard lock(mutex);
    outcomes.assign(next.begin(), next.end());
  }
  std::vector<std::string> deliveries() const {
    std::lock_guard lock(mutex);
    return delivered;
  }
  // True once `count` bodies were delivered; false when `bound` passes first.
  bool waitForDeliveries(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, bound, [&] { return delivered.size() >= count; });
  }
  std::vector<GrowthEvent> events() const {
    std::lock_guard lock(mutex);
    return encoded;
  }

  std::atomic<bool> enabled{true};
  std::atomic<bool> ready{true};
  bool encodes = true;

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<GrowthDeliveryOutcome> outcomes;
  std::vector<std::string> delivered;
  std::vector<GrowthEvent> encoded;
  ObserverList<IGrowthTransportReadyObserver> observers;
};

// Installs a line collector as the process's diagnostic sink for its lifetime.
class ScopedDiagnostics {
 public:
  ScopedDiagnostics() { recordingDiagnosticSink.store(recorder); }
  ~ScopedDiagnostics() { recordingDiagnosticSink.store(nullptr); }
  bool contains(std::string_view text) const { return recorder->contains(text); }
  // How many lines contain `text`.
  std::size_t count(std::string_view text) const { return recorder->count(text); }

 private:
  std::shared_ptr<CollectedDiagnosticLines> recorder = std::make_shared<CollectedDiagnosticLines>();
};


inline void execute(const std::filesystem::path& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace murmurquill::testing
