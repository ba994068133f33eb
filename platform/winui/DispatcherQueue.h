#pragma once
// The UI thread's work queue and its timers.
//
// A `DispatcherQueue` belongs to one thread, the thread that created its controller. Guarantees:
//  1. `tryEnqueue` is callable from any thread, never runs the handler inline (also not on the
//     queue's own thread) and returns whether the queue accepted it;
//  2. accepted handlers run on the queue's thread only, one at a time: higher priority first,
//     first in first out within a priority; a timer's tick joins the queue at normal priority
//     when the timer comes due;
//  3. once shut-down has begun `tryEnqueue` returns false and the refused handler is destroyed
//     on the calling thread before `tryEnqueue` returns; handlers accepted before shut-down still
//     run, on the queue's thread, while the queue drains;
//  4. handlers are destroyed on the queue's thread after they ran, outside every lock, so a
//     handler (or its destructor) may enqueue, start and stop timers freely;
//  5. an exception that escapes a handler or a tick handler goes to the thread's unhandled-
//     exception sink (winui::setThreadUnhandledExceptionSink, Event.h), like one from any event
//     handler of the UI layer; when there is no sink, or the sink declines it, the exception
//     leaves the call that was running the queue (`runEventLoop`, `runUntilIdle`, `advanceBy`,
//     `shutdownQueue`) with the queue intact, and the remaining tick handlers of that round are
//     skipped.
// It does not guarantee when a handler runs, nor that a handler enqueued after shut-down began
// runs at all.
//
// Time: a queue runs on real (steady) time, or, for tests, on manual time that moves only when
// `DispatcherQueueTestControl` (DispatcherQueueTestControl.h) advances it.
//
// `DispatcherQueue` and `DispatcherQueueTimer` are reference handles (copies share one object;
// a default-constructed handle is empty and throws E_POINTER when used). The controller owns
// the queue: destroying it shuts the queue down.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/winui/Event.h"

namespace murmurquill::platform::winui {

// 100 ns units, as the platform counts intervals (1,000,000 = 100 ms).
using TimeSpan = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

enum class DispatcherQueuePriority : std::int32_t { Low = -10, Normal = 0, High = 10 };

enum class DispatcherQueueTime { real, manual };

using DispatcherQueueHandler = std::function<void()>;

class DispatcherQueueTimer;

namespace dispatcher_detail {
struct QueueState;
struct TimerState;
}  // namespace dispatcher_detail

class DispatcherQueue {
 public:
  DispatcherQueue() noexcept = default;
  DispatcherQueue(std::nullptr_t) noexcept {}

  // The queue of the calling thread; empty when the thread has none or its queue has shut down.
  static DispatcherQueue getForCurrentThread();

  // Normal priority. Returns false (and destroys the handler here) once shut-down has begun.
  // An empty handler throws hresult_invalid_argument.
  bool tryEnqueue(DispatcherQueueHandler handler) const;
  bool tryEnqueue(DispatcherQueuePriority priority, DispatcherQueueHandler handler) const;

  // True on the queue's own thread.
  bool hasThreadAccess() const;

  // The queue's clock: time since the queue was made (manual time for test queues).
  TimeSpan now() const;

  // A new, stopped, repeating timer with a zero interval whose Ticks run on this queue.
  DispatcherQueueTimer createTimer() const;

  // Runs handlers and timers on the calling thread, which must be the queue's thread (else
  // RPC_E_WRONG_THREAD), until `enqueueEventLoopExit` or until the queue has shut down and
  // drained. Blocks while there is nothing to do. Not re-entrant: calling it while this queue is
  // already being run on its thread throws E_ILLEGAL_METHOD_CALL.
  void runEventLoop() const;
  // Any thread. Makes the running (or the next) `runEventLoop` return once the handler that is
  // running now has returned. Handlers still queued stay queued.
  void enqueueEventLoopExit() const;
  // The queue's thread only (else RPC_E_WRONG_THREAD), also from inside one of its handlers: a
  // modal loop, as a system menu or dialog runs while it waits for the user, so the thread's other
  // work, its timers and its drawing go on meanwhile. Runs handlers and timers as `runEventLoop`
  // does until `done` answers true (asked before each wait and after each handler; whoever makes
  // it true enqueues a handler to wake the loop), until an `enqueueEventLoopExit` (left pending, so
  // the outer loop ends too) or until the queue shuts down. True when `done` ended it.
  bool runModalLoop(const std::function<bool()>& done) const;

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }
  friend bool operator==(const DispatcherQueue& a, const DispatcherQueue& b) noexcept { return a.state_ == b.state_; }

 private:
  friend class DispatcherQueueController;
  friend class DispatcherQueueTimer;
  friend class DispatcherQueueTestControl;
  explicit DispatcherQueue(std::shared_ptr<dispatcher_detail::QueueState> state) noexcept : state_(std::move(state)) {}
  dispatcher_detail::QueueState& state() const;

  std::shared_ptr<dispatcher_detail::QueueState> state_;
};

class DispatcherQueueController {
 public:
  // Creates a queue for the calling thread. Throws hresult_error(E_ILLEGAL_METHOD_CALL) when the
  // thread already has a queue that has not shut down.
  static DispatcherQueueController createOnCurrentThread(DispatcherQueueTime time = DispatcherQueueTime::real);

  DispatcherQueueController(DispatcherQueueController&&) noexcept;
  DispatcherQueueController& operator=(DispatcherQueueController&&) noexcept;
  DispatcherQueueController(const DispatcherQueueController&) = delete;
  DispatcherQueueController& operator=(const DispatcherQueueController&) = delete;
  // Shuts the queue down (see shutdownQueue). On the queue's thread the remaining handlers run
  // here, exceptions the sink declines dropped; on another thread they are destroyed unrun here.
  ~DispatcherQueueController();

  ::murmurquill::platform::winui::DispatcherQueue dispatcherQueue() const noexcept;

  // Queue's thread only (else RPC_E_WRONG_THREAD). Refuses new work from now on, stops every
  // timer, runs the handlers that were accepted before, then leaves the queue shut down:
  // `getForCurrentThread` is empty again and a new controller may be created on this thread.
  // Called from inside one of the queue's own handlers it only begins the shut-down; the run
  // that is executing that handler drains the rest. Idempotent.
  void shutdownQueue();

 private:
  explicit DispatcherQueueController(std::shared_ptr<dispatcher_detail::QueueState> state) noexcept;
  std::shared_ptr<dispatcher_detail::QueueState> state_;
};

class DispatcherQueueTimer {
 public:
  using TickHandler = std::function<void(const DispatcherQueueTimer& sender)>;

  DispatcherQueueTimer() noexcept = default;
  DispatcherQueueTimer(std::nullptr_t) noexcept {}

  // Time between start (or the previous tick) and the next tick. Negative throws
  // hresult_invalid_argument. A change applies from the next time the timer is armed.
  TimeSpan interval() const;
  void setInterval(TimeSpan interval);
  void setInterval(std::int64_t ticks100ns) { setInterval(TimeSpan{ticks100ns}); }

  // Repeating timers tick until stopped; the others tick once and stop. Default true.
  bool isRepeating() const;
  void setIsRepeating(bool repeating);

  // A tick moves the thread's visual revision (VisualRevision.h), so a window draws again after
  // it: ticks drive what moves on the screen without a property (carets, tooltips). A timer
  // whose ticks only carry work along (window messages' timers, a host's own drawing and
  // publishing) says so here: its ticks move the revision only through what they change.
  bool ticksDraw() const;
  void setTicksDrawNothing(bool nothing);

  bool isRunning() const;
  // (Re)arms the timer one interval from now; a tick already due but not yet run is dropped.
  // A timer whose queue has shut down stays stopped. A running timer is kept alive by its queue.
  void start();
  // Disarms the timer; a tick already due but not yet run is dropped. Idempotent.
  void stop();

  // Tick handlers take the timer, or nothing. They run on the queue's thread, in the order
  // they were added; removal during a tick takes effect from the next tick.
  template <class F>
  winui::EventToken tick(F handler) {
    if constexpr (std::is_invocable_v<F&, const DispatcherQueueTimer&>) {
      return addTick(TickHandler(std::move(handler)));
    } else {
      static_assert(std::is_invocable_v<F&>, "a tick handler takes the timer or nothing");
      return addTick(TickHandler([h = std::move(handler)](const DispatcherQueueTimer&) mutable { h(); }));
    }
  }
  void tick(winui::EventToken token);

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }
  friend bool operator==(const DispatcherQueueTimer& a, const DispatcherQueueTimer& b) noexcept {
    return a.state_ == b.state_;
  }

 private:
  friend class DispatcherQueue;
  friend struct dispatcher_detail::QueueState;
  explicit DispatcherQueueTimer(std::shared_ptr<dispatcher_detail::TimerState> state) noexcept
      : state_(std::move(state)) {}
  dispatcher_detail::TimerState& state() const;
  winui::EventToken addTick(TickHandler handler);

  std::shared_ptr<dispatcher_detail::TimerState> state_;
};

}  // namespace murmurquill::platform::winui
