#pragma once
// A serial queue whose thread runs only while items wait, for work that comes in bursts (a
// dictation's notifications, a device change) and would otherwise keep a thread asleep all day.
//
// Contract:
// 1. `post` queues an item and returns without running it. The post that finds no thread running
//    starts one; the thread runs the items one at a time in the order they were posted and ends
//    once nothing has been posted for `idleEnd` (on the platform clock, `steadyNow`) after it
//    took the last item it ran, so a quiet queue holds no thread. The next post starts another.
// 2. Items never run on two threads at once: a thread counts as running until it has run its last
//    item and let go of the queue for good, and the next thread waits for the one before it to
//    end before it runs anything. An item posted while the thread decides to end is run, by that
//    thread or by the next one.
// 3. When no thread can start, the item stays queued and the next post tries again; it is never
//    run on the caller's thread (a caller may be a thread the items must not run on). The first
//    refused start of the queue's life is told to `startRefused` on the poster's thread, outside
//    the queue's lock; later ones are not.
// 4. `stop` drops what waits, waits for the item being run, if any, and joins the thread; posts
//    after it are dropped. It must not run on the queue's thread (an item cannot stop its own
//    queue). The destructor stops.
// 5. Items run outside the queue's lock: an item may post to its own queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/ThreadStart.h"

namespace murmurquill::platform {

// What a queue tells and asks beyond its items (see `OnDemandSerialQueue`). Outside the class, so
// that its member initializers are complete where the constructor's default argument needs them.
struct OnDemandSerialQueueHooks {
  // Test seam: asked before each start of a thread; false stands for a start the system refused.
  std::function<bool()> mayStart{};
  // Told once, the first time a thread cannot start (see 3).
  std::function<void()> startRefused{};
  // Test seam: on the queue's thread, outside the lock, once it has decided to end (it runs no
  // item after this).
  std::function<void()> threadEnding{};
  // What the queue's threads are for, as the thread-start seam (ThreadStart.h) names them.
  ThreadRole role = ThreadRole::worker;
};

class OnDemandSerialQueue {
 public:
  // How long after taking its last item the thread ends when nothing follows (the logs' writers
  // wait as long after their last batch).
  static constexpr std::chrono::milliseconds defaultIdleEnd{5000};

  using Hooks = OnDemandSerialQueueHooks;

  explicit OnDemandSerialQueue(std::chrono::milliseconds idleEnd = defaultIdleEnd, Hooks hooks = {});
  ~OnDemandSerialQueue();
  OnDemandSerialQueue(const OnDemandSerialQueue&) = delete;
  OnDemandSerialQueue& operator=(const OnDemandSerialQueue&) = delete;

  void post(std::function<void()> item);
  void stop();

  // Whether a thread runs or may still run an item; for tests and diagnostics.
  bool threadRuns() const;
  std::size_t waiting() const;

 private:
  bool startLocked() noexcept;
  void run();

  const std::chrono::milliseconds idleEnd_;
  const Hooks hooks_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> items_;
  bool running_ = false;
  bool stopping_ = false;
  bool refusalTold_ = false;
  std::thread thread_;
  // The thread before `thread_`, which the new one joins before it runs anything.
  std::thread predecessor_;
};

}  // namespace murmurquill::platform
