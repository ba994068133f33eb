#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Services/FeatureFlags/FeatureFlagScheduler.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/OwnedDeadlineTimer.h"
#include "platform/core/Clock.h"

namespace murmurquill {

namespace {

std::chrono::steady_clock::time_point steadyPointFromNs(std::int64_t ns) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ns)));
}

}  // namespace

// The flags' timers wait for hours between a refresh and the next: one shared deadline for the
// earliest of them, and the due work runs in order on the pool.
struct SteadyFeatureFlagScheduler::State : std::enable_shared_from_this<SteadyFeatureFlagScheduler::State> {
  std::mutex mutex;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::unique_ptr<ISerialWorkItem>> timers;
  std::uint64_t lastId = 0;
  bool stopping = false;
  // The deadline the timer is armed for, so that only an earlier one arms it again.
  std::optional<std::int64_t> armedFor;
  OwnedDeadlineTimer<State> timer;

  // Called with `mutex` held.
  void armForEarliest() {
    if (stopping || timers.empty()) {
      if (armedFor) timer.cancel();
      armedFor.reset();
      return;
    }
    const std::int64_t due = timers.begin()->first.first;
    if (armedFor && *armedFor <= due) return;
    armedFor = due;
    timer.arm(steadyPointFromNs(due), weak_from_this(), &State::runDue);
  }

  void runDue() {
    std::unique_lock lock(mutex);
    armedFor.reset();
    for (;;) {
      if (stopping || timers.empty()) break;
      const auto first = timers.begin();
      if (first->first.first > platform::steadyNowNs()) break;
      std::unique_ptr<ISerialWorkItem> work = std::move(first->second);
      timers.erase(first);
      lock.unlock();
      try {
        work->run();
      } catch (...) {
        writeRecordingDiagnostic("stage=feature_flag_timer_failed dropped=rest_of_timer_work");
      }
      work.reset();
      lock.lock();
    }
    armForEarliest();
  }
};

SteadyFeatureFlagScheduler::SteadyFeatureFlagScheduler() : state_(std::make_shared<State>()) {}

SteadyFeatureFlagScheduler::~SteadyFeatureFlagScheduler() {
  decltype(state_->timers) pending;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    pending.swap(state_->timers);
  }
  // Destroyed unrun outside the lock: work may schedule or cancel as it goes.
  pending.clear();
  // Waits for work that is running; the executor's destruction then drains a callback already
  // posted, which finds nothing to run.
  state_->timer.cancel();
}

std::int64_t SteadyFeatureFlagScheduler::now() { return platform::steadyNowNs(); }

std::uint64_t SteadyFeatureFlagScheduler::schedule(std::int64_t due, std::unique_ptr<ISerialWorkItem> work) {
  if (!work) throw std::invalid_argument("Timer work required");
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = ++state_->lastId;
  state_->timers.emplace(std::make_pair(due, id), std::move(work));
  state_->armForEarliest();
  return id;
}

void SteadyFeatureFlagScheduler::cancel(std::uint64_t timerId) {
  std::unique_ptr<ISerialWorkItem> dropped;
  std::lock_guard lock(state_->mutex);
  for (auto it = state_->timers.begin(); it != state_->timers.end(); ++it) {
    if (it->first.second != timerId) continue;
    dropped = std::move(it->second);
    state_->timers.erase(it);
    break;
  }
  // An earlier deadline than needed only costs one wake-up that finds nothing due.
}

}  // namespace murmurquill
