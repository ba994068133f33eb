// Rows of the growth database as a start finds them (left by another build, or damaged): any type
// in any column of the installations, facts, milestones, accounts and outbox, then what a start
// reads of them (the installation's eligibility), a real dictation recorded (counts, milestones and
// the account's visit read back), the registrations awaiting an account released, and one delivery
// pass whose channels answer as the input scripts. The first byte picks the installation's
// enrolment and eligibility.
//
// Each input: the tables emptied and filled through a connection kept for the process, then a
// fresh store on the same file. Besides memory and undefined-behaviour faults, a finding is: one
// pass delivering more bodies than the outbox has rows (a row sent twice), or a delivered body that
// no row of a known channel holds.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Growth/Store/GrowthEventService.h"
#include "fuzz/FuzzRows.h"
#include "fuzz/FuzzScratch.h"
#include "platform/core/Clock.h"

namespace {

using namespace murmurquill;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "growth_rows: %s: %s\n", what, detail.c_str());
  std::abort();
}

constexpr const char* installation = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";

// A channel that answers each delivery with the next outcome of its script (accepted past its end).
class ScriptedChannel final : public IGrowthEventTransport {
 public:
  bool isEnabled() const override { return true; }
  bool isReady() const override { return ready; }
  ObserverConnection addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver>) override { return {}; }
  std::optional<std::string> encode(const GrowthEvent& event) override { return "body:" + event.eventId; }
  GrowthDeliveryOutcome deliver(const std::string& body) override {
    delivered.push_back(body);
    if (outcomes.empty()) return GrowthDeliveryOutcome::accepted;
    const auto outcome = growthDeliveryOutcomeFromCode(outcomes.back());
    outcomes.pop_back();
    return outcome;
  }
  bool ready = true;
  std::vector<std::int32_t> outcomes;
  std::vector<std::string> delivered;
};

struct Rig {
  Rig() {
    fuzz::leaveSqliteMemoryUncounted();
    fuzz::discardDiagnosticLines();
    path = fuzz::makeScratchFolder("growth") / "growth.sqlite3";
    // The first store makes the schema.
    GrowthEventService(path, installation, true, nullptr, nullptr, false, "fresh", nullptr);
    rows = fuzz::openRowConnection(path);
    begin = fuzz::prepareForRun(rows, "BEGIN IMMEDIATE");
    commit = fuzz::prepareForRun(rows, "COMMIT");
    for (const char* table : {"installations", "facts", "milestones", "accounts", "outbox"}) {
      empty.push_back(fuzz::prepareForRun(rows, ("DELETE FROM " + std::string(table)).c_str()));
    }
    installations = fuzz::prepareForRun(rows, "INSERT OR IGNORE INTO installations VALUES(?,?,?,?,?)");
    accounts = fuzz::prepareForRun(rows, "INSERT OR IGNORE INTO accounts VALUES(?,?,?,?,?)");
    milestones = fuzz::prepareForRun(rows, "INSERT OR IGNORE INTO milestones VALUES(?,?,?,?,?)");
    facts = fuzz::prepareForRun(rows, "INSERT OR IGNORE INTO facts VALUES(?,?,?,?,?,?,?,?,?)");
    outbox = fuzz::prepareForRun(rows, "INSERT OR IGNORE INTO outbox VALUES(?,?,?,?,?,?,?)");
    bodies = fuzz::prepareForRun(rows, "SELECT body FROM outbox WHERE channel IN (0, 1)");
  }
  // The store's clock in the seeds: 2025-03-01T10:00:00Z.
  platform::ManualClock clock{1740823200000};
  platform::ScopedClockOverride clockOverride{clock};
  std::filesystem::path path;
  sqlite3* rows = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* commit = nullptr;
  std::vector<sqlite3_stmt*> empty;
  sqlite3_stmt* installations = nullptr;
  sqlite3_stmt* accounts = nullptr;
  sqlite3_stmt* milestones = nullptr;
  sqlite3_stmt* facts = nullptr;
  sqlite3_stmt* outbox = nullptr;
  sqlite3_stmt* bodies = nullptr;
};

std::multiset<std::string> knownBodies(sqlite3_stmt* statement) {
  std::multiset<std::string> bodies;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    bodies.emplace(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))) : "");
  }
  sqlite3_reset(statement);
  return bodies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  // One transaction for the emptying and the filling: the store opens on what it commits, and a
  // commit per row would cost a synchronous WAL commit per row for nothing the store can see.
  fuzz::runToEnd(rig.begin);
  for (sqlite3_stmt* empty : rig.empty) fuzz::runToEnd(empty);
  fuzz::RowInput input(data, size);
  const std::uint8_t start = input.byte();
  ScriptedChannel channels[2];
  channels[1].ready = (start & 4) == 0;
  for (int i = 0; i < 4; ++i) channels[i % 2].outcomes.push_back(static_cast<std::int32_t>(input.byte() % 7));
  // The table's own constraints still decide what gets in.
  fuzz::insertAnyRows(rig.installations, 5, 2, input);
  fuzz::insertAnyRows(rig.accounts, 5, 2, input);
  fuzz::insertAnyRows(rig.milestones, 5, 2, input);
  fuzz::insertAnyRows(rig.facts, 9, 4, input);
  fuzz::insertAnyRows(rig.outbox, 7, 6, input);
  if (!sqlite3_get_autocommit(rig.rows)) fuzz::runToEnd(rig.commit);

  std::unique_ptr<GrowthEventService> store;
  try {
    store = std::make_unique<GrowthEventService>(rig.path, installation, (start & 1) != 0, &channels[0], &channels[1],
                                                 (start & 2) != 0, "fuzz", nullptr);
  } catch (const std::exception&) {
    return 0;  // a store that cannot start says so with an exception
  }
  const std::int64_t now = platform::systemTimeMs();
  (void)store->recordFact({"user_1", "production", "op-fuzz", GrowthFactKind::realDictation, 0, now});
  store->releaseAwaitingAccount("user_1", (start & 8) != 0);
  const auto known = knownBodies(rig.bodies);
  store->dispatchDueEvents();
  std::size_t delivered = 0;
  for (const auto& channel : channels) {
    delivered += channel.delivered.size();
    for (const auto& body : channel.delivered) {
      if (!known.count(body)) finding("a delivered body no row of a known channel holds", body);
    }
  }
  if (delivered > known.size()) finding("a pass delivered a row twice", std::to_string(delivered));
  return 0;
}
