#pragma once
// Test helper for the failure paths of work that needs a thread of the shared serial pool
// (PooledSerialExecutor.h, PooledDeadlineTimer.h). Header-only.
//
// BusySerialPool: while it lives, the thread-start seam (platform/core/ThreadStart.h) refuses
// every start of the pool's role and every thread the pool has is held on an item of its own.
// The next post to an idle pooled executor, and the next deadline armed while no thread waits for
// deadlines, then has to start a thread and is refused, as the system refuses one under a process
// limit. Threads of other roles (a test's own, a stand-in's) start as usual. Deadlines armed
// before it do not fall due while it lives: no pool thread is free to wait for them.
//
// Destruction lets the held threads go and lifts the refusal; the pool serves again at once.
// `holding()` is false when the pool could not be made busy within the bound (the test should
// then fail rather than pass on a pool that still had a free thread).

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/SerialPool.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ThreadStart.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {

class BusySerialPool {
 public:
  BusySerialPool() {
    // Work of the test's own still on a pool thread (a durable file write on a loaded disk) ends
    // and frees it: it is taken too, until every thread the pool has is one of these holds.
    const auto until = platform::realSteadyNow() + std::chrono::seconds(30);
    while (platform::realSteadyNow() < until) {
      auto executor = std::make_unique<PooledSerialExecutor>();
      auto taken = std::make_shared<TestLatch>();
      try {
        executor->post(std::make_unique<Hold>(taken, release_));
      } catch (const std::system_error&) {
        const auto allHeld = [&] {
          const SerialPool::Counts counts = SerialPool::instance().counts();
          return counts.idle == 0 && counts.threads == held_.size();
        };
        // No event tells of a pool thread coming free: looked at until one is, to be taken next.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - platform::realSteadyNow());
        if (!platform::becomesTrue([&] { return allHeld() || SerialPool::instance().counts().idle > 0; }, left,
                                   std::chrono::milliseconds(1))) {
          return;
        }
        if (allHeld()) {
          holding_ = true;
          return;
        }
        continue;
      }
      held_.push_back(std::move(executor));
      if (!taken->wait()) return;
    }
  }
  ~BusySerialPool() {
    release_->signal();
    held_.clear();
  }
  BusySerialPool(const BusySerialPool&) = delete;
  BusySerialPool& operator=(const BusySerialPool&) = delete;

  bool holding() const { return holding_; }

 private:
  class Hold final : public ISerialWorkItem {
   public:
    Hold(std::shared_ptr<TestLatch> taken, std::shared_ptr<TestLatch> release)
        : taken_(std::move(taken)), release_(std::move(release)) {}
    void run() override {
      taken_->signal();
      // Bounded: a test that forgets the pool ends its hold rather than the run.
      (void)release_->wait(std::chrono::seconds(60));
    }

   private:
    std::shared_ptr<TestLatch> taken_;
    std::shared_ptr<TestLatch> release_;
  };

  platform::ScopedThreadStartRefusals refusals_{platform::ThreadStartRefusals{0, platform::ThreadRole::pool}};
  std::shared_ptr<TestLatch> release_ = std::make_shared<TestLatch>();
  std::vector<std::unique_ptr<PooledSerialExecutor>> held_;
  bool holding_ = false;
};

}  // namespace murmurquill
