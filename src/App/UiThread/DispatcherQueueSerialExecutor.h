#pragma once
// A serial executor that runs its items on the UI thread through that thread's dispatcher queue.
//
// Besides the ISerialExecutor guarantees (SerialExecutor.h):
//  1. items run on the queue's thread at normal priority, in posting order relative to all other
//     normal-priority work of that queue, interleaved with the thread's other work;
//  2. the executor has no queue or state of its own: each enqueued handler owns its item, so
//     destroying the executor does not affect items already enqueued;
//  3. once the queue refuses work (it is shutting down) post() destroys the item unrun on the
//     posting thread and returns normally;
//  4. an error from the queue (for example an empty queue handle) is thrown to the caller as
//     the platform's hresult_error, and the item is destroyed on the calling thread.

#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {

class DispatcherQueueSerialExecutor final : public ISerialExecutor {
 public:
  explicit DispatcherQueueSerialExecutor(platform::winui::DispatcherQueue queue);

  void post(std::unique_ptr<ISerialWorkItem> item) override;
  // The queue's hasThreadAccess.
  bool isCurrent() const override;

 private:
  platform::winui::DispatcherQueue queue_;
};

}  // namespace murmurquill
