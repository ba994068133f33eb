/*
 * Drives the input thread through its public calls to check where work runs, what becomes of it in
 * each state, how timers follow the clock and how long the shared dispatch thread lives. The test
 * thread is the starting thread, so window items run only while it pumps its own message queue. A
 * call to invoke doubles as a barrier: it returns after the items posted earlier to that instance
 * have run. Plain captured variables written on the dispatch thread are read only after start,
 * stop or invoke has returned, which orders the write before the read.
 */
#include "Services/Hotkeys/Service/WindowsInputThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using hotkeytest::item;
using hotkeytest::pumpUntil;

TEST(WindowsInputThread, PostWhileNotRunningDestroysTheItemUnrun) {
  WindowsInputThread thread;
  bool ran = false;
  bool destroyed = false;
  // A new instance counts as stopping, so post destroys the item before it returns, on this
  // thread. That is why a plain bool can be checked on the next line.
  thread.post(item([&] { ran = true; }, [&] { destroyed = true; }));
  EXPECT_TRUE(destroyed);
  thread.start({});
  thread.stop();
  // Cleared so that the second half proves the rejection again for an instance that has run and
  // stopped, not just for a new one.
  destroyed = false;
  thread.post(item([&] { ran = true; }, [&] { destroyed = true; }));
  thread.postToWindow(item([&] { ran = true; }));
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(ran);
}

TEST(WindowsInputThread, ItemsPostedBeforeStopStillRunButWindowItemsDoNot) {
  WindowsInputThread thread;
  thread.start({});
  std::atomic<int> ran{0};
  bool windowRan = false;
  // The failing item goes first, so the five behind it run only if its exception is caught per
  // item.
  thread.post(item([] { throw std::runtime_error("item failure"); }));
  for (int i = 0; i < 5; ++i) thread.post(item([&] { ++ran; }));
  thread.postToWindow(item([&] { windowRan = true; }));
  // The stop queues a last turn that drains the posted items and waits for it, so the count is
  // final when it returns. Window items are thrown away before that.
  thread.stop();
  EXPECT_EQ(ran.load(), 5) << "a throwing item does not stop the loop, and queued items run before the end";
  // The wake-up for the window item is still in this thread's queue. Dispatching it finds the
  // window queue empty; without this call the check below would hold merely because nothing was
  // pumped.
  platform::winmsg::MessageQueue::forCurrentThread()->dispatchPending();
  EXPECT_FALSE(windowRan);
}

TEST(WindowsInputThread, WindowItemsRunOnTheStartingThreadOnePerDispatch) {
  WindowsInputThread thread;
  thread.start({});
  const std::uint32_t self = platform::currentThreadId();
  std::vector<std::uint32_t> ranOn;
  // Posting all three from one call on the dispatch thread queues them before this thread pumps.
  // The middle one throws and adds nothing, so two entries mean the third ran in spite of it.
  thread.invoke([&] {
    thread.postToWindow(item([&] { ranOn.push_back(platform::currentThreadId()); }));
    thread.postToWindow(item([&] { throw std::runtime_error("observer failure"); }));
    thread.postToWindow(item([&] { ranOn.push_back(platform::currentThreadId()); }));
  });
  EXPECT_TRUE(pumpUntil([&] { return ranOn.size() == 2; }));
  EXPECT_EQ(ranOn, (std::vector<std::uint32_t>{self, self}));
  thread.stop();
}

TEST(WindowsInputThread, SetUpFailureIsRethrownAndALaterStartSucceeds) {
  WindowsInputThread thread;
  EXPECT_THROW(
      {
        try {
          // The exception is thrown on the dispatch thread, carried over by a promise and rethrown
          // here once the instance has stopped itself. The inner catch checks the text and throws
          // again so that the outer macro can check the type.
          thread.start([] { throw std::runtime_error("Failed to install Escape cancellation hook"); });
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Failed to install Escape cancellation hook");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(thread.isRunning());
  std::uint32_t setUpThread = 0;
  thread.start([&] { setUpThread = platform::currentThreadId(); });
  EXPECT_TRUE(thread.isRunning());
  EXPECT_NE(setUpThread, platform::currentThreadId());
  int setUps = 0;
  // The running instance returns from start before it posts the set-up, so the counter stays at 0.
  thread.start([&] { ++setUps; });
  EXPECT_EQ(setUps, 0) << "a second start while running does nothing";
  EXPECT_EQ(thread.invoke([] { return platform::currentThreadId(); }), setUpThread);
  thread.stop();
  thread.stop();
}

TEST(WindowsInputThread, InvokeRunsAtOnceOnTheDispatchThreadAndCarriesExceptions) {
  WindowsInputThread thread;
  thread.start({});
  // The outer call waits for the dispatch thread; the inner one finds itself on that thread and
  // calls the lambda directly. Posting it instead would wait for a turn that cannot come.
  const int nested = thread.invoke([&] { return thread.invoke([&] { return thread.isDispatchThread() ? 7 : 0; }); });
  EXPECT_EQ(nested, 7) << "invoke on the dispatch thread must not wait for itself";
  EXPECT_THROW(thread.invoke([]() -> int { throw std::invalid_argument("callable failure"); }), std::invalid_argument);
  thread.stop();
  // The stopped instance destroys the posted work together with its unfulfilled promise, and the
  // waiting future reports that as a broken promise.
  EXPECT_THROW(thread.invoke([] { return 1; }), std::future_error) << "nothing runs the callable after stop";
}

// With no timer the loop waits up to 24 hours for a message. With its 250 ms timer wait, the 800
// ms window below would hold three wakes.
TEST(WindowsInputThread, WithoutTimersTheThreadSleepsUntilWorkArrives) {
  WindowsInputThread thread;
  thread.start({});
  const std::uint32_t dispatch = thread.invoke([] { return platform::currentThreadId(); });
  // Read from this thread, because asking through invoke would itself wake the thread being
  // measured.
  const std::uint64_t before = platform::voluntarySwitches(dispatch);
  // Nothing is posted and no timer runs: a thread that polled would wake several times in this
  // window; a sleeping one blocks once, when it goes back to its wait after the call above.
  // Real idle time is the point: a thread that polled would wake in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_LE(platform::voluntarySwitches(dispatch) - before, 1u) << "the idle input thread woke";
  EXPECT_EQ(thread.invoke([] { return 5; }), 5) << "posted work still wakes it";
  thread.stop();
}

TEST(WindowsInputThread, TimersFireOnTheDispatchThreadAsTheClockMoves) {
  // Two rounds through the loop: the first wakes it to look at the clock, the second returns
  // after the timers of the first were handled.
  auto settle = [](WindowsInputThread& thread) {
    thread.invoke([] {});
    thread.invoke([] {});
  };
  // The order of declaration matters: the input thread is destroyed first, then the override, then
  // the clock they read.
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  WindowsInputThread thread;
  thread.start({});
  std::atomic<int> fired{0};
  // Timers have no lock and may be set only on the dispatch thread. The callback adds the timer's
  // id, which is 1, so the sum equals the number of firings.
  thread.invoke([&] { thread.setTimer(1, 200, [&](std::uint32_t id) { fired += static_cast<int>(id); }); });
  clock.advance(std::chrono::milliseconds(199));
  settle(thread);
  EXPECT_EQ(fired.load(), 0);
  // The clock now stands exactly at the due time of 200, which counts as due. The timer is then
  // set to 400, where the next advance lands.
  clock.advance(std::chrono::milliseconds(1));
  settle(thread);
  EXPECT_EQ(fired.load(), 1);
  clock.advance(std::chrono::milliseconds(200));
  settle(thread);
  EXPECT_EQ(fired.load(), 2) << "a timer repeats until killed";
  thread.invoke([&] { thread.killTimer(1); });
  // Two whole intervals pass, so a timer that survived the kill would show.
  clock.advance(std::chrono::milliseconds(400));
  settle(thread);
  EXPECT_EQ(fired.load(), 2);
  thread.stop();
}

// Real time bounds it only as a safety net.
bool dispatchThreadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, std::chrono::seconds(10)); }

// The input services' hooks share one thread: each instance keeps its own work, timers and stop,
// and the thread lasts exactly as long as some instance runs, whichever stops first.
TEST(WindowsInputThread, InstancesShareOneDispatchThreadThatEndsWithTheLastOfThem) {
  // Both orders are tried because the first start creates the thread and the second only joins it;
  // the thread must not depend on its creator.
  struct Case {
    const char* name;
    bool firstStartedStopsFirst;
  };
  const Case cases[] = {{"the first started stops first", true}, {"the last started stops first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride override(clock);
    WindowsInputThread first;
    WindowsInputThread second;
    first.start({});
    second.start({});
    const std::uint32_t dispatch = first.invoke([] { return platform::currentThreadId(); });
    EXPECT_EQ(second.invoke([] { return platform::currentThreadId(); }), dispatch) << "a second thread started";
    EXPECT_TRUE(first.invoke([&] { return second.isDispatchThread(); }));
    // The refusal comes before stop changes any state, so the second instance is still running for
    // the steps that follow.
    first.invoke([&] { EXPECT_THROW(second.stop(), std::logic_error) << "a stop there would wait for its own turn"; });
    WindowsInputThread& leaving = c.firstStartedStopsFirst ? first : second;
    WindowsInputThread& staying = c.firstStartedStopsFirst ? second : first;
    std::atomic<int> leavingFired{0};
    std::atomic<int> stayingFired{0};
    // Both instances use timer id 1, which shows that ids belong to an instance and do not collide
    // on the shared thread.
    leaving.invoke([&] { leaving.setTimer(1, 100, [&](std::uint32_t) { ++leavingFired; }); });
    staying.invoke([&] { staying.setTimer(1, 100, [&](std::uint32_t) { ++stayingFired; }); });
    std::atomic<int> ranBeforeStop{0};
    for (int i = 0; i < 3; ++i) leaving.post(item([&] { ++ranBeforeStop; }));
    // Two shares become one, so this stop waits for the instance's own last turn but leaves the
    // thread running.
    leaving.stop();
    EXPECT_EQ(ranBeforeStop.load(), 3) << "work posted before the stop still ran";
    EXPECT_FALSE(leaving.isRunning());
    EXPECT_TRUE(staying.isRunning());
    EXPECT_THROW(leaving.invoke([] { return 1; }), std::future_error);
    bool destroyed = false;
    leaving.post(item([] {}, [&] { destroyed = true; }));
    EXPECT_TRUE(destroyed) << "the stopped instance took work";

    // Both timers were set for this moment. The leaving instance's were cleared in its last turn,
    // so just one callback can run.
    clock.advance(std::chrono::milliseconds(100));
    staying.invoke([] {});
    staying.invoke([] {});
    EXPECT_EQ(stayingFired.load(), 1) << "the staying instance's timer ended with the other's stop";
    EXPECT_EQ(leavingFired.load(), 0) << "a stopped instance's timer fired";
    EXPECT_EQ(staying.invoke([] { return platform::currentThreadId(); }), dispatch);

    staying.stop();
    EXPECT_TRUE(dispatchThreadEnds(dispatch)) << "the thread stayed after its last instance stopped";
    // The first instance starts again whichever role it had, and this begins a new thread. Its id
    // is only checked for not being zero, since the system may reuse the ended thread's id.
    first.start({});
    const std::uint32_t next = first.invoke([] { return platform::currentThreadId(); });
    EXPECT_NE(next, 0u);
    first.stop();
    EXPECT_TRUE(dispatchThreadEnds(next));
  }
}

// A service may own an instance it never started (or has stopped) and be released by work that
// runs on the shared thread: its stop, and so its destruction, has nothing to wait for there.
TEST(WindowsInputThread, AnInstanceNotRunningStopsAndIsDestroyedOnTheDispatchThread) {
  WindowsInputThread running;
  running.start({});
  auto stopped = std::make_unique<WindowsInputThread>();
  stopped->start({});
  stopped->stop();
  auto neverStarted = std::make_unique<WindowsInputThread>();
  // For an instance that is not running, stop returns before it checks which thread it is on, so
  // it does not throw. The destructors call stop too, and an exception leaving one would end the
  // process.
  running.invoke([&] {
    EXPECT_NO_THROW(neverStarted->stop());
    EXPECT_NO_THROW(stopped->stop());
    neverStarted.reset();
    stopped.reset();
  });
  EXPECT_TRUE(running.isRunning());
  running.stop();
}

// The system refuses the dispatch thread: that start fails with the refusal and leaves nothing
// running; the next start begins the thread.
TEST(WindowsInputThread, ARefusedDispatchThreadFailsThatStartAndTheNextStartBeginsIt) {
  WindowsInputThread thread;
  {
    // The refusal covers only this thread role and lasts until the block ends, so the start after
    // it can succeed.
    platform::ScopedThreadStartRefusals refusals({.role = platform::ThreadRole::inputEvents});
    try {
      thread.start({});
      ADD_FAILURE() << "the start succeeded without a thread";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_FALSE(thread.isRunning());
    bool destroyed = false;
    // The failed start stops the instance again before rethrowing, so post rejects the item as it
    // does for one never started.
    thread.post(item([] {}, [&] { destroyed = true; }));
    EXPECT_TRUE(destroyed) << "an instance that did not start took work";
  }
  bool ran = false;
  thread.start([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(thread.isRunning());
  thread.stop();
}

}  // namespace
}  // namespace murmurquill
