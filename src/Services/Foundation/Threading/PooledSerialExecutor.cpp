#include "Services/Foundation/Threading/PooledSerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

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

namespace {

// The process's pool. Never destroyed, so that an executor still working while the process exits
// finds it; its threads are detached and each ends once it finds nothing to do beyond the one
// kept idle.
class SerialPool {
 public:
  static SerialPool& instance() {
    static SerialPool* const pool = new SerialPool();
    return *pool;
  }

  // Hands an executor that has items to a pool thread: an idle one, or a new one when every
  // thread is busy (an item that blocks never holds up another executor's).
  void schedule(std::shared_ptr<PooledSerialExecutor::Queue> queue) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(std::move(queue));
      if (ready_.size() > idle_) {
        start = true;
        ++threads_;
      }
    }
    if (!start) {
      // Told after the lock is let go, so the woken thread does not sleep again on it.
      wake_.notify_one();
      return;
    }
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      std::lock_guard lock(mutex_);
      --threads_;
      throw;
    }
  }

  SerialExecutorPoolCounts counts() {
    std::lock_guard lock(mutex_);
    return {threads_, idle_};
  }

 private:
  static constexpr std::size_t keptIdle = 1;

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (ready_.empty()) {
        if (idle_ >= keptIdle) {
          --threads_;
          return;
        }
        ++idle_;
        wake_.wait(lock);
        --idle_;
      }
      std::shared_ptr<PooledSerialExecutor::Queue> queue = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      drain(*queue);
      queue.reset();
      lock.lock();
    }
  }

  // Runs the executor's items until its queue is empty, then gives it back.
  static void drain(PooledSerialExecutor::Queue& queue) {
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

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<PooledSerialExecutor::Queue>> ready_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace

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
  bool schedule = false;
  {
    std::lock_guard lock(queue->mutex);
    if (queue->stop) {
      // Stopped: the item is destroyed unrun below, here, outside the lock.
    } else {
      queue->items.push_back(std::move(item));
      schedule = !queue->scheduled;
      queue->scheduled = true;
    }
  }
  if (item) {
    item.reset();
    return;
  }
  if (!schedule) return;
  try {
    SerialPool::instance().schedule(queue);
  } catch (...) {
    // No thread to run them: what is queued (this post's item and any posted meanwhile, which
    // counted on this scheduling) is dropped, here, outside the lock, and the executor is idle
    // again, so that a later post tries once more and a destruction does not wait forever.
    std::deque<std::unique_ptr<ISerialWorkItem>> dropped;
    {
      std::lock_guard lock(queue->mutex);
      dropped.swap(queue->items);
      queue->scheduled = false;
      queue->drained.notify_all();
    }
    dropped.clear();
    throw;
  }
}

bool PooledSerialExecutor::isCurrent() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->runningOn == std::this_thread::get_id();
}

SerialExecutorPoolCounts serialExecutorPoolCounts() { return SerialPool::instance().counts(); }

}  // namespace murmurquill
