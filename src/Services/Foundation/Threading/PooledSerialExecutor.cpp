#include "Services/Foundation/Threading/PooledSerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/SerialPool.h"

namespace murmurquill {

// One executor's items and whether a pool thread has it: `scheduled` from the post that found it
// idle until a pool thread found its queue empty. Only the thread that has it takes items.
struct PooledSerialExecutor::Queue {
  std::mutex mutex;
  std::condition_variable drained;
  std::deque<std::unique_ptr<ISerialWorkItem>> items;
  std::optional<std::thread::id> runningOn;
  bool scheduled = false;
  bool stop = false;
};

PooledSerialExecutor::PooledSerialExecutor() : queue_(std::make_shared<Queue>()) {}

PooledSerialExecutor::~PooledSerialExecutor() {
  std::unique_lock lock(queue_->mutex);
  queue_->stop = true;
  // From inside one of its own items the pool thread drains the rest after this returns; it holds
  // its own share of the queue.
  if (queue_->runningOn == std::this_thread::get_id()) return;
  queue_->drained.wait(lock, [&] { return !queue_->scheduled; });
}

void PooledSerialExecutor::post(std::unique_ptr<ISerialWorkItem> item) {
  if (!item) return;
  // The item may release the executor's last owner on a pool thread before the scheduling below:
  // a share of the queue keeps what it touches alive.
  const std::shared_ptr<Queue> queue = queue_;
  std::unique_ptr<ISerialWorkItem> unrun;
  {
    // Held while the pool takes the queue: a post from another thread meanwhile would count on
    // this scheduling and return, and a refusal would then drop its item without a word.
    std::unique_lock lock(queue->mutex);
    if (queue->stop) {
      // Stopped: the item is destroyed unrun below, here, outside the lock.
      unrun = std::move(item);
    } else {
      queue->items.push_back(std::move(item));
      if (!queue->scheduled) {
        queue->scheduled = true;
        try {
          SerialPool::instance().schedule(queue);
        } catch (...) {
          // No thread to run it: the queue was idle, so its one item is this post's, destroyed
          // unrun here, outside the lock; the executor is idle again, so that a later post tries
          // once more and a destruction does not wait forever.
          unrun = std::move(queue->items.back());
          queue->items.pop_back();
          queue->scheduled = false;
          queue->drained.notify_all();
          lock.unlock();
          unrun.reset();
          throw;
        }
      }
    }
  }
  unrun.reset();
}

void PooledSerialExecutor::runUntilIdle(Queue& queue) {
  for (;;) {
    std::unique_ptr<ISerialWorkItem> item;
    {
      std::unique_lock lock(queue.mutex);
      if (queue.items.empty()) {
        queue.scheduled = false;
        queue.runningOn.reset();
        // Notified under the lock: the destruction that waits for it may free the executor.
        queue.drained.notify_all();
        return;
      }
      item = std::move(queue.items.front());
      queue.items.pop_front();
      queue.runningOn = std::this_thread::get_id();
    }
    try {
      item->run();
    } catch (...) {
      // A failing item must not take the executor down with it; the next item runs.
      writeRecordingDiagnostic("stage=serial_work_item_failed executor=pool dropped=rest_of_item");
    }
    item.reset();
  }
}

bool PooledSerialExecutor::isCurrent() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->runningOn == std::this_thread::get_id();
}

}  // namespace murmurquill
