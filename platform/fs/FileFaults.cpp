/*
 * Keeps a process-wide list of installed faults and decides, call by call, whether one of them
 * fails an operation. A ScopedFileFault adds its entry when built and takes it out by id when
 * destroyed; injectedFault walks the list from newest to oldest and counts in the entries. The
 * mutex guards the list and its counters.
 */
#include "platform/fs/FileFaults.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace murmurquill::platform::fs {
namespace {

struct Entry {
  std::size_t id;
  FileFault fault;
  std::size_t seen = 0;
  std::size_t hits = 0;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::size_t nextId = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Cheap check so production paths never take the lock.
std::atomic<int> activeFaults{0};

// Compares whole path elements of the normalized text without touching the disk: /a/b covers
// /a/b/c but not /a/bc.
bool isAtOrUnder(const std::filesystem::path& path, const std::filesystem::path& base) {
  if (base.empty()) return true;
  const auto p = path.lexically_normal();
  const auto b = base.lexically_normal();
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

}  // namespace

ScopedFileFault::ScopedFileFault(FileFault fault) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  id = r.nextId++;
  r.entries.push_back(Entry{id, std::move(fault)});
  activeFaults.fetch_add(1);
}

ScopedFileFault::~ScopedFileFault() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.entries, [&](const Entry& e) { return e.id == id; });
  activeFaults.fetch_sub(1);
}

std::size_t ScopedFileFault::hits() const {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& e : r.entries) {
    if (e.id == id) return e.hits;
  }
  return 0;
}

namespace detail {
std::optional<InjectedFault> injectedFault(FileOperation operation, const std::filesystem::path& path) {
  if (activeFaults.load() == 0) return std::nullopt;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it) {
    auto& e = *it;
    if (e.fault.operation != operation || !isAtOrUnder(path, e.fault.under)) continue;
    // A fault still skipping, or used up, passes the call on to older ones. With skip 1 and times
    // 1 the second matching call fails and the third passes.
    if (e.seen++ < e.fault.skip) continue;
    if (e.fault.times != 0 && e.hits >= e.fault.times) continue;
    ++e.hits;
    return InjectedFault{e.fault.error, e.fault.bytesBeforeFailure};
  }
  return std::nullopt;
}
}  // namespace detail

}  // namespace murmurquill::platform::fs
