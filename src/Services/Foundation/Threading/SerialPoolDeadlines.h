#pragma once
// Internal to this folder: the deadlines the serial pool's idle thread sleeps on. They live in the
// pool, under its lock, so that the thread that waits for the next item also waits for the
// earliest deadline, and the callback it posts to a pooled executor is the item it runs next: one
// thread and one wake-up where a timer thread of its own and the pool thread cost two.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace murmurquill::serial_pool {

struct Deadline;
using DeadlineMap = std::multimap<std::chrono::steady_clock::time_point, Deadline>;
// Where an arming waits in the pool's map; read and written only under the pool's lock.
using DeadlineSlot = std::optional<DeadlineMap::iterator>;

struct Deadline {
  // Keeps the owner (and `slot`, which it holds) alive until the deadline has been handled.
  std::shared_ptr<void> owner;
  DeadlineSlot* slot = nullptr;
  std::uint64_t generation = 0;
  // Called on a pool thread without the pool's lock once the deadline has passed.
  void (*fire)(const Deadline&) = nullptr;
};

// Replaces the arming in `slot`. Throws std::system_error when a thread has to be started to wait
// for it (every pool thread is busy) and none can be; nothing is queued then.
void insertDeadline(std::chrono::steady_clock::time_point at, Deadline deadline);
void removeDeadline(DeadlineSlot& slot);
std::size_t deadlineCount();

}  // namespace murmurquill::serial_pool
