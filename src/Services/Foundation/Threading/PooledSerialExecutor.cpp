#include "Services/Foundation/Threading/PooledSerialExecutor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/SerialPoolDeadlines.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"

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
//
// The pool also keeps the process's deadlines (SerialPoolDeadlines.h). One idle thread, the
// keeper, sleeps until the earliest of them as well as for the next item; when a deadline passes
// it posts the callback and, when that goes to a pooled executor, runs it as that executor's item
// itself. While deadlines are armed some thread always waits for them: the keeper that takes work
// hands the wait to the idle thread or starts one, and an arming that finds every thread busy
// starts one, so a deadline falls due on time however long the items around it block.
class SerialPool {
 public:
  static SerialPool& instance() {
    static SerialPool* const pool = new SerialPool();
    return *pool;
  }

  // Hands an executor that has items to a pool thread: an idle one, or a new one when every
  // thread is busy (an item that blocks never holds up another executor's). The keeper posting
  // the callbacks of passed deadlines counts as idle: it takes what it posted next.
  void schedule(std::shared_ptr<PooledSerialExecutor::Queue> queue) {
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(queue);
      if (ready_.size() > idle_ + (firing_ ? 1 : 0)) {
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
      startThread();
    } catch (...) {
      // Taken back while no thread has it: the refused post makes the executor idle and a later
      // post lists it anew, and an entry left behind would have two threads drain it at once.
      // A thread that took it meanwhile serves it, and the post stands.
      std::lock_guard lock(mutex_);
      const auto listed = std::find(ready_.begin(), ready_.end(), queue);
      if (listed == ready_.end()) return;
      ready_.erase(listed);
      throw;
    }
  }

  void insertDeadline(std::chrono::steady_clock::time_point at, serial_pool::Deadline deadline) {
    bool start = false;
    bool tell = false;
    {
      std::lock_guard lock(mutex_);
      removeDeadlineLocked(*deadline.slot);
      serial_pool::DeadlineSlot& slot = *deadline.slot;
      const auto where = deadlines_.emplace(at, std::move(deadline));
      if (keeper_) {
        // The keeper waits for a later deadline (or is posting and looks again after).
        tell = where == deadlines_.begin();
      } else if (idle_ > 0) {
        tell = true;  // the idle thread becomes the keeper
      } else if (starting_ == 0) {
        start = true;  // every thread busy: one must wait for this deadline
        ++threads_;
      }
      slot = where;
      if (start) {
        try {
          startThreadLocked();
        } catch (...) {
          deadlines_.erase(where);
          slot.reset();
          --threads_;
          throw;
        }
      }
    }
    if (tell) wake_.notify_all();
  }

  void removeDeadline(serial_pool::DeadlineSlot& slot) {
    std::lock_guard lock(mutex_);
    removeDeadlineLocked(slot);
  }

  std::size_t deadlineCount() {
    std::lock_guard lock(mutex_);
    return deadlines_.size();
  }

  SerialExecutorPoolCounts counts() {
    std::lock_guard lock(mutex_);
    return {threads_, idle_};
  }

 private:
  static constexpr std::size_t keptIdle = 1;

  void startThread() {
    std::lock_guard lock(mutex_);
    try {
      startThreadLocked();
    } catch (...) {
      --threads_;
      throw;
    }
  }

  // `threads_` already counts the thread; it counts as starting until it first takes the lock.
  void startThreadLocked() {
    ++starting_;
    try {
      platform::startThread(platform::ThreadRole::pool, [this] { serve(); }).detach();
    } catch (...) {
      --starting_;
      throw;
    }
  }

  void removeDeadlineLocked(serial_pool::DeadlineSlot& slot) {
    if (!slot) return;
    deadlines_.erase(*slot);
    slot.reset();
  }

  // Called under the lock by a thread about to run items: someone else must wait for the
  // deadlines meanwhile.
  void handOffDeadlinesLocked() {
    if (deadlines_.empty() || keeper_ || starting_ > 0) return;
    if (idle_ > 0) {
      wake_.notify_all();
      return;
    }
    ++threads_;
    try {
      startThreadLocked();
    } catch (...) {
      --threads_;
      // The deadlines wait for the next thread to find nothing to run.
      writeRecordingDiagnostic("stage=serial_pool_thread_failed late=deadlines");
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    --starting_;
    for (;;) {
      if (!ready_.empty()) {
        std::shared_ptr<PooledSerialExecutor::Queue> queue = std::move(ready_.front());
        ready_.pop_front();
        handOffDeadlinesLocked();
        lock.unlock();
        drain(*queue);
        queue.reset();
        lock.lock();
        continue;
      }
      if (!deadlines_.empty()) {
        if (!keeper_) {
          keep(lock);
          continue;
        }
        // Another thread keeps the deadlines, and hands them on when it takes work.
        --threads_;
        return;
      }
      if (idle_ >= keptIdle) {
        --threads_;
        return;
      }
      ++idle_;
      wake_.wait(lock);
      --idle_;
    }
  }

  // Sleeps until the earliest deadline (or until told of an item or an earlier deadline), then
  // posts the callbacks of the deadlines that passed. Returns with the lock held and the keeper's
  // part given up, so that the caller looks at the items first.
  void keep(std::unique_lock<std::mutex>& lock) {
    keeper_ = true;
    const auto wait = platform::waitSliceUntil(deadlines_.begin()->first);
    if (wait > std::chrono::milliseconds::zero()) {
      ++idle_;
      wake_.wait_for(lock, wait);
      --idle_;
      keeper_ = false;
      return;
    }
    std::vector<serial_pool::Deadline> due;
    const auto now = platform::steadyNow();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
      due.push_back(std::move(deadlines_.begin()->second));
      due.back().slot->reset();
      deadlines_.erase(deadlines_.begin());
    }
    firing_ = true;
    lock.unlock();
    for (const serial_pool::Deadline& entry : due) entry.fire(entry);
    due.clear();
    lock.lock();
    firing_ = false;
    keeper_ = false;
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
  serial_pool::DeadlineMap deadlines_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  // Started threads that have not yet taken the lock: each looks at the items and deadlines.
  std::size_t starting_ = 0;
  // A thread waits for the earliest deadline or posts the passed ones' callbacks.
  bool keeper_ = false;
  bool firing_ = false;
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

bool PooledSerialExecutor::isCurrent() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->runningOn == std::this_thread::get_id();
}

SerialExecutorPoolCounts serialExecutorPoolCounts() { return SerialPool::instance().counts(); }

namespace serial_pool {

void insertDeadline(std::chrono::steady_clock::time_point at, Deadline deadline) {
  SerialPool::instance().insertDeadline(at, std::move(deadline));
}
void removeDeadline(DeadlineSlot& slot) { SerialPool::instance().removeDeadline(slot); }
std::size_t deadlineCount() { return SerialPool::instance().deadlineCount(); }

}  // namespace serial_pool

}  // namespace murmurquill
