#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

struct SentLevels {
  std::mutex mutex;
  std::condition_variable sent;
  std::vector<float> levels;
  void add(float level) {
    {
      std::lock_guard lock(mutex);
      levels.push_back(level);
    }
    sent.notify_all();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return levels.size();
  }
  // Waits until `n` levels were sent; real time bounds it only as a safety net.
  bool reach(std::size_t n) {
    std::unique_lock lock(mutex);
    return sent.wait_for(lock, 10s, [&] { return levels.size() >= n; });
  }
};

AudioLevelSample level(float value) { return AudioLevelSample{SessionId{}, value, value, value}; }

TEST(DesktopWidgetLevelPumpTest, OnePeriodSendsOnlyItsNewestLevel) {
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  SentLevels sent;
  DesktopWidgetLevelPump pump([&](const AudioLevelSample& sample) { sent.add(sample.level); });
  for (int i = 1; i <= 100; ++i) pump.onLevel(level(static_cast<float>(i) / 100));
  clock.advance(33ms);
  EXPECT_EQ(sent.count(), 0u) << "not before the period ends";
  clock.advance(1ms);
  ASSERT_TRUE(sent.reach(1)) << "no level was sent when the first period ended";
  EXPECT_EQ(sent.levels[0], 1.0f);

  clock.advance(200ms);
  pump.onLevel(level(0.5f));
  clock.advance(34ms);
  ASSERT_TRUE(sent.reach(2)) << "no level was sent when the second period ended";
  EXPECT_EQ(sent.levels[1], 0.5f) << "periods without a level sent nothing";
  pump.close();
  pump.close();
  pump.onLevel(level(0.7f));
  clock.advance(100ms);
  EXPECT_EQ(sent.count(), 2u) << "nothing after close";
}

}  // namespace
}  // namespace murmurquill
