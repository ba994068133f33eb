#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

struct SentLevels {
  std::mutex mutex;
  std::vector<float> levels;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return levels.size();
  }
  // Waits in real time (a safety net only) until `n` levels were sent.
  bool reach(std::size_t n) {
    const auto bound = platform::realSteadyNow() + 10s;
    while (count() < n) {
      if (platform::realSteadyNow() > bound) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

AudioLevelSample level(float value) { return AudioLevelSample{SessionId{}, value, value, value}; }

TEST(DesktopWidgetLevelPumpTest, OnePeriodSendsOnlyItsNewestLevel) {
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  SentLevels sent;
  DesktopWidgetLevelPump pump([&](const AudioLevelSample& sample) {
    std::lock_guard lock(sent.mutex);
    sent.levels.push_back(sample.level);
  });
  for (int i = 1; i <= 100; ++i) pump.onLevel(level(static_cast<float>(i) / 100));
  clock.advance(33ms);
  EXPECT_EQ(sent.count(), 0u) << "not before the period ends";
  clock.advance(1ms);
  ASSERT_TRUE(sent.reach(1));
  EXPECT_EQ(sent.levels[0], 1.0f);

  clock.advance(200ms);
  pump.onLevel(level(0.5f));
  clock.advance(34ms);
  ASSERT_TRUE(sent.reach(2));
  EXPECT_EQ(sent.levels[1], 0.5f) << "periods without a level sent nothing";
  pump.close();
  pump.close();
  pump.onLevel(level(0.7f));
  clock.advance(100ms);
  EXPECT_EQ(sent.count(), 2u) << "nothing after close";
}

}  // namespace
}  // namespace murmurquill
