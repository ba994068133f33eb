#pragma once
// The installation event outbox: a small durable queue of encoded analytics events in a SQLite
// file, plus the once-per-file first-launch bookkeeping.
//
// Contract
// 1. Plain operations on an open connection; the caller owns the handle, serialises its own calls
//    on it, and closes it (`closeInstallationOutbox`). Several connections may share the file:
//    every read-modify-write is one "BEGIN IMMEDIATE" transaction with a 1000 ms busy timeout,
//    and a failure inside it rolls back before the error leaves, so each call is all or nothing.
// 2. Times are Unix seconds given by the caller. Events expire 604800 s after they were queued;
//    after an insert the queue holds at most 1000 events and 10 MiB of bodies (oldest dropped
//    first, and counted in the "discarded" diagnostic). A lease keeps an event from other takers
//    for 60 s; a retry waits min(2^min(attempts, 12), 3600) s.
// 3. Errors are `std::runtime_error` whose text names the step ("installation_outbox_open",
//    "installation_outbox_sql", "installation_outbox_prepare", "installation_outbox_write",
//    "installation_outbox_count", "installation_event_bounds", "first_launch_bounds",
//    "first_launch_candidate_read"); a folder that cannot be made fails with the filesystem error.
// 4. The database runs in WAL mode with synchronous FULL, so a committed enqueue survives a crash
//    of the process right after it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct sqlite3;

namespace murmurquill {

struct LeasedInstallationEvent {
  std::string uuid;
  std::string body;
  std::string lease;
  std::int32_t attempts = 0;
};

inline constexpr std::size_t kInstallationEventBodyLimit = 65536;

sqlite3* openInstallationOutbox(const std::filesystem::path& path);
void closeInstallationOutbox(sqlite3* db) noexcept;

void enqueueInstallationEvent(sqlite3* db, const std::string& uuid, const std::string& body, std::int64_t now);
std::optional<LeasedInstallationEvent> leaseInstallationEvent(sqlite3* db, const std::string& leaseId,
                                                              std::int64_t now);
void settleInstallationEvent(sqlite3* db, const LeasedInstallationEvent& event, bool delivered, bool discard,
                             std::int64_t now);
bool hasPendingInstallationEvents(sqlite3* db, std::int64_t now);
bool claimFirstLaunchCandidate(sqlite3* db, bool existingInstall);
bool recordFirstLaunchEvent(sqlite3* db, const std::string& uuid, const std::string& body, std::int64_t now);

// The "discarded" diagnostic counter (0 when the row is missing).
std::int64_t discardedInstallationEvents(sqlite3* db);

}  // namespace murmurquill
