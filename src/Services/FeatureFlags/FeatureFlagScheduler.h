#pragma once
// The clock and timer source of the flag service.
//
//  1. `now` is a steady time point in nanoseconds.
//  2. `schedule` files one-shot work for a due time and returns its id (ids start at 1, grow by
//     one and are never reused); work runs on the scheduler's own serial executor (on the pool),
//     not on the caller's.
//  3. `cancel` destroys pending work unrun; unknown, finished or repeated ids are ignored.

#include <cstdint>
#include <memory>

#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class IFeatureFlagScheduler {
 public:
  virtual ~IFeatureFlagScheduler() = default;
  virtual std::int64_t now() = 0;
  virtual std::uint64_t schedule(std::int64_t due, std::unique_ptr<ISerialWorkItem> work) = 0;
  virtual void cancel(std::uint64_t timerId) = 0;
};

// Timers on the platform's steady clock (`platform::steadyNow`), without a thread of its own: one shared deadline
// (PooledDeadlineTimer) for the earliest, and the due work runs one item at a time on the pool. Work due at the same
// instant runs in the order it was scheduled; an item that throws is swallowed. The destructor destroys pending work
// unrun and waits for a running item to finish; it must not run inside the scheduler's own work.
class SteadyFeatureFlagScheduler final : public IFeatureFlagScheduler {
 public:
  // Throws std::system_error when the thread cannot start.
  SteadyFeatureFlagScheduler();
  ~SteadyFeatureFlagScheduler() override;
  SteadyFeatureFlagScheduler(const SteadyFeatureFlagScheduler&) = delete;
  SteadyFeatureFlagScheduler& operator=(const SteadyFeatureFlagScheduler&) = delete;

  std::int64_t now() override;
  // Throws std::invalid_argument "Timer work required" for null work.
  std::uint64_t schedule(std::int64_t due, std::unique_ptr<ISerialWorkItem> work) override;
  void cancel(std::uint64_t timerId) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill
