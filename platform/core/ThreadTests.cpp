#include "platform/core/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace murmurquill::platform {
namespace {

TEST(Thread, IdsAreDistinctPerThreadAndProcessIdIsOurs) {
  const auto mine = currentThreadId();
  std::uint32_t other = 0;
  std::thread([&] { other = currentThreadId(); }).join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, mine);
  EXPECT_EQ(currentProcessId(), static_cast<std::uint32_t>(::getpid()));
}

TEST(Thread, ALoweredPriorityIsTheCallingThreadsAlone) {
  const int before = ::getpriority(PRIO_PROCESS, currentThreadId());
  int lowered = before;
  bool changed = false;
  std::thread([&] {
    changed = lowerCurrentThreadPriority();
    lowered = ::getpriority(PRIO_PROCESS, currentThreadId());
  }).join();
  ASSERT_TRUE(changed);
  EXPECT_GT(lowered, before);
  EXPECT_EQ(::getpriority(PRIO_PROCESS, currentThreadId()), before) << "the caller's own thread is untouched";
}

}  // namespace
}  // namespace murmurquill::platform
