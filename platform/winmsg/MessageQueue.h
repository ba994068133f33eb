#pragma once
// The per-thread message queue through which windows of a thread receive their messages.
//
// Guarantees:
//  1. post() may be called from any thread; items run only on the owning thread, inside
//     dispatchPending() or waitAndDispatch(), in post order.
//  2. An item never runs inline in post().
//  3. An item posted while the owning thread does not dispatch stays queued; that is how a busy
//     or hung thread makes senders of messages time out.
//  4. The wake handler, when set, is called (on the calling thread, outside the queue's lock)
//     after each post and after each timer is armed or stopped, so an event loop of another kind
//     (the UI dispatcher) can schedule a dispatchPending() call and wait for `nextTimerDue()`
//     itself (DispatcherMessagePump.h).
//  5. Timers tick on the owning thread inside dispatchPending() and waitAndDispatch(), after the
//     queued items, once the platform steady clock (a ManualClock in tests) has reached their due
//     time; a tick that is late runs once, never twice in a row (as WM_TIMER is never queued
//     twice), and the next one is due an interval after it ran. No thread of the queue's own
//     wakes for them: waitAndDispatch() waits once to the earliest deadline (or its timeout, or
//     a post, or a change of the timers), and a loop of another kind waits for `nextTimerDue()`.
// Items still queued when the last reference to the queue goes are destroyed unrun.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murmurquill::platform::winmsg {

class MessageQueue {
 public:
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The queue of the calling thread, created on first use.
  static std::shared_ptr<MessageQueue> forCurrentThread();

  void post(std::function<void()> item);
  // Runs every item queued at the time of the call (owning thread only); returns how many ran.
  std::size_t dispatchPending();
  // Waits up to `timeout` for an item, then dispatches what is queued; returns how many ran.
  std::size_t waitAndDispatch(std::chrono::milliseconds timeout);
  void setWakeHandler(std::function<void()> handler);
  // When the earliest armed timer is due on the platform steady clock; empty without timers.
  std::optional<std::chrono::steady_clock::time_point> nextTimerDue() const;
  // Arms a repeating timer (guarantee 5); returns its id (never 0). Any thread.
  std::uint64_t startTimer(std::chrono::milliseconds interval, std::function<void()> tick);
  // Disarms it; a tick already running on the owning thread finishes. Unknown ids are ignored.
  void stopTimer(std::uint64_t id);
  bool isOwnerThread() const noexcept;

 private:
  MessageQueue();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::winmsg
