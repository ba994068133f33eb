#include "Services/Hotkeys/Service/WindowsInputThread.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {

namespace {

struct Timer {
  std::uint32_t interval = 0;
  std::uint64_t due = 0;
  std::function<void(std::uint32_t)> callback;
};

// Timers run on the platform clock, which a test may move by hand: while one is set the thread
// looks at the clock again at least this often.
constexpr std::chrono::milliseconds longestWait{250};
// Without timers only posted work, hook input or a stop (all of them messages) wakes the thread.
constexpr std::chrono::milliseconds idleWait = std::chrono::hours(24);

}  // namespace

struct WindowsInputThread::Impl : std::enable_shared_from_this<WindowsInputThread::Impl> {
  mutable std::mutex mutex;
  std::deque<std::unique_ptr<ISerialWorkItem>> threadQueue;
  std::deque<std::unique_ptr<ISerialWorkItem>> windowQueue;
  std::thread thread;
  std::atomic<std::uint32_t> dispatchThreadId{0};
  std::shared_ptr<platform::winmsg::MessageQueue> dispatch;  // the dispatch thread's queue
  std::shared_ptr<platform::winmsg::MessageQueue> callback;  // the starting thread's queue
  bool stopping = true;
  std::map<std::uint32_t, Timer> timers;  // dispatch thread only

  // Caller holds the mutex. Posted work runs in turn with the thread's messages (hook calls among
  // them), so a setting posted before an input event is in force when the hook sees the event.
  void wakeForWork() {
    if (dispatch)
      dispatch->post([self = weak_from_this()] {
        if (auto impl = self.lock()) impl->runThreadItems();
      });
  }
  void wake() {
    if (dispatch) dispatch->post([] {});
  }

  // Runs the work posted so far, in post order. Dispatch thread.
  void runThreadItems() {
    std::deque<std::unique_ptr<ISerialWorkItem>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(threadQueue);
    }
    for (auto& item : taken) {
      try {
        item->run();
      } catch (...) {
        writeRecordingDiagnostic("stage=hotkey_input_item_failed queue=thread dropped=rest_of_item");
      }
      item.reset();
    }
  }

  void runWindowItem() {
    std::unique_ptr<ISerialWorkItem> item;
    {
      std::lock_guard lock(mutex);
      if (windowQueue.empty()) return;
      item = std::move(windowQueue.front());
      windowQueue.pop_front();
    }
    try {
      item->run();
    } catch (...) {
      writeRecordingDiagnostic("stage=hotkey_input_item_failed queue=window dropped=rest_of_item");
    }
  }

  std::chrono::milliseconds nextWait() const {
    if (timers.empty()) return idleWait;
    const std::uint64_t now = platform::tickCount64();
    std::uint64_t soonest = UINT64_MAX;
    for (const auto& [id, timer] : timers) soonest = std::min(soonest, timer.due);
    if (soonest <= now) return std::chrono::milliseconds(0);
    return std::min<std::chrono::milliseconds>(longestWait, std::chrono::milliseconds(soonest - now));
  }

  void fireTimers() {
    const std::uint64_t now = platform::tickCount64();
    std::vector<std::uint32_t> due;
    for (const auto& [id, timer] : timers) {
      if (timer.due <= now) due.push_back(id);
    }
    for (const std::uint32_t id : due) {
      auto it = timers.find(id);
      if (it == timers.end() || it->second.due > now) continue;  // killed or reset by an earlier one
      it->second.due = now + it->second.interval;
      auto callbackCopy = it->second.callback;
      try {
        callbackCopy(id);
      } catch (...) {
        writeRecordingDiagnostic("stage=hotkey_input_timer_failed dropped=rest_of_tick");
      }
    }
  }

  void main(const std::function<void()>& setUp, std::promise<void>& started) {
    dispatchThreadId = platform::currentThreadId();
    auto queue = platform::winmsg::MessageQueue::forCurrentThread();
    {
      std::lock_guard lock(mutex);
      dispatch = queue;
    }
    try {
      if (setUp) setUp();
    } catch (...) {
      started.set_exception(std::current_exception());
      return;
    }
    started.set_value();
    for (;;) {
      queue->waitAndDispatch(nextWait());
      fireTimers();
      bool stop;
      {
        std::lock_guard lock(mutex);
        stop = stopping;
      }
      if (stop) break;
    }
    // Work posted before stop runs even when its turn in the queue had not come yet.
    runThreadItems();
    timers.clear();
  }
};

WindowsInputThread::WindowsInputThread() : impl_(std::make_shared<Impl>()) {}

WindowsInputThread::~WindowsInputThread() { stop(); }

void WindowsInputThread::start(std::function<void()> setUp) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->thread.joinable()) return;
    impl_->callback = platform::winmsg::MessageQueue::forCurrentThread();
    impl_->stopping = false;
  }
  std::promise<void> started;
  auto future = started.get_future();
  try {
    std::lock_guard lock(impl_->mutex);
    impl_->thread = std::thread([impl = impl_.get(), &setUp, &started] { impl->main(setUp, started); });
  } catch (...) {
    stop();
    throw;
  }
  try {
    future.get();
  } catch (...) {
    stop();
    throw;
  }
}

void WindowsInputThread::post(std::unique_ptr<ISerialWorkItem> item) {
  if (!item) return;
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping || !impl_->thread.joinable()) {
    lock.unlock();
    item.reset();
    return;
  }
  impl_->threadQueue.push_back(std::move(item));
  impl_->wakeForWork();
}

void WindowsInputThread::postToWindow(std::unique_ptr<ISerialWorkItem> item) {
  if (!item) return;
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping || !impl_->callback) {
    lock.unlock();
    item.reset();
    return;
  }
  impl_->windowQueue.push_back(std::move(item));
  std::weak_ptr<Impl> weak = impl_;
  impl_->callback->post([weak] {
    if (auto impl = weak.lock()) impl->runWindowItem();
  });
}

bool WindowsInputThread::isDispatchThread() const {
  const std::uint32_t id = impl_->dispatchThreadId.load();
  return id != 0 && id == platform::currentThreadId();
}

bool WindowsInputThread::isRunning() const { return impl_->dispatchThreadId.load() != 0; }

std::shared_ptr<platform::winmsg::MessageQueue> WindowsInputThread::dispatchQueue() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dispatch;
}

void WindowsInputThread::setTimer(std::uint32_t id, std::uint32_t intervalMs,
                                  std::function<void(std::uint32_t)> callback) {
  impl_->timers[id] = Timer{intervalMs, platform::tickCount64() + intervalMs, std::move(callback)};
}

void WindowsInputThread::killTimer(std::uint32_t id) { impl_->timers.erase(id); }

void WindowsInputThread::stop() {
  if (isDispatchThread()) throw std::logic_error("Input dispatch cannot stop itself");
  std::deque<std::unique_ptr<ISerialWorkItem>> discardedWindow;
  std::thread thread;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    discardedWindow.swap(impl_->windowQueue);
    impl_->wake();
    thread = std::move(impl_->thread);
  }
  discardedWindow.clear();
  if (thread.joinable()) thread.join();
  std::deque<std::unique_ptr<ISerialWorkItem>> discarded;
  {
    std::lock_guard lock(impl_->mutex);
    discarded.swap(impl_->threadQueue);
    impl_->dispatch.reset();
    impl_->callback.reset();
  }
  impl_->dispatchThreadId = 0;
  discarded.clear();
}

}  // namespace murmurquill
