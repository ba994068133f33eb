/*
 * Runs one bus connection on a thread that alternates between handling what sd-bus has ready and
 * sleeping in poll. When serving ends without a stop, the thread either finishes or, given a
 * reconnect callback, waits out growing delays and swaps in a new connection. The stop flag and
 * the wake descriptor are shared with other threads; the connection itself has no lock, so setup
 * calls belong before `start`.
 */
#include "platform/winmsg/SystemBus.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::winmsg {

struct SystemBus::Thread {
  int wake = -1;
  std::atomic<bool> stopping{false};
  Service service;
  std::thread thread;
};

namespace {

std::uint64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

std::unique_ptr<SystemBus> SystemBus::connect(std::string* why) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) {
    if (why) *why = std::string("no system bus: ") + std::strerror(-r);
    return nullptr;
  }
  return std::unique_ptr<SystemBus>(new SystemBus(bus));
}

SystemBus::SystemBus(sd_bus* bus) : bus_(bus), thread_(std::make_unique<Thread>()) {
  thread_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SystemBus::~SystemBus() {
  // The thread uses both the descriptor and the connection, so it must have ended before either is
  // closed.
  stop();
  if (thread_->wake >= 0) ::close(thread_->wake);
  sd_bus_flush_close_unref(bus_);
}

bool SystemBus::hasOwner(const char* name) {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name);
  int owned = 0;
  // A failed call leaves `owned` at 0 and counts as no owner.
  if (r >= 0) sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && owned != 0;
}

void SystemBus::start() { start(Service{}); }

void SystemBus::start(Service service) {
  // A thread that ended by itself stays joinable until `stop`, so a second start does nothing.
  // Without a wake descriptor no thread is started, since `stop` could not wake it from poll.
  if (thread_->thread.joinable() || thread_->wake < 0) return;
  thread_->service = std::move(service);
  thread_->thread = platform::startThread(platform::ThreadRole::window, [this] {
    for (;;) {
      serve();
      // `serve` does not say why it returned; testing the flag first keeps a requested stop from
      // being reported as a lost bus.
      if (thread_->stopping.load() || !thread_->service.reconnect) return;
      if (thread_->service.report) thread_->service.report("bus_lost", "the system bus closed the connection");
      if (thread_->service.lost) thread_->service.lost();
      if (!reconnect()) return;
    }
  });
}

// Serves the bus until it goes away or `stop`.
void SystemBus::serve() {
  while (!thread_->stopping.load()) {
    bool lost = false;
    for (;;) {
      if (thread_->stopping.load()) return;
      // One call handles at most one step, so it is repeated until nothing is ready (0) or the
      // connection fails (negative).
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) lost = true;
      if (r <= 0) break;
    }
    if (lost || sd_bus_is_open(bus_) <= 0) return;
    if (thread_->service.due) {
      // `atDue` has to clear or move the deadline: while it stays in the past, the loop comes back
      // here without sleeping.
      if (const auto due = thread_->service.due(); due && steadyNow() >= *due) {
        if (thread_->service.atDue) thread_->service.atDue();
        continue;
      }
    }
    const int fd = sd_bus_get_fd(bus_);
    if (fd < 0) return;
    const int events = sd_bus_get_events(bus_);
    std::uint64_t until = UINT64_MAX;
    sd_bus_get_timeout(bus_, &until);
    int timeout = -1;  // no call in flight and nothing due: sleep until the bus or a stop wakes us
    if (until != UINT64_MAX) {
      const std::uint64_t now = monotonicMicroseconds();
      // sd-bus gives an absolute monotonic time in microseconds. Rounding up avoids waking too
      // early: 1500 left gives (1500 + 999) / 1000 = 2 ms, where 1 ms would find the call not yet
      // timed out. The cap of 60000 ms keeps the value within an int and only costs an extra
      // round.
      timeout = until > now ? static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60000)) : 0;
    }
    if (thread_->service.due) {
      if (const auto due = thread_->service.due()) {
        const int left = static_cast<int>(waitSliceUntil(*due).count());
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
    }
    pollfd fds[2] = {{fd, static_cast<short>(events < 0 ? POLLIN : events), 0}, {thread_->wake, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      // The bus went away: what is left to read is read first.
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      return;
    }
  }
}

// Sleeps until each back-off deadline, then opens the bus again; false once `stop` was asked.
bool SystemBus::reconnect() {
  auto delay = thread_->service.firstDelay;
  for (int attempt = 1;; ++attempt) {
    const auto deadline = steadyNow() + delay;
    // The clock is read again after each slice, so a poll that returns early does not shorten the
    // delay.
    while (!thread_->stopping.load() && steadyNow() < deadline) {
      pollfd fd{thread_->wake, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(waitSliceUntil(deadline).count()));
    }
    if (thread_->stopping.load()) return false;
    // Doubled before the attempt, so each failure below already waits longer: with the defaults
    // 500, 1000, 2000 ms and so on to 16000, then 30000.
    delay = std::min(delay * 2, thread_->service.longestDelay);
    sd_bus* fresh = nullptr;
    if (sd_bus_open_system(&fresh) < 0) continue;
    // The owner moves its matches over while the old connection still exists, then lets it go.
    if (!thread_->service.reconnect(fresh)) {
      sd_bus_flush_close_unref(fresh);
      continue;
    }
    // Until this line `bus()` still returns the old connection, also inside the reconnect
    // callback; the report below comes after the swap.
    sd_bus_flush_close_unref(std::exchange(bus_, fresh));
    if (thread_->service.report) {
      thread_->service.report("bus_reconnected", "attempt " + std::to_string(attempt));
    }
    return true;
  }
}

void SystemBus::stop() {
  // Set before the write, so that the woken thread finds it. It is not reset, so a stopped object
  // cannot serve again.
  thread_->stopping.store(true);
  if (thread_->wake >= 0) {
    const std::uint64_t one = 1;
    // Nothing reads the descriptor back, so it stays readable and each later poll on it returns at
    // once, whichever wait the thread is in.
    [[maybe_unused]] const auto n = ::write(thread_->wake, &one, sizeof one);
  }
  if (thread_->thread.joinable()) thread_->thread.join();
}

bool SystemBus::waitForStop(std::chrono::milliseconds timeout) {
  if (thread_->stopping.load()) return true;
  pollfd fd{thread_->wake, POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(timeout.count(), 0)));
  // The flag decides, not poll's result. A negative `timeout` was raised to 0 above, because poll
  // would take it as no limit.
  return thread_->stopping.load();
}

}  // namespace murmurquill::platform::winmsg
