// Rows of the analytics installation outbox as a later start finds them in its database (left by
// an older build, or damaged): any type in any column, extreme numbers. They are leased, settled,
// counted and trimmed by the outbox's own operations.

#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Services/Analytics/Client/InstallationOutbox.h"
#include "fuzz/FuzzRows.h"
#include "fuzz/FuzzScratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  namespace fs = std::filesystem;
  // Opening reads no row (it only makes the schema), so one connection serves every input: what an
  // input reaches is its rows, which the statement below clears of the previous input's first.
  static sqlite3* const db = [] {
    const auto folder = fuzz::makeScratchFolder("outbox");
    fs::create_directories(folder);
    return openInstallationOutbox(folder / "installation-outbox.sqlite3");
  }();
  sqlite3_exec(db, "DELETE FROM events; UPDATE diagnostics SET count = 0", nullptr, nullptr, nullptr);
  fuzz::RowInput input(data, size);
  const std::int64_t now = 1'800'000'000;
  // Rows put in directly, the way a damaged or foreign file would hold them; the table's own
  // constraints still decide what gets in.
  fuzz::insertAnyRows(db,
                      "INSERT OR IGNORE INTO events(uuid, body, created, next, lease, until, attempts)"
                      " VALUES(?, ?, ?, ?, ?, ?, ?)",
                      7, 8, input);
  try {
    (void)hasPendingInstallationEvents(db, now);
    (void)discardedInstallationEvents(db);
    for (int turn = 0; turn < 8; ++turn) {
      auto event = leaseInstallationEvent(db, "lease-" + std::to_string(turn), now + turn);
      if (!event) break;
      settleInstallationEvent(db, *event, turn % 3 == 0, turn % 3 == 1, now + turn);
    }
    enqueueInstallationEvent(db, "fuzz-event", R"({"event":"fuzz"})", now);
  } catch (const std::exception&) {
    // Failures are reported as exceptions by contract.
  }
  return 0;
}
