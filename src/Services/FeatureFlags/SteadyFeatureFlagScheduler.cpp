#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "Services/FeatureFlags/FeatureFlagScheduler.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {

struct SteadyFeatureFlagScheduler::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::pair<std::int64_t, std::uint64_t>, std::unique_ptr<ISerialWorkItem>> timers;
  std::uint64_t lastId = 0;
  bool stopping = false;
  std::thread thread;

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (stopping) return;
      if (timers.empty()) {
        changed.wait(lock);
        continue;
      }
      const auto first = timers.begin();
      const std::int64_t due = first->first.first;
      const std::int64_t now = platform::steadyNowNs();
      if (due > now) {
        const std::chrono::steady_clock::time_point dueAt(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(due)));
        changed.wait_for(lock, platform::waitSliceUntil(dueAt));
        continue;
      }
      std::unique_ptr<ISerialWorkItem> work = std::move(first->second);
      timers.erase(first);
      lock.unlock();
      try {
        work->run();
      } catch (...) {
        writeRecordingDiagnostic("stage=feature_flag_timer_failed dropped=rest_of_timer_work");
      }
      lock.lock();
      work.reset();
    }
  }
};

SteadyFeatureFlagScheduler::SteadyFeatureFlagScheduler() : state_(std::make_unique<State>()) {
  state_->thread = std::thread([state = state_.get()] { state->loop(); });
}

SteadyFeatureFlagScheduler::~SteadyFeatureFlagScheduler() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->timers.clear();
    state_->changed.notify_all();
  }
  if (state_->thread.joinable()) state_->thread.join();
}

std::int64_t SteadyFeatureFlagScheduler::now() { return platform::steadyNowNs(); }

std::uint64_t SteadyFeatureFlagScheduler::schedule(std::int64_t due, std::unique_ptr<ISerialWorkItem> work) {
  if (!work) throw std::invalid_argument("Timer work required");
  std::lock_guard lock(state_->mutex);
  const std::uint64_t id = ++state_->lastId;
  state_->timers.emplace(std::make_pair(due, id), std::move(work));
  state_->changed.notify_one();
  return id;
}

void SteadyFeatureFlagScheduler::cancel(std::uint64_t timerId) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->timers, [&](const auto& entry) { return entry.first.second == timerId; });
  state_->changed.notify_one();
}

}  // namespace murmurquill
