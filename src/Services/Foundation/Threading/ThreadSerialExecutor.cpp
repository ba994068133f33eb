#include "Services/Foundation/Threading/ThreadSerialExecutor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

// Everything the worker thread touches. The executor and the running thread share it, so the
// worker can finish its queue after the executor was destroyed on the worker itself.
struct ThreadSerialExecutor::Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::unique_ptr<ISerialWorkItem>> queue;
  std::thread thread;
  std::optional<std::thread::id> workerId;
  bool stop = false;

  void run() {
    {
      std::lock_guard lock(mutex);
      workerId = std::this_thread::get_id();
    }
    for (;;) {
      std::unique_ptr<ISerialWorkItem> item;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || !queue.empty(); });
        if (queue.empty()) return;
        item = std::move(queue.front());
        queue.pop_front();
      }
      try {
        item->run();
      } catch (...) {
        // A failing item must not take the executor down with it; the next item runs.
        writeRecordingDiagnostic("stage=serial_work_item_failed executor=thread dropped=rest_of_item");
      }
      item.reset();
    }
  }
};

ThreadSerialExecutor::ThreadSerialExecutor() : worker_(std::make_shared<Worker>()) {
  // The thread holds its own reference: see the destructor.
  worker_->thread = platform::startThread(platform::ThreadRole::worker, [worker = worker_] { worker->run(); });
}

ThreadSerialExecutor::~ThreadSerialExecutor() {
  bool onWorker = false;
  {
    std::lock_guard lock(worker_->mutex);
    worker_->stop = true;
    onWorker = worker_->workerId == std::this_thread::get_id();
  }
  worker_->wake.notify_one();
  if (onWorker) {
    // Destroyed by the item the worker is running (typically the last owner of a service
    // implementation let go of it at the end of a call). Joining would wait for ourselves, so
    // the worker is let go: it drains the queue, then ends and frees its state.
    worker_->thread.detach();
    return;
  }
  worker_->thread.join();
}

void ThreadSerialExecutor::post(std::unique_ptr<ISerialWorkItem> item) {
  if (!item) return;
  // The item may release the executor's last owner on the worker before the notification below:
  // a share of the worker's state keeps what it touches alive.
  const std::shared_ptr<Worker> worker = worker_;
  {
    std::lock_guard lock(worker->mutex);
    if (!worker->stop) worker->queue.push_back(std::move(item));
  }
  if (!item) {
    // Told after the lock is let go: a worker woken while the poster still held it would find it
    // taken and sleep a second time until the poster let go.
    worker->wake.notify_one();
    return;
  }
  // Stopped: the item is destroyed unrun, here, outside the lock.
  item.reset();
}

bool ThreadSerialExecutor::isCurrent() const {
  std::lock_guard lock(worker_->mutex);
  return worker_->workerId == std::this_thread::get_id();
}

}  // namespace murmurquill
