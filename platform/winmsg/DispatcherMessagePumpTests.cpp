/*
 * Checks on manual time that the pump delivers posted messages in order and holds a dispatcher
 * deadline only while a message timer needs one. The fixture links the platform clock, the
 * dispatcher, the message queue and the pump, and its loop steps from one deadline to the next,
 * counting wake-ups. The tests compare those counts with the recorded tick times, so a wake-up
 * that runs no timer shows as a surplus.
 */
#include "platform/winmsg/DispatcherMessagePump.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/winui/DispatcherQueueActivity.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

// A UI thread on manual time: the dispatcher and the platform clock move together, and each
// deadline the dispatcher holds is counted as one wake-up of the thread.
class DispatcherMessagePumpTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the override needs the clock, and
  // the pump needs both queues.
  ManualClock clock;
  ScopedClockOverride clockOverride{clock};
  winui::DispatcherQueueController controller =
      winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
  winui::DispatcherQueue dispatcher = controller.dispatcherQueue();
  winui::DispatcherQueueTestControl control{dispatcher};
  std::shared_ptr<MessageQueue> messages = MessageQueue::forCurrentThread();
  std::unique_ptr<DispatcherMessagePump> pump = DispatcherMessagePump::attach(messages, dispatcher);
  std::vector<std::uint64_t> armed;
  std::vector<std::int64_t> tickedAt;
  // Deadlines of the dispatcher that came due, and those of them that ran no message timer.
  int wakes = 0;
  int idleWakes = 0;

  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow().time_since_epoch()).count();
  }
  // May be called from another thread, but neither vector is locked, so that thread must be joined
  // before the test goes on.
  std::uint64_t every(std::chrono::milliseconds interval) {
    armed.push_back(messages->startTimer(interval, [this] { tickedAt.push_back(nowMs()); }));
    return armed.back();
  }
  // Moves both clocks by `span`, stopping at each deadline the dispatcher holds, as a thread
  // that sleeps until its next deadline would.
  void live(std::chrono::milliseconds span) {
    const auto end = control.now() + span;
    for (;;) {
      control.runUntilIdle();
      const auto due = winui::nextTimerDueOfCurrentQueue();
      // A deadline exactly at `end` is still served; only a later one stops the loop.
      if (!due || *due > end) break;
      const auto step = *due - control.now();
      // The platform clock moves first: the handler that `advanceBy` runs asks it which message
      // timers are due, and with the old time it would find none and count as an idle wake.
      clock.advance(step);
      const auto ticksBefore = tickedAt.size();
      control.advanceBy(step);
      ++wakes;
      idleWakes += tickedAt.size() == ticksBefore;
    }
    const auto rest = end - control.now();
    clock.advance(rest);
    control.advanceBy(rest);
  }
  void TearDown() override {
    // The timer handlers capture the fixture, so they are stopped while it still exists.
    for (auto id : armed) messages->stopTimer(id);
    pump.reset();
    control.runUntilIdle();
  }
};

TEST_F(DispatcherMessagePumpTest, PostedMessagesRunInTheDispatchersHandlersInOrder) {
  std::vector<std::string> ran;
  std::thread([&] {
    messages->post([&] { ran.push_back("first"); });
    messages->post([&] { ran.push_back("second"); });
  }).join();
  EXPECT_TRUE(ran.empty()) << "nothing runs until the dispatcher does";
  control.runUntilIdle();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DispatcherMessagePumpTest, ThreadWakesOncePerTimerDeadlineAndNeverWithoutOne) {
  control.runUntilIdle();
  EXPECT_FALSE(winui::nextTimerDueOfCurrentQueue()) << "no message timer, no deadline";
  const auto start = nowMs();
  const auto id = every(200ms);
  live(1050ms);
  std::vector<std::int64_t> ticks;
  for (auto t : tickedAt) ticks.push_back(t - start);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{200, 400, 600, 800, 1000}));
  EXPECT_EQ(wakes, 5);
  EXPECT_EQ(idleWakes, 0);

  // The dispatcher's timer goes when the pump next re-arms and finds no message timer due, hence
  // the run before the check.
  messages->stopTimer(id);
  control.runUntilIdle();
  EXPECT_FALSE(winui::nextTimerDueOfCurrentQueue()) << "the timer stopped, the deadline went with it";
  live(10s);
  EXPECT_EQ(wakes, 5);
}

TEST_F(DispatcherMessagePumpTest, EarliestOfSeveralTimersIsTheOneDeadlineHeld) {
  every(300ms);
  every(200ms);
  // One timer ticks at 200, 400 and 600, the other at 300 and 600; both ticks at 600 share a
  // wake-up, so five ticks take four.
  live(650ms);
  EXPECT_EQ(tickedAt.size(), 5u) << "200, 300, 400, 600 and 600";
  EXPECT_EQ(wakes, 4);
  EXPECT_EQ(idleWakes, 0);
}

TEST_F(DispatcherMessagePumpTest, TimerArmedOnAnotherThreadGetsItsDeadline) {
  std::thread([&] { every(200ms); }).join();
  live(250ms);
  EXPECT_EQ(tickedAt.size(), 1u);
  EXPECT_EQ(idleWakes, 0);
}

TEST_F(DispatcherMessagePumpTest, DetachedPumpDispatchesNothingAndHoldsNoDeadline) {
  int ran = 0;
  every(200ms);
  messages->post([&] { ++ran; });
  // The handler queued by `attach` has not run yet. It holds only a weak reference to the pump's
  // state, so it finds nothing to do.
  pump.reset();
  live(1000ms);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(tickedAt.empty());
  EXPECT_FALSE(winui::nextTimerDueOfCurrentQueue());
  messages->dispatchPending();
  EXPECT_EQ(ran, 1) << "what was posted stays in the message queue";
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
