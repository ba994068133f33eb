#include "platform/core/Thread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

// The lowering is relative to the thread's own priority: a program started under nice (a busy
// machine's test run, a user's background start) still has its background threads below the rest.
// Threads take their creator's nice value, so each case starts from a thread set to it.
TEST(Thread, ALoweredPriorityIsTheCallingThreadsAlone) {
  const int process = ::getpriority(PRIO_PROCESS, currentThreadId());
  struct Case {
    int start;
    bool lowers;
  };
  const Case cases[] = {{process, process < 19}, {std::min(process + 5, 19), process + 5 < 19}, {19, false}};
  for (const auto& c : cases) {
    int before = 0;
    int lowered = 0;
    int afterward = 0;
    bool changed = false;
    std::thread([&] {
      // Raising one's own nice value is always allowed.
      ASSERT_EQ(::setpriority(PRIO_PROCESS, currentThreadId(), c.start), 0);
      before = ::getpriority(PRIO_PROCESS, currentThreadId());
      std::thread([&] {
        changed = lowerCurrentThreadPriority();
        lowered = ::getpriority(PRIO_PROCESS, currentThreadId());
      }).join();
      afterward = ::getpriority(PRIO_PROCESS, currentThreadId());
    }).join();
    EXPECT_EQ(before, c.start);
    EXPECT_EQ(changed, c.lowers) << "from nice " << c.start;
    if (c.lowers) {
      EXPECT_GT(lowered, before) << "from nice " << c.start;
    } else {
      EXPECT_EQ(lowered, 19) << "nothing is below the lowest, and nothing is raised";
    }
    EXPECT_EQ(afterward, before) << "the caller's own thread is untouched, from nice " << c.start;
  }
  EXPECT_EQ(::getpriority(PRIO_PROCESS, currentThreadId()), process);
}

}  // namespace
}  // namespace murmurquill::platform
