#include "platform/http/HttpSessionCount.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/http/HttpClient.h"
#include "platform/http/TransferEngine.h"

namespace murmurquill::platform::http {
namespace {

struct SessionCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t live = 0;
};

// Transfer threads are detached and may still be finishing while the process exits, so the
// count they touch is never destroyed.
SessionCount& count() {
  static auto* state = new SessionCount();
  return *state;
}

}  // namespace

void sessionStarted() noexcept {
  std::lock_guard lock(count().mutex);
  ++count().live;
}

void sessionEnded() noexcept {
  SessionCount& c = count();
  std::lock_guard lock(c.mutex);
  --c.live;
  c.changed.notify_all();
}

std::size_t activeSessionCount() noexcept {
  std::lock_guard lock(count().mutex);
  return count().live;
}

bool waitForNoActiveSessions(std::chrono::milliseconds bound) {
  SessionCount& c = count();
  // Finished requests confirmed closed off their engine's thread let their sessions go at the
  // engine's next turn.
  if (activeSessionCount() != 0) TransferEngine::sweepClosedTransfers();
  std::unique_lock lock(c.mutex);
  return c.changed.wait_for(lock, bound, [&] { return c.live == 0; });
}

}  // namespace murmurquill::platform::http
