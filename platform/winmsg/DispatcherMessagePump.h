#pragma once
// Runs a thread's message queue from that thread's dispatcher queue, so a UI thread that runs
// the dispatcher's event loop also delivers its window messages and window timers.
//
// Guarantees:
//  1. Items posted to the message queue run in a handler of the dispatcher, in post order.
//  2. Message-queue timers tick in such a handler once they are due. The dispatcher holds one
//     one-shot timer armed for the earliest of them and none while there is none, so the thread
//     wakes once per deadline in its own wait and no other thread wakes for it.
//  3. Destroying the pump (on the owning thread) detaches it: the message queue's wake handler is
//     removed and its dispatcher timer stopped; a handler it enqueued earlier then does nothing.

#include <memory>

#include "platform/winmsg/MessageQueue.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winmsg {

class DispatcherMessagePump {
 public:
  // On the thread that owns both queues. Messages already queued are dispatched from the first
  // handler the pump enqueues.
  static std::unique_ptr<DispatcherMessagePump> attach(std::shared_ptr<MessageQueue> messages,
                                                       const winui::DispatcherQueue& dispatcher);
  ~DispatcherMessagePump();
  DispatcherMessagePump(const DispatcherMessagePump&) = delete;
  DispatcherMessagePump& operator=(const DispatcherMessagePump&) = delete;

 private:
  struct State;
  explicit DispatcherMessagePump(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill::platform::winmsg
