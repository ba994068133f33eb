#include "App/NativeHost/DesktopWidget/DesktopWidgetLevelPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"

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

// Real time bounds it only as a safety net.
bool threadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, std::chrono::seconds(10)); }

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

// The widget shows all day and a dictation is rare: between dictations the pump holds no thread,
// and the level of the next one still goes out at the end of its period on the pump's grid.
TEST(DesktopWidgetLevelPumpTest, AtRestThePumpHoldsNoThreadAndTheNextLevelKeepsTheGrid) {
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  SentLevels sent;
  std::mutex m;
  std::vector<std::uint32_t> senders;  // the thread of each send
  DesktopWidgetLevelPump pump([&](const AudioLevelSample& sample) {
    {
      std::lock_guard lock(m);
      senders.push_back(platform::currentThreadId());
    }
    sent.add(sample.level);
  });
  const auto sender = [&](std::size_t n) {
    std::lock_guard lock(m);
    return senders.at(n);
  };
  pump.onLevel(level(0.25f));
  clock.advance(34ms);
  ASSERT_TRUE(sent.reach(1)) << "no level was sent when the first period ended";

  clock.advance(widgetLevelPumpIdleEnd + 1ms);
  EXPECT_TRUE(threadEnds(sender(0))) << "the pump's thread stayed after the levels stopped";

  // 2,035 ms after the start; the grid's next period ends at 2,066.7 ms (62 periods).
  pump.onLevel(level(0.75f));
  clock.advance(30ms);
  EXPECT_EQ(sent.count(), 1u) << "not before the grid's period ends";
  clock.advance(2ms);
  ASSERT_TRUE(sent.reach(2)) << "the level after the rest was never sent";
  EXPECT_EQ(sent.levels[1], 0.75f);
  pump.close();
  EXPECT_TRUE(threadEnds(sender(1))) << "close left the pump's thread";
}

}  // namespace
}  // namespace murmurquill
