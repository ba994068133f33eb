#pragma once
// A serial executor without a thread of its own: while it has items it runs them on a thread of
// one pool the whole process shares, and while it is idle it holds no thread at all. For the
// executors that wait most of the day (settings, flags, the history worker): each of them with a
// thread of its own cost a stack and a sleeping thread for the whole session.
//
// The same guarantees as ThreadSerialExecutor (ThreadSerialExecutor.h), with "the worker" meaning
// the pool thread that runs this executor's items at the time:
//  1. items run strictly one at a time, in the order in which their post() calls took the lock;
//     an item is destroyed before the next one starts; consecutive items may run on different
//     pool threads, never on two at once;
//  2. no lock is held while an item runs or is destroyed, so an item may post to this or any
//     other executor, and may block: the pool starts another thread for the executors that wait
//     while all of its threads are busy, so one executor's long item never holds up another's;
//  3. destruction stops the executor: from then on post() destroys the item unrun on the posting
//     thread; everything queued before still runs;
//  4. destruction from any other thread blocks until the queue has drained and no item of this
//     executor runs any more;
//  5. destruction from inside one of its own items returns at once; the pool thread finishes the
//     item, drains what is queued, and only then lets go of the executor's state.
// The pool (SerialPool.h) keeps one parked thread for the next item, and while deadlines are armed
// one more that waits for them; threads beyond those end as soon as they find nothing to run, so an
// application at rest holds at most two pool threads however many executors it has, starts none
// for the deadlines that fall due, and no pool thread wakes while nothing is posted. The pool
// starts a thread for each executor with work while every thread is busy, without a cap of its
// own (why, and what bounds it: SerialPool.h). At the process's end the pool's threads are ended
// before the leak check looks at what they hold (`endPoolThreadsForExit`, SerialPool.h, 4).

#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class PooledSerialExecutor final : public ISerialExecutor {
 public:
  PooledSerialExecutor();
  // See 3-5 above.
  ~PooledSerialExecutor() override;
  PooledSerialExecutor(const PooledSerialExecutor&) = delete;
  PooledSerialExecutor& operator=(const PooledSerialExecutor&) = delete;

  // Throws std::system_error when the pool needs a thread and none can be started; the item is
  // then destroyed unrun on the posting thread.
  void post(std::unique_ptr<ISerialWorkItem> item) override;
  // True on the pool thread while it runs (or destroys) one of this executor's items.
  bool isCurrent() const override;

 private:
  friend class SerialPool;
  // The executor's items and whether a pool thread has it; shared with the pool while it does.
  struct Queue;
  // On the pool thread that took the executor: runs its items until its queue is empty, then
  // gives it back.
  static void runUntilIdle(Queue& queue);

  std::shared_ptr<Queue> queue_;
};

// Called once by a program's end (a test executable's main after its tests, the application's
// after its shutdown): ends the pool's threads and waits, a bounded time, until none is left with
// its thread_local storage. False, with a line on standard error, when one still runs an item or
// keeps an armed deadline past the bound. Items posted afterwards still run.
bool endPoolThreadsForExit();

}  // namespace murmurquill
