/*
 * Checks when dispatcher queue timers tick, how their ticks fall among other work and what ends
 * them. The fixture's queue stands on manual time: timerEvery makes a timer whose handler notes
 * the virtual time, advanceBy moves the clock, and the noted times can be compared exactly without
 * sleeping. The last test runs a real-time queue in the event loop instead and checks the number
 * of ticks, not their times.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/VisualRevision.h"

namespace murmurquill::platform::winui {
namespace {

using std::chrono::milliseconds;

// A TimeSpan counts units of 100 ns, so ms(1) holds 10'000 of them.
constexpr TimeSpan ms(std::int64_t n) { return std::chrono::duration_cast<TimeSpan>(milliseconds(n)); }

class DispatcherQueueTimerTest : public ::testing::Test {
 protected:
  DispatcherQueueController controller = DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual);
  DispatcherQueue queue = controller.dispatcherQueue();
  DispatcherQueueTestControl control{queue};
  // Virtual times (ms) at which Ticks ran.
  std::vector<std::int64_t> ticks;

  DispatcherQueueTimer timerEvery(TimeSpan interval, bool repeating = true) {
    DispatcherQueueTimer timer = queue.createTimer();
    timer.setInterval(interval);
    timer.setIsRepeating(repeating);
    // advanceBy sets the clock to the due time before it runs the tick, so now() gives that due
    // time and not the end of the span. The call takes the queue's mutex, which is free while a
    // handler runs.
    timer.tick([this] { ticks.push_back(std::chrono::duration_cast<milliseconds>(control.now()).count()); });
    return timer;
  }
};

TEST_F(DispatcherQueueTimerTest, NewTimerIsStoppedAndRepeating) {
  DispatcherQueueTimer timer = queue.createTimer();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_TRUE(timer.isRepeating());
  EXPECT_EQ(timer.interval(), TimeSpan{0});
}

TEST_F(DispatcherQueueTimerTest, IntervalInHundredNanosecondUnitsOrAsADuration) {
  struct Case {
    std::string_view name;
    TimeSpan set;
    std::int64_t ticks100ns;
  };
  const Case cases[] = {
      {"100 ms", milliseconds(100), 1'000'000},
      {"16 ms", milliseconds(16), 160'000},
      {"20 s", std::chrono::seconds(20), 200'000'000},
  };
  DispatcherQueueTimer timer = queue.createTimer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timer.setInterval(c.set);
    EXPECT_EQ(timer.interval().count(), c.ticks100ns);
    // The second round sets the same length as a bare count, 1'000'000 for 100 ms, and reads it
    // back as a duration.
    timer.setInterval(c.ticks100ns);
    EXPECT_EQ(timer.interval(), c.set);
  }
  try {
    timer.setInterval(TimeSpan{-1});
    ADD_FAILURE() << "a negative interval must be refused";
  } catch (const winui::hresult_error& e) {
    EXPECT_EQ(e.code(), hr::invalidArg);
  }
}

TEST_F(DispatcherQueueTimerTest, RepeatingTimerTicksOncePerInterval) {
  DispatcherQueueTimer timer = timerEvery(TimeSpan{1'000'000});
  timer.start();
  EXPECT_TRUE(timer.isRunning());
  control.advanceBy(ms(99));
  EXPECT_TRUE(ticks.empty());
  // 99 + 401 ends exactly at 500, and a timer due at the very end of the span still ticks, hence
  // five entries.
  control.advanceBy(ms(401));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300, 400, 500}));
  EXPECT_TRUE(timer.isRunning());
}

// A tick is drawn (the windows' visual revision moves) unless its timer only carries work along;
// then only what its handler changes moves the revision, so such a timer at rest draws nothing.
TEST_F(DispatcherQueueTimerTest, ATickIsDrawnUnlessItsTimerDrawsNothing) {
  struct Case {
    const char* timer;
    bool drawsNothing;
    bool invalidates;  // what the handler itself does
    bool moved;
  };
  const Case cases[] = {
      {"an ordinary timer", false, false, true},
      {"a timer that draws nothing", true, false, false},
      {"a timer that draws nothing, whose handler changes what is shown", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timer);
    DispatcherQueueTimer timer = queue.createTimer();
    timer.setInterval(ms(100));
    timer.setIsRepeating(false);
    EXPECT_TRUE(timer.ticksDraw());
    timer.setTicksDrawNothing(c.drawsNothing);
    EXPECT_EQ(timer.ticksDraw(), !c.drawsNothing);
    bool ticked = false;
    timer.tick([&] {
      ticked = true;
      if (c.invalidates) invalidateRendering();
    });
    timer.start();
    // Read after the timer is set up and started, so that only the tick can account for a change.
    const auto before = visualRevision();
    control.advanceBy(ms(100));
    ASSERT_TRUE(ticked);
    EXPECT_EQ(visualRevision() != before, c.moved);
  }
}

TEST_F(DispatcherQueueTimerTest, OneShotTimerTicksOnceAndStops) {
  DispatcherQueueTimer timer = timerEvery(ms(250), false);
  timer.start();
  control.advanceBy(ms(1000));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{250}));
  EXPECT_FALSE(timer.isRunning());
  // The clock stands at 1000 after the first advance, so the new start is due at 1000 + 250 =
  // 1250.
  timer.start();
  control.advanceBy(ms(1000));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{250, 1250}));
}

TEST_F(DispatcherQueueTimerTest, StopInsideTickEndsTheTicks) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  // Added after the handler that notes the time, so the list already includes the current tick:
  // its size is 3 during the tick at 300.
  timer.tick([&](const DispatcherQueueTimer& sender) {
    if (ticks.size() == 3) {
      // stop() needs a handle that is not const. The copy shares its state with `sender`, so
      // stopping it stops the same timer.
      DispatcherQueueTimer self = sender;
      self.stop();
    }
  });
  timer.start();
  control.advanceBy(ms(1000));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300}));
  EXPECT_FALSE(timer.isRunning());
}

TEST_F(DispatcherQueueTimerTest, StopDropsATickThatIsDueButHasNotRun) {
  // Both come due at 100 ms and join the queue in the order they were started; the first one's
  // tick stops the second, whose tick is already queued behind it.
  DispatcherQueueTimer stopper = queue.createTimer();
  stopper.setInterval(ms(100));
  stopper.setIsRepeating(false);
  DispatcherQueueTimer timer = timerEvery(ms(100));
  stopper.tick([&] {
    // The stopper's own tick has left the queue by now, so the 1 is the other timer's. stop()
    // raises that timer's generation, and the queued tick is dropped as stale.
    EXPECT_EQ(control.pendingCount(), 1u) << "the second tick is queued";
    timer.stop();
  });
  stopper.start();
  timer.start();
  control.advanceBy(ms(100));
  EXPECT_TRUE(ticks.empty());
  // Five more intervals show that the timer was disarmed as well, not merely robbed of one tick.
  control.advanceBy(ms(500));
  EXPECT_TRUE(ticks.empty());
}

TEST_F(DispatcherQueueTimerTest, StartWhileRunningRestartsTheInterval) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  timer.start();
  control.advanceBy(ms(60));
  // Restarted at 60, the timer is due at 160 instead of 100. The next 200 ms end at 260, just in
  // time for the second tick.
  timer.start();
  control.advanceBy(ms(200));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{160, 260}));
}

TEST_F(DispatcherQueueTimerTest, RunningTimerIsKeptAliveByItsQueue) {
  {
    DispatcherQueueTimer timer = timerEvery(ms(100));
    timer.start();
  }
  // The handle went with the block above; the queue's armed list still holds the timer's state.
  control.advanceBy(ms(300));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300}));
}

TEST_F(DispatcherQueueTimerTest, RemovedTickHandlerIsNotCalled) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  int removedCalls = 0;
  const auto token = timer.tick([&] { ++removedCalls; });
  timer.start();
  control.advanceBy(ms(100));
  // Given a token, tick() removes a handler instead of adding one. The fixture's own handler
  // stays, so its count goes on to 2 while the removed one stops at 1.
  timer.tick(token);
  control.advanceBy(ms(100));
  EXPECT_EQ(removedCalls, 1);
  EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(DispatcherQueueTimerTest, TicksAreOrderedByDueTimeWithQueuedWorkBetween) {
  std::vector<std::string> log;
  DispatcherQueueTimer slow = queue.createTimer();
  slow.setInterval(ms(30));
  slow.tick([&] { log.push_back("slow"); });
  DispatcherQueueTimer fast = queue.createTimer();
  fast.setInterval(ms(20));
  fast.tick([&] {
    log.push_back("fast");
    ASSERT_TRUE(queue.tryEnqueue([&] { log.push_back("posted by fast"); }));
  });
  slow.start();
  fast.start();
  // fast is due at 20, 40 and 60, slow at 30 and 60. At 60 slow goes first because it was armed
  // earlier. The queue runs until idle at each stop, so a posted handler runs before the clock
  // moves on.
  control.advanceBy(ms(60));
  EXPECT_EQ(log, (std::vector<std::string>{"fast", "posted by fast", "slow", "fast", "posted by fast", "slow", "fast",
                                           "posted by fast"}));
}

TEST_F(DispatcherQueueTimerTest, ShutdownStopsTimersAndTheyStayStopped) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  timer.start();
  controller.shutdownQueue();
  EXPECT_FALSE(timer.isRunning());
  // Starting after the shut-down is ignored without an exception.
  timer.start();
  EXPECT_FALSE(timer.isRunning());
  EXPECT_TRUE(ticks.empty());
}

TEST_F(DispatcherQueueTimerTest, ThrowingTickGoesToTheThreadSinkAndLaterHandlersStillRun) {
  int sunk = 0;
  winui::setThreadUnhandledExceptionSink([&](std::exception_ptr) {
    ++sunk;
    return true;
  });
  DispatcherQueueTimer timer = queue.createTimer();
  timer.setInterval(ms(10));
  timer.tick([] { throw std::runtime_error("tick failed"); });
  int later = 0;
  timer.tick([&] { ++later; });
  timer.start();
  // Covers the ticks at 10 and 20. The first handler throws in both, so the sink and the second
  // handler each count 2, and the timer keeps running.
  control.advanceBy(ms(20));
  // The sink refers to a local of this test, so it is cleared before that goes out of scope.
  winui::setThreadUnhandledExceptionSink(nullptr);
  EXPECT_EQ(sunk, 2);
  EXPECT_EQ(later, 2);
  EXPECT_TRUE(timer.isRunning());
}

TEST(DispatcherQueueTimerRealTime, TicksInsideTheEventLoop) {
  auto controller = DispatcherQueueController::createOnCurrentThread();
  DispatcherQueue queue = controller.dispatcherQueue();
  DispatcherQueueTimer timer = queue.createTimer();
  timer.setInterval(ms(2));
  int ticks = 0;
  timer.tick([&](const DispatcherQueueTimer& sender) {
    if (++ticks == 3) {
      DispatcherQueueTimer self = sender;
      self.stop();
      queue.enqueueEventLoopExit();
    }
  });
  timer.start();
  // Bounds the test: should the timer never tick, the loop is ended and the test fails.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) queue.enqueueEventLoopExit();
  });
  queue.runEventLoop();
  {
    // Setting the flag under the mutex keeps the watchdog from testing it just before the change
    // and then sleeping through the notification.
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.isRunning());
}

}  // namespace
}  // namespace murmurquill::platform::winui
