#include "platform/core/OnDemandSerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform {
namespace {

using namespace std::chrono_literals;

// Every wait of these tests gives up after this much real time, so a thread that never comes
// fails the test instead of hanging it.
constexpr auto waitBound = 10s;

// What ran, in which order and on which thread, and whether two items ever overlapped.
class Runs {
 public:
  std::function<void()> item(int n) {
    return [this, n] {
      if (inside_.fetch_add(1) != 0) overlapped_ = true;
      {
        std::lock_guard lock(mutex_);
        order_.push_back(n);
        threads_.push_back(currentThreadId());
      }
      inside_.fetch_sub(1);
      changed_.notify_all();
    };
  }
  // Waits until `count` items have run; false when they did not within the bound.
  bool reach(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, waitBound, [&] { return order_.size() >= count; });
  }
  std::vector<int> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::uint32_t threadOf(std::size_t n) {
    std::lock_guard lock(mutex_);
    return n < threads_.size() ? threads_[n] : 0;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> order_;
  std::vector<std::uint32_t> threads_;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
};

bool threadEnds(std::uint32_t tid) { return threadHasEnded(tid, waitBound); }

// The queue marks its thread's end by no event of its own.
bool becomesIdle(const OnDemandSerialQueue& queue) {
  return becomesTrue([&] { return !queue.threadRuns(); }, waitBound);
}

// At rest the queue holds no thread: the first item starts one, items within its idle time go to
// the same thread, and once it has ended the next item starts another, the order kept and no two
// items at once.
TEST(OnDemandSerialQueue, TheThreadRunsOnlyWhileItemsComeAndTheNextItemStartsAnother) {
  LookedAtClock clock;
  ScopedClockOverride over(clock);
  Runs runs;
  std::atomic<int> starts{0};
  OnDemandSerialQueue queue(OnDemandSerialQueue::defaultIdleEnd, {.mayStart = [&] {
                              ++starts;
                              return true;
                            }});
  EXPECT_FALSE(queue.threadRuns()) << "a queue nobody posts to holds no thread";

  queue.post(runs.item(1));
  queue.post(runs.item(2));
  ASSERT_TRUE(runs.reach(2));
  const auto first = runs.threadOf(0);
  EXPECT_NE(first, currentThreadId()) << "run on a thread of the queue's own";
  EXPECT_EQ(runs.threadOf(1), first);

  clock.advance(OnDemandSerialQueue::defaultIdleEnd - 1ms);
  queue.post(runs.item(3));
  ASSERT_TRUE(runs.reach(3));
  EXPECT_EQ(runs.threadOf(2), first) << "an item within the idle time goes to the running thread";
  EXPECT_EQ(starts.load(), 1);

  // The idle time counts from the last item taken, not the first.
  clock.advance(OnDemandSerialQueue::defaultIdleEnd - 1ms);
  // The waiting thread looks at the clock every slice; one that ended looks no more.
  const bool lookedAgain = clock.lookedAtAgain();
  EXPECT_TRUE(queue.threadRuns()) << "ended before the idle time after its last item";
  EXPECT_TRUE(lookedAgain) << "the thread stopped looking at the clock while it waited";

  clock.advance(2ms);
  EXPECT_TRUE(becomesIdle(queue));
  EXPECT_TRUE(threadEnds(first)) << "the thread stayed after the items stopped";

  for (int n : {4, 5, 6}) queue.post(runs.item(n));
  ASSERT_TRUE(runs.reach(6));
  EXPECT_EQ(runs.order(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(starts.load(), 2) << "the first item after the rest starts one thread";
  EXPECT_NE(runs.threadOf(3), first);
  EXPECT_EQ(runs.threadOf(5), runs.threadOf(3));
  EXPECT_FALSE(runs.overlapped());
}

// The race that matters: an item posted while the thread is deciding to end, or has decided and
// is on its way out, is run, after everything posted before it and never beside the old thread.
TEST(OnDemandSerialQueue, AnItemPostedAsTheThreadEndsIsRunAfterTheOldThreadIsDone) {
  enum class From { endingThread, otherThread };
  for (const From from : {From::endingThread, From::otherThread}) {
    SCOPED_TRACE(from == From::endingThread ? "posted by the ending thread" : "posted while it ends");
    ManualClock clock;
    ScopedClockOverride over(clock);
    Runs runs;
    TestGate ending;
    TestGate posted;
    std::atomic<bool> oldThreadOut{false};
    std::atomic<bool> ranAfterOldThread{false};
    std::atomic<int> endings{0};
    OnDemandSerialQueue* self = nullptr;
    OnDemandSerialQueue queue(OnDemandSerialQueue::defaultIdleEnd, {.threadEnding = [&] {
                                if (endings.fetch_add(1) != 0) return;
                                if (from == From::endingThread) {
                                  self->post(runs.item(2));
                                } else {
                                  ending.open();
                                  EXPECT_TRUE(posted.wait(waitBound));
                                }
                                // Give a new thread the chance to run early, were it allowed to.
                                std::this_thread::sleep_for(20ms);
                                oldThreadOut = true;
                              }});
    self = &queue;
    queue.post(runs.item(1));
    ASSERT_TRUE(runs.reach(1));
    clock.advance(OnDemandSerialQueue::defaultIdleEnd + 1ms);
    if (from == From::otherThread) {
      ASSERT_TRUE(ending.wait(waitBound));
      queue.post([&, item = runs.item(2)] {
        ranAfterOldThread = oldThreadOut.load();
        item();
      });
      posted.open();
    }
    ASSERT_TRUE(runs.reach(2)) << "the item posted at the end was lost";
    EXPECT_EQ(runs.order(), (std::vector<int>{1, 2}));
    EXPECT_NE(runs.threadOf(1), runs.threadOf(0)) << "the ending thread ran an item after deciding to end";
    if (from == From::otherThread) {
      EXPECT_TRUE(ranAfterOldThread.load()) << "two threads of the queue at once";
    }
    EXPECT_FALSE(runs.overlapped());
  }
}

// An item whose thread cannot start waits, never run on the caller, until a post can start one;
// the refusal is told once.
TEST(OnDemandSerialQueue, AnItemWhoseThreadCannotStartWaitsForTheNextPost) {
  struct Step {
    int item;
    bool startAllowed;
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::vector<int> runAtEnd;
    int refusalsTold;
  };
  const Case cases[] = {
      {"every start refused", {{1, false}, {2, false}}, {}, 1},
      {"refused, then started", {{1, false}, {2, false}, {3, true}}, {1, 2, 3}, 1},
      {"started, ended, then refused and started", {{1, true}, {2, false}, {3, true}}, {1, 2, 3}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScopedClockOverride over(clock);
    Runs runs;
    std::atomic<bool> allowed{true};
    std::atomic<int> told{0};
    std::vector<int> posted;
    {
      OnDemandSerialQueue queue(OnDemandSerialQueue::defaultIdleEnd,
                                {.mayStart = [&] { return allowed.load(); }, .startRefused = [&] { ++told; }});
      std::size_t waitingFromRefusals = 0;
      for (const auto& step : c.steps) {
        allowed = step.startAllowed;
        queue.post(runs.item(step.item));
        posted.push_back(step.item);
        if (!step.startAllowed) {
          ++waitingFromRefusals;
          EXPECT_FALSE(queue.threadRuns());
          EXPECT_EQ(queue.waiting(), waitingFromRefusals) << "a refused item was dropped or run";
          continue;
        }
        waitingFromRefusals = 0;
        ASSERT_TRUE(runs.reach(posted.size()));
        // Let it end, so that the next item has to start a thread again.
        clock.advance(OnDemandSerialQueue::defaultIdleEnd + 1ms);
        ASSERT_TRUE(becomesIdle(queue));
      }
      EXPECT_EQ(runs.order(), c.runAtEnd);
      for (std::size_t i = 0; i < c.runAtEnd.size(); ++i) EXPECT_NE(runs.threadOf(i), currentThreadId());
      EXPECT_EQ(told.load(), c.refusalsTold);
    }
  }
}

// Stopping ends the thread in every state it can be in: none started, one running an item (the
// stop waits for it and drops what waits behind it), one waiting out its idle time, one ended.
// Nothing posted afterwards runs.
TEST(OnDemandSerialQueue, StopEndsTheThreadWhateverItIsDoing) {
  enum class State { neverStarted, runningAnItem, waitingOutItsIdleTime, ended };
  struct Case {
    std::string_view name;
    State state;
  };
  const Case cases[] = {{"never started", State::neverStarted},
                        {"running an item", State::runningAnItem},
                        {"waiting out its idle time", State::waitingOutItsIdleTime},
                        {"ended", State::ended}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScopedClockOverride over(clock);
    Runs runs;
    TestGate entered;
    TestGate release;
    std::atomic<bool> itemFinished{false};
    std::uint32_t worker = 0;
    OnDemandSerialQueue queue;
    if (c.state != State::neverStarted) {
      queue.post(runs.item(1));
      ASSERT_TRUE(runs.reach(1));
      worker = runs.threadOf(0);
    }
    if (c.state == State::runningAnItem) {
      queue.post([&] {
        entered.open();
        EXPECT_TRUE(release.wait(waitBound));
        itemFinished = true;
      });
      queue.post(runs.item(99));
      ASSERT_TRUE(entered.wait(waitBound));
    }
    if (c.state == State::ended) {
      clock.advance(OnDemandSerialQueue::defaultIdleEnd + 1ms);
      ASSERT_TRUE(becomesIdle(queue));
    }
    std::thread releaser;
    BlockedCall stopping;
    if (c.state == State::runningAnItem) {
      releaser = std::thread([&] {
        EXPECT_TRUE(stopping.waitsInside()) << "stop never waited for the item";
        release.open();
      });
    }
    stopping.calling();
    queue.stop();
    if (releaser.joinable()) releaser.join();
    if (c.state == State::runningAnItem) {
      EXPECT_TRUE(itemFinished.load()) << "the stop left an item running";
    }
    EXPECT_FALSE(queue.threadRuns());
    if (worker != 0) {
      EXPECT_TRUE(threadEnds(worker));
    }
    queue.post(runs.item(2));
    EXPECT_FALSE(queue.threadRuns()) << "a post after the stop started a thread";
    EXPECT_EQ(queue.waiting(), 0u);
    EXPECT_EQ(runs.order(), c.state == State::neverStarted ? std::vector<int>{} : std::vector<int>{1})
        << "an item waiting at the stop, or posted after it, ran";
  }
}

// An item may post to its own queue: what it posts runs after it, on the same thread.
TEST(OnDemandSerialQueue, AnItemMayPostToItsOwnQueue) {
  ManualClock clock;
  ScopedClockOverride over(clock);
  Runs runs;
  TestGate secondPosted;
  OnDemandSerialQueue queue;
  queue.post([&, first = runs.item(1)] {
    EXPECT_TRUE(secondPosted.wait(waitBound));
    queue.post(runs.item(3));
    first();
  });
  queue.post(runs.item(2));
  secondPosted.open();
  ASSERT_TRUE(runs.reach(3));
  EXPECT_EQ(runs.order(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(runs.threadOf(2), runs.threadOf(0));
}

}  // namespace
}  // namespace murmurquill::platform
