#include "platform/input/X11RootEvents.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11/XcbConnection.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::input {

struct X11RootEvents::Subscription::Entry {
  Reader reader;
  bool active = true;  // under Impl::mutex
};

struct X11RootEvents::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  int screenNumber = 0;
  x11::EventThreadWake wake;
  std::thread thread;
  std::atomic<bool> stopping{false};

  std::mutex mutex;  // guards `readers`
  std::vector<std::shared_ptr<Subscription::Entry>> readers;
  // Held by the event thread while it calls readers, so that a dropped subscription can wait
  // for a call in progress.
  std::mutex calls;
  std::atomic<std::thread::id> eventThread{};

  ~Impl() {
    if (connection) xcb_disconnect(connection);
  }

  std::vector<std::shared_ptr<Subscription::Entry>> activeReaders() {
    std::lock_guard lock(mutex);
    return readers;
  }

  static bool stillActive(Impl& impl, const Subscription::Entry& entry) {
    std::lock_guard lock(impl.mutex);
    return entry.active;
  }

  void run() {
    eventThread = std::this_thread::get_id();
    for (;;) {
      {
        std::lock_guard calling(calls);
        // A reply read here or on another thread may have taken events off the socket already:
        // those first, then sleep. The readers are looked up for each event: one that subscribed
        // while events kept coming must hear those after its subscription.
        while (xcb_generic_event_t* event = wake.poll()) {
          for (const auto& entry : activeReaders()) {
            if (entry->reader.event && stillActive(*this, *entry)) entry->reader.event(*event);
          }
          std::free(event);
        }
        for (const auto& entry : activeReaders()) {
          if (entry->reader.settled) entry->reader.settled();
        }
      }
      if (xcb_connection_has_error(connection)) return;
      // Rung to stop or to nudge; either way the loop looks again, and a stop ends it.
      if (wake.wait() && stopping.load()) return;
    }
  }
};

X11RootEvents::X11RootEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11RootEvents::~X11RootEvents() {
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->wake.ring();
  if (impl_->eventThread.load() == std::this_thread::get_id()) {
    // The last holder let go on the event thread itself: it ends after this batch, holding the
    // connection until then.
    impl_->thread.detach();
    return;
  }
  impl_->thread.join();
}

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<X11RootEvents>> byDisplay;
};

Registry& registry() {
  static Registry* r = new Registry;  // asked by backends connecting up to process exit
  return *r;
}

}  // namespace

std::shared_ptr<X11RootEvents> X11RootEvents::forDisplay(const char* name) {
  if (!name) return nullptr;
  auto& r = registry();
  // Held while connecting too: connections are made one at a time (X11Keyboard.cpp says why).
  std::lock_guard lock(r.mutex);
  std::erase_if(r.byDisplay, [](const auto& entry) { return entry.second.expired(); });
  if (auto it = r.byDisplay.find(name); it != r.byDisplay.end()) {
    // A server that went away may come back under the same name: a new one gets a connection
    // of its own.
    if (auto shared = it->second.lock(); shared && !xcb_connection_has_error(shared->connection())) return shared;
  }
  const auto screen = x11::connectScreen(name);
  if (!screen) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->connection = screen->connection;
  impl->root = screen->root;
  impl->screenNumber = screen->screenNumber;
  if (!impl->wake.attach(impl->connection, impl->root)) return nullptr;
  auto events = std::make_shared<X11RootEvents>(std::move(impl));
  // The thread shares the state, so that it may outlive an owner that let go on it.
  events->impl_->thread = platform::startThread(platform::ThreadRole::inputEvents, [state = events->impl_] { state->run(); });
  r.byDisplay[name] = events;
  return events;
}

xcb_connection_t* X11RootEvents::connection() const noexcept { return impl_->connection; }
xcb_window_t X11RootEvents::root() const noexcept { return impl_->root; }
int X11RootEvents::screenNumber() const noexcept { return impl_->screenNumber; }

std::unique_ptr<X11RootEvents::Subscription> X11RootEvents::subscribe(Reader reader) {
  auto entry = std::make_shared<Subscription::Entry>();
  entry->reader = std::move(reader);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->readers.push_back(entry);
  }
  return std::make_unique<Subscription>(impl_, std::move(entry));
}

void X11RootEvents::nudge() noexcept { impl_->wake.ring(); }

X11RootEvents::Subscription::Subscription(std::shared_ptr<Impl> impl, std::shared_ptr<Entry> entry)
    : impl_(std::move(impl)), entry_(std::move(entry)) {}

X11RootEvents::Subscription::~Subscription() {
  {
    std::lock_guard lock(impl_->mutex);
    entry_->active = false;
    std::erase(impl_->readers, entry_);
  }
  // A call in progress ends before this returns; on the event thread it is this call's caller.
  if (impl_->eventThread.load() != std::this_thread::get_id()) {
    std::lock_guard wait(impl_->calls);
  }
}

}  // namespace murmurquill::platform::input
