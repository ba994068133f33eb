#include "Services/System/SystemPowerMonitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/winmsg/PowerNotifications.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

struct SuspendChanges final : ISystemPowerObserver {
  void onSystemSuspendChanged(bool suspended) override { seen.push_back(suspended); }
  std::vector<bool> seen;
};

TEST(SystemPowerMonitor, ObserversHearOnlyChanges) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> events;
    std::vector<bool> expected;
    bool suspendedAfter;
  } cases[] = {
      {"suspend then both resume events",
       {winmsg::pbtApmSuspend, winmsg::pbtApmResumeSuspend, winmsg::pbtApmResumeAutomatic},
       {true, false},
       false},
      {"resume alone after start", {winmsg::pbtApmResumeAutomatic}, {}, false},
      {"a repeated suspend", {winmsg::pbtApmSuspend, winmsg::pbtApmSuspend}, {true}, true},
      {"power status and unknown events", {winmsg::pbtApmPowerStatusChange, 32787, 0}, {}, false},
      {"power status while suspended", {winmsg::pbtApmSuspend, winmsg::pbtApmPowerStatusChange}, {true}, true},
  };
  for (const auto& c : cases) {
    WindowsSystemPowerMonitor monitor;
    auto observer = std::make_shared<SuspendChanges>();
    auto connection = monitor.addObserver(observer);
    for (const auto event : c.events) winmsg::broadcastPowerEvent(event);
    EXPECT_EQ(observer->seen, c.expected) << c.name;
    EXPECT_EQ(monitor.isSuspended(), c.suspendedAfter) << c.name;
  }
}

TEST(SystemPowerMonitor, AnObserverAddedWhileSuspendedWaitsForTheNextChange) {
  WindowsSystemPowerMonitor monitor;
  winmsg::broadcastPowerEvent(winmsg::pbtApmSuspend);
  auto late = std::make_shared<SuspendChanges>();
  auto connection = monitor.addObserver(late);
  EXPECT_TRUE(late->seen.empty());
  EXPECT_TRUE(monitor.isSuspended());
  winmsg::broadcastPowerEvent(winmsg::pbtApmResumeSuspend);
  EXPECT_EQ(late->seen, std::vector<bool>{false});
}

TEST(SystemPowerMonitor, MonitorsSideBySideAndOneAfterAnother) {
  auto first = std::make_unique<WindowsSystemPowerMonitor>();
  WindowsSystemPowerMonitor second;
  winmsg::broadcastPowerEvent(winmsg::pbtApmSuspend);
  EXPECT_TRUE(first->isSuspended());
  EXPECT_TRUE(second.isSuspended());
  first.reset();
  // The class stays registered; a new monitor registers it again without error.
  WindowsSystemPowerMonitor third;
  winmsg::broadcastPowerEvent(winmsg::pbtApmResumeAutomatic);
  EXPECT_FALSE(third.isSuspended());
  EXPECT_FALSE(second.isSuspended());
}

TEST(SystemPowerMonitor, AnObserverThatThrowsIsDroppedAndTheOthersGoOn) {
  struct Throwing final : ISystemPowerObserver {
    void onSystemSuspendChanged(bool) override {
      ++calls;
      throw std::runtime_error("observer failed");
    }
    int calls = 0;
  };
  WindowsSystemPowerMonitor monitor;
  auto throwing = std::make_shared<Throwing>();
  auto steady = std::make_shared<SuspendChanges>();
  auto a = monitor.addObserver(throwing);
  auto b = monitor.addObserver(steady);
  winmsg::broadcastPowerEvent(winmsg::pbtApmSuspend);
  winmsg::broadcastPowerEvent(winmsg::pbtApmResumeSuspend);
  EXPECT_EQ(throwing->calls, 1);
  EXPECT_EQ(steady->seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace murmurquill
