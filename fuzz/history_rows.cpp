// Rows of the history file as a later start finds them (left by another build, or damaged): any
// type in any column of the entries, the cancelled recordings, the queued server deletes and the
// expired recordings, then every read the store makes at start, and each listed entry written back
// and checked against the tombstones as the store does. The first byte picks whether the entries'
// rows are of the signed-in account or of another one.
//
// The database is opened (and its schema made) once per process; each input empties its tables
// through a second connection and fills them again. Besides memory and undefined-behaviour faults,
// a finding is: an entry of another account listed, or a backend mirror listed without a
// recording.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Services/History/HistoryDatabase.h"
#include "fuzz/FuzzRows.h"
#include "fuzz/FuzzScratch.h"

namespace {

using namespace murmurquill;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "history_rows: %s: %s\n", what, detail.c_str());
  std::abort();
}

constexpr const char* scope = "account-1";

struct Rig {
  Rig() : database(scope) {
    fuzz::discardDiagnosticLines();
    const auto path = fuzz::makeScratchFolder("history") / "history.sqlite3";
    if (database.open(path) != HistoryDatabaseOpenResult::ready) finding("the history file did not open", path);
    rows = fuzz::openRowConnection(path);
  }
  HistoryDatabase database;
  sqlite3* rows = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  sqlite3_exec(rig.rows,
               "DELETE FROM history_entry; DELETE FROM cancelled_recording; DELETE FROM history_delete_sync;"
               " DELETE FROM history_audio_expiry",
               nullptr, nullptr, nullptr);
  fuzz::RowInput input(data, size);
  const bool ownAccount = (input.byte() & 1) == 0;
  // The table's own constraints still decide what gets in.
  fuzz::insertAnyRows(rig.rows,
                      ownAccount ? "INSERT OR IGNORE INTO history_entry VALUES('account-1',?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
                                   "?,?,?,?,?,?,?,?)"
                                 : "INSERT OR IGNORE INTO history_entry VALUES('account-2',?,?,?,?,?,?,?,?,?,?,?,?,?,?,"
                                   "?,?,?,?,?,?,?,?)",
                      22, 6, input);
  fuzz::insertAnyRows(rig.rows, "INSERT OR IGNORE INTO cancelled_recording VALUES('account-1',?)", 1, 2, input);
  fuzz::insertAnyRows(rig.rows, "INSERT OR IGNORE INTO history_delete_sync VALUES('account-1',?,?)", 2, 2, input);
  fuzz::insertAnyRows(rig.rows, "INSERT OR IGNORE INTO history_audio_expiry VALUES('account-1',?)", 1, 2, input);

  auto& database = rig.database;
  const auto entries = database.loadEntries();
  (void)database.loadRecordingRows();
  (void)database.loadCancelledAudioIds();
  (void)database.pendingServerDeletes();
  (void)database.expiredArtifacts();
  if (!entries) return 0;
  if (!ownAccount && !entries->empty()) finding("an entry of another account listed", entries->front().id);
  for (const auto& item : *entries) {
    if (item.id.starts_with("server:") && !item.recordingArtifactId) {
      finding("a backend mirror listed without a recording", item.id);
    }
    (void)database.isTombstonedStrict(item);
    (void)database.upsert(item, HistoryRowKind::live);
  }
  (void)database.loadEntries();
  return 0;
}
