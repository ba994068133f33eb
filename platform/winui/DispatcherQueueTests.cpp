/*
 * Pins down how a dispatcher queue orders, accepts, refuses and drops handlers, and how its loops
 * wait and end. The fixture's queue stands on manual time and is driven from the test body, so a
 * handler runs only when a drive or a shut-down asks for it. The event-loop and modal-loop tests
 * block this thread in runEventLoop instead and feed it from handlers, a timer or a second thread.
 * Readings taken inside handlers are kept in locals and compared once the loop has returned. A
 * thread can have one live queue at a time, so a test or case has to let its queue go before the
 * next creates one.
 */
#include "platform/winui/DispatcherQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ClockWaits.h"
#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueueActivity.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Event.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {
namespace {

// A handler's fate: whether it ran, and on which thread it was destroyed.
struct Probe {
  // Atomic because a handler may be released on one thread while the test reads the outcome on
  // another.
  std::atomic<bool> ran{false};
  std::atomic<bool> destroyed{false};
  std::atomic<std::thread::id> destroyedOn{};

  DispatcherQueueHandler handler() {
    struct Tracker {
      Probe* probe;
      ~Tracker() {
        probe->destroyedOn = std::this_thread::get_id();
        probe->destroyed = true;
      }
    };
    auto tracker = std::make_shared<Tracker>(Tracker{this});
    return [tracker] { tracker->probe->ran = true; };
  }
};

// Turns the outcome of a call into a value that a table can compare: the code carried by an
// hresult_error, or ok when the call returns. An exception of another type passes through and
// fails the test.
hresult codeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const winui::hresult_error& e) {
    return e.code();
  }
  return hr::ok;
}

// A thread's unhandled-exception sink for one test, removed afterwards.
class SinkScope {
 public:
  explicit SinkScope(winui::UnhandledExceptionSink sink) { winui::setThreadUnhandledExceptionSink(std::move(sink)); }
  // Clears the sink and does not bring back an earlier one, so these scopes must not be nested.
  // Locals that the sink captures have to be declared before the scope, so that they outlive it.
  ~SinkScope() { winui::setThreadUnhandledExceptionSink(nullptr); }
};

class DispatcherQueueTest : public ::testing::Test {
 protected:
  // The next two members are built from this one, so the order of declaration matters.
  DispatcherQueueController controller = DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual);
  DispatcherQueue queue = controller.dispatcherQueue();
  DispatcherQueueTestControl control{queue};
  std::vector<std::string> log;
};

TEST_F(DispatcherQueueTest, EnqueueFromHandlerRunsLaterNeverInline) {
  ASSERT_TRUE(queue.tryEnqueue([&] {
    log.push_back("outer begins");
    EXPECT_TRUE(queue.tryEnqueue([&] { log.push_back("inner"); }));
    log.push_back("outer ends");
  }));
  EXPECT_TRUE(log.empty()) << "tryEnqueue must not run the handler";
  // A drive also covers work queued while it runs: the outer handler and the inner one make 2.
  EXPECT_EQ(control.runUntilIdle(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
}

TEST_F(DispatcherQueueTest, HigherPriorityRunsFirstAndEachPriorityInOrder) {
  struct Case {
    DispatcherQueuePriority priority;
    std::string name;
  };
  // The priorities are interleaved and start with the lowest, so neither plain arrival order nor a
  // sort that shuffles equal priorities would give the expected log.
  const Case cases[] = {{DispatcherQueuePriority::Low, "low 1"},       {DispatcherQueuePriority::Normal, "normal 1"},
                        {DispatcherQueuePriority::High, "high 1"},     {DispatcherQueuePriority::Low, "low 2"},
                        {DispatcherQueuePriority::Normal, "normal 2"}, {DispatcherQueuePriority::High, "high 2"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(queue.tryEnqueue(c.priority, [&, name = c.name] { log.push_back(name); }));
  }
  control.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"high 1", "high 2", "normal 1", "normal 2", "low 1", "low 2"}));
  // The number matters as well as the name: priorities are keys of a map that is ordered from the
  // greatest down.
  EXPECT_EQ(static_cast<int>(DispatcherQueuePriority::Low), -10);
}

TEST_F(DispatcherQueueTest, HasThreadAccessOnlyOnItsThread) {
  EXPECT_TRUE(queue.hasThreadAccess());
  // Starts as the wrong answer, so the check passes only if the other thread stored false.
  bool elsewhere = true;
  std::thread([&] { elsewhere = queue.hasThreadAccess(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(DispatcherQueueTest, HandlersEnqueuedFromOtherThreadsRunOnTheQueueThread) {
  std::atomic<bool> onQueueThread{false};
  // Joined before the drive, so the handler is already queued and its own thread has ended by the
  // time it runs.
  std::thread([&] { EXPECT_TRUE(queue.tryEnqueue([&] { onQueueThread = queue.hasThreadAccess(); })); }).join();
  EXPECT_EQ(control.runUntilIdle(), 1u);
  EXPECT_TRUE(onQueueThread);
}

TEST_F(DispatcherQueueTest, GetForCurrentThreadFollowsTheQueueLifetime) {
  EXPECT_TRUE(DispatcherQueue::getForCurrentThread() == queue);
  // Starts as a copy of the live queue, so the empty handle expected below must have come from the
  // other thread's lookup.
  DispatcherQueue elsewhere = queue;
  std::thread([&] { elsewhere = DispatcherQueue::getForCurrentThread(); }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(codeOf([] { (void)DispatcherQueueController::createOnCurrentThread(); }), hr::illegalMethodCall)
      << "one live queue per thread";

  // No handler is active, so the shut-down completes within this call and leaves the thread free
  // for a new queue.
  controller.shutdownQueue();
  EXPECT_FALSE(DispatcherQueue::getForCurrentThread());
  auto next = DispatcherQueueController::createOnCurrentThread();
  EXPECT_TRUE(DispatcherQueue::getForCurrentThread() == next.dispatcherQueue());
}

TEST_F(DispatcherQueueTest, RefusedAfterShutdownDestroysHandlerOnCallerWithoutThrowing) {
  controller.shutdownQueue();
  Probe probe;
  std::atomic<bool> accepted{true};
  std::thread([&] {
    accepted = queue.tryEnqueue(DispatcherQueuePriority::Low, probe.handler());
    // Destroyed before tryEnqueue returned, on this thread.
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(probe.destroyedOn.load(), std::this_thread::get_id());
  }).join();
  EXPECT_FALSE(accepted);
  // Gives a refused handler the chance to run, in case the queue had kept it after answering
  // false.
  control.runUntilIdle();
  EXPECT_FALSE(probe.ran);
}

TEST_F(DispatcherQueueTest, ShutdownRunsAcceptedHandlersAndRefusesTheirPosts) {
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(queue.tryEnqueue([&, i] {
      log.push_back(std::to_string(i));
      if (i == 2) {
        const bool accepted = queue.tryEnqueue([&] { log.push_back("posted while draining"); });
        log.push_back(accepted ? "accepted" : "refused");
      }
    }));
  }
  // Called outside a handler, so it drains before it returns. Handler 2 finds the queue already
  // refusing work, while 3, accepted before the shut-down, still runs.
  controller.shutdownQueue();
  EXPECT_EQ(log, (std::vector<std::string>{"1", "2", "refused", "3"}));
  EXPECT_TRUE(control.isShutDown());
}

TEST_F(DispatcherQueueTest, ShutdownFromInsideHandlerLetsTheRunningDriveDrain) {
  ASSERT_TRUE(queue.tryEnqueue([&] {
    // This handler is itself part of a run, so the shut-down can only begin here. The drive around
    // it runs the work accepted earlier and then finishes the shut-down.
    controller.shutdownQueue();
    log.push_back(control.isShutDown() ? "shut down inside" : "shutting down inside");
  }));
  ASSERT_TRUE(queue.tryEnqueue([&] { log.push_back("accepted earlier"); }));
  control.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"shutting down inside", "accepted earlier"}));
  EXPECT_TRUE(control.isShutDown());
}

TEST(DispatcherQueueController, DestroyedOnAnotherThreadReleasesPendingHandlersThereUnrun) {
  Probe probe;
  // Held by pointer so that the other thread can decide when, and on which thread, the controller
  // is destroyed.
  auto controller = std::make_unique<DispatcherQueueController>(DispatcherQueueController::createOnCurrentThread());
  DispatcherQueue queue = controller->dispatcherQueue();
  ASSERT_TRUE(queue.tryEnqueue(probe.handler()));
  std::thread::id destroyer;
  std::thread([&] {
    destroyer = std::this_thread::get_id();
    controller.reset();
  }).join();
  EXPECT_FALSE(probe.ran);
  EXPECT_TRUE(probe.destroyed);
  EXPECT_EQ(probe.destroyedOn.load(), destroyer);
  // The handle outlives the controller: it answers false rather than throwing, and the creating
  // thread no longer has a current queue even though the controller went away elsewhere.
  EXPECT_FALSE(queue.tryEnqueue([] {}));
  EXPECT_FALSE(DispatcherQueue::getForCurrentThread());
}

TEST_F(DispatcherQueueTest, ThrowingHandlerLeavesTheRunWithoutASinkAndTheQueueGoesOn) {
  ASSERT_TRUE(queue.tryEnqueue([] { throw std::runtime_error("handler failed"); }));
  ASSERT_TRUE(queue.tryEnqueue([&] { log.push_back("next"); }));
  EXPECT_THROW(control.runUntilIdle(), std::runtime_error);
  // The throwing handler was taken off the queue before it ran, so only its successor is left. The
  // next drive is accepted because the exception ended the first run's scope on its way out;
  // otherwise it would count as nested.
  EXPECT_EQ(control.pendingCount(), 1u);
  EXPECT_EQ(control.runUntilIdle(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"next"}));
}

TEST_F(DispatcherQueueTest, ThrowingHandlerGoesToTheThreadSinkWhichMayHandleIt) {
  std::vector<std::string> seen;
  SinkScope sink([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::runtime_error& error) {
      seen.push_back(error.what());
    }
    // True means that the exception is dealt with, so the drive carries on instead of rethrowing
    // it.
    return true;
  });
  ASSERT_TRUE(queue.tryEnqueue([] { throw std::runtime_error("handler failed"); }));
  ASSERT_TRUE(queue.tryEnqueue([&] { log.push_back("next"); }));
  // A handler whose exception was handled still counts as run, so the throwing one and the next
  // make 2.
  EXPECT_EQ(control.runUntilIdle(), 2u);
  EXPECT_EQ(seen, (std::vector<std::string>{"handler failed"}));
  EXPECT_EQ(log, (std::vector<std::string>{"next"}));
}

TEST_F(DispatcherQueueTest, MisuseThrowsTheStatusNumbersCallersBranchOn) {
  struct Case {
    std::string_view name;
    std::function<void()> call;
    hresult expected;
  };
  const Case cases[] = {
      {"empty queue handle", [] { (void)DispatcherQueue().tryEnqueue([] {}); }, hr::pointer},
      {"empty handler", [&] { (void)queue.tryEnqueue(DispatcherQueueHandler()); }, hr::invalidArg},
      {"run from another thread",
       [&] {
         hresult code = hr::ok;
         // The code is caught on the other thread, because an exception that leaves a thread's
         // function ends the process. It is carried back and thrown again here, so that the loop
         // at the end can treat all the cases alike.
         std::thread([&] { code = codeOf([&] { control.runUntilIdle(); }); }).join();
         if (code != hr::ok) throw winui::hresult_error(code, u"");
       },
       hr::wrongThread},
      {"shut down from another thread",
       [&] {
         hresult code = hr::ok;
         std::thread([&] { code = codeOf([&] { controller.shutdownQueue(); }); }).join();
         if (code != hr::ok) throw winui::hresult_error(code, u"");
       },
       hr::wrongThread},
      {"nested run",
       [&] {
         hresult code = hr::ok;
         // The inner drive's error is caught within the handler, so the outer drive ends normally
         // and the code is raised only afterwards.
         ASSERT_TRUE(queue.tryEnqueue([&] { code = codeOf([&] { control.runUntilIdle(); }); }));
         control.runUntilIdle();
         if (code != hr::ok) throw winui::hresult_error(code, u"");
       },
       hr::illegalMethodCall},
      {"advancing real time",
       [] {
         // Another thread, so that it may have a real-time queue of its own.
         hresult code = hr::ok;
         std::thread([&] {
           auto realTime = DispatcherQueueController::createOnCurrentThread();
           DispatcherQueueTestControl c(realTime.dispatcherQueue());
           code = codeOf([&] { c.advanceBy(TimeSpan{1}); });
         }).join();
         if (code != hr::ok) throw winui::hresult_error(code, u"");
       },
       hr::illegalMethodCall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codeOf(c.call), c.expected);
  }
}

TEST(DispatcherQueueEventLoop, RunsWorkFromOtherThreadsUntilAnExitIsEnqueued) {
  auto controller = DispatcherQueueController::createOnCurrentThread();
  DispatcherQueue queue = controller.dispatcherQueue();
  // Touched by handlers only while the loop runs, all of them on this thread, so it needs no lock.
  std::vector<int> seen;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue.tryEnqueue([&, i] { seen.push_back(i); }));
    // The exit is asked for by a handler queued last at the same priority, so the 100 before it
    // have run by then. It makes no difference whether the producer starts before or after the
    // loop does.
    ASSERT_TRUE(queue.tryEnqueue([&] { queue.enqueueEventLoopExit(); }));
  });
  queue.runEventLoop();
  producer.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(DispatcherQueueEventLoop, WaitsForWorkOnlyWhileTheLoopIsBlockedWithNothingToRun) {
  auto controller = DispatcherQueueController::createOnCurrentThread();
  DispatcherQueue queue = controller.dispatcherQueue();
  // Fetched on the queue's own thread, because it is bound to the current queue; the watcher then
  // calls it from another thread.
  const auto waitingForWork = winui::waitingForWorkOfCurrentQueue();
  EXPECT_FALSE(waitingForWork()) << "the loop is not running";
  std::atomic<bool> seenFromHandler{true};
  std::thread watcher([&] {
    // Once the loop blocks, it is handed a handler that asks from inside.
    const auto giveUp = realSteadyNow() + std::chrono::seconds(20);
    while (!waitingForWork()) {
      // After giving up, the watcher still enqueues the handler that asks for the exit, so a
      // failure ends the loop instead of hanging the test.
      if (realSteadyNow() > giveUp) {
        ADD_FAILURE() << "the blocked loop never reported waiting for work";
        break;
      }
      std::this_thread::yield();
    }
    EXPECT_TRUE(queue.tryEnqueue([&] {
      seenFromHandler = waitingForWork();
      queue.enqueueEventLoopExit();
    }));
  });
  queue.runEventLoop();
  watcher.join();
  EXPECT_FALSE(seenFromHandler) << "a running handler is work";
  EXPECT_FALSE(waitingForWork()) << "the loop has returned";
}

TEST(DispatcherQueueEventLoop, TellsItsObserverWhenTheLoopLeavesAWaitForWorkAndOnlyThen) {
  auto controller = DispatcherQueueController::createOnCurrentThread();
  DispatcherQueue queue = controller.dispatcherQueue();
  std::atomic<int> ended{0};
  winui::setWaitEndedObserverOfCurrentQueue([&] { ++ended; });
  const auto waitingForWork = winui::waitingForWorkOfCurrentQueue();
  int inFirst = -1;
  int inSecond = -1;
  std::thread producer([&] {
    const auto giveUp = realSteadyNow() + std::chrono::seconds(20);
    while (!waitingForWork()) {
      if (realSteadyNow() > giveUp) {
        ADD_FAILURE() << "the loop never blocked";
        break;
      }
      std::this_thread::yield();
    }
    // Enqueued only once the loop has been seen waiting, so the loop has to leave a wait to run
    // this handler.
    EXPECT_TRUE(queue.tryEnqueue([&] {
      inFirst = ended.load();
      // Queued from a handler: run without a wait in between.
      EXPECT_TRUE(queue.tryEnqueue([&] {
        inSecond = ended.load();
        queue.enqueueEventLoopExit();
      }));
    }));
  });
  queue.runEventLoop();
  producer.join();
  // At least 1, since the test does not rely on how often the loop woke before this handler came.
  // The second reading is exact: no wait lies between the two handlers, so the count must not
  // move.
  EXPECT_GE(inFirst, 1) << "the wake for the enqueued handler was not told";
  EXPECT_EQ(inSecond, inFirst) << "a handler run without a wait was told as one";
  // The observer refers to a local that is destroyed before the controller, so it is taken off
  // first.
  winui::setWaitEndedObserverOfCurrentQueue({});
}

TEST(DispatcherQueueEventLoop, TellsWorkQueuedWhileBusyOnlyForAnotherThreadsWorkBehindABusyLoop) {
  auto controller = DispatcherQueueController::createOnCurrentThread();
  DispatcherQueue queue = controller.dispatcherQueue();
  std::atomic<int> told{0};
  winui::setQueuedWhileBusyObserverOfCurrentQueue([&] { ++told; });
  const auto waitingForWork = winui::waitingForWorkOfCurrentQueue();
  // The two promises form a handshake. `busy` says that the handler is running and has taken its
  // first two readings; `queuedBehind` says that the producer's second enqueue has returned.
  std::promise<void> busy;
  std::promise<void> queuedBehind;
  auto behind = queuedBehind.get_future();
  int whenBusy = -1;
  int afterOwnPost = -1;
  int afterOtherPost = -1;
  std::thread producer([&] {
    const auto giveUp = realSteadyNow() + std::chrono::seconds(20);
    // Without this wait the first enqueue could arrive before the loop blocks. It would then count
    // as work behind a busy thread, and whenBusy could be 1 instead of 0.
    while (!waitingForWork()) {
      if (realSteadyNow() > giveUp) {
        ADD_FAILURE() << "the loop never blocked";
        break;
      }
      std::this_thread::yield();
    }
    // The loop waits: this work wakes it, nothing waits behind a busy thread.
    EXPECT_TRUE(queue.tryEnqueue([&] {
      whenBusy = told.load();
      // The thread's own post while it is busy is no work held up by it.
      EXPECT_TRUE(queue.tryEnqueue([] {}));
      afterOwnPost = told.load();
      busy.set_value();
      // Blocks the queue's thread on purpose, so that it stays busy while the producer enqueues.
      // The time limit keeps a lost signal from holding the handler for good.
      ASSERT_EQ(behind.wait_for(std::chrono::seconds(20)), std::future_status::ready);
      afterOtherPost = told.load();
    }));
    ASSERT_EQ(busy.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // Queued while the handler above still runs: told, here, before the enqueue returns.
    EXPECT_TRUE(queue.tryEnqueue([&] { queue.enqueueEventLoopExit(); }));
    // Set only after tryEnqueue has returned. The observer runs on the enqueuing thread within
    // that call, so the handler is sure to find the count at 1.
    queuedBehind.set_value();
  });
  queue.runEventLoop();
  producer.join();
  EXPECT_EQ(whenBusy, 0) << "work that woke a waiting loop was told";
  EXPECT_EQ(afterOwnPost, 0) << "the loop's own post was told";
  EXPECT_EQ(afterOtherPost, 1) << "work queued behind the busy loop was not told once";
  winui::setQueuedWhileBusyObserverOfCurrentQueue({});
}

TEST(DispatcherQueueEventLoop, EndsWhenTheQueueShutsDownFromAHandler) {
  auto controller = DispatcherQueueController::createOnCurrentThread();
  DispatcherQueue queue = controller.dispatcherQueue();
  std::vector<std::string> log;
  ASSERT_TRUE(queue.tryEnqueue([&] {
    controller.shutdownQueue();
    log.push_back("shut-down requested");
  }));
  ASSERT_TRUE(queue.tryEnqueue([&] { log.push_back("drained"); }));
  // No exit is asked for here. The loop returns because the shut-down finishes, and only after the
  // handler accepted before it has run.
  queue.runEventLoop();
  EXPECT_EQ(log, (std::vector<std::string>{"shut-down requested", "drained"}));
  EXPECT_FALSE(DispatcherQueue::getForCurrentThread());
}

// A modal loop inside a handler (a menu waiting for the user) runs the queue's other work and its
// timers until it is done; an exit asked for meanwhile ends the modal loop and, left pending, the
// loop it runs inside; a shut-down begun inside it ends both, refusing new work.
TEST(DispatcherQueueModalLoop, RunsTheQueuesWorkInsideAHandlerUntilDoneOrAnExit) {
  struct Case {
    const char* what;
    const char* ending;  // what the handlers inside the modal loop do last
    bool answered;       // runModalLoop's answer
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"done", "done", true, {"inside", "tick", "done", "after the modal loop"}},
      {"an exit", "exit", false, {"inside", "tick", "exit", "after the modal loop"}},
      {"a shut-down", "shut down", false, {"inside", "tick", "shut down", "after the modal loop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = DispatcherQueueController::createOnCurrentThread();
    DispatcherQueue queue = controller.dispatcherQueue();
    std::vector<std::string> log;
    std::atomic<bool> done{false};
    // Starts as the opposite of the expected answer, so the check fails if runModalLoop never
    // returns one.
    bool answered = !c.answered;
    DispatcherQueueTimer timer = queue.createTimer();
    timer.setInterval(std::chrono::milliseconds(1));
    timer.setIsRepeating(false);
    const std::string ending = c.ending;
    timer.tick([&] {
      log.push_back("tick");
      // From another thread, as a menu's own thread answers.
      std::thread([&, ending] {
        // `ending` is copied at each level because this handler runs after the thread's lambda,
        // which holds the copy before it, is gone.
        queue.tryEnqueue([&, ending] {
          log.push_back(ending);
          if (ending == "done") done = true;
          if (ending == "exit") queue.enqueueEventLoopExit();
          if (ending == "shut down") {
            controller.shutdownQueue();
            // The result is left unread: if the queue accepted this handler, its entry would turn
            // up in the log and break the comparison.
            queue.tryEnqueue([&] { log.push_back("refused"); });
          }
        });
      }).join();
    });
    ASSERT_TRUE(queue.tryEnqueue([&] {
      // The handler around this does not return before the modal loop does, so \"inside\" can come
      // ahead of \"after the modal loop\" only if the modal loop runs the queue's work.
      queue.tryEnqueue([&] { log.push_back("inside"); });
      timer.start();
      answered = queue.runModalLoop([&] { return done.load(); });
      log.push_back("after the modal loop");
      // In the first case nothing has asked the outer loop to end, so this does. The other two
      // leave it out, which shows that the pending exit or the shut-down reaches the outer loop by
      // itself.
      if (c.answered) queue.enqueueEventLoopExit();
    }));
    queue.runEventLoop();
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(log, c.log);
    // An exit ends the loops but leaves the queue alive; only the shut-down takes it from the
    // thread.
    EXPECT_EQ(static_cast<bool>(DispatcherQueue::getForCurrentThread()), std::string(c.ending) != "shut down");
    // For the third case this is a repeated call on a queue that has already shut down.
    controller.shutdownQueue();
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
