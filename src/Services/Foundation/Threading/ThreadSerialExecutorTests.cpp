#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/SerialPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

// Items under test: what to do when run, and what to do when destroyed (with whether it ran).
class TestItem final : public ISerialWorkItem {
 public:
  explicit TestItem(std::function<void()> onRun, std::function<void(bool ran)> onDestroy = {})
      : onRun_(std::move(onRun)), onDestroy_(std::move(onDestroy)) {}
  ~TestItem() override {
    if (onDestroy_) onDestroy_(ran_);
  }
  void run() override {
    ran_ = true;
    if (onRun_) onRun_();
  }

 private:
  std::function<void()> onRun_;
  std::function<void(bool)> onDestroy_;
  bool ran_ = false;
};

std::unique_ptr<ISerialWorkItem> item(std::function<void()> onRun, std::function<void(bool)> onDestroy = {}) {
  return std::make_unique<TestItem>(std::move(onRun), std::move(onDestroy));
}

// Waits until the executor has begun stopping: posts probes from this thread until one is
// refused, which shows as a probe destroyed unrun on this very thread. Bounded.
bool waitUntilStopping(ISerialExecutor& executor) {
  const auto self = std::this_thread::get_id();
  for (int attempt = 0; attempt < 10'000'000; ++attempt) {
    // Accepted probes are destroyed later on the worker, so they share their flag.
    auto refusedHere = std::make_shared<std::atomic<bool>>(false);
    executor.post(item({}, [refusedHere, self](bool ran) {
      if (!ran && std::this_thread::get_id() == self) *refusedHere = true;
    }));
    if (*refusedHere) return true;
    std::this_thread::yield();
  }
  return false;
}

// Both executors keep one contract; the pooled one only runs it on shared threads.
template <typename Executor>
class SerialExecutorContract : public ::testing::Test {};
struct ExecutorNames {
  template <typename Executor>
  static std::string GetName(int) {
    return std::is_same_v<Executor, ThreadSerialExecutor> ? "OwnThread" : "Pooled";
  }
};
using Executors = ::testing::Types<ThreadSerialExecutor, PooledSerialExecutor>;
TYPED_TEST_SUITE(SerialExecutorContract, Executors, ExecutorNames);

template <typename Executor>
constexpr const char* failureLine = std::is_same_v<Executor, ThreadSerialExecutor>
                                        ? "stage=serial_work_item_failed executor=thread dropped=rest_of_item\n"
                                        : "stage=serial_work_item_failed executor=pool dropped=rest_of_item\n";

TYPED_TEST(SerialExecutorContract, PostFromInsideItemRunsAfterQueuedItemsNeverInline) {
  TestJournal log;
  TestLatch otherPosted;
  TestLatch done;
  TypeParam executor;
  executor.post(item([&] {
    log.add("first begins");
    ASSERT_TRUE(otherPosted.wait());
    executor.post(item([&] {
      log.add("posted from inside");
      done.signal();
    }));
    log.add("first ends");
  }));
  executor.post(item([&] { log.add("queued before"); }));
  otherPosted.signal();
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"first begins", "first ends", "queued before", "posted from inside"}));
}

TYPED_TEST(SerialExecutorContract, DestructionDrainsQueuedItemsInOrderAndDropsItemsPostedWhileDraining) {
  TestJournal log;
  TestLatch gate;
  std::atomic<bool> eleventhRan{false};
  std::atomic<bool> eleventhDestroyedOnWorker{false};
  auto executor = std::make_unique<TypeParam>();
  // The unique pointer is cleared while the destructor runs; everyone else uses the object.
  TypeParam* const raw = executor.get();
  raw->post(item([&] { ASSERT_TRUE(gate.wait()); }));
  for (int i = 1; i <= 10; ++i) {
    raw->post(item([&, i] {
      log.add(std::to_string(i));
      if (i == 3) {
        const auto worker = std::this_thread::get_id();
        raw->post(item([&] { eleventhRan = true; },
                       [&, worker](bool) { eleventhDestroyedOnWorker = std::this_thread::get_id() == worker; }));
      }
    }));
  }
  std::thread releaser([&] {
    // The gate opens only once the destructor has set the stop flag.
    EXPECT_TRUE(waitUntilStopping(*raw));
    gate.signal();
  });
  executor.reset();
  releaser.join();
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(log.entries(), expected);
  EXPECT_FALSE(eleventhRan);
  EXPECT_TRUE(eleventhDestroyedOnWorker);
}

TYPED_TEST(SerialExecutorContract, PostAfterDestructionBeganDestroysItemOnPostingThreadAndReturns) {
  TestLatch gate;
  auto executor = std::make_unique<TypeParam>();
  TypeParam* const raw = executor.get();
  raw->post(item([&] { ASSERT_TRUE(gate.wait()); }));
  std::atomic<bool> lateRan{false};
  std::atomic<bool> lateDestroyedOnPoster{false};
  std::thread poster([&] {
    ASSERT_TRUE(waitUntilStopping(*raw));
    const auto self = std::this_thread::get_id();
    raw->post(
        item([&] { lateRan = true; }, [&, self](bool) { lateDestroyedOnPoster = std::this_thread::get_id() == self; }));
    gate.signal();
  });
  executor.reset();
  poster.join();
  EXPECT_FALSE(lateRan);
  EXPECT_TRUE(lateDestroyedOnPoster);
}

// A throwing item loses only the rest of its own work, and says so in one diagnostic line.
TYPED_TEST(SerialExecutorContract, ThrowingItemDoesNotStopExecutor) {
  auto lines = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(lines);
  TypeParam executor;
  TestLatch done;
  std::atomic<bool> currentInNext{false};
  executor.post(item([] { throw std::runtime_error("item failed"); }));
  executor.post(item([] { throw 42; }));
  executor.post(item([&] {
    currentInNext = executor.isCurrent();
    done.signal();
  }));
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(currentInNext);
  EXPECT_EQ(lines->count(failureLine<TypeParam>), 2u);
  recordingDiagnosticSink.store(nullptr);
}

TYPED_TEST(SerialExecutorContract, IsCurrentOnlyOnItsWorker) {
  TypeParam executor;
  TypeParam other;
  TestLatch done;
  std::atomic<bool> onOwn{false};
  std::atomic<bool> onOther{true};
  executor.post(item([&] {
    onOwn = executor.isCurrent();
    onOther = other.isCurrent();
    done.signal();
  }));
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(onOwn);
  EXPECT_FALSE(onOther);
  EXPECT_FALSE(executor.isCurrent());
}

TYPED_TEST(SerialExecutorContract, NullItemIsIgnored) {
  TypeParam executor;
  executor.post(nullptr);
  TestLatch done;
  executor.post(item([&] { done.signal(); }));
  EXPECT_TRUE(done.wait());
}

TYPED_TEST(SerialExecutorContract, ItemsFromManyThreadsEachRunInTheirPostingOrder) {
  constexpr int threads = 4;
  constexpr int perThread = 200;
  std::vector<std::vector<int>> seen(threads);
  std::atomic<int> remaining{threads * perThread};
  TestLatch done;
  {
    TypeParam executor;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < perThread; ++i) {
          // Only the worker touches `seen`; the executor's ordering makes that safe.
          executor.post(item([&, t, i] {
            seen[t].push_back(i);
            if (--remaining == 0) done.signal();
          }));
        }
      });
    }
    for (auto& p : posters) p.join();
    ASSERT_TRUE(done.wait());
  }
  for (int t = 0; t < threads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(perThread));
    for (int i = 0; i < perThread; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

// A service implementation that owns its executor, as services with a private worker do.
template <typename Executor>
class OwningService {
 public:
  OwningService(TestJournal& log, TestLatch& started, TestLatch& gate, TestLatch& destroyed)
      : log_(log), started_(started), gate_(gate), destroyed_(destroyed), executor_(std::make_unique<Executor>()) {}
  ~OwningService() {
    executor_.reset();
    log_.add(executor_ == nullptr ? "service destroyed" : "?");
    destroyed_.signal();
  }
  ISerialExecutor& executor() { return *executor_; }
  void slowCall() {
    log_.add("call begins");
    started_.signal();
    ASSERT_TRUE(gate_.wait());
    log_.add("call ends");
  }

 private:
  TestJournal& log_;
  TestLatch& started_;
  TestLatch& gate_;
  TestLatch& destroyed_;
  std::unique_ptr<Executor> executor_;
};

TYPED_TEST(SerialExecutorContract, TargetOwningItsExecutorMayBeDestroyedOnThatWorkerAtEndOfCall) {
  TestJournal log;
  TestLatch started;
  TestLatch gate;
  TestLatch destroyed;
  TestLatch drained;
  auto service = std::make_shared<OwningService<TypeParam>>(log, started, gate, destroyed);
  ISerialExecutor& executor = service->executor();
  postWeakMember(executor, service, &OwningService<TypeParam>::slowCall);
  executor.post(item([&] { log.add("queued item runs"); },
                     [&](bool ran) {
                       if (ran) drained.signal();
                     }));
  ASSERT_TRUE(started.wait());
  // The owner lets go while the call runs: the call's strong reference is now the last one, so
  // the service and its executor are destroyed on the executor's own worker.
  service.reset();
  gate.signal();
  ASSERT_TRUE(destroyed.wait());
  ASSERT_TRUE(drained.wait());
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"call begins", "call ends", "service destroyed", "queued item runs"}));
}

// Waits, bounded, until the pool holds at most `threads` threads (the others end on their own
// once they find nothing to run, and tell no one).
bool poolShrinksTo(std::size_t threads) {
  return platform::becomesTrue([&] { return SerialPool::instance().counts().threads <= threads; }, std::chrono::seconds(10),
                               std::chrono::milliseconds(5));
}

TEST(PooledSerialExecutor, AnItemThatWaitsForAnotherExecutorsItemDoesNotHoldItUp) {
  // Each item waits for the next executor's item, which only a thread of its own can run: a pool
  // of fixed size would stop here for good.
  constexpr int chain = 6;
  std::vector<std::unique_ptr<PooledSerialExecutor>> executors;
  for (int i = 0; i < chain; ++i) executors.push_back(std::make_unique<PooledSerialExecutor>());
  std::vector<TestLatch> reached(chain);
  std::atomic<int> finished{0};
  for (int i = 0; i < chain; ++i) {
    executors[i]->post(item([&, i] {
      reached[i].signal();
      if (i + 1 < chain) {
        EXPECT_TRUE(reached[i + 1].wait());
      }
      ++finished;
    }));
  }
  for (auto& latch : reached) ASSERT_TRUE(latch.wait());
  executors.clear();  // each destruction waits for its executor's item
  EXPECT_EQ(finished.load(), chain);
}

// Occupies every thread of the pool with an item that waits for `release`, so that the next
// executor with work needs a thread started for it. Bounded: false when the pool keeps an idle
// thread after many blockers.
bool occupyEveryPoolThread(std::vector<std::unique_ptr<PooledSerialExecutor>>& blockers, const TestLatch& release) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (SerialPool::instance().counts().idle == 0 && !blockers.empty()) return true;
    auto started = std::make_shared<TestLatch>();
    blockers.push_back(std::make_unique<PooledSerialExecutor>());
    blockers.back()->post(item([started, &release] {
      started->signal();
      EXPECT_TRUE(release.wait(std::chrono::seconds(20))) << "the test never let the blocking items go";
    }));
    if (!started->wait()) return false;
  }
  return SerialPool::instance().counts().idle == 0;
}

// A post refused its thread fails with the refusal and destroys its item unrun on the posting
// thread; the executor is idle again, not left listed for a thread: its later items each run once,
// in order, never beside another of its items, whether the thread comes from its next post or from
// a busy thread coming back; and destruction waits for the last.
TEST(PooledSerialExecutor, AfterARefusedStartLaterItemsEachRunOnceInOrder) {
  struct Case {
    const char* name;
    bool releaseBusyThreadsFirst;  // else the executor's next post starts the thread
  };
  for (const Case& c : {Case{"the next post starts a thread", false}, Case{"a busy thread comes back", true}}) {
    SCOPED_TRACE(c.name);
    TestLatch release;
    std::vector<std::unique_ptr<PooledSerialExecutor>> blockers;
    auto log = std::make_unique<TestJournal>();
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    TestLatch secondStarted, letSecondEnd;
    auto step = [&](std::string name, TestLatch* started, const TestLatch* hold) {
      return item([&, name, started, hold] {
        if (running.fetch_add(1) != 0) overlapped = true;
        log->add(name);
        if (started) started->signal();
        if (hold) EXPECT_TRUE(hold->wait());
        running.fetch_sub(1);
      });
    };
    std::unique_ptr<PooledSerialExecutor> executor;
    // A thread of an earlier test may turn idle meanwhile and take the item without a start:
    // then again, until the pool had to start one.
    bool refused = false;
    // Outside the attempts: an item a free thread took still writes it when the next attempt's
    // reset destroys the executor after it.
    bool destroyedUnrunHere = false;
    for (int attempt = 0; attempt < 20 && !refused; ++attempt) {
      executor.reset();
      log = std::make_unique<TestJournal>();
      ASSERT_TRUE(occupyEveryPoolThread(blockers, release));
      executor = std::make_unique<PooledSerialExecutor>();
      platform::ScopedThreadStartRefusals refusals({.role = platform::ThreadRole::pool});
      const auto poster = std::this_thread::get_id();
      destroyedUnrunHere = false;
      try {
        executor->post(item([&] { log->add("refused"); },
                            [&](bool ran) { destroyedUnrunHere = !ran && std::this_thread::get_id() == poster; }));
      } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        EXPECT_TRUE(destroyedUnrunHere) << "the refused post's item was kept or run";
        refused = true;
      }
    }
    ASSERT_TRUE(refused) << "the test never made the pool start a thread";
    if (c.releaseBusyThreadsFirst) release.signal();
    executor->post(step("second", &secondStarted, &letSecondEnd));
    ASSERT_TRUE(secondStarted.wait()) << "the executor took no work after the refused start";
    executor->post(step("third", nullptr, nullptr));
    // The busy threads come back to the ready executors while the second item still runs.
    release.signal();
    blockers.clear();
    letSecondEnd.signal();
    executor.reset();
    EXPECT_EQ(running.load(), 0) << "the destruction returned while an item still ran";
    EXPECT_FALSE(overlapped) << "two threads ran one executor's items at once";
    EXPECT_EQ(log->entries(), (std::vector<std::string>{"second", "third"}));
  }
}

TEST(PooledSerialExecutor, AtRestThePoolKeepsOneThreadHoweverManyExecutorsWorked) {
  std::vector<std::unique_ptr<PooledSerialExecutor>> executors;
  for (int i = 0; i < 8; ++i) executors.push_back(std::make_unique<PooledSerialExecutor>());
  TestLatch gate;
  std::atomic<int> ran{0};
  // All busy at once: the pool grows to one thread each.
  std::vector<TestLatch> started(executors.size());
  for (std::size_t i = 0; i < executors.size(); ++i) {
    executors[i]->post(item([&, i] {
      started[i].signal();
      EXPECT_TRUE(gate.wait());
      ++ran;
    }));
  }
  for (auto& latch : started) EXPECT_TRUE(latch.wait()) << "an executor's item never started";
  EXPECT_GE(SerialPool::instance().counts().threads, executors.size());
  gate.signal();
  executors.clear();
  EXPECT_EQ(ran.load(), 8);
  ASSERT_TRUE(poolShrinksTo(1)) << SerialPool::instance().counts().threads << " pool threads left at rest";

  // The kept thread serves the next executor's items; no thread is started for them.
  PooledSerialExecutor next;
  TestLatch done;
  next.post(item([&] { done.signal(); }));
  ASSERT_TRUE(done.wait());
  EXPECT_LE(SerialPool::instance().counts().threads, 1u);
}

}  // namespace
}  // namespace murmurquill
