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

namespace murmurquill::platform {
namespace {

using std::chrono::milliseconds;

constexpr TimeSpan ms(std::int64_t n) { return std::chrono::duration_cast<TimeSpan>(milliseconds(n)); }

class DispatcherQueueTimerTest : public ::testing::Test {
 protected:
  DispatcherQueueController controller = DispatcherQueueController::CreateOnCurrentThread(DispatcherQueueTime::manual);
  DispatcherQueue queue = controller.DispatcherQueue();
  DispatcherQueueTestControl control{queue};
  // Virtual times (ms) at which Ticks ran.
  std::vector<std::int64_t> ticks;

  DispatcherQueueTimer timerEvery(TimeSpan interval, bool repeating = true) {
    DispatcherQueueTimer timer = queue.CreateTimer();
    timer.Interval(interval);
    timer.IsRepeating(repeating);
    timer.Tick([this] { ticks.push_back(std::chrono::duration_cast<milliseconds>(control.Now()).count()); });
    return timer;
  }
};

TEST_F(DispatcherQueueTimerTest, NewTimerIsStoppedAndRepeating) {
  DispatcherQueueTimer timer = queue.CreateTimer();
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_TRUE(timer.IsRepeating());
  EXPECT_EQ(timer.Interval(), TimeSpan{0});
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
  DispatcherQueueTimer timer = queue.CreateTimer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timer.Interval(c.set);
    EXPECT_EQ(timer.Interval().count(), c.ticks100ns);
    timer.Interval(c.ticks100ns);
    EXPECT_EQ(timer.Interval(), c.set);
  }
  try {
    timer.Interval(TimeSpan{-1});
    ADD_FAILURE() << "a negative interval must be refused";
  } catch (const winui::hresult_error& e) {
    EXPECT_EQ(e.code(), hr::invalidArg);
  }
}

TEST_F(DispatcherQueueTimerTest, RepeatingTimerTicksOncePerInterval) {
  DispatcherQueueTimer timer = timerEvery(TimeSpan{1'000'000});
  timer.Start();
  EXPECT_TRUE(timer.IsRunning());
  control.AdvanceBy(ms(99));
  EXPECT_TRUE(ticks.empty());
  control.AdvanceBy(ms(401));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300, 400, 500}));
  EXPECT_TRUE(timer.IsRunning());
}

TEST_F(DispatcherQueueTimerTest, OneShotTimerTicksOnceAndStops) {
  DispatcherQueueTimer timer = timerEvery(ms(250), false);
  timer.Start();
  control.AdvanceBy(ms(1000));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{250}));
  EXPECT_FALSE(timer.IsRunning());
  timer.Start();
  control.AdvanceBy(ms(1000));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{250, 1250}));
}

TEST_F(DispatcherQueueTimerTest, StopInsideTickEndsTheTicks) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  timer.Tick([&](const DispatcherQueueTimer& sender) {
    if (ticks.size() == 3) {
      DispatcherQueueTimer self = sender;
      self.Stop();
    }
  });
  timer.Start();
  control.AdvanceBy(ms(1000));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300}));
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(DispatcherQueueTimerTest, StopDropsATickThatIsDueButHasNotRun) {
  // Both come due at 100 ms and join the queue in the order they were started; the first one's
  // Tick stops the second, whose Tick is already queued behind it.
  DispatcherQueueTimer stopper = queue.CreateTimer();
  stopper.Interval(ms(100));
  stopper.IsRepeating(false);
  DispatcherQueueTimer timer = timerEvery(ms(100));
  stopper.Tick([&] {
    EXPECT_EQ(control.PendingCount(), 1u) << "the second Tick is queued";
    timer.Stop();
  });
  stopper.Start();
  timer.Start();
  control.AdvanceBy(ms(100));
  EXPECT_TRUE(ticks.empty());
  control.AdvanceBy(ms(500));
  EXPECT_TRUE(ticks.empty());
}

TEST_F(DispatcherQueueTimerTest, StartWhileRunningRestartsTheInterval) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  timer.Start();
  control.AdvanceBy(ms(60));
  timer.Start();
  control.AdvanceBy(ms(200));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{160, 260}));
}

TEST_F(DispatcherQueueTimerTest, RunningTimerIsKeptAliveByItsQueue) {
  {
    DispatcherQueueTimer timer = timerEvery(ms(100));
    timer.Start();
  }
  control.AdvanceBy(ms(300));
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{100, 200, 300}));
}

TEST_F(DispatcherQueueTimerTest, RemovedTickHandlerIsNotCalled) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  int removedCalls = 0;
  const auto token = timer.Tick([&] { ++removedCalls; });
  timer.Start();
  control.AdvanceBy(ms(100));
  timer.Tick(token);
  control.AdvanceBy(ms(100));
  EXPECT_EQ(removedCalls, 1);
  EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(DispatcherQueueTimerTest, TicksAreOrderedByDueTimeWithQueuedWorkBetween) {
  std::vector<std::string> log;
  DispatcherQueueTimer slow = queue.CreateTimer();
  slow.Interval(ms(30));
  slow.Tick([&] { log.push_back("slow"); });
  DispatcherQueueTimer fast = queue.CreateTimer();
  fast.Interval(ms(20));
  fast.Tick([&] {
    log.push_back("fast");
    ASSERT_TRUE(queue.TryEnqueue([&] { log.push_back("posted by fast"); }));
  });
  slow.Start();
  fast.Start();
  control.AdvanceBy(ms(60));
  EXPECT_EQ(log, (std::vector<std::string>{"fast", "posted by fast", "slow", "fast", "posted by fast",
                                           "slow", "fast", "posted by fast"}));
}

TEST_F(DispatcherQueueTimerTest, ShutdownStopsTimersAndTheyStayStopped) {
  DispatcherQueueTimer timer = timerEvery(ms(100));
  timer.Start();
  controller.ShutdownQueue();
  EXPECT_FALSE(timer.IsRunning());
  timer.Start();
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_TRUE(ticks.empty());
}

TEST_F(DispatcherQueueTimerTest, ThrowingTickGoesToTheThreadSinkAndLaterHandlersStillRun) {
  int sunk = 0;
  winui::setThreadUnhandledExceptionSink([&](std::exception_ptr) {
    ++sunk;
    return true;
  });
  DispatcherQueueTimer timer = queue.CreateTimer();
  timer.Interval(ms(10));
  timer.Tick([] { throw std::runtime_error("tick failed"); });
  int later = 0;
  timer.Tick([&] { ++later; });
  timer.Start();
  control.AdvanceBy(ms(20));
  winui::setThreadUnhandledExceptionSink(nullptr);
  EXPECT_EQ(sunk, 2);
  EXPECT_EQ(later, 2);
  EXPECT_TRUE(timer.IsRunning());
}

TEST(DispatcherQueueTimerRealTime, TicksInsideTheEventLoop) {
  auto controller = DispatcherQueueController::CreateOnCurrentThread();
  DispatcherQueue queue = controller.DispatcherQueue();
  DispatcherQueueTimer timer = queue.CreateTimer();
  timer.Interval(ms(2));
  int ticks = 0;
  timer.Tick([&](const DispatcherQueueTimer& sender) {
    if (++ticks == 3) {
      DispatcherQueueTimer self = sender;
      self.Stop();
      queue.EnqueueEventLoopExit();
    }
  });
  timer.Start();
  // Bounds the test: should the timer never tick, the loop is ended and the test fails.
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) queue.EnqueueEventLoopExit();
  });
  queue.RunEventLoop();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.IsRunning());
}

}  // namespace
}  // namespace murmurquill::platform
