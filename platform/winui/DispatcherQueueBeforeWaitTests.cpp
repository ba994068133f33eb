// The observer a window host draws from: it runs when the real loop is about to wait after work,
// and what it enqueues runs before the loop waits; a thread that never gets to wait still runs it
// after each queue's worth of work.

#include <gtest/gtest.h>

#include <functional>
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

// A page's frames as they come while an animation runs: each frame's handler is followed by the
// next before it ends (the browser sends the next picture once this one is acknowledged), so
// the queue never empties. An invalidation of another window made meanwhile must still be
// drawn while the stream goes on, within a run of what was queued.
TEST(DispatcherQueueBeforeWait, AStreamOfPostsThatNeverLetsTheQueueEmptyStillGivesTheObserverItsTurn) {
  struct Case {
    const char* name;
    DispatcherQueuePriority framePriority;
    bool modal;
  };
  const Case cases[] = {
      {"frames at normal priority", DispatcherQueuePriority::Normal, false},
      {"frames at high priority", DispatcherQueuePriority::High, false},
      {"frames inside a modal loop", DispatcherQueuePriority::Normal, true},
  };
  // Far more frames than any run needs; reaching it means the observer was starved.
  constexpr int streamLimit = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::real);
    auto queue = controller.dispatcherQueue();
    int frames = 0;
    bool invalidated = false;
    int drawnAtFrame = -1;
    int observerRuns = 0;
    bool stop = false;
    setBeforeWaitObserverOfCurrentQueue([&] {
      ++observerRuns;
      if (invalidated && drawnAtFrame < 0) drawnAtFrame = frames;
    });
    std::function<void()> frame = [&] {
      if (stop) return;
      ++frames;
      // The main window's invalidation arrives among the frames.
      if (frames == 3) invalidated = true;
      if (frames == streamLimit || (drawnAtFrame >= 0 && frames >= drawnAtFrame + 5)) {
        stop = true;
        queue.enqueueEventLoopExit();
        return;
      }
      queue.tryEnqueue(c.framePriority, frame);
    };
    queue.tryEnqueue(c.framePriority, frame);
    queue.tryEnqueue(c.framePriority, frame);
    if (c.modal) {
      queue.tryEnqueue([&] { queue.runModalLoop([&] { return stop; }); });
    }
    queue.runEventLoop();
    EXPECT_GE(drawnAtFrame, 0) << "the observer never ran in " << frames << " frames (" << observerRuns << " runs)";
    EXPECT_LT(drawnAtFrame, 3 + 3);
    EXPECT_LT(frames, streamLimit);
    setBeforeWaitObserverOfCurrentQueue(nullptr);
    controller.shutdownQueue();
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
