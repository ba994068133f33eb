/*
 * Runs one thread that takes events off a shared connection and hands each to every registered
 * reader. Each hand-out is a pass: `passBegins` copies the reader list under the mutex, the
 * readers run unlocked, and `passEnded` counts the pass and wakes waiters. Running unlocked lets a
 * reader call back into this class without deadlock.
 */
#include "platform/xdisplay/SharedDisplay.h"
#include "platform/core/ThreadStart.h"

#include <cstdlib>
#include <utility>
#include <vector>

namespace murmurquill::platform::xdisplay {

std::shared_ptr<SharedDisplay> SharedDisplay::connect(const char* display) {
  auto screen = x11::connectScreen(display);
  if (!screen) return nullptr;
  std::shared_ptr<SharedDisplay> shared(new SharedDisplay(*screen, display));
  // The thread uses `wake_` at once, so it starts only after this succeeds. On failure the
  // destructor closes the connection.
  if (!shared->wake_.attach(shared->screen_.connection, shared->screen_.root)) return nullptr;
  // A raw pointer, since a shared one held by the thread would keep the destructor from ever
  // running.
  shared->thread_ = platform::startThread(platform::ThreadRole::window, [raw = shared.get()] { raw->run(); });
  return shared;
}

SharedDisplay::~SharedDisplay() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Rung after the flag is set, so the woken thread finds it; joining before the disconnect keeps
  // the connection valid while the thread uses it.
  wake_.ring();
  if (thread_.joinable()) thread_.join();
  if (screen_.connection) xcb_disconnect(screen_.connection);
}

std::uint64_t SharedDisplay::addReader(Reader reader) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are not reused, so removing an old id erases nothing.
  const std::uint64_t id = ++lastReader_;
  readers_.emplace(id, std::make_shared<Reader>(std::move(reader)));
  return id;
}

void SharedDisplay::removeReader(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  readers_.erase(id);
  // Waiting here would deadlock: the pass to wait for is the one this thread is running.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  // A pass that began before the erase may still hold the reader; the next one cannot.
  const std::uint64_t seen = passes_;
  // The count matters when a new pass starts before this thread wakes: `inPass_` is true again,
  // but 8 ≠ 7 shows the old pass is over.
  passDone_.wait(lock, [&] { return !inPass_ || passes_ != seen; });
}

void SharedDisplay::selectRootEvents(std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  // Bits are only added, and a request is sent only when the mask grows.
  if ((rootEvents_ | mask) == rootEvents_) return;
  rootEvents_ |= mask;
  xcb_change_window_attributes(screen_.connection, screen_.root, XCB_CW_EVENT_MASK, &rootEvents_);
  xcb_flush(screen_.connection);
}

std::vector<std::shared_ptr<SharedDisplay::Reader>> SharedDisplay::passBegins() {
  std::vector<std::shared_ptr<Reader>> readers;
  std::lock_guard lock(mutex_);
  inPass_ = true;
  readers.reserve(readers_.size());
  // Shared ownership keeps a reader alive through the pass even if it is erased meanwhile, by
  // itself included.
  for (const auto& [id, reader] : readers_) readers.push_back(reader);
  return readers;
}

void SharedDisplay::passEnded() {
  {
    std::lock_guard lock(mutex_);
    inPass_ = false;
    ++passes_;
  }
  passDone_.notify_all();
}

void SharedDisplay::run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    while (xcb_generic_event_t* event = wake_.poll()) {
      // The copied list is destroyed when the loop ends, before `passEnded` lets a waiting
      // `removeReader` return.
      for (const auto& reader : passBegins()) reader->event(event);
      passEnded();
      std::free(event);
    }
    for (const auto& reader : passBegins())
      if (reader->drained) reader->drained();
    passEnded();
    // Checked before sleeping, as a broken connection will bring no more events.
    if (xcb_connection_has_error(screen_.connection)) return;
    wake_.wait();
  }
}

}  // namespace murmurquill::platform::xdisplay
