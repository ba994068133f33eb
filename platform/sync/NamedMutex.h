#pragma once
// Named mutexes shared by the processes of one user ("Local\..." names).
//
// Contract:
// 1. `createOrOpen` never takes ownership; it fails only when the name is invalid or the
//    runtime folder is unusable.
// 2. `wait` obtains the mutex within the time-out: `wait::object0` when the previous owner
//    released it, `wait::abandoned` when the previous owner's process ended (or it closed its
//    handle) while owning it; both mean the caller owns it now. `wait::timeout` when another
//    owner kept it; `wait::failed` on an invalid handle.
// 3. The owning thread may wait again on the same handle (recursion); each wait needs a release.
//    Other threads waiting on the same handle wait for the owner as on any other handle. Two
//    handles of one name opened by the same thread do not recurse: the second waits.
// 4. `release` by a thread that does not own it fails with `notOwner`.
// 5. Closing (or destroying) an owned handle abandons the mutex.
// Limit: a thread that ends while owning does not abandon it; its process must end or close the
// handle. Waiting is by short polls (at most 8 ms late).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill::platform::sync {

inline constexpr std::chrono::milliseconds infiniteWait = std::chrono::milliseconds::max();

class NamedMutex;

struct NamedMutexOpen;

class NamedMutex {
 public:
  NamedMutex();
  ~NamedMutex();
  NamedMutex(NamedMutex&&) noexcept;
  NamedMutex& operator=(NamedMutex&&) noexcept;

  static NamedMutexOpen createOrOpen(std::string_view name);

  bool valid() const noexcept;
  std::uint32_t wait(std::chrono::milliseconds timeout);
  win32Error release();
  void close() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

struct NamedMutexOpen {
  NamedMutex mutex;
  win32Error error = win32::success;
  bool alreadyExisted = false;  // another handle of this name was open (ERROR_ALREADY_EXISTS)
};

}  // namespace murmurquill::platform::sync
