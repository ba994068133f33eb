/*
 * Runs the timer on a dispatcher queue with manual time, where advancing the clock decides which
 * ticks run.
 */
#include "App/UiThread/DispatcherQueueRepeatingTimer.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::winui::DispatcherQueue;
using platform::winui::DispatcherQueueController;
using platform::winui::DispatcherQueueTestControl;
using platform::winui::DispatcherQueueTime;

TEST(DispatcherQueueRepeatingTimer, TicksEveryIntervalUntilStoppedOrGone) {
  // Comes before the timer, whose constructor asks for the current thread's queue.
  auto controller = DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual);
  DispatcherQueueTestControl queue(DispatcherQueue::getForCurrentThread());
  int ticks = 0;
  auto timer = std::make_unique<DispatcherQueueRepeatingTimer>();
  timer->start(15s, [&] { ++ticks; });
  queue.advanceBy(14s);
  EXPECT_EQ(ticks, 0);
  queue.advanceBy(1s);
  EXPECT_EQ(ticks, 1);
  // 30 s hold two more intervals of 15 s: 1 + 2 = 3.
  queue.advanceBy(30s);
  EXPECT_EQ(ticks, 3);
  timer->stop();
  queue.advanceBy(30s);
  EXPECT_EQ(ticks, 3);
  timer->start(1s, [&] { ticks += 10; });
  // 3 + 10 = 13; an old callback still subscribed would make it 14.
  queue.advanceBy(1s);
  EXPECT_EQ(ticks, 13) << "a new start replaces the old tick";
  timer.reset();
  queue.advanceBy(10s);
  EXPECT_EQ(ticks, 13);
}

}  // namespace
}  // namespace murmurquill
