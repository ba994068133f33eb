#pragma once
// Suspend and resume notifications: a window registered here receives WM_POWERBROADCAST with the
// power event (PBT_*) in wParam, sent to it, when the system is about to suspend or has resumed.
//
// The system's side is `broadcastPowerEvent`: it sends the event to every registered window and
// waits for each (a window on the calling thread is called directly). Tests script the events
// with it; on a real machine the login manager's sleep signal reaches it (`LogindPowerSource.h`).

#include <chrono>
#include <cstdint>
#include <functional>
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

// Work that must be finished before the machine may sleep (a dictation being stopped and saved).
// A source that can hold the sleep back asks `suspendWorkSettled` after delivering the suspend
// event, until it holds or the source's bound passes. A check may be called on any thread; the
// registration's destructor waits for a call of it in flight, so the check may reach what its
// owner holds until then.
class SuspendWorkCheck {
 public:
  ~SuspendWorkCheck();
  SuspendWorkCheck(const SuspendWorkCheck&) = delete;
  SuspendWorkCheck& operator=(const SuspendWorkCheck&) = delete;

 private:
  friend std::unique_ptr<SuspendWorkCheck> addSuspendWorkCheck(std::function<bool()> settled);
  explicit SuspendWorkCheck(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;
};
// Nullptr for an empty check.
std::unique_ptr<SuspendWorkCheck> addSuspendWorkCheck(std::function<bool()> settled);
// True when every registered check says its work is settled (also when none is registered).
bool suspendWorkSettled();

}  // namespace murmurquill::platform::winmsg
