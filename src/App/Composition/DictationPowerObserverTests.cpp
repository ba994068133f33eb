/*
 * Broadcasts scripted power events to a real monitor and compares the callbacks the observer made,
 * as strings in call order. Further tests release the observer and check that neither events nor
 * the sleep check reach its callbacks any more.
 */
#include "App/Composition/DictationPowerObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winmsg/PowerNotifications.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

// The callbacks capture `this`, so an instance has to stay in place and outlive the observer; the
// tests declare it first.
struct DictationCalls {
  std::vector<std::string> calls;
  bool runtimeSuspended = false;
  DictationPowerObserver::Actions actions() {
    // "cancel:8" is fixed text, while the availability entry carries the enum's number: 0 for
    // available, 1 for unavailable.
    return {[this] { calls.push_back("cancel:8"); },
            [this](SystemAvailability a) { calls.push_back("availability:" + std::to_string(static_cast<int>(a))); },
            [this] { return runtimeSuspended; },
            {}};
  }
};

TEST(DictationPowerObserver, SuspendCancelsAndResumeRestoresAvailability) {
  struct Case {
    const char* name;
    bool suspendedBeforeAttach;
    bool runtimeSuspended;
    std::vector<std::uint64_t> events;
    std::vector<std::string> expected;
  } cases[] = {
      {"suspend then two resumes",
       false,
       false,
       {winmsg::pbtApmSuspend, winmsg::pbtApmResumeSuspend, winmsg::pbtApmResumeAutomatic},
       {"cancel:8", "availability:0"}},
      {"resume while the runtime is suspended",
       false,
       true,
       {winmsg::pbtApmSuspend, winmsg::pbtApmResumeAutomatic},
       {"cancel:8", "availability:1"}},
      {"attached while the computer sleeps", true, false, {}, {"cancel:8"}},
      {"attached while asleep, then resumed",
       true,
       false,
       {winmsg::pbtApmResumeSuspend},
       {"cancel:8", "availability:0"}},
  };
  for (const auto& c : cases) {
    WindowsSystemPowerMonitor monitor;
    // Sent before the attach, so the cancel can only come from attach's own look at the monitor.
    if (c.suspendedBeforeAttach) winmsg::broadcastPowerEvent(winmsg::pbtApmSuspend);
    DictationCalls dictation;
    dictation.runtimeSuspended = c.runtimeSuspended;
    auto observer = DictationPowerObserver::attach(monitor, dictation.actions());
    // In the first case the second resume adds no entry: the observer would report every call it
    // gets, so the monitor has to pass on changes only.
    for (const auto event : c.events) winmsg::broadcastPowerEvent(event);
    EXPECT_EQ(dictation.calls, c.expected) << c.name;
    EXPECT_EQ(observer->suspended(), monitor.isSuspended()) << c.name;
  }
}

TEST(DictationPowerObserver, ReleasedObserverHearsNothing) {
  WindowsSystemPowerMonitor monitor;
  DictationCalls dictation;
  auto observer = DictationPowerObserver::attach(monitor, dictation.actions());
  observer.reset();
  winmsg::broadcastPowerEvent(winmsg::pbtApmSuspend);
  EXPECT_TRUE(dictation.calls.empty());
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

// A sleep waits for the dictation the suspend cancelled: the observer answers for it while it
// lives, and not a moment longer (the controller it asks goes away after it).
TEST(DictationPowerObserver, SleepWaitsForTheDictationOnlyWhileTheObserverLives) {
  WindowsSystemPowerMonitor monitor;
  bool busy = true;
  DictationCalls calls;
  auto actions = calls.actions();
  // Captured by reference, so the test can flip the answer after the attach.
  actions.isSettled = [&busy] { return !busy; };
  auto observer = DictationPowerObserver::attach(monitor, actions);
  EXPECT_FALSE(winmsg::suspendWorkSettled());
  busy = false;
  EXPECT_TRUE(winmsg::suspendWorkSettled());
  // Busy again before the release: a check still registered would answer false, so the true below
  // shows that it is gone.
  busy = true;
  observer.reset();
  EXPECT_TRUE(winmsg::suspendWorkSettled());
}

}  // namespace
}  // namespace murmurquill
