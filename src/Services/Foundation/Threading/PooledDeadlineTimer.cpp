#include "Services/Foundation/Threading/PooledDeadlineTimer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/SerialPool.h"
#include "platform/core/Clock.h"

namespace murmurquill {

// One timer's arming. Its mutex is taken before the serial pool's, never after.
struct PooledDeadlineTimer::State {
  std::mutex mutex;
  std::condition_variable idle;
  ISerialExecutor* executor = nullptr;
  std::function<void()> callback;
  // Every arm and cancel starts a new generation; a posted callback of an older one is dropped.
  std::uint64_t generation = 0;
  bool pending = false;
  std::optional<std::thread::id> runningOn;
  // The pool thread while it posts a callback (under `mutex`), so that a callback the executor
  // refuses, destroyed inside that post, marks itself without taking the mutex again.
  std::atomic<std::thread::id> postingOn{};
  bool refused = false;
  // Where the arming waits among the pool's deadlines; guarded by the pool's lock.
  SerialPool::DeadlineSlot slot;
};

// Runs a timer's callback if its arming is still the current one when the executor gets to it.
class PooledDeadlineTimer::DueCallback final : public ISerialWorkItem {
 public:
  DueCallback(std::shared_ptr<PooledDeadlineTimer::State> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}
  DueCallback(const DueCallback&) = delete;
  DueCallback& operator=(const DueCallback&) = delete;

  ~DueCallback() override {
    if (ran_) return;
    if (state_->postingOn.load() == std::this_thread::get_id()) {
      // Refused by a stopping executor inside the pool thread's post, which holds the mutex.
      state_->refused = true;
      return;
    }
    // Dropped unrun later (an executor destroyed with items queued): the arming ends here.
    std::function<void()> dropped;
    std::lock_guard lock(state_->mutex);
    if (state_->generation != generation_ || !state_->pending) return;
    state_->pending = false;
    dropped = std::move(state_->callback);
    state_->callback = nullptr;
  }

  void run() override {
    ran_ = true;
    std::function<void()> callback;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->generation != generation_ || !state_->pending) return;
      state_->pending = false;
      state_->runningOn = std::this_thread::get_id();
      callback = std::move(state_->callback);
      state_->callback = nullptr;
    }
    struct Finish {
      PooledDeadlineTimer::State& state;
      ~Finish() {
        std::lock_guard lock(state.mutex);
        if (state.runningOn == std::this_thread::get_id()) state.runningOn.reset();
        state.idle.notify_all();
      }
    } finish{*state_};
    // What the callback captured is let go before the timer counts as idle: a cancel that waited
    // for it may free what it refers to.
    try {
      callback();
    } catch (...) {
      callback = nullptr;
      throw;
    }
    callback = nullptr;
  }

 private:
  std::shared_ptr<PooledDeadlineTimer::State> state_;
  std::uint64_t generation_;
  bool ran_ = false;
};

namespace {

// How long a callback whose post failed waits before it is posted again.
constexpr std::chrono::seconds failedPostRetry{1};

}  // namespace

// The pool thread that keeps the deadlines calls this once an arming's deadline has passed.
class PooledDeadlineTimer::DuePost {
 public:
  // Posts under the timer's mutex, so that a timer cancelled or destroyed meanwhile (and its
  // executor after it) is never posted to.
  static void fire(const SerialPool::Deadline& entry) {
    const auto owner = std::static_pointer_cast<PooledDeadlineTimer::State>(entry.owner);
    PooledDeadlineTimer::State& state = *owner;
    // Declared before the lock: a dropped callback is destroyed after it is let go, since what it
    // captured may arm or cancel this timer.
    std::function<void()> dropped;
    std::lock_guard lock(state.mutex);
    if (state.generation != entry.generation || !state.pending) return;
    state.refused = false;
    state.postingOn.store(std::this_thread::get_id());
    bool failed = false;
    try {
      state.executor->post(std::make_unique<DueCallback>(owner, entry.generation));
    } catch (...) {
      failed = true;
    }
    state.postingOn.store(std::thread::id{});
    if (failed) {
      // No thread for the executor just now. The services that arm again only from inside their
      // callback (retention ticks, passes, schedules) would stop for the session if this arming
      // ended here: it falls due again a little later instead.
      state.refused = false;
      try {
        SerialPool::instance().insertDeadline(platform::steadyNow() + failedPostRetry,
                                              SerialPool::Deadline{owner, &state.slot, entry.generation, &DuePost::fire});
        writeRecordingDiagnostic("stage=deadline_timer_post_failed late=callback");
        return;
      } catch (...) {
        state.refused = true;
        writeRecordingDiagnostic("stage=deadline_timer_post_failed dropped=callback");
      }
    }
    if (state.refused) {
      state.pending = false;
      dropped = std::move(state.callback);
      state.callback = nullptr;
    }
  }
};

PooledDeadlineTimer::PooledDeadlineTimer(ISerialExecutor& executor) : state_(std::make_shared<State>()) {
  state_->executor = &executor;
}

PooledDeadlineTimer::~PooledDeadlineTimer() { cancel(); }

void PooledDeadlineTimer::arm(std::chrono::steady_clock::time_point deadline, std::function<void()> callback) {
  std::function<void()> replaced;
  {
    std::unique_lock lock(state_->mutex);
    ++state_->generation;
    const std::uint64_t generation = state_->generation;
    replaced = std::move(state_->callback);
    state_->callback = std::move(callback);
    state_->pending = true;
    try {
      SerialPool::instance().insertDeadline(deadline,
                                            SerialPool::Deadline{state_, &state_->slot, generation, &DuePost::fire});
    } catch (...) {
      state_->pending = false;
      replaced = std::move(state_->callback);
      state_->callback = nullptr;
      lock.unlock();
      replaced = nullptr;
      throw;
    }
  }
  // Destroyed outside the lock: what it captured may arm or cancel this timer.
  replaced = nullptr;
}

void PooledDeadlineTimer::cancel() {
  std::function<void()> dropped;
  {
    std::unique_lock lock(state_->mutex);
    ++state_->generation;
    state_->pending = false;
    SerialPool::instance().removeDeadline(state_->slot);
    dropped = std::move(state_->callback);
    state_->callback = nullptr;
    state_->idle.wait(lock, [&] { return !state_->runningOn || *state_->runningOn == std::this_thread::get_id(); });
  }
  dropped = nullptr;
}

bool PooledDeadlineTimer::armed() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending;
}

std::size_t armedDeadlineTimerCount() { return SerialPool::instance().deadlineCount(); }

}  // namespace murmurquill
