#pragma once
// A serial executor with a worker thread of its own.
//
// Besides the ISerialExecutor guarantees (SerialExecutor.h):
//  1. items run on the one worker thread, strictly one at a time, in the order in which their
//     post() calls took the lock; an item is destroyed on the worker before the next one starts;
//  2. no lock is held while an item runs or is destroyed, so an item may post to this or any
//     other executor;
//  3. destruction stops the executor: from then on post() destroys the item unrun on the
//     posting thread; everything queued before still runs;
//  4. destruction from another thread blocks until the worker has drained the queue and ended;
//  5. destruction on the worker itself (an item released the last owner of the executor, for
//     example the service implementation that owns it, at the end of its call) does not wait
//     for itself: it returns at once and the worker finishes the item in progress, drains what
//     is queued and then ends on its own. That thread is detached; it holds its own share of the
//     executor's state, so nothing it touches is freed before it ends.
// There is no way to stop it other than destroying it, and no way to restart it.

#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class ThreadSerialExecutor final : public ISerialExecutor {
 public:
  // Starts the worker. Throws std::system_error when the thread cannot be started.
  ThreadSerialExecutor();
  // See 3-5 above; blocks (except on the worker itself) until the queue has drained.
  ~ThreadSerialExecutor() override;
  ThreadSerialExecutor(const ThreadSerialExecutor&) = delete;
  ThreadSerialExecutor& operator=(const ThreadSerialExecutor&) = delete;

  void post(std::unique_ptr<ISerialWorkItem> item) override;
  // False on every thread until the worker has started.
  bool isCurrent() const override;

 private:
  struct Worker;
  std::shared_ptr<Worker> worker_;
};

}  // namespace murmurquill
