/*
 * Puts a shim in front of SQLite's "unix" VFS and lets tests make chosen file operations fail.
 * Constructing a scoped fault registers the shim if needed and adds an entry to one mutex-guarded,
 * process-wide list; destroying it removes that entry. SQLite opens a file through faultOpen,
 * which places the wrapped file right behind the shim's own header and installs the method table.
 * Open, read, write and sync then ask shouldFail, which picks an entry by kind and path and
 * advances its counters. Whatever is not failed goes on to the wrapped VFS with that VFS's own
 * file or pointer.
 */
#include "Reliability/SqliteFaultVfsTestSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::sqlitetest {
namespace {

// One scheduled fault with its progress. `seen` counts the calls this entry decided, skipped ones
// included, while `hits` counts those it failed. The constructor fills the first three fields by
// position, so their order matters.
struct ActiveFault {
  std::size_t id;
  SqliteFault fault;
  std::string under;
  std::size_t seen = 0;
  std::size_t hits = 0;
};

// The mutex guards both the list and `nextId`. New faults go to the back, which is what lets
// shouldFail find the newest by walking backwards.
struct Faults {
  std::mutex mutex;
  std::vector<ActiveFault> active;
  std::size_t nextId = 1;
};

Faults& faults() {
  static Faults f;
  return f;
}

// Matches whole path components: "/tmp/db" covers "/tmp/db" and "/tmp/db/x", but neither
// "/tmp/db2" nor "/tmp/db-wal". If `under` ends in a slash, the prefix already stops at a
// component boundary, so whatever follows matches. An empty `under` matches every named file.
bool isUnder(std::string_view path, const std::string& under) {
  if (under.empty()) return true;
  if (path.size() < under.size() || path.compare(0, under.size(), under) != 0) return false;
  return path.size() == under.size() || path[under.size()] == '/' || under.back() == '/';
}

// True when the call must fail: the newest fault of a matching kind and path decides.
bool shouldFail(std::initializer_list<SqliteFaultKind> kinds, const char* path, SqliteFaultKind* which = nullptr) {
  // Temporary files have no name, so they never fail, even under a fault with an empty `under`.
  if (path == nullptr) return false;
  auto& f = faults();
  std::lock_guard lock(f.mutex);
  for (auto it = f.active.rbegin(); it != f.active.rend(); ++it) {
    if (std::find(kinds.begin(), kinds.end(), it->fault.kind) == kinds.end()) continue;
    if (!isUnder(path, it->under)) continue;
    // The counter moves on every call that gets here. With skip = 2 and times = 1, calls one and
    // two find 0 and 1 and pass, call three finds 2 and fails, and call four passes because `hits`
    // has reached 1. Each of these answers ends the search, so an older matching fault neither
    // acts nor counts while a newer one is active, even a used-up one.
    if (it->seen++ < it->fault.skip) return false;
    if (it->fault.times != 0 && it->hits >= it->fault.times) return false;
    ++it->hits;
    if (which) *which = it->fault.kind;
    return true;
  }
  return false;
}

// The shim's file: our header, then the wrapped VFS's file (szOsFile is the sum). SQLite allocates
// it with its own allocator, so it holds no C++ objects.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;
  char* path;  // sqlite3_mprintf copy; null for temporary files
};

// Looks the VFS up by name, not as the default. Once the shim is registered it is the default
// itself, and asking for that would make each forwarded call come back here.
sqlite3_vfs* wrapped() { return sqlite3_vfs_find("unix"); }

FaultFile* asFault(sqlite3_file* file) { return reinterpret_cast<FaultFile*>(file); }
sqlite3_file* realOf(sqlite3_file* file) { return asFault(file)->real; }

int faultClose(sqlite3_file* file) {
  auto* f = asFault(file);
  // The wrapped file is closed only if its open left a method table. The path copy is released in
  // either case, whatever the close returned.
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  sqlite3_free(f->path);
  f->path = nullptr;
  return rc;
}

int faultRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  SqliteFaultKind kind{};
  if (shouldFail({SqliteFaultKind::shortRead, SqliteFaultKind::readError}, asFault(file)->path, &kind)) {
    if (kind == SqliteFaultKind::readError) return SQLITE_IOERR_READ;
    // For amount = 4096, 2048 bytes are really read and the other 2048 are zeroed; for an odd
    // amount of 5 the split is 2 and 3. A genuine short read within the first half is accepted
    // too, since the caller gets the same answer, but other errors are passed on unchanged.
    const int half = amount / 2;
    const int rc = realOf(file)->pMethods->xRead(realOf(file), buffer, half, offset);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) return rc;
    std::memset(static_cast<char*>(buffer) + half, 0, static_cast<std::size_t>(amount - half));
    return SQLITE_IOERR_SHORT_READ;
  }
  return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int faultWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  SqliteFaultKind kind{};
  if (shouldFail({SqliteFaultKind::diskFull, SqliteFaultKind::writeError}, asFault(file)->path, &kind)) {
    return kind == SqliteFaultKind::diskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  }
  return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}

// No fault kind covers truncation, size, locking or file control, so these calls go straight to
// the wrapped file and leave the counters alone.
int faultTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int faultSync(sqlite3_file* file, int flags) {
  if (shouldFail({SqliteFaultKind::syncError}, asFault(file)->path)) return SQLITE_IOERR_FSYNC;
  return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int faultFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realOf(file)->pMethods->xFileSize(realOf(file), size);
}
int faultLock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xLock(realOf(file), level); }
int faultUnlock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xUnlock(realOf(file), level); }
int faultCheckReservedLock(sqlite3_file* file, int* out) {
  return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int faultFileControl(sqlite3_file* file, int op, void* arg) {
  return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}
int faultSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int faultDeviceCharacteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
// In WAL mode the shared index is reached through these shared-memory calls and not through xRead
// or xWrite, so scheduled faults do not touch it.
int faultShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return realOf(file)->pMethods->xShmMap(realOf(file), page, size, extend, out);
}
int faultShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}
void faultShmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
int faultShmUnmap(sqlite3_file* file, int deleteFlag) {
  return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}
int faultFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  // Pages must come through xRead, where the faults are.
  *out = nullptr;
  (void)file;
  (void)offset;
  (void)amount;
  return SQLITE_OK;
}
int faultUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 tells
// SQLite that the shared-memory and the fetch/unfetch entries are present.
const sqlite3_io_methods faultMethods = {
    3,
    faultClose,
    faultRead,
    faultWrite,
    faultTruncate,
    faultSync,
    faultFileSize,
    faultLock,
    faultUnlock,
    faultCheckReservedLock,
    faultFileControl,
    faultSectorSize,
    faultDeviceCharacteristics,
    faultShmMap,
    faultShmLock,
    faultShmBarrier,
    faultShmUnmap,
    faultFetch,
    faultUnfetch,
};

int faultOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = asFault(file);
  // SQLite calls xClose after a failed open only when pMethods is set. Clearing it first and
  // setting it last means neither a refused open nor a failed real one leads to faultClose.
  f->base.pMethods = nullptr;
  // The wrapped file starts directly behind the FaultFile header, in the extra room that szOsFile
  // asks for.
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->path = nullptr;
  if (shouldFail({SqliteFaultKind::openRefused}, name)) return SQLITE_CANTOPEN;
  const int rc = wrapped()->xOpen(wrapped(), name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) return rc;
  if (name != nullptr) f->path = sqlite3_mprintf("%s", name);
  f->base.pMethods = &faultMethods;
  return SQLITE_OK;
}

// This and the following forwarders drop the shim's pointer and pass the wrapped VFS its own,
// because its methods may read their own fields through it.
int forwardDelete(sqlite3_vfs*, const char* name, int syncDir) { return wrapped()->xDelete(wrapped(), name, syncDir); }
int forwardAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return wrapped()->xAccess(wrapped(), name, flags, out);
}
int forwardFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return wrapped()->xFullPathname(wrapped(), name, size, out);
}
void* forwardDlOpen(sqlite3_vfs*, const char* name) { return wrapped()->xDlOpen(wrapped(), name); }
void forwardDlError(sqlite3_vfs*, int size, char* out) { wrapped()->xDlError(wrapped(), size, out); }
void (*forwardDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return wrapped()->xDlSym(wrapped(), handle, symbol);
}
void forwardDlClose(sqlite3_vfs*, void* handle) { wrapped()->xDlClose(wrapped(), handle); }
int forwardRandomness(sqlite3_vfs*, int size, char* out) { return wrapped()->xRandomness(wrapped(), size, out); }
int forwardSleep(sqlite3_vfs*, int micros) { return wrapped()->xSleep(wrapped(), micros); }
int forwardCurrentTime(sqlite3_vfs*, double* out) { return wrapped()->xCurrentTime(wrapped(), out); }
int forwardGetLastError(sqlite3_vfs*, int size, char* out) { return wrapped()->xGetLastError(wrapped(), size, out); }
int forwardCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return wrapped()->xCurrentTimeInt64(wrapped(), out); }

}  // namespace

bool installSqliteFaultVfs() {
  // The static initialiser runs once, even when threads race to get here. Later calls return the
  // first outcome, so a failed registration is not tried again.
  static const bool installed = [] {
    sqlite3_initialize();
    sqlite3_vfs* base = wrapped();
    if (base == nullptr) return false;
    // Static because SQLite keeps the pointer after registration and does not copy the struct.
    static sqlite3_vfs shim{};
    // Version 2 is the level that adds xCurrentTimeInt64. The system-call hooks of version 3 are
    // not offered.
    shim.iVersion = 2;
    shim.szOsFile = static_cast<int>(sizeof(FaultFile)) + base->szOsFile;
    shim.mxPathname = base->mxPathname;
    shim.zName = "mq-fault";
    shim.xOpen = faultOpen;
    shim.xDelete = forwardDelete;
    shim.xAccess = forwardAccess;
    shim.xFullPathname = forwardFullPathname;
    shim.xDlOpen = forwardDlOpen;
    shim.xDlError = forwardDlError;
    shim.xDlSym = forwardDlSym;
    shim.xDlClose = forwardDlClose;
    shim.xRandomness = forwardRandomness;
    shim.xSleep = forwardSleep;
    shim.xCurrentTime = forwardCurrentTime;
    shim.xGetLastError = forwardGetLastError;
    shim.xCurrentTimeInt64 = forwardCurrentTimeInt64;
    return sqlite3_vfs_register(&shim, 1) == SQLITE_OK;
  }();
  return installed;
}

ScopedSqliteFault::ScopedSqliteFault(SqliteFault fault) {
  // Comes before the lock, so the list's mutex is not held while SQLite registers the VFS.
  installSqliteFaultVfs();
  auto& f = faults();
  std::lock_guard lock(f.mutex);
  id_ = f.nextId++;
  // Normalising turns "/tmp/a/../b" into "/tmp/b", since isUnder compares plain text. An empty
  // path stays empty and so keeps its meaning of matching every named file.
  ActiveFault active{id_, fault, fault.under.empty() ? std::string() : fault.under.lexically_normal().string()};
  f.active.push_back(std::move(active));
}

ScopedSqliteFault::~ScopedSqliteFault() {
  auto& f = faults();
  std::lock_guard lock(f.mutex);
  // Removal goes by id and not by position, so overlapping faults may end in any order.
  std::erase_if(f.active, [&](const ActiveFault& a) { return a.id == id_; });
}

std::size_t ScopedSqliteFault::hits() const {
  auto& f = faults();
  std::lock_guard lock(f.mutex);
  for (const auto& a : f.active) {
    if (a.id == id_) return a.hits;
  }
  return 0;
}

}  // namespace murmurquill::sqlitetest
