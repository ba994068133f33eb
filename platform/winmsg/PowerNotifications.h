#pragma once
// Suspend and resume notifications: a window registered here receives WM_POWERBROADCAST with the
// power event (PBT_*) in wParam, sent to it, when the system is about to suspend or has resumed.
//
// The system's side is `broadcastPowerEvent`: it sends the event to every registered window and
// waits for each (a window on the calling thread is called directly). Tests script the events
// with it; a login-manager source may call it on a real machine.

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"

namespace murmurquill::platform::winmsg {

inline constexpr std::uint64_t pbtApmSuspend = 4;
inline constexpr std::uint64_t pbtApmPowerStatusChange = 10;

class SuspendResumeRegistration {
 public:
  ~SuspendResumeRegistration();
  SuspendResumeRegistration(const SuspendResumeRegistration&) = delete;
  SuspendResumeRegistration& operator=(const SuspendResumeRegistration&) = delete;
  struct Entry;

 private:
  friend std::unique_ptr<SuspendResumeRegistration> registerSuspendResumeNotification(const MessageOnlyWindow&);
  explicit SuspendResumeRegistration(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

// Nullptr when the window cannot be found by its class and title.
std::unique_ptr<SuspendResumeRegistration> registerSuspendResumeNotification(const MessageOnlyWindow& window);

// Sends `event` to every registered window; each send waits up to `timeout`.
void broadcastPowerEvent(std::uint64_t event, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace murmurquill::platform::winmsg
