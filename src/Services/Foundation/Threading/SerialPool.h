#pragma once
// Internal to this folder: the one pool of threads the process's PooledSerialExecutors run on, and
// the deadlines of every PooledDeadlineTimer, kept under the pool's lock so that a thread that
// waits for the next item also waits for the earliest deadline.
//
// Its threads, and what bounds them:
//  1. An executor with items is run by one pool thread at a time (PooledSerialExecutor.h, 1). A
//     thread that is free takes it; when every thread is busy, `schedule` starts one more. So the
//     pool holds at most one thread per executor whose items run or wait at the same moment, plus
//     the two below. `schedule` has no cap of its own, on purpose: an item may wait for another
//     executor's item (PooledSerialExecutor.h, 2), and a cap would leave that wait without a thread
//     to end it once reached. The system's limit on threads is the bound: a start it refuses fails
//     the post that needed it (std::system_error), and nothing stays queued for a thread that
//     never comes.
//  2. While deadlines are armed, one thread, the keeper, sleeps until the earliest of them (or
//     until told of an item or of an earlier deadline). Once one passes it posts the callbacks of
//     the passed deadlines and takes what they posted to pooled executors as the next items of its
//     own. Before any thread runs items while no other keeps the deadlines, it hands the keeping
//     to the parked thread (3), or starts a thread when there is none, so that a deadline falls
//     due on time however long the items around it block.
//  3. One thread more stays parked, asleep until it is handed an item or the deadlines, and while
//     deadlines are armed a second one: a deadline's work that hands work on to another executor
//     (or work posted from outside that does) then runs beside it on a parked thread, and the
//     keeper sleeps on instead of taking it and starting a thread to keep the deadlines for it.
//     Threads beyond the keeper and those end as soon as they find nothing to run. The keeper that runs
//     what a deadline posted and the parked thread that takes the deadlines from it swap parts at
//     every deadline, so deadlines falling due at rest start no thread, and no thread wakes while
//     nothing is posted and no deadline passes (on the real clock; under a test's clock the keeper
//     looks at it again every slice, ClockWaits.h).
//  4. At the process's end `endThreadsForExit` ends every thread that has nothing to run, and
//     from then on none is kept parked: each ends as soon as it finds nothing to run. It waits,
//     bounded, until every thread has ended and its thread_local storage is destroyed, so that the
//     leak check at exit meets no pool thread holding memory through that storage. (The check
//     finds a thread by its system id; a thread the system gave the id of an ended, not yet
//     joined thread is taken for that one, and its stack and storage are not looked at, so what
//     only they hold is reported as leaked. Ids come round again within a long run.) A keeper
//     stays while deadlines are armed, so a deadline a destructor waits for still falls due; the
//     wait then runs out. Items posted later still run: a thread is started for them as before
//     and ends after them.
//
// The pool is never destroyed, so that an executor still working while the process exits finds
// it; its threads are detached.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Services/Foundation/Threading/PooledSerialExecutor.h"

namespace murmurquill {

class SerialPool {
 public:
  struct Deadline;
  using DeadlineMap = std::multimap<std::chrono::steady_clock::time_point, Deadline>;
  // Where an arming waits in the pool's map; read and written only under the pool's lock.
  using DeadlineSlot = std::optional<DeadlineMap::iterator>;

  struct Deadline {
    // Keeps the owner (and `slot`, which it holds) alive until the deadline has been handled.
    std::shared_ptr<void> owner;
    DeadlineSlot* slot = nullptr;
    std::uint64_t generation = 0;
    // Called on a pool thread without the pool's lock once the deadline has passed.
    void (*fire)(const Deadline&) = nullptr;
  };

  // The pool's threads as they stand (tests and diagnostics): started, and free for the next item
  // (the parked thread and a keeper asleep until its deadline).
  struct Counts {
    std::size_t threads = 0;
    std::size_t idle = 0;
  };

  static SerialPool& instance();

  // Hands an executor that has items to a pool thread (1). Throws std::system_error when a thread
  // has to be started and none can be; the executor is then not listed.
  void schedule(std::shared_ptr<PooledSerialExecutor::Queue> queue);

  // Replaces the arming in `slot`. Throws std::system_error when a thread has to be started to
  // wait for it (every pool thread is busy) and none can be; nothing is queued then.
  void insertDeadline(std::chrono::steady_clock::time_point at, Deadline deadline);
  void removeDeadline(DeadlineSlot& slot);
  std::size_t deadlineCount();

  Counts counts();

  // Ends the threads as above (4); true once none is left within `bound` (real time), false when
  // one still runs an item or keeps a deadline. Called from the process's end, not undone.
  bool endThreadsForExit(std::chrono::milliseconds bound);

 private:
  SerialPool() = default;

  void startThread();
  void startThreadLocked();
  void removeDeadlineLocked(DeadlineSlot& slot);
  void handOffDeadlinesLocked();
  void serve();
  static void threadEnded();
  std::size_t keptIdleLocked() const;
  void keep(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  // The parked thread waits here; the keeper on `keeperWake_`, so that telling one never wakes
  // the other.
  std::condition_variable wake_;
  std::condition_variable keeperWake_;
  std::deque<std::shared_ptr<PooledSerialExecutor::Queue>> ready_;
  DeadlineMap deadlines_;
  std::size_t threads_ = 0;
  // Threads started and not yet ended with their thread_local storage destroyed; `ended_` is told
  // when it falls to zero.
  std::size_t alive_ = 0;
  std::condition_variable ended_;
  // The process ends (`endThreadsForExit`): no thread is kept parked.
  bool ending_ = false;
  // Threads parked on `wake_`.
  std::size_t idle_ = 0;
  // Started threads that have not yet taken the lock: each looks at the items and deadlines.
  std::size_t starting_ = 0;
  // A thread waits for the earliest deadline or posts the passed ones' callbacks.
  bool keeper_ = false;
  // The keeper sleeps until its deadline: it can take an item at once.
  bool keeperWaiting_ = false;
  // The keeper posts the callbacks of passed deadlines: it takes what they post next.
  bool firing_ = false;
};

}  // namespace murmurquill
