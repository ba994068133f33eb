#pragma once
// The one way the program starts a thread. The system may refuse a start (EAGAIN under a process
// or memory limit) at any moment a thread is started on demand, in the middle of running work, so
// every such start goes through here and a test can make that refusal happen where it likes.
//
// Contract:
// 1. `startThread(role, body, args...)` returns a started thread running `body` (`startJThread`
//    a std::jthread), or throws
//    `std::system_error` with `std::errc::resource_unavailable_try_again` when the start was
//    refused, by the system or by the refusals in force. Nothing of `body` runs then.
// 2. Refusals in force come from `ScopedThreadStartRefusals` (tests) or, once, from the
//    environment variable "MQ_THREAD_START_REFUSALS" read at the first start of the process:
//    "every=N" refuses every Nth start (N >= 1, counted over the process), "role=NAME" every
//    start of one role, both separated by ',' ("every=3,role=pool"); "of=NAME" makes "every=N"
//    count the starts of that role only ("every=2,of=pool": every other start of the pool, the
//    other roles' starts never). A value that does not parse refuses nothing and says so once on
//    standard error. A process whose refusals came from the environment writes at its normal
//    end, on standard error, "MQ_THREAD_START_REFUSALS: S thread starts, R refused".
// 3. A scope's refusals replace those before it for its lifetime; its counter starts at zero.
//    Counting and deciding are thread-safe.
// 4. `callAtThreadEnd(fn)` has `fn` called on the calling thread as it ends, after every
//    thread_local object of that thread has been destroyed (so once the heap memory they held is
//    freed). One per thread: a later call replaces it. False when the system could not record it
//    (no key or no memory left); `fn` is then never called.

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace murmurquill::platform {

// What a thread is for; names the starts a refusal may pick out.
enum class ThreadRole : std::uint8_t {
  pool,          // the shared pool's workers and on-demand serial queues
  timer,         // deadline timers' due callbacks
  logWriter,     // the diagnostic logs' writers
  inputEvents,   // the input layer's event readers and the hooks' dispatch
  capture,       // the microphone's capture and its helpers
  transfer,      // a service's own transfer threads (a speech stream's receive)
  window,        // window, tray, dialog and desktop-service threads
  worker,        // any other service's own thread
  http,          // the HTTP layer's own: transfer engines' loops, a WebSocket connection's I/O
};

// The role's name as "MQ_THREAD_START_REFUSALS" spells it ("pool", "timer", ...).
std::string_view threadRoleName(ThreadRole role) noexcept;
std::optional<ThreadRole> threadRoleNamed(std::string_view name) noexcept;

struct ThreadStartRefusals {
  // Refuse every Nth start (0: none by count).
  std::uint32_t everyNth = 0;
  // Refuse every start of this role.
  std::optional<ThreadRole> role{};
  // When set, `everyNth` counts and refuses the starts of this role only.
  std::optional<ThreadRole> everyNthOf{};
};

// Parses the environment variable's form (see 2); empty on a malformed value.
std::optional<ThreadStartRefusals> parseThreadStartRefusals(std::string_view text) noexcept;

// Counts the start and says whether it is refused. For `startThread` and for code that starts a
// thread by other means (a library's own thread) and must honour the same refusals.
bool threadStartRefused(ThreadRole role) noexcept;

// Starts made and refused since the refusals in force were set, for tests.
struct ThreadStartCounts {
  std::uint64_t started = 0;
  std::uint64_t refused = 0;
};
ThreadStartCounts threadStartCounts() noexcept;

class ScopedThreadStartRefusals {
 public:
  explicit ScopedThreadStartRefusals(ThreadStartRefusals refusals);
  ~ScopedThreadStartRefusals();
  ScopedThreadStartRefusals(const ScopedThreadStartRefusals&) = delete;
  ScopedThreadStartRefusals& operator=(const ScopedThreadStartRefusals&) = delete;

 private:
  ThreadStartRefusals previous_;
};

[[noreturn]] void throwThreadStartRefused();

bool callAtThreadEnd(void (*fn)()) noexcept;

template <class Body, class... Args>
std::thread startThread(ThreadRole role, Body&& body, Args&&... args) {
  if (threadStartRefused(role)) throwThreadStartRefused();
  return std::thread(std::forward<Body>(body), std::forward<Args>(args)...);
}

// The same for a thread that takes a stop token (`body` may take one as its first argument).
template <class Body, class... Args>
std::jthread startJThread(ThreadRole role, Body&& body, Args&&... args) {
  if (threadStartRefused(role)) throwThreadStartRefused();
  return std::jthread(std::forward<Body>(body), std::forward<Args>(args)...);
}

}  // namespace murmurquill::platform
