#pragma once
// What the calling thread's dispatcher queue is doing, as another thread or a test may ask: kept
// apart from DispatcherQueue.h, which nearly every file of the UI layer includes.

#include <functional>
#include <optional>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winui {

// Call on a queue's thread. The answer may be called on any thread, any time later: true while
// that queue's thread is blocked in `runEventLoop` with no handler queued and no timer due, so
// it would run anything enqueued at once; false otherwise, once the queue is gone, when the
// thread has no queue, and always for a queue driven by `DispatcherQueueTestControl` (which
// never blocks).
std::function<bool()> waitingForWorkOfCurrentQueue();

// Call on a queue's thread. `waitEnded` is called on that thread each time its `runEventLoop`
// leaves a wait for work (a handler enqueued, a timer due, a spurious wake), with the queue's
// lock held: it must be short and must not call into any queue. It lets a watcher of the thread
// sleep while the thread waits instead of looking at it. An empty function removes it; nothing
// happens on a thread without a queue.
void setWaitEndedObserverOfCurrentQueue(std::function<void()> waitEnded);

// When the earliest armed timer of the calling thread's queue comes due, on the scale of the
// queue's `now()`; empty when no timer is armed or the thread has no queue.
std::optional<TimeSpan> nextTimerDueOfCurrentQueue();

// Call on a queue's thread. `queuedWhileBusy` is called each time another thread enqueues a
// handler while the queue's thread is not blocked waiting for work (it runs a handler or a tick,
// or no loop runs), on the enqueuing thread with the queue's lock held: it must be short and must
// not call into any queue. Work that waits behind a busy thread is what a stall holds up; the
// thread's own posts and its timers never call it, so a watcher told only this sleeps through
// every short turn of the thread. An empty function removes it.
void setQueuedWhileBusyObserverOfCurrentQueue(std::function<void()> queuedWhileBusy);

// Call on a queue's thread: `observer` runs on that thread each time `runEventLoop` is about to
// wait for work after it ran a handler or a tick (never while it stays idle, so it adds no
// wake-ups of its own); what the observer enqueues runs before the loop waits. While work keeps
// coming so the loop never waits, it also runs once everything that was queued when the run
// began has run, before anything queued later: a run is at most one queue's worth of work, so
// a stream of posts cannot keep it waiting. Null removes it. A window host draws what changed
// here, so every window draws at the end of each run, however busy the thread is.
void setBeforeWaitObserverOfCurrentQueue(std::function<void()> observer);

}  // namespace murmurquill::platform::winui
