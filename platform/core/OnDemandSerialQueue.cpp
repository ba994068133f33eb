#include "platform/core/OnDemandSerialQueue.h"

#include <system_error>
#include <utility>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill::platform {

OnDemandSerialQueue::OnDemandSerialQueue(std::chrono::milliseconds idleEnd, Hooks hooks)
    : idleEnd_(idleEnd), hooks_(std::move(hooks)) {}

OnDemandSerialQueue::~OnDemandSerialQueue() { stop(); }

void OnDemandSerialQueue::post(std::function<void()> item) {
  bool tellRefusal = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    items_.push_back(std::move(item));
    if (running_) {
      wake_.notify_one();
      return;
    }
    if (!startLocked() && !refusalTold_) {
      refusalTold_ = true;
      tellRefusal = true;
    }
  }
  if (tellRefusal && hooks_.startRefused) hooks_.startRefused();
}

bool OnDemandSerialQueue::startLocked() noexcept {
  try {
    if (hooks_.mayStart && !hooks_.mayStart()) return false;
    std::thread next = startThread(hooks_.role, [this] { run(); });
    // The thread that ended may still be on its way out; the new one joins it, so a post never
    // waits for a thread to end (it may be that very thread posting from its last moments).
    predecessor_ = std::move(thread_);
    thread_ = std::move(next);
    running_ = true;
    return true;
  } catch (...) {
    return false;
  }
}

void OnDemandSerialQueue::run() {
  std::unique_lock lock(mutex_);
  if (std::thread previous = std::move(predecessor_); previous.joinable()) {
    lock.unlock();
    previous.join();
    lock.lock();
  }
  auto idleEnd = steadyNow() + idleEnd_;
  for (;;) {
    // On the platform clock, which a test may move: wait in slices and look again.
    while (items_.empty()) {
      if (stopping_ || steadyNow() >= idleEnd) {
        running_ = false;
        lock.unlock();
        if (hooks_.threadEnding) hooks_.threadEnding();
        return;
      }
      wake_.wait_for(lock, waitSliceUntil(idleEnd));
    }
    std::function<void()> item = std::move(items_.front());
    items_.pop_front();
    // Counted from the take, as the logs' writers count from their last batch: a test that saw
    // the item run and then moves the clock has moved it past this point.
    idleEnd = steadyNow() + idleEnd_;
    lock.unlock();
    item();
    // What the item holds is let go of outside the lock: its destructors may post.
    item = nullptr;
    lock.lock();
  }
}

void OnDemandSerialQueue::stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(items_);
  }
  wake_.notify_all();
  dropped.clear();
  // No post starts a thread once `stopping_` is set, so `thread_` no longer changes; the newest
  // thread joins the one before it before it ends.
  if (thread_.joinable()) thread_.join();
  if (predecessor_.joinable()) predecessor_.join();
}

bool OnDemandSerialQueue::threadRuns() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::size_t OnDemandSerialQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace murmurquill::platform
