/*
 * Posts small items to an executor over a manual dispatcher queue and checks when, where and in
 * which order they run and are destroyed. The test's own thread owns the queue and so plays the UI
 * thread; items wait until it calls runUntilIdle(). Worker threads act as foreign posters and are
 * joined before their results are read.
 */
#include "App/UiThread/DispatcherQueueSerialExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/HresultError.h"

namespace murmurquill {
namespace {

// Reports its destruction through a callback, so a test can see when and on which thread the
// executor let go of it.
class FunctionItem final : public ISerialWorkItem {
 public:
  FunctionItem(std::function<void()> onRun, std::function<void()> onDestroy = {})
      : onRun_(std::move(onRun)), onDestroy_(std::move(onDestroy)) {}
  ~FunctionItem() override {
    // Calling an empty std::function throws, and a throw from a destructor would end the process.
    if (onDestroy_) onDestroy_();
  }
  void run() override { onRun_(); }

 private:
  std::function<void()> onRun_;
  std::function<void()> onDestroy_;
};

std::unique_ptr<ISerialWorkItem> item(std::function<void()> onRun, std::function<void()> onDestroy = {}) {
  return std::make_unique<FunctionItem>(std::move(onRun), std::move(onDestroy));
}

class DispatcherQueueSerialExecutorTest : public ::testing::Test {
 protected:
  // Declared first because the queue, its control and the executor are made from it; they are
  // destroyed before it in turn.
  platform::winui::DispatcherQueueController controller =
      platform::winui::DispatcherQueueController::createOnCurrentThread(platform::winui::DispatcherQueueTime::manual);
  platform::winui::DispatcherQueue queue = controller.dispatcherQueue();
  platform::winui::DispatcherQueueTestControl control{queue};
  DispatcherQueueSerialExecutor executor{queue};
  std::vector<std::string> log;
};

TEST_F(DispatcherQueueSerialExecutorTest, RunsOnTheUiThreadInOrderWithOtherNormalWork) {
  std::atomic<bool> currentInItem{false};
  std::thread worker([&] {
    executor.post(item([&] {
      log.push_back("item 1");
      currentInItem = executor.isCurrent();
    }));
    ASSERT_TRUE(queue.tryEnqueue([&] { log.push_back("other normal work"); }));
    executor.post(item([&] { log.push_back("item 2"); }));
    EXPECT_FALSE(executor.isCurrent());
  });
  // The worker only posts. The log is first written by runUntilIdle() on this thread, so it needs
  // no lock.
  worker.join();
  EXPECT_TRUE(log.empty());
  control.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"item 1", "other normal work", "item 2"}));
  EXPECT_TRUE(currentInItem);
  EXPECT_TRUE(executor.isCurrent());
}

TEST_F(DispatcherQueueSerialExecutorTest, PostFromInsideAnItemRunsAfterItNeverInline) {
  executor.post(item([&] {
    // Had the inner item run inline, the log would begin with "inner".
    executor.post(item([&] { log.push_back("inner"); }));
    log.push_back("outer ends");
  }));
  control.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"outer ends", "inner"}));
}

TEST_F(DispatcherQueueSerialExecutorTest, ThrowingItemIsSwallowedAndTheNextRuns) {
  executor.post(item([] { throw std::runtime_error("item failed"); }));
  executor.post(item([&] { log.push_back("next"); }));
  EXPECT_NO_THROW(control.runUntilIdle());
  EXPECT_EQ(log, (std::vector<std::string>{"next"}));
}

TEST_F(DispatcherQueueSerialExecutorTest, NullItemIsIgnored) {
  executor.post(nullptr);
  EXPECT_EQ(control.pendingCount(), 0u);
}

TEST_F(DispatcherQueueSerialExecutorTest, PostAfterShutdownBeganDestroysItemUnrunOnCallerWithoutThrowing) {
  // Shut down before the post, so that the queue refuses the handler.
  controller.shutdownQueue();
  bool ran = false;
  std::thread::id destroyedOn;
  std::thread::id poster;
  // Joined at once, so both thread ids are set before they are compared.
  std::thread([&] {
    poster = std::this_thread::get_id();
    EXPECT_NO_THROW(executor.post(item([&] { ran = true; }, [&] { destroyedOn = std::this_thread::get_id(); })));
  }).join();
  EXPECT_FALSE(ran);
  // An item that was never destroyed would leave destroyedOn at the default id, which equals no
  // running thread's.
  EXPECT_EQ(destroyedOn, poster);
}

TEST_F(DispatcherQueueSerialExecutorTest, ItemIsDestroyedOnTheUiThreadAfterItRan) {
  std::thread::id destroyedOn;
  // Posted from another thread, so that the destroying thread differs from the posting one.
  std::thread([&] { executor.post(item([] {}, [&] { destroyedOn = std::this_thread::get_id(); })); }).join();
  control.runUntilIdle();
  EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST_F(DispatcherQueueSerialExecutorTest, DestroyingTheExecutorLeavesEnqueuedItemsToRun) {
  {
    // Gone at the end of this block, before the queue has run anything.
    DispatcherQueueSerialExecutor shortLived(queue);
    shortLived.post(item([&] { log.push_back("still runs"); }));
  }
  control.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"still runs"}));
}

TEST(DispatcherQueueSerialExecutor, QueueErrorIsThrownAsHresultErrorAndTheItemIsReleasedOnCaller) {
  // A default-constructed queue is an empty handle, so the error comes from the enqueue in post(),
  // not from this constructor.
  DispatcherQueueSerialExecutor executor{platform::winui::DispatcherQueue()};
  bool destroyed = false;
  try {
    executor.post(item([] {}, [&] { destroyed = true; }));
    ADD_FAILURE() << "an empty queue must fail the post";
  } catch (const platform::winui::hresult_error& e) {
    EXPECT_EQ(e.code(), platform::hr::pointer);
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace murmurquill
