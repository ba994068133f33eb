#pragma once
// Drives a dispatcher queue from a test, on the queue's own thread, without a blocking loop.
//
// With a queue created on manual time (`DispatcherQueueTime::manual`) time stands still until
// `advanceBy` moves it, so timers tick exactly when a test says. Every call here must come from
// the queue's thread (else RPC_E_WRONG_THREAD) and not from inside one of the queue's handlers
// or while `runEventLoop` runs it (else E_ILLEGAL_METHOD_CALL). Exceptions that escape a handler
// and are not handled by the controller's handler leave these calls (see DispatcherQueue.h).

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winui {

class DispatcherQueueTestControl {
 public:
  explicit DispatcherQueueTestControl(DispatcherQueue queue);

  // Runs queued handlers and timers that are due now until nothing is ready; returns how many
  // handlers and Ticks ran. Also finishes a shut-down that has begun.
  std::size_t runUntilIdle();
  // Manual time only (else E_ILLEGAL_METHOD_CALL); a negative span throws
  // hresult_invalid_argument. Moves time forward to each timer due within the span in turn,
  // running until idle at each, and ends at now + span, idle. Returns how many handlers and
  // Ticks ran.
  std::size_t advanceBy(TimeSpan span);
  // Runs what is ready, then sleeps until another thread queues work, until `done` holds; looks
  // at `done` again at least every `recheck` (for a state that changes without queuing work, or
  // a timer coming due on real time). False when `bound`, in real time, passes first. Time on a
  // manual queue does not move.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20),
                std::chrono::milliseconds recheck = std::chrono::milliseconds(20));

  // Time since the queue was created: virtual on manual time, steady on real time. Any thread.
  TimeSpan now() const;
  // Handlers waiting to run, Ticks included. Any thread.
  std::size_t pendingCount() const;
  // True once the queue has shut down and drained. Any thread.
  bool isShutDown() const;

 private:
  DispatcherQueue queue_;
};

}  // namespace murmurquill::platform::winui
