/*
 * Checks expectOnExecutor from both sides: an item posted to a ThreadSerialExecutor passes, and a
 * direct call in a build without NDEBUG aborts with advice to post instead.
 */
#include "Services/Foundation/Threading/ExecutorCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"

namespace murmurquill {
namespace {

class CheckingItem final : public ISerialWorkItem {
 public:
  CheckingItem(const ISerialExecutor& executor, TestLatch& done) : executor_(executor), done_(done) {}
  void run() override {
    expectOnExecutor(executor_, "CheckingItem::run");
    done_.signal();
  }

 private:
  const ISerialExecutor& executor_;
  TestLatch& done_;
};

TEST(ExecutorCheck, AMemberRunAsAPostedItemPasses) {
  ThreadSerialExecutor executor;
  TestLatch done;
  executor.post(std::make_unique<CheckingItem>(executor, done));
  // A failed check would abort the process before the signal, so a successful wait shows that run
  // got past it.
  EXPECT_TRUE(done.wait());
}

#ifndef NDEBUG
// Called from another thread, a debug build stops at once and says what to do instead.
TEST(ExecutorCheck, ACallFromAnotherThreadStopsADebugBuildWithWhatToDo) {
  // This style re-runs the test binary for the child instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadSerialExecutor executor;
  EXPECT_DEATH(expectOnExecutor(executor, "Sample::step"),
               "Sample::step ran off its object's executor\\. .*post the call to the executor the object "
               "was given");
}
#endif

}  // namespace
}  // namespace murmurquill
