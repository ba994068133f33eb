#include "platform/winmsg/MessageQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace murmurquill::platform::winmsg {

struct MessageQueue::Impl {
  std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> items;
  std::shared_ptr<std::function<void()>> wake;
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
  return ran;
}

std::size_t MessageQueue::waitAndDispatch(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(impl_->mutex);
    impl_->ready.wait_for(lock, timeout, [&] { return !impl_->items.empty(); });
  }
  return dispatchPending();
}

void MessageQueue::setWakeHandler(std::function<void()> handler) {
  auto shared = std::make_shared<std::function<void()>>(std::move(handler));
  std::lock_guard lock(impl_->mutex);
  impl_->wake = std::move(shared);
}

bool MessageQueue::isOwnerThread() const noexcept { return impl_->owner == std::this_thread::get_id(); }

}  // namespace murmurquill::platform::winmsg
