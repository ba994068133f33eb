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
#include "platform/core/ClockWaits.h"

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
  // Told on every post and every change of the timers, so that a wait for either looks again.
  std::condition_variable ready;
  std::deque<std::function<void()>> items;
  std::shared_ptr<std::function<void()>> wake;
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t nextTimer = 1;
  // Counts timers armed and stopped.
  std::uint64_t changes = 0;

  // With the lock held: when the earliest timer is due, as the platform clock reads it.
  std::optional<std::chrono::steady_clock::time_point> earliestDueLocked() const {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const auto& [id, timer] : timers) {
      if (!earliest || timer.due < *earliest) earliest = timer.due;
    }
    return earliest;
  }

  bool anyDueLocked() const {
    const auto earliest = earliestDueLocked();
    return earliest && *earliest <= steadyNow();
  }

  void callWakeHandler() {
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard lock(mutex);
      handler = wake;
    }
    if (handler && *handler) (*handler)();
  }
};

MessageQueue::MessageQueue() : impl_(std::make_unique<Impl>()) {}

MessageQueue::~MessageQueue() = default;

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
    const auto end = realSteadyNow() + timeout;
    std::unique_lock lock(impl_->mutex);
    // Each round waits once, to the earlier of the end and the earliest timer; a post or a
    // timer armed or stopped meanwhile ends the round so that the wait is measured again.
    while (impl_->items.empty() && !impl_->anyDueLocked()) {
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - realSteadyNow());
      if (wait.count() <= 0) break;
      if (const auto earliest = impl_->earliestDueLocked()) {
        // On a test's clock the wait ends after the time left on that clock and finds nothing
        // due, which is harmless: the round begins again.
        wait = std::min(wait, std::max(std::chrono::ceil<std::chrono::milliseconds>(*earliest - steadyNow()),
                                       std::chrono::milliseconds(1)));
      }
      const auto changes = impl_->changes;
      impl_->ready.wait_for(lock, wait, [&] { return impl_->changes != changes || !impl_->items.empty(); });
    }
  }
  return dispatchPending();
}

void MessageQueue::setWakeHandler(std::function<void()> handler) {
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  std::lock_guard lock(impl_->mutex);
  impl_->wake = std::move(shared);
}

std::optional<std::chrono::steady_clock::time_point> MessageQueue::nextTimerDue() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->earliestDueLocked();
}

std::uint64_t MessageQueue::startTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    id = impl_->nextTimer++;
    impl_->timers[id] =
        Timer{interval, steadyNow() + interval, std::make_shared<std::function<void()>>(std::move(tick))};
    ++impl_->changes;
  }
  impl_->ready.notify_all();
  impl_->callWakeHandler();
  return id;
}

void MessageQueue::stopTimer(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->timers.erase(id) == 0) return;
    ++impl_->changes;
  }
  impl_->ready.notify_all();
  impl_->callWakeHandler();
}

bool MessageQueue::isOwnerThread() const noexcept { return impl_->owner == std::this_thread::get_id(); }

}  // namespace murmurquill::platform::winmsg
