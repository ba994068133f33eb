// The observer a window host draws from: it runs when the real loop is about to wait after work,
// and what it enqueues runs before the loop waits.

#include <gtest/gtest.h>

#include <string>

#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueActivity.h"

namespace murmurquill::platform::winui {
namespace {

TEST(DispatcherQueueBeforeWait, TheObserverRunsAfterWorkAndWhatItEnqueuesRunsBeforeTheLoopWaits) {
  auto controller = DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::real);
  auto queue = controller.dispatcherQueue();
  std::string seen;
  setBeforeWaitObserverOfCurrentQueue([&] {
    seen += "|";
    if (seen == "ab|") {
      queue.tryEnqueue([&] { seen += "c"; });
    } else {
      queue.enqueueEventLoopExit();
    }
  });
  queue.tryEnqueue([&] { seen += "a"; });
  queue.tryEnqueue([&] { seen += "b"; });
  queue.runEventLoop();
  // Once after the two handlers (not between them), once after the handler it enqueued.
  EXPECT_EQ(seen, "ab|c|");
  setBeforeWaitObserverOfCurrentQueue(nullptr);
  controller.shutdownQueue();
}

}  // namespace
}  // namespace murmurquill::platform::winui
