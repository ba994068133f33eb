/*
 * Tests the queue's timers, its wake handler and its waits. The fixture puts the calling thread's
 * queue on a manual clock, so a timer ticks only when a test advances that clock and then
 * dispatches. The last two tests do without the fixture: one counts the threads of the process,
 * the other blocks a second thread in a real wait.
 */
#include "platform/winmsg/MessageQueue.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"

namespace murmurquill::platform::winmsg {
namespace {

using namespace std::chrono_literals;

// Linux lists one entry per thread in this directory; the entries starting with a dot are not
// threads. The result is 0 when the directory cannot be opened.
std::size_t threadsOfThisProcess() {
  std::size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

// The calling thread's queue on a manual clock; every timer a test arms is stopped at its end,
// since the queue outlives the test.
class MessageQueueTimerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  // Declared after `clock`, which it refers to, and so destroyed before it.
  ScopedClockOverride clockOverride{clock};
  std::shared_ptr<MessageQueue> queue = MessageQueue::forCurrentThread();
  std::vector<std::uint64_t> armed;
  std::vector<std::int64_t> tickedAt;

  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow().time_since_epoch()).count();
  }
  std::uint64_t every(std::chrono::milliseconds interval) {
    armed.push_back(queue->startTimer(interval, [this] { tickedAt.push_back(nowMs()); }));
    return armed.back();
  }
  void TearDown() override {
    // The ticks write through `this`, so a timer left armed would reach a destroyed fixture at a
    // later dispatch. Ids a test has already stopped are ignored.
    for (auto id : armed) queue->stopTimer(id);
    queue->setWakeHandler({});
  }
};

TEST_F(MessageQueueTimerTest, TicksOnceWhenDueAndAnIntervalAfterItRan) {
  every(200ms);
  const std::int64_t start = nowMs();
  struct Step {
    std::string_view name;
    std::chrono::milliseconds advance;
    std::vector<std::int64_t> ticks;  // ms after the start
  };
  // The steps share one clock and `tickedAt`, so each lists all ticks so far. After the tick at
  // 200 the next is due at 400. The clock then jumps to 850, past 400, 600 and 800, yet one tick
  // runs, and the next is due at 850 + 200 = 1050.
  const Step steps[] = {
      {"one ms early", 199ms, {}},
      {"at its deadline", 1ms, {200}},
      {"not again at once", 0ms, {200}},
      {"late by 450 ms: once, not three times", 650ms, {200, 850}},
      {"an interval after the late one ran", 200ms, {200, 850, 1050}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    clock.advance(s.advance);
    queue->dispatchPending();
    std::vector<std::int64_t> ticks;
    for (auto t : tickedAt) ticks.push_back(t - start);
    EXPECT_EQ(ticks, s.ticks);
  }
}

TEST_F(MessageQueueTimerTest, NextDueIsTheEarliestArmedTimerAndNoneWithout) {
  EXPECT_FALSE(queue->nextTimerDue());
  const auto start = clock.steadyNow();
  // The slower timer is armed first, so the earliest deadline is not simply that of the first id.
  const auto slow = every(1000ms);
  const auto fast = every(200ms);
  EXPECT_EQ(queue->nextTimerDue(), start + 200ms);
  queue->stopTimer(fast);
  EXPECT_EQ(queue->nextTimerDue(), start + 1000ms);
  queue->stopTimer(slow);
  EXPECT_FALSE(queue->nextTimerDue());
}

TEST_F(MessageQueueTimerTest, WakeHandlerHearsOfPostsAndOfTimerChanges) {
  int woken = 0;
  queue->setWakeHandler([&] { ++woken; });
  queue->post([] {});
  EXPECT_EQ(woken, 1) << "a post";
  const auto id = every(200ms);
  EXPECT_EQ(woken, 2) << "a timer armed";
  queue->stopTimer(id);
  EXPECT_EQ(woken, 3) << "a timer stopped";
  queue->stopTimer(id);
  EXPECT_EQ(woken, 3) << "an unknown id changes nothing";
  // Runs the posted item, which would otherwise stay in this thread's queue for the next test.
  queue->dispatchPending();
}

TEST(MessageQueueWaits, ArmingATimerStartsNoThread) {
  auto queue = MessageQueue::forCurrentThread();
  const auto before = threadsOfThisProcess();
  const auto id = queue->startTimer(200ms, [] {});
  EXPECT_EQ(threadsOfThisProcess(), before);
  queue->stopTimer(id);
}

TEST(MessageQueueWaits, TimerArmedFromAnotherThreadEndsAnOwnersWaitWithoutDeadline) {
  // Only the owner thread can obtain its queue from `forCurrentThread`, so it hands the queue over
  // through the promise.
  std::promise<std::shared_ptr<MessageQueue>> made;
  std::atomic<bool> ticked{false};
  std::size_t ran = 0;
  std::thread owner([&] {
    auto queue = MessageQueue::forCurrentThread();
    made.set_value(queue);
    // No timer and nothing posted when the wait begins: only the timer armed below ends it.
    ran = queue->waitAndDispatch(std::chrono::minutes(2));
  });
  auto queue = made.get_future().get();
  // Due at once, so the owner's wait, once told of it, ends on the deadline and not the bound.
  const auto id = queue->startTimer(0ms, [&] { ticked = true; });
  owner.join();
  // The owner thread has ended and released its own reference; the one held here keeps the queue
  // alive for this call.
  queue->stopTimer(id);
  EXPECT_TRUE(ticked.load());
  // A dispatch runs a due timer once, so even an interval of 0 ms gives one tick and not an
  // endless round.
  EXPECT_EQ(ran, 1u);
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
