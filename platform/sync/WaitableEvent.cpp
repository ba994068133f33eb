#include "platform/sync/WaitableEvent.h"

#include <condition_variable>
#include <mutex>

namespace murmurquill::platform::sync {
namespace {

// One lock and one condition for every event of the process: a wait on several events then
// needs no registration with each of them, and events are signalled rarely enough (one per
// audio packet) that waking every waiter costs nothing that matters.
std::mutex& eventMutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& eventChanged() {
  static std::condition_variable changed;
  return changed;
}

std::mutex faultMutex;
int failingCreations = 0;
win32Error failingError = win32::notEnoughMemory;

}  // namespace

WaitableEvent::WaitableEvent(bool manualReset, bool initiallySignalled)
    : manualReset_(manualReset), signalled_(initiallySignalled) {}

void WaitableEvent::set() {
  {
    std::lock_guard lock(eventMutex());
    signalled_ = true;
  }
  eventChanged().notify_all();
}

void WaitableEvent::reset() {
  std::lock_guard lock(eventMutex());
  signalled_ = false;
}

bool WaitableEvent::isSignalled() const {
  std::lock_guard lock(eventMutex());
  return signalled_;
}

std::shared_ptr<WaitableEvent> createWaitableEvent(bool manualReset, bool initiallySignalled, win32Error& error) {
  {
    std::lock_guard lock(faultMutex);
    if (failingCreations > 0) {
      --failingCreations;
      error = failingError;
      return nullptr;
    }
  }
  error = win32::success;
  return std::make_shared<WaitableEvent>(manualReset, initiallySignalled);
}

std::uint32_t waitForAnyEvent(std::initializer_list<WaitableEvent*> events, std::chrono::milliseconds timeout) {
  std::unique_lock lock(eventMutex());
  std::uint32_t result = wait::timeout;
  auto ready = [&] {
    std::uint32_t index = 0;
    for (WaitableEvent* event : events) {
      if (event && event->signalled_) {
        if (!event->manualReset_) event->signalled_ = false;
        result = wait::object0 + index;
        return true;
      }
      ++index;
    }
    return false;
  };
  if (timeout.count() < 0) {
    eventChanged().wait(lock, ready);
  } else {
    eventChanged().wait_for(lock, timeout, ready);
  }
  return result;
}

ScopedEventCreationFault::ScopedEventCreationFault(int count, win32Error error) {
  std::lock_guard lock(faultMutex);
  failingCreations = count;
  failingError = error;
}

ScopedEventCreationFault::~ScopedEventCreationFault() {
  std::lock_guard lock(faultMutex);
  failingCreations = 0;
}

}  // namespace murmurquill::platform::sync
