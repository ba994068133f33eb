#include "platform/core/Thread.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace murmurquill::platform
