#pragma once
// A SQLite VFS for tests that fails reads, writes and syncs on a schedule, over the default VFS:
// disk full, an I/O error on write or on sync, a short read. While a `ScopedSqliteFault` lives,
// every connection opened afterwards (through the default VFS) goes through the shim, and the
// scheduled operation fails on files at or under `under`.
//
// Contract:
//  1. The shim is registered once per process as the default VFS and stays; with no fault active
//     it only forwards.
//  2. A fault fails its operation after `skip` matching calls succeeded, at most `times` times
//     (unlimited when 0). A short read fills the buffer's tail with zeros, as SQLite expects.
//  3. Faults apply to every thread; the newest matching one wins.

#include <cstddef>
#include <filesystem>

namespace murmurquill::sqlitetest {

enum class SqliteFaultKind {
  diskFull,     // xWrite answers SQLITE_FULL
  writeError,   // xWrite answers SQLITE_IOERR_WRITE
  syncError,    // xSync answers SQLITE_IOERR_FSYNC
  shortRead,    // xRead delivers half and answers SQLITE_IOERR_SHORT_READ
  readError,    // xRead answers SQLITE_IOERR_READ
  openRefused,  // xOpen answers SQLITE_CANTOPEN
};

struct SqliteFault {
  SqliteFaultKind kind;
  std::filesystem::path under;
  std::size_t skip = 0;
  std::size_t times = 0;
};

class ScopedSqliteFault {
 public:
  explicit ScopedSqliteFault(SqliteFault fault);
  ~ScopedSqliteFault();
  ScopedSqliteFault(const ScopedSqliteFault&) = delete;
  ScopedSqliteFault& operator=(const ScopedSqliteFault&) = delete;

  // How many calls this fault failed so far.
  std::size_t hits() const;

 private:
  std::size_t id_;
};

// Registers the shim as the default VFS (idempotent); true when it is in place.
bool installSqliteFaultVfs();

}  // namespace murmurquill::sqlitetest
