#include "Services/Hotkeys/Service/WindowsInputThread.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>
#include <stdexcept>
#include <thread>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadStart.h"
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

// The process's one dispatch thread, shared by every started WindowsInputThread: hook
// procedures are short and the desktop calls the hooks one after another for each event, so the
// input services' hooks on one thread answer as soon as on a thread each, and an application at
// rest holds one thread for all of them. It starts with the first user and ends with the last.
struct WindowsInputThread::Dispatch {
  std::mutex mutex;
  std::thread thread;
  std::uint32_t threadId = 0;
  std::shared_ptr<platform::winmsg::MessageQueue> queue;
  std::vector<std::weak_ptr<Impl>> users;  // the started instances, whose timers the loop runs
  bool quit = false;                       // read on the dispatch thread after each wake

  // A share of the running thread, started when it is the first; throws when it cannot start.
  static std::shared_ptr<Dispatch> acquire(const std::shared_ptr<Impl>& user);
  static void release(std::shared_ptr<Dispatch> dispatch, const Impl* user);

  void run(std::promise<void>& started);
  std::vector<std::shared_ptr<Impl>> liveUsers();
};

struct WindowsInputThread::Impl : std::enable_shared_from_this<WindowsInputThread::Impl> {
  mutable std::mutex mutex;
  std::deque<std::unique_ptr<ISerialWorkItem>> threadQueue;
  std::deque<std::unique_ptr<ISerialWorkItem>> windowQueue;
  std::shared_ptr<Dispatch> shared;  // while started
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

  // The earliest of this instance's timers; dispatch thread.
  std::optional<std::uint64_t> soonestDue() const {
    std::optional<std::uint64_t> soonest;
    for (const auto& [id, timer] : timers) soonest = std::min(soonest.value_or(UINT64_MAX), timer.due);
    return soonest;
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

  // Dispatch thread: this instance's last turn before it leaves the thread.
  void finish() {
    // Work posted before stop runs even when its turn in the queue had not come yet.
    runThreadItems();
    timers.clear();
  }
};

std::vector<std::shared_ptr<WindowsInputThread::Impl>> WindowsInputThread::Dispatch::liveUsers() {
  std::vector<std::shared_ptr<Impl>> live;
  std::lock_guard lock(mutex);
  for (const auto& user : users) {
    if (auto impl = user.lock()) live.push_back(std::move(impl));
  }
  return live;
}

void WindowsInputThread::Dispatch::run(std::promise<void>& started) {
  auto own = platform::winmsg::MessageQueue::forCurrentThread();
  {
    std::lock_guard lock(mutex);
    queue = own;
    threadId = platform::currentThreadId();
  }
  started.set_value();
  for (;;) {
    auto users = liveUsers();
    std::chrono::milliseconds wait = idleWait;
    std::optional<std::uint64_t> soonest;
    for (const auto& user : users) {
      if (const auto due = user->soonestDue()) soonest = std::min(soonest.value_or(UINT64_MAX), *due);
    }
    if (soonest) {
      const std::uint64_t now = platform::tickCount64();
      wait = *soonest <= now
                 ? std::chrono::milliseconds(0)
                 : std::min<std::chrono::milliseconds>(longestWait, std::chrono::milliseconds(*soonest - now));
    }
    users.clear();
    own->waitAndDispatch(wait);
    for (const auto& user : liveUsers()) user->fireTimers();
    std::lock_guard lock(mutex);
    if (quit) break;
  }
}

namespace {

// The running dispatch thread, if any, and how many started instances share it.
struct DispatchSlot {
  std::mutex mutex;
  std::shared_ptr<WindowsInputThread::Dispatch> running;
  std::size_t shares = 0;  // started instances on `running`
};

DispatchSlot& dispatchSlot() {
  static DispatchSlot* slot = new DispatchSlot;  // asked by services stopping at exit
  return *slot;
}

}  // namespace

std::shared_ptr<WindowsInputThread::Dispatch> WindowsInputThread::Dispatch::acquire(const std::shared_ptr<Impl>& user) {
  auto& slot = dispatchSlot();
  std::lock_guard slotLock(slot.mutex);
  if (!slot.running) {
    auto dispatch = std::make_shared<Dispatch>();
    std::promise<void> started;
    auto ready = started.get_future();
    dispatch->thread = platform::startThread(platform::ThreadRole::inputEvents, [raw = dispatch.get(), &started] { raw->run(started); });
    ready.get();
    slot.running = std::move(dispatch);
  }
  ++slot.shares;
  std::lock_guard lock(slot.running->mutex);
  slot.running->users.push_back(user);
  return slot.running;
}

void WindowsInputThread::Dispatch::release(std::shared_ptr<Dispatch> dispatch, const Impl* user) {
  {
    std::lock_guard lock(dispatch->mutex);
    std::erase_if(dispatch->users, [&](const std::weak_ptr<Impl>& entry) {
      auto live = entry.lock();
      return !live || live.get() == user;
    });
  }
  auto& slot = dispatchSlot();
  {
    std::lock_guard slotLock(slot.mutex);
    if (--slot.shares > 0) return;
    // The last user: the next start begins a thread of its own while this one ends.
    slot.running.reset();
  }
  {
    std::lock_guard lock(dispatch->mutex);
    dispatch->quit = true;
  }
  dispatch->queue->post([] {});
  if (dispatch->thread.joinable()) dispatch->thread.join();
}

// Waiting there for the thread's own turn would never end.
bool WindowsInputThread::onSharedDispatchThread() {
  auto& slot = dispatchSlot();
  std::lock_guard slotLock(slot.mutex);
  if (!slot.running) return false;
  std::lock_guard lock(slot.running->mutex);
  return slot.running->threadId == platform::currentThreadId();
}

WindowsInputThread::WindowsInputThread() : impl_(std::make_shared<Impl>()) {}

WindowsInputThread::~WindowsInputThread() { stop(); }

void WindowsInputThread::start(std::function<void()> setUp) {
  if (onSharedDispatchThread()) throw std::logic_error("Input dispatch cannot start on itself");
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->shared) return;
    impl_->callback = platform::winmsg::MessageQueue::forCurrentThread();
    impl_->stopping = false;
  }
  std::shared_ptr<Dispatch> shared;
  try {
    shared = Dispatch::acquire(impl_);
  } catch (...) {
    stop();
    throw;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->shared = shared;
    impl_->dispatch = shared->queue;
  }
  impl_->dispatchThreadId = shared->threadId;
  std::promise<void> setUpDone;
  auto future = setUpDone.get_future();
  shared->queue->post([&setUp, &setUpDone] {
    try {
      if (setUp) setUp();
      setUpDone.set_value();
    } catch (...) {
      setUpDone.set_exception(std::current_exception());
    }
  });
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
  if (impl_->stopping || !impl_->shared) {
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
  {
    // An instance that is not running has no turn on the shared thread to wait for, so it stops
    // there too: services that never started theirs are released by work running on it.
    std::lock_guard lock(impl_->mutex);
    if (!impl_->shared && impl_->stopping) return;
  }
  if (onSharedDispatchThread()) throw std::logic_error("Input dispatch cannot stop itself");
  std::deque<std::unique_ptr<ISerialWorkItem>> discardedWindow;
  std::shared_ptr<Dispatch> shared;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    discardedWindow.swap(impl_->windowQueue);
    shared = std::move(impl_->shared);
  }
  discardedWindow.clear();
  if (shared) {
    // The instance's last turn on the shared thread, behind everything posted to it before.
    std::promise<void> finished;
    auto done = finished.get_future();
    shared->queue->post([impl = impl_, &finished] {
      impl->finish();
      finished.set_value();
    });
    done.wait();
    Dispatch::release(std::move(shared), impl_.get());
  }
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
