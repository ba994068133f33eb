#include "Services/Foundation/Threading/PooledDeadlineTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/SerialPool.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;


// Waits, in bounded real time, until the pool has posted `count` callbacks.
bool waitForPosted(ManualSerialExecutor& executor, std::size_t count) { return executor.waitForPending(count); }

// Work for a pooled executor beside the timers' callbacks.
class TimerTestWork final : public ISerialWorkItem {
 public:
  explicit TimerTestWork(std::function<void()> work) : work_(std::move(work)) {}
  void run() override { work_(); }

 private:
  std::function<void()> work_;
};
std::unique_ptr<ISerialWorkItem> timerTestWork(std::function<void()> work) {
  return std::make_unique<TimerTestWork>(std::move(work));
}

// The pool thread that waits for the deadlines looks at the test's clock every slice; a check that
// nothing came due waits until it has looked again since the clock moved (`LookedAtClock`). A
// deadline far ahead on an executor of its own keeps it looking where a test leaves no other.
class DeadlineTimerOnManualClock : public ::testing::Test {
 protected:
  platform::LookedAtClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ManualSerialExecutor executor;

  void keepThePoolLooking() {
    lookout.arm(platform::steadyNow() + 1000h, [] {});
  }

 private:
  ManualSerialExecutor lookoutExecutor;
  PooledDeadlineTimer lookout{lookoutExecutor};
};

TEST_F(DeadlineTimerOnManualClock, CallbacksArePostedInDeadlineOrderOnlyOnceTheirDeadlinesPass) {
  TestJournal journal;
  const auto start = platform::steadyNow();
  PooledDeadlineTimer late(executor), early(executor), middle(executor);
  late.arm(start + 30s, [&] { journal.add("30 s"); });
  early.arm(start + 10s, [&] { journal.add("10 s"); });
  middle.arm(start + 20s, [&] { journal.add("20 s"); });

  clock.advance(9s);
  ASSERT_TRUE(clock.lookedAtAgain()) << "no pool thread looked at the moved clock";
  EXPECT_EQ(executor.pending(), 0u) << "nothing is due before the earliest deadline";

  clock.advance(12s);
  ASSERT_TRUE(waitForPosted(executor, 2)) << "the two passed deadlines were never posted";
  ASSERT_TRUE(clock.lookedAtAgain()) << "no pool thread looked at the moved clock";
  EXPECT_EQ(executor.pending(), 2u) << "the 30 s deadline has not passed";
  executor.runUntilIdle();
  EXPECT_TRUE(late.armed());
  EXPECT_FALSE(early.armed()) << "a timer whose callback ran is still armed";

  clock.advance(10s);
  ASSERT_TRUE(waitForPosted(executor, 1));
  executor.runUntilIdle();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"10 s", "20 s", "30 s"}));
}

TEST_F(DeadlineTimerOnManualClock, ArmingAgainOrCancellingDropsTheEarlierCallbackEvenOnceItWasPosted) {
  struct Case {
    const char* name;
    bool rearm;  // else cancel
  };
  for (const Case& c : {Case{"arm again", true}, Case{"cancel", false}}) {
    SCOPED_TRACE(c.name);
    keepThePoolLooking();
    TestJournal journal;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> capturedWatch = captured;
    PooledDeadlineTimer timer(executor);
    timer.arm(platform::steadyNow() + 1s, [&, captured] { journal.add("first"); });
    captured.reset();
    clock.advance(2s);
    // The first callback waits in the executor's queue when the timer is armed again or
    // cancelled: it must not run any more.
    ASSERT_TRUE(waitForPosted(executor, 1));
    if (c.rearm) {
      timer.arm(platform::steadyNow() + 1s, [&] { journal.add("second"); });
    } else {
      timer.cancel();
    }
    EXPECT_TRUE(capturedWatch.expired()) << "the replaced callback keeps what it captured";
    executor.runUntilIdle();
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(timer.armed(), c.rearm);

    clock.advance(2s);
    if (c.rearm) {
      ASSERT_TRUE(waitForPosted(executor, 1));
      executor.runUntilIdle();
      EXPECT_EQ(journal.entries(), (std::vector<std::string>{"second"}));
    } else {
      ASSERT_TRUE(clock.lookedAtAgain()) << "no pool thread looked at the moved clock";
      EXPECT_EQ(executor.runUntilIdle(), 0u);
    }
  }
}

TEST_F(DeadlineTimerOnManualClock, DestroyedTimerNeverRunsItsPostedCallbackAndAPassedDeadlinePostsAtOnce) {
  TestJournal journal;
  {
    PooledDeadlineTimer timer(executor);
    // A deadline in the past: posted without the clock moving.
    timer.arm(platform::steadyNow() - 1s, [&] { journal.add("ran"); });
    ASSERT_TRUE(waitForPosted(executor, 1));
  }
  EXPECT_EQ(executor.runUntilIdle(), 1u);
  EXPECT_TRUE(journal.entries().empty()) << "a destroyed timer's callback ran";
}

TEST_F(DeadlineTimerOnManualClock, CallbackMayArmItsOwnTimerAgainAndOneThatThrowsIsSwallowed) {
  TestJournal journal;
  PooledDeadlineTimer timer(executor);
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    journal.add("tick " + std::to_string(ticks));
    if (ticks < 3) timer.arm(platform::steadyNow() + 5s, tick);
    if (ticks == 2) throw std::runtime_error("tick failed");
  };
  timer.arm(platform::steadyNow() + 5s, tick);
  for (int i = 0; i < 3; ++i) {
    clock.advance(5s);
    ASSERT_TRUE(waitForPosted(executor, 1)) << "tick " << i + 1 << " never came";
    executor.runUntilIdle();
  }
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"tick 1", "tick 2", "tick 3"}));
  EXPECT_FALSE(timer.armed());
}

TEST_F(DeadlineTimerOnManualClock, CallbackRefusedByAStoppedExecutorIsDestroyedUnrun) {
  TestJournal journal;
  TestLatch destroyed;
  auto captured = std::shared_ptr<int>(new int(0), [&destroyed](int* p) {
    delete p;
    destroyed.signal();
  });
  PooledDeadlineTimer timer(executor);
  executor.stop();
  timer.arm(platform::steadyNow() + 1s, [&, captured] { journal.add("ran"); });
  captured.reset();
  clock.advance(2s);
  EXPECT_TRUE(destroyed.wait()) << "the refused callback was kept";
  EXPECT_TRUE(journal.entries().empty());
}

// An executor with no thread to give for a while: its posts fail with the system's refusal.
class RefusingSerialExecutor final : public ISerialExecutor {
 public:
  explicit RefusingSerialExecutor(ManualSerialExecutor& next) : next_(next) {}
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    std::unique_lock lock(mutex_);
    if (refusals_ > 0) {
      --refusals_;
      lock.unlock();
      refused_.notify_all();
      item.reset();
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    lock.unlock();
    next_.post(std::move(item));
  }
  bool isCurrent() const override { return next_.isCurrent(); }
  void refuse(int count) {
    std::lock_guard lock(mutex_);
    refusals_ = count;
  }
  int refusalsLeft() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }
  // True once no more than `left` refusals remain; false when `bound` passed first.
  [[nodiscard]] bool refusedDownTo(int left, std::chrono::milliseconds bound = 10s) const {
    std::unique_lock lock(mutex_);
    return refused_.wait_for(lock, bound, [&] { return refusals_ <= left; });
  }

 private:
  ManualSerialExecutor& next_;
  mutable std::mutex mutex_;
  mutable std::condition_variable refused_;
  int refusals_ = 0;
};

// A service that arms its timer again only from inside the callback stops for the session if a
// due callback its executor could not take were dropped: it is posted again later, once.
TEST_F(DeadlineTimerOnManualClock, ACallbackWhosePostFailedIsPostedAgainLater) {
  keepThePoolLooking();
  RefusingSerialExecutor refusing(executor);
  PooledDeadlineTimer timer(refusing);
  int ran = 0;
  refusing.refuse(2);
  timer.arm(platform::steadyNow() + 5s, [&] { ++ran; });
  clock.advance(6s);
  ASSERT_TRUE(refusing.refusedDownTo(1)) << "the due callback was never posted";
  ASSERT_TRUE(clock.lookedAtAgain()) << "no pool thread looked at the moved clock";
  ASSERT_EQ(refusing.refusalsLeft(), 1) << "the refused callback was posted again before a retry was due";
  EXPECT_TRUE(timer.armed()) << "the arming ended with the failed post";
  clock.advance(2s);
  ASSERT_TRUE(refusing.refusedDownTo(0)) << "the callback was dropped after its post failed";
  // The retry's deadline is taken from the clock after the refusal: moved on only once it is.
  ASSERT_TRUE(clock.lookedAtAgain()) << "no pool thread looked at the clock after the refusal";
  clock.advance(2s);
  ASSERT_TRUE(waitForPosted(executor, 1)) << "the callback was dropped after its second post failed";
  ASSERT_TRUE(clock.lookedAtAgain()) << "no pool thread looked at the moved clock";
  EXPECT_EQ(executor.runUntilIdle(), 1u) << "the callback was posted more than once";
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(timer.armed());
}

// A timer that posts to the pool: cancel and destruction wait for a callback that is running on a
// pool thread, and return at once from inside the callback itself.
TEST(DeadlineTimerOnPool, CancelWaitsForARunningCallbackExceptFromInsideIt) {
  PooledSerialExecutor executor;
  TestLatch started, release, done;
  std::atomic<bool> finished{false};
  PooledDeadlineTimer timer(executor);
  timer.arm(platform::steadyNow(), [&] {
    started.signal();
    ASSERT_TRUE(release.wait());
    finished = true;
  });
  ASSERT_TRUE(started.wait());
  platform::BlockedCall cancelling;
  std::thread releaser([&] {
    EXPECT_TRUE(cancelling.waitsInside()) << "cancel never waited";
    release.signal();
  });
  cancelling.calling();
  timer.cancel();
  EXPECT_TRUE(finished) << "cancel returned while the callback was still running";
  releaser.join();

  std::atomic<bool> returned{false};
  timer.arm(platform::steadyNow(), [&] {
    timer.cancel();
    returned = true;
    done.signal();
  });
  ASSERT_TRUE(done.wait()) << "a cancel from inside the callback waited for itself";
  EXPECT_TRUE(returned);
}

TEST(DeadlineTimerOnPool, RealClockDeadlineRunsOnThePoolAndAnIdleTimerQueueHoldsNothing) {
  PooledSerialExecutor executor;
  TestLatch fired;
  std::atomic<bool> onExecutor{false};
  const auto armedAt = platform::steadyNow();
  std::chrono::steady_clock::time_point firedAt;
  {
    PooledDeadlineTimer timer(executor);
    timer.arm(armedAt + 30ms, [&] {
      firedAt = platform::steadyNow();
      onExecutor = executor.isCurrent();
      fired.signal();
    });
    ASSERT_TRUE(fired.wait());
  }
  EXPECT_TRUE(onExecutor);
  EXPECT_GE(firedAt - armedAt, 30ms);
  EXPECT_EQ(armedDeadlineTimerCount(), 0u);
}

// Every pool thread blocks in an item while a deadline falls due: a thread must still be waiting
// for it, whether the deadline was armed while they were busy (the pool starts one) or before the
// idle thread that waited for it took a blocking item (it hands the wait on as it takes it).
TEST(DeadlineTimerOnPool, ADeadlineFallsDueOnTimeWhileEveryPoolThreadBlocks) {
  struct Case {
    const char* name;
    bool armBeforeBlocking;
  };
  for (const Case& c : {Case{"armed while every thread is busy", false},
                        Case{"armed before the idle thread took a blocking item", true}}) {
    SCOPED_TRACE(c.name);
    platform::LookedAtClock clock;
    platform::ScopedClockOverride clockOverride{clock};
    PooledSerialExecutor timerExecutor;
    PooledDeadlineTimer timer(timerExecutor);
    TestLatch fired, release;
    auto arm = [&] { timer.arm(platform::steadyNow() + 1s, [&] { fired.signal(); }); };
    if (c.armBeforeBlocking) arm();

    constexpr int kBlockers = 4;
    std::vector<std::unique_ptr<PooledSerialExecutor>> blockers;
    std::vector<TestLatch> blocking(kBlockers);
    for (int i = 0; i < kBlockers; ++i) {
      blockers.push_back(std::make_unique<PooledSerialExecutor>());
      blockers.back()->post(timerTestWork([&, i] {
        blocking[i].signal();
        EXPECT_TRUE(release.wait(20s)) << "the test never let the blocking items go";
      }));
    }
    for (auto& latch : blocking) ASSERT_TRUE(latch.wait()) << "a blocking item never started";
    if (!c.armBeforeBlocking) arm();

    // Whether a thread waits for the deadline at all is what the case checks: without one, no
    // one looks and the wait below fails.
    EXPECT_TRUE(clock.lookedAtAgain()) << "no pool thread waits for the deadline";
    EXPECT_FALSE(fired.isSignalled()) << "the callback ran before its deadline";
    clock.advance(2s);
    EXPECT_TRUE(fired.wait()) << "the deadline passed while every pool thread was busy and nothing ran it";
    release.signal();
    blockers.clear();
  }
}

// Counts a repeating timer's ticks and lets a test wait, bounded, for the next.
class TickCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  [[nodiscard]] bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Waits, bounded, until every pool thread is free: parked, or keeping the deadlines asleep. No
// event tells of a thread's return to the pool after an item, so it is looked at again shortly.
bool poolAtRest() {
  return platform::becomesTrue(
      [] {
        const SerialPool::Counts counts = SerialPool::instance().counts();
        return counts.idle == counts.threads;
      },
      10s, 1ms);
}

// At rest only the timers the application keeps armed fall due: a tick that re-arms itself every
// second, alone or beside deadlines armed for much later, and one that hands its work on to
// another executor (a heartbeat asking a store for its maintenance) or, from a thread of its own,
// posts work that hands on in turn, both running at once for a moment. Ticking for a minute of
// platform time starts no thread once the first tick has run.
TEST(DeadlineTimerOnPool, AMinuteOfTicksAtRestStartsNoThread) {
  enum class HandsOn { nothing, fromTheCallback, fromAnOutsideThread };
  struct Case {
    const char* name;
    int laterTimers;
    HandsOn handsOn;
  };
  for (const Case& c : {Case{"alone", 0, HandsOn::nothing}, Case{"beside one later deadline", 1, HandsOn::nothing},
                        Case{"beside several later deadlines", 4, HandsOn::nothing},
                        Case{"handing its work to another executor", 1, HandsOn::fromTheCallback},
                        Case{"posted from outside, handing on", 1, HandsOn::fromAnOutsideThread}}) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock;
    platform::ScopedClockOverride clockOverride{clock};
    PooledSerialExecutor tickExecutor;
    PooledSerialExecutor laterExecutor;
    PooledSerialExecutor storeExecutor;
    // The callback waits until the work it handed on has begun, so that both run at once, as a
    // heartbeat's item still finishing while the store takes its request.
    const auto handOn = [&] {
      TestLatch begun;
      storeExecutor.post(timerTestWork([&begun] { begun.signal(); }));
      EXPECT_TRUE(begun.wait(20s)) << "the handed-on work never began";
    };
    std::vector<std::unique_ptr<PooledDeadlineTimer>> later;
    for (int i = 0; i < c.laterTimers; ++i) {
      later.push_back(std::make_unique<PooledDeadlineTimer>(laterExecutor));
      later.back()->arm(platform::steadyNow() + 1h + std::chrono::minutes(i), [] {});
    }
    TickCount ticks;
    PooledDeadlineTimer tick(tickExecutor);
    std::function<void()> rearm = [&] {
      tick.arm(platform::steadyNow() + 1s, [&] {
        // Armed before it counts: the test moves the clock on as soon as it sees the count.
        rearm();
        if (c.handsOn == HandsOn::fromTheCallback) handOn();
        ticks.add();
      });
    };
    // This thread is none of the pool's: a watcher's heartbeat posting to its service.
    const auto postFromOutside = [&] {
      TestLatch handedOn;
      laterExecutor.post(timerTestWork([&] {
        handOn();
        handedOn.signal();
      }));
      return handedOn.wait(20s);
    };
    rearm();
    clock.advance(1s);
    ASSERT_TRUE(ticks.waitFor(1)) << "the first tick never ran";
    // The first round of it all (the tick's, and the post's) grows the pool to what it keeps.
    if (c.handsOn == HandsOn::fromAnOutsideThread) ASSERT_TRUE(postFromOutside()) << "the posted work never ran";
    const std::uint64_t startedBefore = platform::threadStartCounts().started;
    for (int second = 2; second <= 60; ++second) {
      // A tick comes a second after the one before: its callback has long ended and its thread
      // is back in the pool. Moved on at once, the clock would pass the next deadline while the
      // last callback still runs, and a thread started then serves work, not rest.
      ASSERT_TRUE(poolAtRest()) << "the pool never came to rest after tick " << second - 1;
      if (c.handsOn == HandsOn::fromAnOutsideThread) {
        ASSERT_TRUE(postFromOutside()) << "the posted work never ran";
        ASSERT_TRUE(poolAtRest()) << "the pool never came to rest after the posted work";
      }
      clock.advance(1s);
      ASSERT_TRUE(ticks.waitFor(second)) << "tick " << second << " never ran";
    }
    EXPECT_EQ(platform::threadStartCounts().started - startedBefore, 0u)
        << "threads were started for deadlines firing at rest";
    tick.cancel();
  }
}

// The thread that kept the deadlines runs what the first one posted, and that blocks: the later
// deadline still falls due, kept meanwhile by the thread the pool had parked.
TEST(DeadlineTimerOnPool, ADeadlineFallsDueWhileTheCallbackOfAnEarlierOneBlocks) {
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  TestLatch blocked, release, fired;
  PooledSerialExecutor blockingExecutor;
  PooledSerialExecutor laterExecutor;
  PooledDeadlineTimer blocking(blockingExecutor);
  PooledDeadlineTimer later(laterExecutor);
  blocking.arm(platform::steadyNow() + 1s, [&] {
    blocked.signal();
    EXPECT_TRUE(release.wait(20s)) << "the test never let the blocking callback go";
  });
  later.arm(platform::steadyNow() + 2s, [&] { fired.signal(); });
  clock.advance(1s);
  ASSERT_TRUE(blocked.wait()) << "the first deadline's callback never ran";
  clock.advance(1s);
  EXPECT_TRUE(fired.wait()) << "a blocking callback held up a later deadline";
  release.signal();
}

// Timers of many executors armed, re-armed and cancelled from many threads while the pool's
// threads come and go: every arming that stays armed fires exactly once, none that was replaced.
TEST(DeadlineTimerOnPool, ArmingsFromManyThreadsEachFireOnceOnTheirExecutor) {
  constexpr int kTimers = 8;
  constexpr int kRounds = 50;
  std::vector<std::unique_ptr<PooledSerialExecutor>> executors;
  std::vector<std::unique_ptr<PooledDeadlineTimer>> timers;
  std::vector<platform::TestCount> fired(kTimers);
  std::vector<std::atomic<int>> stale(kTimers);
  std::vector<std::atomic<bool>> offExecutor(kTimers);
  for (int i = 0; i < kTimers; ++i) {
    executors.push_back(std::make_unique<PooledSerialExecutor>());
    timers.push_back(std::make_unique<PooledDeadlineTimer>(*executors.back()));
  }
  std::vector<std::thread> armers;
  for (int i = 0; i < kTimers; ++i) {
    armers.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        const bool last = round + 1 == kRounds;
        timers[i]->arm(platform::steadyNow() + (last ? 5ms : 30s), [&, i, last] {
          if (!executors[i]->isCurrent()) offExecutor[i] = true;
          if (last) {
            fired[i].add();
          } else {
            ++stale[i];
          }
        });
        // Some work of the same executor between armings keeps pool threads busy and idle.
        // (An item that takes a while, its thread busy meanwhile: it waits for nothing.)
        if (round % 7 == 0) executors[i]->post(timerTestWork([] { std::this_thread::sleep_for(1ms); }));
      }
    });
  }
  for (auto& armer : armers) armer.join();
  for (int i = 0; i < kTimers; ++i)
    EXPECT_TRUE(fired[i].reaches(1, 10s)) << "timer " << i << "'s last arming never fired";
  // Nothing is left to fall due, and what was posted runs before an item posted after it on the
  // same executor: once that item ran, no second firing can come.
  EXPECT_EQ(armedDeadlineTimerCount(), 0u) << "a deadline is still kept after every timer's last arming fired";
  for (int i = 0; i < kTimers; ++i) {
    TestLatch behind;
    executors[i]->post(timerTestWork([&] { behind.signal(); }));
    EXPECT_TRUE(behind.wait()) << "timer " << i << "'s executor never ran the item behind its callbacks";
  }
  for (int i = 0; i < kTimers; ++i) {
    SCOPED_TRACE("timer " + std::to_string(i));
    EXPECT_EQ(fired[i].value(), 1);
    EXPECT_EQ(stale[i].load(), 0) << "a replaced arming fired";
    EXPECT_FALSE(offExecutor[i].load()) << "a callback ran off its executor";
  }
  timers.clear();
  executors.clear();
  EXPECT_EQ(armedDeadlineTimerCount(), 0u);
}

}  // namespace
}  // namespace murmurquill
