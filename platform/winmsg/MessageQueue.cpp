#include "platform/winmsg/MessageQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"

namespace murmurquill::platform::winmsg {

namespace {

struct Timer {
  std::chrono::milliseconds interval{};
  std::chrono::steady_clock::time_point due;
  std::shared_ptr<std::function<void()>> tick;
};

}  // namespace

struct MessageQueue::Impl {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> items;
  std::shared_ptr<std::function<void()>> wake;
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t nextTimer = 1;
  std::condition_variable timersChanged;
  std::thread waker;
  bool stopping = false;

  // With the lock held: when the earliest timer is due, as the platform clock reads it.
  std::optional<std::chrono::steady_clock::time_point> earliestDueLocked() const {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const auto& [id, timer] : timers) {
      if (!earliest || timer.due < *earliest) earliest = timer.due;
    }
    return earliest;
  }

  // How long a real-time wait may last before a timer may be due (the platform clock may be a
  // manual one: then the wait ends and finds nothing due, which is harmless).
  std::chrono::milliseconds untilDueLocked(std::chrono::milliseconds cap) const {
    const auto earliest = earliestDueLocked();
    if (!earliest) return cap;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - steadyNow());
    return std::clamp(left, std::chrono::milliseconds(0), cap);
  }

  void runWaker() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (timers.empty()) {
        timersChanged.wait(lock);
        continue;
      }
      const auto wait = untilDueLocked(std::chrono::milliseconds(1000));
      if (wait.count() > 0) {
        timersChanged.wait_for(lock, wait);
        continue;
      }
      const auto earliest = earliestDueLocked();
      if (!earliest || *earliest > steadyNow()) continue;
      auto handler = wake;
      ready.notify_all();
      lock.unlock();
      if (handler && *handler) (*handler)();
      lock.lock();
      // Wait for the owning thread to run the tick (which moves its due time) or for a change.
      if (!stopping) timersChanged.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  bool anyDueLocked() const {
    const auto earliest = earliestDueLocked();
    return earliest && *earliest <= steadyNow();
  }
};

MessageQueue::MessageQueue() : impl_(std::make_unique<Impl>()) {}

MessageQueue::~MessageQueue() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->timersChanged.notify_all();
  if (impl_->waker.joinable()) impl_->waker.join();
}

std::shared_ptr<MessageQueue> MessageQueue::forCurrentThread() {
  thread_local std::shared_ptr<MessageQueue> queue(new MessageQueue());
  return queue;
}

void MessageQueue::post(std::function<void()> item) {
  if (!item) return;
  std::shared_ptr<std::function<void()>> wake;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->items.push_back(std::move(item));
    wake = impl_->wake;
  }
  impl_->ready.notify_all();
  if (wake && *wake) (*wake)();
}

std::size_t MessageQueue::dispatchPending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(impl_->mutex);
    batch.swap(impl_->items);
  }
  std::size_t ran = 0;
  for (auto& item : batch) {
    item();
    ++ran;
  }
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> due;
  {
    std::lock_guard lock(impl_->mutex);
    // Without timers the clock is not read: a queue knows nothing of a test's clock then.
    const auto now = impl_->timers.empty() ? std::chrono::steady_clock::time_point{} : steadyNow();
    for (auto& [id, timer] : impl_->timers) {
      if (timer.due > now) continue;
      timer.due = now + timer.interval;
      due.emplace_back(id, timer.tick);
    }
  }
  if (!due.empty()) impl_->timersChanged.notify_all();
  for (auto& [id, tick] : due) {
    {
      // A tick stopped by an earlier one in this round does not run.
      std::lock_guard lock(impl_->mutex);
      if (impl_->timers.count(id) == 0) continue;
    }
    (*tick)();
    ++ran;
  }
  return ran;
}

std::size_t MessageQueue::waitAndDispatch(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(impl_->mutex);
    const auto wait = impl_->untilDueLocked(timeout);
    impl_->ready.wait_for(lock, wait, [&] { return !impl_->items.empty() || impl_->anyDueLocked(); });
  }
  return dispatchPending();
}

void MessageQueue::setWakeHandler(std::function<void()> handler) {
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  std::lock_guard lock(impl_->mutex);
  impl_->wake = std::move(shared);
}

std::uint64_t MessageQueue::startTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextTimer++;
    impl_->timers[id] =
        Timer{interval, steadyNow() + interval, std::make_shared<std::function<void()>>(std::move(tick))};
    if (!impl_->waker.joinable()) impl_->waker = std::thread([impl = impl_.get()] { impl->runWaker(); });
  }
  impl_->timersChanged.notify_all();
  impl_->ready.notify_all();
  return id;
}

void MessageQueue::stopTimer(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->timers.erase(id);
  }
  impl_->timersChanged.notify_all();
}

bool MessageQueue::isOwnerThread() const noexcept { return impl_->owner == std::this_thread::get_id(); }

}  // namespace murmurquill::platform::winmsg
