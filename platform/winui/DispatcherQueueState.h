#pragma once
// Shared state behind the dispatcher queue, its controller and its timers. Private to the
// DispatcherQueue*.cpp files.
//
// One mutex per queue guards the queue and every timer created from it. No handler, tick
// handler or destructor of either runs while it is held.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winui::dispatcher_detail {

struct TimerState;

// A queued handler, or (with `timer` set and no handler) a timer's tick.
struct Entry {
  DispatcherQueueHandler handler;
  std::shared_ptr<TimerState> timer;
  std::uint64_t generation = 0;
  // The order in which it joined the queue (QueueState::nextEntryOrder), across priorities.
  std::uint64_t order = 0;
};

struct TimerState {
  explicit TimerState(std::shared_ptr<QueueState> q) : queue(std::move(q)) {}

  const std::shared_ptr<QueueState> queue;
  // Guarded by queue->mutex.
  TimeSpan interval{0};
  bool repeating = true;
  // Its ticks move what the windows show (DispatcherQueueTimer::setTicksDrawNothing).
  bool ticksDraw = true;
  bool running = false;
  TimeSpan due{0};
  std::uint64_t armOrder = 0;
  // Bumped by every start and stop; a queued tick of an older generation is dropped.
  std::uint64_t generation = 1;
  // Generation whose tick sits in the queue; 0 when none.
  std::uint64_t queuedGeneration = 0;
  std::int64_t nextToken = 1;
  std::vector<std::pair<std::int64_t, DispatcherQueueTimer::TickHandler>> tickHandlers;
};

struct QueueState : std::enable_shared_from_this<QueueState> {
  enum class Phase { running, shuttingDown, shutDown };

  explicit QueueState(DispatcherQueueTime time);

  // Caller holds the lock.
  TimeSpan nowLocked() const;
  // Appends `entry` at `priority`, numbered in the order it came.
  void pushLocked(std::int32_t priority, Entry entry);
  // The entry `runOne` would take next; null when none.
  const Entry* nextEntryLocked() const;
  bool hasWorkLocked() const;
  std::size_t pendingLocked() const;
  // Moves every armed timer that is due by `now` into the queue as a tick, in due order.
  void queueDueTimersLocked(TimeSpan now);
  // Earliest due time of an armed timer whose tick is not queued; false when none.
  bool earliestDueLocked(TimeSpan& due) const;
  // Refuses work and disarms every timer; the disarmed timers go to `released` so that the
  // caller drops them after unlocking.
  void beginShutdownLocked(std::vector<std::shared_ptr<TimerState>>& released);
  void finishShutdownLocked();

  enum class RunResult { none, ran, dropped };
  // Owner thread, inside a run. Takes the next entry and runs it outside the lock (a tick of a
  // timer stopped or restarted since it was queued is dropped instead). Returns with the lock
  // held, also when it rethrows an exception that the thread's sink declined; the entry is
  // destroyed by then.
  RunResult runOne(std::unique_lock<std::mutex>& lock);
  // Owner thread: throws unless this thread owns the queue and no run of it is active.
  void enterRun(std::unique_lock<std::mutex>& lock);
  void leaveRun(std::unique_lock<std::mutex>& lock);
  // Owner thread, inside enterRun: runs until nothing is ready now; finishes a begun shut-down.
  std::size_t runUntilIdle(std::unique_lock<std::mutex>& lock);

  const std::thread::id owner;
  const DispatcherQueueTime time;
  const std::chrono::steady_clock::time_point origin;

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::map<std::int32_t, std::deque<Entry>, std::greater<>> queued;
  std::vector<std::shared_ptr<TimerState>> armed;
  TimeSpan manualNow{0};
  Phase phase = Phase::running;
  bool exitRequested = false;
  // True while a run call (loop, test drive or drain) is active on the owner thread.
  bool running = false;
  // True while `runEventLoop` is blocked waiting for work.
  bool waitingInLoop = false;
  // Told, on the owner thread with the lock held, each time `runEventLoop` leaves such a wait.
  std::function<void()> waitEnded;
  // Told, on the enqueuing thread with the lock held, when another thread enqueues a handler
  // while the owner is not waiting for work (DispatcherQueueActivity.h).
  std::function<void()> queuedWhileBusy;
  std::uint64_t nextArmOrder = 1;
  // Called unlocked, on the queue's thread, when `runEventLoop` is about to wait after it ran
  // something (DispatcherQueueActivity.h).
  std::function<void()> beforeWait;
  bool ranSinceWait = false;
  // Numbers the entries as they join the queue.
  std::uint64_t nextEntryOrder = 1;
  // While work keeps coming: the entries numbered below this were queued when the run since the
  // observer last ran began, and once they have all run the observer runs before any later one.
  std::uint64_t batchEnd = 0;
};

// The calling thread's queue; empty when it has none.
std::shared_ptr<QueueState> currentQueueState();

// Marks the queue as being run for the life of one run call, also when it ends by exception.
class RunScope {
 public:
  RunScope(QueueState& state, std::unique_lock<std::mutex>& lock) : state_(state), lock_(lock) {
    state_.enterRun(lock_);
  }
  ~RunScope() { state_.leaveRun(lock_); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  QueueState& state_;
  std::unique_lock<std::mutex>& lock_;
};

}  // namespace murmurquill::platform::winui::dispatcher_detail
