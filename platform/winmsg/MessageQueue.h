#pragma once
// The per-thread message queue through which windows of a thread receive their messages.
//
// Guarantees:
//  1. post() may be called from any thread; items run only on the owning thread, inside
//     dispatchPending() or waitAndDispatch(), in post order.
//  2. An item never runs inline in post().
//  3. An item posted while the owning thread does not dispatch stays queued; that is how a busy
//     or hung thread makes senders of messages time out.
//  4. The wake handler, when set, is called (on the posting thread) after each post, so an event
//     loop of another kind (the UI dispatcher) can schedule a dispatchPending() call.
// Items still queued when the last reference to the queue goes are destroyed unrun.

#include <chrono>
#include <functional>
#include <memory>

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
  bool isOwnerThread() const noexcept;

private:
  MessageQueue();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::winmsg
