/*
 * Drives the service on a simulated desktop, with a manual wall clock, a manually advanced
 * dispatcher queue and a serial executor bound to the test thread. The fixture builds one service
 * with a recording observer; the tests start a hide, move time or change a preference, then check
 * the state, the armed timer and the number of notices. Wall clock and timer time are separate,
 * which lets a test move one without the other to act out a clock change.
 */
#include "Services/DesktopWidget/DesktopWidgetTemporaryHide.h"

#include <gtest/gtest.h>

#include <vector>

#include "Services/DesktopWidget/DesktopWidgetTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace winmsg = platform::winmsg;
namespace winui = platform::winui;

// Keeps each reported state in order, so a test can check both how many notices came and what the
// last one said.
class RecordingHideObserver final : public IDesktopWidgetTemporaryHideObserver {
 public:
  void onTemporaryHideChanged(const DesktopWidgetTemporaryHideState& state) override { states.push_back(state); }
  std::vector<DesktopWidgetTemporaryHideState> states;
};

class TemporaryHideTest : public ::testing::Test {
 protected:
  TemporaryHideTest()
      : controller(winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    // `hideTemporarily` asserts that it runs on the executor's thread, so the binding has to
    // precede the tests' calls.
    ui.bindToCurrentThread();
    service = DesktopWidgetTemporaryHideService::create(preferences.service, ui);
    // The service takes a weak pointer; the fixture's own `observer` member is what keeps the
    // recorder alive.
    connection = service->addObserver(observer);
  }

  std::chrono::system_clock::time_point now() const {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(platform::systemTimeMs()));
  }
  // Wall clock and the window timers move on together.
  void pass(std::chrono::milliseconds span) {
    // The clock moves first so that a timer fired by the queue reads the new time. In the other
    // order `recheck` would still see time remaining and arm the timer again instead of ending the
    // hide.
    clock.advance(span);
    queue.advanceBy(span);
  }
  std::uint64_t revision() const { return preferences.service.status().revision; }

  // Members are destroyed in reverse order, so the service goes before the preferences and the
  // executor it holds by reference, and the clock override outlasts them all.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  winui::DispatcherQueueController controller;
  winui::DispatcherQueueTestControl queue;
  winmsg::NativeWindowsTestControl desktop;
  ManualSerialExecutor ui;
  testing::ReadyPreferences preferences;
  std::shared_ptr<DesktopWidgetTemporaryHideService> service;
  std::shared_ptr<RecordingHideObserver> observer = std::make_shared<RecordingHideObserver>();
  ObserverConnection connection;
};

TEST_F(TemporaryHideTest, HidesForTwoHoursAndTheTimerEndsIt) {
  const auto start = now();
  service->hideTemporarily(revision());
  const auto hidden = service->state();
  ASSERT_TRUE(hidden.hiddenUntil);
  EXPECT_EQ(*hidden.hiddenUntil, start + 2h);
  EXPECT_TRUE(hidden.hiddenNow);
  EXPECT_EQ(hidden.preferencesRevision, revision());
  ASSERT_EQ(observer->states.size(), 1u);
  EXPECT_TRUE(desktop.isTimerArmed(service->timerWindow(), 1));

  // The first timer is armed for exactly 7,200,000 ms, without the extra millisecond of a recheck.
  // One millisecond short the widget is still hidden; at the full span the remaining time is 0 and
  // the hide ends.
  pass(2h - 1ms);
  EXPECT_TRUE(service->state().hiddenNow);
  pass(1ms);
  EXPECT_FALSE(service->state().hiddenUntil);
  EXPECT_FALSE(service->state().hiddenNow);
  ASSERT_EQ(observer->states.size(), 2u);
  EXPECT_FALSE(observer->states.back().hiddenUntil);
  EXPECT_FALSE(desktop.isTimerArmed(service->timerWindow(), 1));
}

TEST_F(TemporaryHideTest, RefusesAStaleRevisionUnreadyPreferencesOrShowAlwaysOff) {
  service->hideTemporarily(revision() + 1);
  EXPECT_FALSE(service->state().hiddenUntil);

  preferences.set("widget.showAlways", false);
  preferences.settle();
  // The revision is read again after the change, so it matches and the preference value alone
  // causes the refusal.
  service->hideTemporarily(revision());
  EXPECT_FALSE(service->state().hiddenUntil);

  preferences.service.unbindAccount();
  preferences.settle();
  service->hideTemporarily(revision());
  EXPECT_FALSE(service->state().hiddenUntil);
  EXPECT_TRUE(observer->states.empty());
}

TEST_F(TemporaryHideTest, ASecondHideRestartsTheTwoHours) {
  service->hideTemporarily(revision());
  pass(30min);
  service->hideTemporarily(revision());
  EXPECT_EQ(*service->state().hiddenUntil, now() + 2h);
  // This reaches 2 h 30 min less 1 ms after the first call, well past the first end, so a leftover
  // first timer or end would show here.
  pass(2h - 1ms);
  EXPECT_TRUE(service->state().hiddenNow) << "the first timer was restarted, not left to fire";
  pass(1ms);
  EXPECT_FALSE(service->state().hiddenUntil);
}

TEST_F(TemporaryHideTest, TimeChangeAndPowerBroadcastsRecheckTheWallClock) {
  service->hideTemporarily(revision());
  const auto end = *service->state().hiddenUntil;

  // Back one hour: the hide lasts an hour longer by the timer.
  clock.setSystemTimeMs(platform::systemTimeMs() - 3'600'000);
  EXPECT_EQ(desktop.broadcast(winmsg::wmTimeChange, 0, 0), 1u);
  queue.runUntilIdle();
  EXPECT_EQ(service->state().hiddenUntil, end);
  // The clock now stands one hour before the start, so 3 h remain and the recheck arms 10,800,001
  // ms. After 2 h one hour is left; the timer comes due one millisecond past the unchanged end.
  pass(2h);
  EXPECT_TRUE(service->state().hiddenNow);
  pass(1h + 1ms);  // re-armed with the remaining time and one millisecond
  EXPECT_FALSE(service->state().hiddenUntil);

  // Past the end: the next broadcast ends it without waiting for the timer.
  service->hideTemporarily(revision());
  // Three hours forward passes the two-hour end by one hour, so `recheck` finds a negative
  // remainder. The queue's time is not advanced, which leaves the broadcast as the cause of the
  // end.
  clock.setSystemTimeMs(platform::systemTimeMs() + 3 * 3'600'000);
  desktop.broadcast(winmsg::wmPowerBroadcast, winmsg::pbtApmResumeAutomatic, 0);
  queue.runUntilIdle();
  EXPECT_FALSE(service->state().hiddenUntil);
  EXPECT_FALSE(desktop.isTimerArmed(service->timerWindow(), 1));
}

TEST_F(TemporaryHideTest, TheWindowAnswersItsMessagesWhetherHiddenOrNot) {
  const auto window = service->timerWindow();
  // No hide is running, so `recheck` is skipped and no notice goes out, yet the power broadcast
  // still gets 1 and the others 0.
  EXPECT_EQ(winmsg::sendMessage(window, winmsg::wmPowerBroadcast, 0, 0), 1);
  EXPECT_EQ(winmsg::sendMessage(window, winmsg::wmTimeChange, 0, 0), 0);
  EXPECT_EQ(winmsg::sendMessage(window, winmsg::wmTimer, 1, 0), 0) << "a timer after a cancel changes nothing";
  EXPECT_TRUE(observer->states.empty());
}

TEST_F(TemporaryHideTest, AChangeOfShowAlwaysOrOfTheAccountEndsTheHide) {
  service->hideTemporarily(revision());
  preferences.set("widget.showAlways", false);
  preferences.settle();
  EXPECT_FALSE(service->state().hiddenUntil);
  EXPECT_FALSE(desktop.isTimerArmed(service->timerWindow(), 1));

  // This change also reaches the cancel path, but finds no hide and adds no notice.
  preferences.set("widget.showAlways", true);
  preferences.settle();
  service->hideTemporarily(revision());
  ASSERT_TRUE(service->state().hiddenNow);
  preferences.service.unbindAccount();
  preferences.service.bindAccount(AccountPreferenceScope{"test", "account-2"});
  preferences.settle();
  EXPECT_FALSE(service->state().hiddenUntil) << "another account may hold any value";
  // Two hides and two ends give four notices. Further preference changes during the account switch
  // find the end already cleared and report nothing.
  EXPECT_EQ(observer->states.size(), 4u);
}

TEST_F(TemporaryHideTest, APreferenceChangeOnAnotherThreadIsHandledOnTheUiThread) {
  service->hideTemporarily(revision());
  preferences.set("widget.showAlways", false);
  preferences.settleOnAnotherThread();
  EXPECT_TRUE(service->state().hiddenNow) << "nothing changes off the UI thread";
  // The one task run is the posted cancel. Until it runs, both the end and the timer stay as they
  // were.
  EXPECT_EQ(ui.runUntilIdle(), 1u);
  EXPECT_FALSE(service->state().hiddenUntil);
  EXPECT_FALSE(desktop.isTimerArmed(service->timerWindow(), 1));
  EXPECT_EQ(observer->states.size(), 2u);
}

TEST_F(TemporaryHideTest, AFailingTimerRefusesTheHideAndEndsARunningOne) {
  desktop.failTimers(true);
  EXPECT_THROW(
      {
        try {
          service->hideTemporarily(revision());
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Unable to schedule DesktopWidget hide expiry");
          // The inner handler checks the text, then rethrows so that `EXPECT_THROW` can check the
          // type.
          throw;
        }
      },
      std::runtime_error);
  EXPECT_FALSE(service->state().hiddenUntil);

  desktop.failTimers(false);
  service->hideTemporarily(revision());
  desktop.failTimers(true);
  // The time change forces a recheck with nearly the whole two hours left; arming fails, and
  // `endHide` clears the state.
  winmsg::sendMessage(service->timerWindow(), winmsg::wmTimeChange, 0, 0);
  EXPECT_FALSE(service->state().hiddenUntil) << "a hide that cannot be re-armed ends at once";
}

TEST_F(TemporaryHideTest, ASecondServiceReusesTheWindowClassAndEachHasItsOwnWindow) {
  // The fixture's service has already registered the class, so this construction goes through the
  // accepted `classAlreadyExists` result.
  auto second = DesktopWidgetTemporaryHideService::create(preferences.service, ui);
  EXPECT_NE(second->timerWindow(), service->timerWindow());
  const auto window = second->timerWindow();
  // The preferences were given only a weak pointer, so this drops the last owner and the
  // destructor destroys the window at once.
  second.reset();
  EXPECT_FALSE(winmsg::isWindow(window));
}

}  // namespace
}  // namespace murmurquill
