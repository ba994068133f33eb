#include "platform/wayland/CompositorFocus.h"

#include <mutex>

namespace murmurquill::platform::wayland {

bool ActivationChanges::moved(std::optional<std::uint64_t> activated) {
  const bool first = !known_;
  known_ = true;
  if (!first && activated == last_) return false;
  last_ = activated;
  return !first;
}

// What the watcher reaches: it may still run on the event thread while the watch ends, so the
// watch's end waits for a call under way (the mutex) and then leaves `moved` empty.
struct CompositorFocusWatch::Shared {
  std::mutex mutex;
  std::function<void()> moved;
  ActivationChanges changes;
};

std::unique_ptr<CompositorFocusWatch> CompositorFocusWatch::start(std::shared_ptr<WaylandDesktop> desktop,
                                                                  std::function<void()> moved, std::string* why) {
  if (!desktop || !desktop->offersToplevels()) {
    if (why) *why = desktop ? "the compositor offers no toplevel list" : "no compositor answers";
    return nullptr;
  }
  auto shared = std::make_shared<Shared>();
  shared->moved = std::move(moved);
  {
    // Where the focus is now, so that the first report after it is a move only if it is one.
    const auto active = desktop->activeToplevel();
    std::lock_guard lock(shared->mutex);
    shared->changes.moved(active ? std::optional<std::uint64_t>(active->id) : std::nullopt);
  }
  // The watcher reaches only what it holds: never the desktop, whose event thread it runs on.
  const auto watcher = desktop->addToplevelWatcher([shared](const std::optional<ToplevelWindow>& active) {
    std::lock_guard lock(shared->mutex);
    if (shared->changes.moved(active ? std::optional<std::uint64_t>(active->id) : std::nullopt) && shared->moved)
      shared->moved();
  });
  return std::make_unique<CompositorFocusWatch>(std::move(desktop), std::move(shared), watcher);
}

CompositorFocusWatch::CompositorFocusWatch(std::shared_ptr<WaylandDesktop> desktop, std::shared_ptr<Shared> shared,
                                           std::uint64_t watcher)
    : desktop_(std::move(desktop)), shared_(std::move(shared)), watcher_(watcher) {}

CompositorFocusWatch::~CompositorFocusWatch() {
  desktop_->removeToplevelWatcher(watcher_);
  std::lock_guard lock(shared_->mutex);
  shared_->moved = nullptr;
}

}  // namespace murmurquill::platform::wayland
