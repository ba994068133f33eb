#include "Services/Foundation/Threading/SerialPool.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace {

// Threads parked beside the keeper for the next item (3): two while deadlines are armed, so that a
// deadline's work handed on to another executor (or work posted from outside that hands on) finds
// a free thread while the first still runs, and the keeper sleeps on instead of taking it and
// starting a thread to keep the deadlines in its place; one once no deadline is armed.
constexpr std::size_t keptIdleWithDeadlines = 2;
constexpr std::size_t keptIdleWithout = 1;

// How long a program's end waits for a pool thread still running an item: longer than any item
// takes that is not stuck, short enough that a stuck one costs the exit little.
constexpr auto endOfProcessBound = std::chrono::seconds(2);

}  // namespace

SerialPool& SerialPool::instance() {
  static SerialPool* const pool = new SerialPool();
  return *pool;
}

void SerialPool::schedule(std::shared_ptr<PooledSerialExecutor::Queue> queue) {
  bool start = false;
  bool wakeParked = false;
  bool wakeKeeper = false;
  {
    std::lock_guard lock(mutex_);
    ready_.push_back(queue);
    // The keeper asleep until its deadline takes an item at once; one posting the callbacks of
    // passed deadlines takes what they posted next. The parked thread is told first, so that the
    // keeper sleeps on and hands nothing over.
    const std::size_t keeperFree = keeperWaiting_ || firing_ ? 1 : 0;
    if (ready_.size() > idle_ + keeperFree) {
      start = true;
      ++threads_;
    } else if (firing_ && ready_.size() == 1) {
      // The keeper takes it once it has posted. A parked thread told as well would find it taken
      // and, with the keeper's hand-over telling the next one, two would wake where one keeps.
    } else if (ready_.size() <= idle_) {
      wakeParked = true;
    } else {
      wakeKeeper = keeperWaiting_;
    }
  }
  // Told after the lock is let go, so the woken thread does not sleep again on it.
  if (wakeParked) wake_.notify_one();
  if (wakeKeeper) keeperWake_.notify_one();
  if (!start) return;
  try {
    startThread();
  } catch (...) {
    // Taken back while no thread has it: the refused post makes the executor idle and a later
    // post lists it anew, and an entry left behind would have two threads drain it at once.
    // A thread that took it meanwhile serves it, and the post stands.
    std::lock_guard lock(mutex_);
    const auto listed = std::find(ready_.begin(), ready_.end(), queue);
    if (listed == ready_.end()) return;
    ready_.erase(listed);
    throw;
  }
}

void SerialPool::insertDeadline(std::chrono::steady_clock::time_point at, Deadline deadline) {
  bool start = false;
  bool wakeParked = false;
  bool wakeKeeper = false;
  {
    std::lock_guard lock(mutex_);
    removeDeadlineLocked(*deadline.slot);
    DeadlineSlot& slot = *deadline.slot;
    const auto where = deadlines_.emplace(at, std::move(deadline));
    if (keeper_) {
      // The keeper waits for a later deadline (or is posting and looks again after).
      wakeKeeper = where == deadlines_.begin() && keeperWaiting_;
    } else if (idle_ > 0) {
      wakeParked = true;  // the parked thread becomes the keeper
    } else if (starting_ == 0) {
      start = true;  // every thread busy: one must wait for this deadline
      ++threads_;
    }
    slot = where;
    if (start) {
      try {
        startThreadLocked();
      } catch (...) {
        deadlines_.erase(where);
        slot.reset();
        --threads_;
        throw;
      }
    }
  }
  if (wakeParked) wake_.notify_one();
  if (wakeKeeper) keeperWake_.notify_one();
}

void SerialPool::removeDeadline(DeadlineSlot& slot) {
  bool wakeKeeper = false;
  bool wakeParked = false;
  {
    std::lock_guard lock(mutex_);
    removeDeadlineLocked(slot);
    // A keeper left with nothing to wait for gives its part up now rather than at the deadline
    // it slept for, so that the pool shrinks to its parked thread.
    wakeKeeper = deadlines_.empty() && keeperWaiting_;
    wakeParked = deadlines_.empty() && idle_ > keptIdleLocked();
  }
  if (wakeKeeper) keeperWake_.notify_one();
  if (wakeParked) wake_.notify_one();
}

std::size_t SerialPool::deadlineCount() {
  std::lock_guard lock(mutex_);
  return deadlines_.size();
}

SerialPool::Counts SerialPool::counts() {
  std::lock_guard lock(mutex_);
  return {threads_, idle_ + (keeperWaiting_ ? 1 : 0)};
}

std::size_t SerialPool::keptIdleLocked() const {
  if (ending_) return 0;
  return deadlines_.empty() ? keptIdleWithout : keptIdleWithDeadlines;
}

bool SerialPool::endThreadsForExit(std::chrono::milliseconds bound) {
  const auto until = platform::realSteadyNow() + bound;
  std::unique_lock lock(mutex_);
  ending_ = true;
  // The parked threads end; a keeper looks again and stays only for armed deadlines.
  wake_.notify_all();
  keeperWake_.notify_all();
  while (alive_ > 0) {
    const auto now = platform::realSteadyNow();
    if (now >= until) return false;
    ended_.wait_for(lock, until - now);
  }
  return true;
}

void SerialPool::threadEnded() {
  SerialPool& pool = instance();
  std::lock_guard lock(pool.mutex_);
  if (--pool.alive_ == 0) pool.ended_.notify_all();
}

void SerialPool::startThread() {
  std::lock_guard lock(mutex_);
  try {
    startThreadLocked();
  } catch (...) {
    --threads_;
    throw;
  }
}

// `threads_` already counts the thread; it counts as starting until it first takes the lock.
void SerialPool::startThreadLocked() {
  ++starting_;
  ++alive_;
  try {
    platform::startThread(platform::ThreadRole::pool, [this] { serve(); }).detach();
  } catch (...) {
    --starting_;
    --alive_;
    throw;
  }
}

void SerialPool::removeDeadlineLocked(DeadlineSlot& slot) {
  if (!slot) return;
  deadlines_.erase(*slot);
  slot.reset();
}

// Called under the lock by a thread about to run items: someone else must wait for the
// deadlines meanwhile.
void SerialPool::handOffDeadlinesLocked() {
  if (deadlines_.empty() || keeper_ || starting_ > 0) return;
  if (idle_ > 0) {
    wake_.notify_one();
    return;
  }
  ++threads_;
  try {
    startThreadLocked();
  } catch (...) {
    --threads_;
    // The deadlines wait for the next thread to find nothing to run.
    writeRecordingDiagnostic("stage=serial_pool_thread_failed late=deadlines");
  }
}

void SerialPool::serve() {
  // Told once the thread's thread_local storage is destroyed; without the notice, as it leaves.
  const bool toldAtEnd = platform::callAtThreadEnd(&SerialPool::threadEnded);
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    if (!ready_.empty()) {
      std::shared_ptr<PooledSerialExecutor::Queue> queue = std::move(ready_.front());
      ready_.pop_front();
      handOffDeadlinesLocked();
      lock.unlock();
      PooledSerialExecutor::runUntilIdle(*queue);
      queue.reset();
      lock.lock();
      continue;
    }
    if (!deadlines_.empty() && !keeper_) {
      keep(lock);
      continue;
    }
    if (idle_ >= keptIdleLocked()) {
      --threads_;
      if (!toldAtEnd && --alive_ == 0) ended_.notify_all();
      return;
    }
    ++idle_;
    wake_.wait(lock);
    --idle_;
  }
}

// Sleeps until the earliest deadline (or until told of an item or an earlier deadline), then
// posts the callbacks of the deadlines that passed. Returns with the lock held and the keeper's
// part given up, so that the caller looks at the items first.
void SerialPool::keep(std::unique_lock<std::mutex>& lock) {
  keeper_ = true;
  const auto wait = platform::waitSliceUntil(deadlines_.begin()->first);
  if (wait > std::chrono::milliseconds::zero()) {
    keeperWaiting_ = true;
    keeperWake_.wait_for(lock, wait);
    keeperWaiting_ = false;
    keeper_ = false;
    return;
  }
  std::vector<Deadline> due;
  const auto now = platform::steadyNow();
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    due.push_back(std::move(deadlines_.begin()->second));
    due.back().slot->reset();
    deadlines_.erase(deadlines_.begin());
  }
  firing_ = true;
  lock.unlock();
  for (const Deadline& entry : due) entry.fire(entry);
  due.clear();
  lock.lock();
  firing_ = false;
  keeper_ = false;
  // The last deadline gone: the second parked thread is no longer kept.
  if (deadlines_.empty() && idle_ > keptIdleLocked()) wake_.notify_one();
}

bool endPoolThreadsForExit() {
  if (SerialPool::instance().endThreadsForExit(endOfProcessBound)) return true;
  const SerialPool::Counts left = SerialPool::instance().counts();
  std::fprintf(stderr, "pool threads still running at exit: %zu (%zu deadlines armed)\n", left.threads,
               SerialPool::instance().deadlineCount());
  return false;
}

}  // namespace murmurquill
