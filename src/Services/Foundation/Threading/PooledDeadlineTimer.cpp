#include "Services/Foundation/Threading/PooledDeadlineTimer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {

namespace {

struct Due {
  std::shared_ptr<PooledDeadlineTimer::State> state;
  std::uint64_t generation = 0;
};
using DeadlineMap = std::multimap<std::chrono::steady_clock::time_point, Due>;

}  // namespace

// One timer's arming. Its mutex is taken before the process-wide queue's, never after.
struct PooledDeadlineTimer::State {
  std::mutex mutex;
  std::condition_variable idle;
  ISerialExecutor* executor = nullptr;
  std::function<void()> callback;
  // Every arm and cancel starts a new generation; a posted callback of an older one is dropped.
  std::uint64_t generation = 0;
  bool pending = false;
  std::optional<std::thread::id> runningOn;
  // The timer thread while it posts a callback (under `mutex`), so that a callback the executor
  // refuses, destroyed inside that post, marks itself without taking the mutex again.
  std::atomic<std::thread::id> postingOn{};
  bool refused = false;
  // Where the arming waits in the queue; guarded by the queue's mutex.
  std::optional<DeadlineMap::iterator> slot;
};

namespace {

// Runs a timer's callback if its arming is still the current one when the executor gets to it.
class DueCallback final : public ISerialWorkItem {
 public:
  DueCallback(std::shared_ptr<PooledDeadlineTimer::State> state, std::uint64_t generation)
      : state_(std::move(state)), generation_(generation) {}
  DueCallback(const DueCallback&) = delete;
  DueCallback& operator=(const DueCallback&) = delete;

  ~DueCallback() override {
    if (ran_) return;
    if (state_->postingOn.load() == std::this_thread::get_id()) {
      // Refused by a stopping executor inside the timer thread's post, which holds the mutex.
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

// The process's deadlines. Never destroyed, so that a timer armed while the process exits finds
// it; its one thread is detached and sleeps until the earliest deadline.
class DeadlineQueue {
 public:
  static DeadlineQueue& instance() {
    static DeadlineQueue* const queue = new DeadlineQueue();
    return *queue;
  }

  // Called with the timer's mutex held.
  void insert(const std::shared_ptr<PooledDeadlineTimer::State>& state, std::chrono::steady_clock::time_point deadline,
              std::uint64_t generation) {
    bool earliest = false;
    {
      std::lock_guard lock(mutex_);
      if (!started_) {
        // Throws std::system_error when no thread can be started; nothing is queued then.
        std::thread([this] { serve(); }).detach();
        started_ = true;
      }
      removeLocked(*state);
      const auto at = deadlines_.emplace(deadline, Due{state, generation});
      state->slot = at;
      earliest = at == deadlines_.begin();
    }
    if (earliest) wake_.notify_one();
  }

  // Called with the timer's mutex held.
  void remove(PooledDeadlineTimer::State& state) {
    std::lock_guard lock(mutex_);
    removeLocked(state);
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return deadlines_.size();
  }

 private:
  void removeLocked(PooledDeadlineTimer::State& state) {
    if (!state.slot) return;
    deadlines_.erase(*state.slot);
    state.slot.reset();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (deadlines_.empty()) {
        wake_.wait(lock);
        continue;
      }
      const auto wait = platform::waitSliceUntil(deadlines_.begin()->first);
      if (wait > std::chrono::milliseconds::zero()) {
        wake_.wait_for(lock, wait);
        continue;
      }
      std::vector<Due> due;
      const auto now = platform::steadyNow();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        due.push_back(std::move(deadlines_.begin()->second));
        due.back().state->slot.reset();
        deadlines_.erase(deadlines_.begin());
      }
      lock.unlock();
      for (Due& entry : due) post(entry);
      due.clear();
      lock.lock();
    }
  }

  // Posts under the timer's mutex, so that a timer cancelled or destroyed meanwhile (and its
  // executor after it) is never posted to.
  static void post(const Due& entry) {
    PooledDeadlineTimer::State& state = *entry.state;
    // Declared before the lock: a dropped callback is destroyed after it is let go, since what it
    // captured may arm or cancel this timer.
    std::function<void()> dropped;
    std::lock_guard lock(state.mutex);
    if (state.generation != entry.generation || !state.pending) return;
    state.refused = false;
    state.postingOn.store(std::this_thread::get_id());
    try {
      state.executor->post(std::make_unique<DueCallback>(entry.state, entry.generation));
    } catch (...) {
      // No thread for the executor: this arming is lost.
      state.refused = true;
      writeRecordingDiagnostic("stage=deadline_timer_post_failed dropped=callback");
    }
    state.postingOn.store(std::thread::id{});
    if (state.refused) {
      state.pending = false;
      dropped = std::move(state.callback);
      state.callback = nullptr;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  DeadlineMap deadlines_;
  bool started_ = false;
};

}  // namespace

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
      DeadlineQueue::instance().insert(state_, deadline, generation);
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
    DeadlineQueue::instance().remove(*state_);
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

std::size_t armedDeadlineTimerCount() { return DeadlineQueue::instance().size(); }

}  // namespace murmurquill
