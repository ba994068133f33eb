#pragma once
// Kernel-style events: the ready event an audio client signals when a packet is waiting, and the
// control event a capture thread waits on beside it.
//
//  1. A manual-reset event stays signalled until `reset`; an auto-reset event wakes one wait and
//     is consumed by it.
//  2. `waitForAnyEvent` returns `wait::object0 + i` for the lowest signalled index, consuming an
//     auto-reset event, or `wait::timeout`; it never returns early otherwise.
//  3. `createWaitableEvent` fails (null, with the Win32 error in `error`) only while a
//     `ScopedEventCreationFault` is armed, so tests can reach the caller's failure path.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/core/Errors.h"

namespace murmurquill::platform::sync {

class WaitableEvent {
 public:
  WaitableEvent(bool manualReset, bool initiallySignalled);
  void set();
  void reset();
  // True when signalled now (an auto-reset event is not consumed by asking).
  bool isSignalled() const;

 private:
  friend std::uint32_t waitForAnyEvent(std::initializer_list<WaitableEvent*>, std::chrono::milliseconds);
  bool manualReset_;
  bool signalled_;
};

std::shared_ptr<WaitableEvent> createWaitableEvent(bool manualReset, bool initiallySignalled, win32Error& error);

// Null entries are never signalled. A negative time-out waits without limit.
std::uint32_t waitForAnyEvent(std::initializer_list<WaitableEvent*> events, std::chrono::milliseconds timeout);

// Makes the next `count` event creations in this process fail with `error`.
class ScopedEventCreationFault {
 public:
  explicit ScopedEventCreationFault(int count, win32Error error = win32::notEnoughMemory);
  ~ScopedEventCreationFault();
  ScopedEventCreationFault(const ScopedEventCreationFault&) = delete;
  ScopedEventCreationFault& operator=(const ScopedEventCreationFault&) = delete;
};

}  // namespace murmurquill::platform::sync
