#include "App/UiThread/DispatcherQueueSerialExecutor.h"

#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill {

DispatcherQueueSerialExecutor::DispatcherQueueSerialExecutor(platform::winui::DispatcherQueue queue)
    : queue_(std::move(queue)) {}

void DispatcherQueueSerialExecutor::post(std::unique_ptr<ISerialWorkItem> item) {
  if (!item) return;
  std::shared_ptr<ISerialWorkItem> shared(std::move(item));
  platform::winui::DispatcherQueueHandler handler = [shared = std::move(shared)] {
    try {
      shared->run();
    } catch (...) {
      // Items that throw are swallowed, as on every serial executor.
      writeRecordingDiagnostic("stage=serial_work_item_failed executor=ui_thread dropped=rest_of_item");
    }
  };
  // A refusal (false) needs no action: the queue has destroyed the handler, and with it the
  // item, on this thread already. An error propagates with the handler released here.
  (void)queue_.tryEnqueue(std::move(handler));
}

bool DispatcherQueueSerialExecutor::isCurrent() const { return queue_.hasThreadAccess(); }

}  // namespace murmurquill
