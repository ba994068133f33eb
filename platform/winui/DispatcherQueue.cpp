#include "platform/winui/DispatcherQueue.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "platform/core/Errors.h"
#include "platform/winui/DispatcherQueueState.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/VisualRevision.h"

namespace murmurquill::platform::winui {

namespace dispatcher_detail {
namespace {

// A repeating timer is never re-armed closer than this: a zero interval would otherwise keep a
// queue that runs on manual time busy forever at one instant, and spin one on real time.
constexpr TimeSpan minimumRepeat = std::chrono::milliseconds(1);
// Longest single wait of the event loop; it re-checks its timers afterwards.
constexpr TimeSpan longestWait = std::chrono::hours(1);

thread_local std::weak_ptr<QueueState> currentThreadQueue;

}  // namespace

std::shared_ptr<QueueState> currentQueueState() { return currentThreadQueue.lock(); }

namespace {

// Hands a handler's exception to the thread's sink, after the handler was destroyed; rethrows
// it when the sink declines it.
void reportFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    winui::reportHandlerException();
  }
}

TimeSpan saturatingAdd(TimeSpan a, TimeSpan b) {
  constexpr auto max = std::numeric_limits<TimeSpan::rep>::max();
  if (b.count() > 0 && a.count() > max - b.count()) return TimeSpan{max};
  return a + b;
}

}  // namespace

QueueState::QueueState(DispatcherQueueTime t)
    : owner(std::this_thread::get_id()), time(t), origin(std::chrono::steady_clock::now()) {}

TimeSpan QueueState::nowLocked() const {
  if (time == DispatcherQueueTime::manual) return manualNow;
  return std::chrono::duration_cast<TimeSpan>(std::chrono::steady_clock::now() - origin);
}

void QueueState::pushLocked(std::int32_t priority, Entry entry) {
  entry.order = nextEntryOrder++;
  queued[priority].push_back(std::move(entry));
}

const Entry* QueueState::nextEntryLocked() const {
  auto it = std::find_if(queued.begin(), queued.end(), [](const auto& p) { return !p.second.empty(); });
  return it == queued.end() ? nullptr : &it->second.front();
}

bool QueueState::hasWorkLocked() const {
  return std::any_of(queued.begin(), queued.end(), [](const auto& p) { return !p.second.empty(); });
}

std::size_t QueueState::pendingLocked() const {
  std::size_t n = 0;
  for (const auto& p : queued) n += p.second.size();
  return n;
}

void QueueState::queueDueTimersLocked(TimeSpan now) {
  std::vector<std::shared_ptr<TimerState>> due;
  for (const auto& t : armed) {
    if (t->running && t->queuedGeneration != t->generation && t->due <= now) due.push_back(t);
  }
  if (due.empty()) return;
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
    return a->due != b->due ? a->due < b->due : a->armOrder < b->armOrder;
  });
  for (auto& t : due) {
    pushLocked(static_cast<std::int32_t>(DispatcherQueuePriority::Normal), Entry{nullptr, t, t->generation});
    t->queuedGeneration = t->generation;
    if (t->repeating) {
      t->due = saturatingAdd(now, std::max(t->interval, minimumRepeat));
      t->armOrder = nextArmOrder++;
    } else {
      // The queued tick keeps the timer alive until it has run.
      t->running = false;
      std::erase(armed, t);
    }
  }
}

bool QueueState::earliestDueLocked(TimeSpan& due) const {
  bool found = false;
  for (const auto& t : armed) {
    if (!t->running || t->queuedGeneration == t->generation) continue;
    if (!found || t->due < due) due = t->due;
    found = true;
  }
  return found;
}

void QueueState::beginShutdownLocked(std::vector<std::shared_ptr<TimerState>>& released) {
  if (phase != Phase::running) return;
  phase = Phase::shuttingDown;
  for (auto& t : armed) {
    t->running = false;
    ++t->generation;
  }
  released = std::move(armed);
  armed.clear();
  wake.notify_all();
}

void QueueState::finishShutdownLocked() {
  phase = Phase::shutDown;
  wake.notify_all();
}

QueueState::RunResult QueueState::runOne(std::unique_lock<std::mutex>& lock) {
  auto it = std::find_if(queued.begin(), queued.end(), [](const auto& p) { return !p.second.empty(); });
  if (it == queued.end()) return RunResult::none;
  Entry next = std::move(it->second.front());
  it->second.pop_front();

  std::vector<DispatcherQueueTimer::TickHandler> nextTicks;
  bool stale = false;
  bool tickDraws = true;
  if (next.timer) {
    TimerState& timer = *next.timer;
    if (timer.queuedGeneration == next.generation) timer.queuedGeneration = 0;
    stale = timer.generation != next.generation;
    tickDraws = timer.ticksDraw;
    if (!stale) {
      nextTicks.reserve(timer.tickHandlers.size());
      for (const auto& h : timer.tickHandlers) nextTicks.push_back(h.second);
    }
  }
  lock.unlock();

  // Declared before the work so that it is destroyed after it: the handlers and the last
  // reference to a stopped timer go away outside the lock on every way out, and the caller
  // always gets the lock back.
  struct Relock {
    std::unique_lock<std::mutex>& lock;
    ~Relock() {
      if (!lock.owns_lock()) lock.lock();
    }
  } relock{lock};
  Entry entry = std::move(next);
  auto ticks = std::move(nextTicks);

  if (stale) return RunResult::dropped;
  if (entry.timer) {
    // Ticks drive what moves on the screen (animations, carets, tooltips); what a tick changes
    // in the layout moves the layout revision itself. A timer that only carries work along says so.
    if (tickDraws) invalidateRendering();
    const DispatcherQueueTimer sender(entry.timer);
    for (auto& tick : ticks) {
      try {
        tick(sender);
      } catch (...) {
        winui::reportHandlerException();
      }
    }
  } else {
    std::exception_ptr failure;
    try {
      entry.handler();
    } catch (...) {
      failure = std::current_exception();
    }
    // The handler is destroyed before its failure is reported, as after a normal run.
    entry = Entry{};
    if (failure) reportFailure(failure);
  }
  return RunResult::ran;
}

void QueueState::enterRun(std::unique_lock<std::mutex>&) {
  if (std::this_thread::get_id() != owner) {
    throw winui::hresult_error(hr::wrongThread, u"The dispatcher queue is run from a thread it does not belong to");
  }
  if (running) {
    throw winui::hresult_error(hr::illegalMethodCall, u"The dispatcher queue is already being run on this thread");
  }
  running = true;
}

void QueueState::leaveRun(std::unique_lock<std::mutex>& lock) {
  if (!lock.owns_lock()) lock.lock();
  running = false;
}

std::size_t QueueState::runUntilIdle(std::unique_lock<std::mutex>& lock) {
  std::size_t ran = 0;
  for (;;) {
    queueDueTimersLocked(nowLocked());
    const RunResult result = runOne(lock);
    if (result == RunResult::none) break;
    if (result == RunResult::ran) ++ran;
  }
  if (phase == Phase::shuttingDown) finishShutdownLocked();
  return ran;
}

namespace {

// Shuts the queue down from its own thread; returns the first exception of the drain that the
// thread's sink declined, if any (the drain goes on past it).
std::exception_ptr shutdownOnOwner(QueueState& s) {
  std::vector<std::shared_ptr<TimerState>> released;
  std::unique_lock lock(s.mutex);
  if (std::this_thread::get_id() != s.owner) {
    throw winui::hresult_error(hr::wrongThread,
                               u"The dispatcher queue is shut down from a thread it does not belong to");
  }
  if (s.phase == QueueState::Phase::shutDown) return nullptr;
  s.beginShutdownLocked(released);
  lock.unlock();
  released.clear();
  lock.lock();
  // Inside one of the queue's own handlers: the run executing it drains the rest.
  if (s.running) return nullptr;

  std::exception_ptr first;
  RunScope scope(s, lock);
  for (;;) {
    try {
      if (s.runOne(lock) == QueueState::RunResult::none) break;
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  s.finishShutdownLocked();
  return first;
}

void shutdownFromOtherThread(QueueState& s) {
  std::vector<std::shared_ptr<TimerState>> released;
  std::map<std::int32_t, std::deque<Entry>, std::greater<>> dropped;
  {
    std::lock_guard lock(s.mutex);
    s.beginShutdownLocked(released);
    dropped.swap(s.queued);
    // A loop running on the owner thread finishes the shut-down when it wakes.
    if (!s.running && s.phase == QueueState::Phase::shuttingDown) s.finishShutdownLocked();
  }
  // `released` and `dropped` are destroyed here, on this thread, outside the lock.
}

}  // namespace
}  // namespace dispatcher_detail

using dispatcher_detail::QueueState;

// --- DispatcherQueue ---------------------------------------------------------------------------

QueueState& DispatcherQueue::state() const {
  if (!state_) throw winui::hresult_error(hr::pointer, u"The dispatcher queue handle is empty");
  return *state_;
}

DispatcherQueue DispatcherQueue::getForCurrentThread() {
  auto state = dispatcher_detail::currentThreadQueue.lock();
  if (!state) return {};
  std::lock_guard lock(state->mutex);
  if (state->phase == QueueState::Phase::shutDown) return {};
  return DispatcherQueue(state);
}

bool DispatcherQueue::tryEnqueue(DispatcherQueueHandler handler) const {
  return tryEnqueue(DispatcherQueuePriority::Normal, std::move(handler));
}

bool DispatcherQueue::tryEnqueue(DispatcherQueuePriority priority, DispatcherQueueHandler handler) const {
  auto& s = state();
  if (!handler) throw winui::hresult_invalid_argument(u"The dispatcher queue handler is empty");
  {
    std::unique_lock lock(s.mutex);
    if (s.phase == QueueState::Phase::running) {
      s.pushLocked(static_cast<std::int32_t>(priority), dispatcher_detail::Entry{std::move(handler), nullptr, 0});
      if (s.queuedWhileBusy && !s.waitingInLoop && std::this_thread::get_id() != s.owner) s.queuedWhileBusy();
      // Woken after the lock is released, so the queue's thread does not wake only to wait for it.
      lock.unlock();
      s.wake.notify_all();
      return true;
    }
  }
  // Refused: the handler and everything it owns go away on the caller's thread, now.
  handler = nullptr;
  return false;
}

bool DispatcherQueue::hasThreadAccess() const { return std::this_thread::get_id() == state().owner; }

TimeSpan DispatcherQueue::now() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.nowLocked();
}

DispatcherQueueTimer DispatcherQueue::createTimer() const {
  state();
  return DispatcherQueueTimer(std::make_shared<dispatcher_detail::TimerState>(state_));
}

namespace dispatcher_detail {
namespace {

enum class LoopEnd { exit, shutDown, done };

// The loop of `runEventLoop` and `runModalLoop`, with the lock held and the run entered. A modal
// loop (`done` set) leaves an exit request for the loop it runs inside.
LoopEnd runLoop(QueueState& s, std::unique_lock<std::mutex>& lock, const std::function<bool()>* done, bool nested) {
  for (;;) {
    if (s.phase == QueueState::Phase::shutDown) return LoopEnd::shutDown;
    if (s.exitRequested) {
      if (!done) s.exitRequested = false;
      return LoopEnd::exit;
    }
    if (done) {
      lock.unlock();
      const bool finished = (*done)();
      lock.lock();
      if (finished) return LoopEnd::done;
    }
    const TimeSpan now = s.nowLocked();
    s.queueDueTimersLocked(now);
    if (const Entry* next = s.nextEntryLocked()) {
      if (!s.ranSinceWait) {
        // A run begins: what is queued now is its work.
        s.batchEnd = s.nextEntryOrder;
      } else if (next->order >= s.batchEnd && s.beforeWait) {
        // Work that came while the run went on waits until the observer has had its turn, so a
        // stream of posts (a page's frames, one after the other) never holds the windows'
        // drawing off: they draw at least once per run of what was queued before.
        s.ranSinceWait = false;
        auto observer = s.beforeWait;
        lock.unlock();
        observer();
        lock.lock();
        continue;
      }
    }
    if (s.runOne(lock) != QueueState::RunResult::none) {
      s.ranSinceWait = true;
      continue;
    }
    if (s.phase == QueueState::Phase::shuttingDown) {
      // A modal loop leaves the drain to the run it is nested in.
      if (nested) return LoopEnd::shutDown;
      s.finishShutdownLocked();
      return LoopEnd::shutDown;
    }
    if (s.ranSinceWait && s.beforeWait) {
      s.ranSinceWait = false;
      auto observer = s.beforeWait;
      lock.unlock();
      observer();
      lock.lock();
      continue;
    }
    s.ranSinceWait = false;
    TimeSpan due;
    s.waitingInLoop = true;
    if (s.time == DispatcherQueueTime::real && s.earliestDueLocked(due)) {
      s.wake.wait_for(lock, std::min(due - now, dispatcher_detail::longestWait));
    } else {
      s.wake.wait(lock);
    }
    s.waitingInLoop = false;
    if (s.waitEnded) s.waitEnded();
  }
}

}  // namespace
}  // namespace dispatcher_detail

void DispatcherQueue::runEventLoop() const {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  dispatcher_detail::RunScope scope(s, lock);
  dispatcher_detail::runLoop(s, lock, nullptr, false);
}

bool DispatcherQueue::runModalLoop(const std::function<bool()>& done) const {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  if (std::this_thread::get_id() != s.owner) {
    throw winui::hresult_error(hr::wrongThread, u"The dispatcher queue is run from a thread it does not belong to");
  }
  // Nested inside a handler the run is already marked; the mark stays for the outer run.
  const bool nested = s.running;
  s.running = true;
  struct Restore {
    QueueState& s;
    std::unique_lock<std::mutex>& lock;
    bool nested;
    ~Restore() {
      if (!lock.owns_lock()) lock.lock();
      s.running = nested;
    }
  } restore{s, lock, nested};
  return dispatcher_detail::runLoop(s, lock, &done, nested) == dispatcher_detail::LoopEnd::done;
}

void DispatcherQueue::enqueueEventLoopExit() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.exitRequested = true;
  s.wake.notify_all();
}

// --- DispatcherQueueController -----------------------------------------------------------------

DispatcherQueueController::DispatcherQueueController(std::shared_ptr<QueueState> state) noexcept
    : state_(std::move(state)) {}

DispatcherQueueController DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime time) {
  if (auto existing = dispatcher_detail::currentThreadQueue.lock()) {
    std::lock_guard lock(existing->mutex);
    if (existing->phase != QueueState::Phase::shutDown) {
      throw winui::hresult_error(hr::illegalMethodCall, u"This thread already has a dispatcher queue");
    }
  }
  auto state = std::make_shared<QueueState>(time);
  dispatcher_detail::currentThreadQueue = state;
  return DispatcherQueueController(std::move(state));
}

DispatcherQueueController::DispatcherQueueController(DispatcherQueueController&& other) noexcept
    : state_(std::move(other.state_)) {}

DispatcherQueueController& DispatcherQueueController::operator=(DispatcherQueueController&& other) noexcept {
  if (this != &other) {
    DispatcherQueueController old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

DispatcherQueueController::~DispatcherQueueController() {
  if (!state_) return;
  if (std::this_thread::get_id() == state_->owner) {
    try {
      (void)dispatcher_detail::shutdownOnOwner(*state_);
    } catch (...) {
      // A destructor has nowhere to report a handler's failure.
    }
  } else {
    dispatcher_detail::shutdownFromOtherThread(*state_);
  }
}

DispatcherQueue DispatcherQueueController::dispatcherQueue() const noexcept {
  return ::murmurquill::platform::winui::DispatcherQueue(state_);
}

void DispatcherQueueController::shutdownQueue() {
  if (!state_) throw winui::hresult_error(hr::pointer, u"The dispatcher queue controller is empty");
  if (auto first = dispatcher_detail::shutdownOnOwner(*state_)) std::rethrow_exception(first);
}

}  // namespace murmurquill::platform::winui
