#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "Services/FeatureFlags/FeatureFlagScheduler.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

struct Journal {
  std::mutex mutex;
  std::vector<int> ran;
  std::vector<int> destroyed;
};

class JournalWork final : public ISerialWorkItem {
 public:
  JournalWork(std::shared_ptr<Journal> journal, int id, std::function<void()> extra = {})
      : journal_(std::move(journal)), id_(id), extra_(std::move(extra)) {}
  ~JournalWork() override {
    std::lock_guard lock(journal_->mutex);
    journal_->destroyed.push_back(id_);
  }
  void run() override {
    {
      std::lock_guard lock(journal_->mutex);
      journal_->ran.push_back(id_);
    }
    if (extra_) extra_();
  }

 private:
  std::shared_ptr<Journal> journal_;
  int id_;
  std::function<void()> extra_;
};

class LatchWork final : public ISerialWorkItem {
 public:
  explicit LatchWork(TestLatch& latch) : latch_(latch) {}
  void run() override { latch_.signal(); }

 private:
  TestLatch& latch_;
};

TEST(SteadyFeatureFlagScheduler, RunsInDueOrderThenSchedulingOrderAndSurvivesThrowingWork) {
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  auto journal = std::make_shared<Journal>();
  SteadyFeatureFlagScheduler scheduler;
  TestLatch done;
  // Everything is filed before the first one is due, so only the keys decide the order.
  const std::int64_t base = scheduler.now() + 200'000'000;
  EXPECT_EQ(scheduler.schedule(base + 2, std::make_unique<JournalWork>(journal, 4)), 1u);
  EXPECT_EQ(scheduler.schedule(base + 1, std::make_unique<JournalWork>(journal, 2)), 2u);
  scheduler.schedule(base + 1, std::make_unique<JournalWork>(journal, 3, [] { throw std::runtime_error("boom"); }));
  scheduler.schedule(base, std::make_unique<JournalWork>(journal, 1));
  scheduler.schedule(base + 3, std::make_unique<LatchWork>(done));
  clock.advance(std::chrono::nanoseconds(199'999'999));
  EXPECT_FALSE(done.wait(std::chrono::milliseconds(100))) << "nothing is due before its time on the scheduler's clock";
  {
    std::lock_guard lock(journal->mutex);
    EXPECT_TRUE(journal->ran.empty());
  }
  clock.advance(std::chrono::nanoseconds(4));
  ASSERT_TRUE(done.wait());
  std::lock_guard lock(journal->mutex);
  EXPECT_EQ(journal->ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SteadyFeatureFlagScheduler, CancelDestroysUnrunAndIgnoresUnknownIds) {
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  auto journal = std::make_shared<Journal>();
  SteadyFeatureFlagScheduler scheduler;
  TestLatch done;
  const std::int64_t due = scheduler.now() + 100'000'000;
  const auto cancelled = scheduler.schedule(due, std::make_unique<JournalWork>(journal, 1));
  scheduler.cancel(cancelled);
  scheduler.cancel(cancelled);
  scheduler.cancel(0);
  scheduler.cancel(999);
  scheduler.schedule(scheduler.now() - 1'000'000'000, std::make_unique<JournalWork>(journal, 2));  // already due
  scheduler.schedule(due, std::make_unique<LatchWork>(done));
  clock.advance(std::chrono::milliseconds(100));
  ASSERT_TRUE(done.wait());
  std::lock_guard lock(journal->mutex);
  EXPECT_EQ(journal->ran, std::vector<int>{2});
  EXPECT_EQ(journal->destroyed, (std::vector<int>{1, 2}));
  EXPECT_THROW(scheduler.schedule(0, nullptr), std::invalid_argument);
}

TEST(SteadyFeatureFlagScheduler, DestructionDestroysPendingWorkUnrun) {
  auto journal = std::make_shared<Journal>();
  {
    SteadyFeatureFlagScheduler scheduler;
    scheduler.schedule(scheduler.now() + 3'600'000'000'000, std::make_unique<JournalWork>(journal, 1));
  }
  std::lock_guard lock(journal->mutex);
  EXPECT_TRUE(journal->ran.empty());
  EXPECT_EQ(journal->destroyed, std::vector<int>{1});
}

TEST(SteadyFeatureFlagScheduler, EarlierWorkFiledAfterLaterRunsFirstAndDueWorkMayScheduleMore) {
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  auto journal = std::make_shared<Journal>();
  SteadyFeatureFlagScheduler scheduler;
  TestLatch firstRan, chained, last;
  const std::int64_t start = scheduler.now();
  constexpr std::int64_t second = 1'000'000'000;
  scheduler.schedule(start + 10 * second, std::make_unique<LatchWork>(last));
  // Filed after the 10 s work but due first: it must not wait behind the later deadline.
  scheduler.schedule(start + second, std::make_unique<JournalWork>(journal, 1, [&] {
    scheduler.schedule(start + 2 * second, std::make_unique<JournalWork>(journal, 2, [&] { chained.signal(); }));
    firstRan.signal();
  }));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(firstRan.wait()) << "the earlier work waited behind the later deadline";
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(chained.wait()) << "work scheduled by due work never ran";
  EXPECT_FALSE(last.isSignalled()) << "the 10 s work ran at 2 s";
  clock.advance(std::chrono::seconds(8));
  ASSERT_TRUE(last.wait());
  std::lock_guard lock(journal->mutex);
  EXPECT_EQ(journal->ran, (std::vector<int>{1, 2}));
}

TEST(SteadyFeatureFlagScheduler, DestructionWaitsForRunningWorkAndDropsWhatItSchedules) {
  auto journal = std::make_shared<Journal>();
  TestLatch started, release;
  std::atomic<bool> finished{false};
  auto scheduler = std::make_unique<SteadyFeatureFlagScheduler>();
  SteadyFeatureFlagScheduler* const raw = scheduler.get();
  raw->schedule(raw->now(), std::make_unique<JournalWork>(journal, 1, [&] {
    started.signal();
    ASSERT_TRUE(release.wait());
    raw->schedule(raw->now(), std::make_unique<JournalWork>(journal, 2));
    finished = true;
  }));
  ASSERT_TRUE(started.wait());
  platform::BlockedCall destroying;
  std::thread releaser([&] {
    EXPECT_TRUE(destroying.waitsInside()) << "the destruction never waited";
    release.signal();
  });
  destroying.calling();
  scheduler.reset();
  EXPECT_TRUE(finished) << "the scheduler was destroyed under its running work";
  releaser.join();
  std::lock_guard lock(journal->mutex);
  EXPECT_EQ(journal->ran, std::vector<int>{1});
}

}  // namespace
}  // namespace murmurquill
