#include "platform/core/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "platform/core/Thread.h"

namespace murmurquill::platform {
namespace {

using namespace std::chrono_literals;

// Tests act on another thread's wait by this: taken for a wait that is not one, a test would act
// too early and pass without proving that the call waits. A running thread is not asleep, and a
// thread asleep before it marked its call is not waiting inside it; once it waits in the call, it is.
TEST(BlockedCall, TellsOfAWaitOnlyOnceTheThreadSleepsInsideTheMarkedCall) {
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> spinner{0};
  std::thread running([&] {
    spinner = currentThreadId();
    while (!stop) {
    }
  });
  ASSERT_TRUE(becomesTrue([&] { return spinner != 0; }, 10s));
  EXPECT_FALSE(threadBlocks(spinner, 100ms)) << "a running thread was taken for a waiting one";
  stop = true;
  running.join();

  std::optional<BlockedCall> call;
  TestGate made, goOn, release;
  std::thread caller([&] {
    call.emplace();
    made.open();
    // Asleep, but before the call.
    EXPECT_TRUE(goOn.wait(10s));
    call->calling();
    // The call that waits.
    EXPECT_TRUE(release.wait(10s));
  });
  ASSERT_TRUE(made.wait(10s));
  EXPECT_FALSE(call->waitsInside(200ms)) << "a wait before the call was taken for one inside it";
  goOn.open();
  EXPECT_TRUE(call->waitsInside()) << "the wait inside the call was never seen";
  release.open();
  caller.join();
}

}  // namespace
}  // namespace murmurquill::platform
