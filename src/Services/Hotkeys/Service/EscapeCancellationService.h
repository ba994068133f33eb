#pragma once
// Escape cancels a dictation from any application: while the service is armed (the dictation is
// arming, recording or processing), an Escape press is swallowed, so the focused application sees
// neither it nor its release, and announced to the observers once.
//
// Threads: the service owns one hook thread (WindowsInputThread) with its low-level keyboard hook.
// Observers are called on the thread that called `start`, inside that thread's message loop.
// Only one service can be started per process.
//
// Contract:
//  1. `start` throws std::runtime_error ("Failed to install Escape cancellation hook", or an error
//     of the input thread) and then leaves no hook or thread behind.
//  2. Disarmed, Escape passes. A press that was swallowed has its auto-repeats and its release
//     swallowed too, even when the service is disarmed meanwhile; one press is announced once.
//  3. Modifiers and the injected flag are not looked at: Alt+Escape or another program's injected
//     Escape counts as Escape. Other keys are never swallowed.
//  4. `setArmed` before `start` or after `stop` has no effect; a started service begins disarmed.
//  5. After `stop` no observer is called, also not after a later `start`.
//  6. Escape is held back from the applications (platform::input::holdKeyFromApplications) for
//     exactly the armed time, so that a desktop whose hooks cannot swallow keys keeps it from the
//     focused application too; disarming, stop and a failed start all end the hold. A hold the
//     desktop refuses is logged ("stage=escape_hold_failed"): Escape then still cancels but also
//     reaches the application.
//  7. Observers hear of a refused hold once per armed time (`onEscapeHoldRefused(true)`), so the
//     user can be told why Escape reached another program, and of its end (`false`) when a later
//     hold is granted or the armed time ends; nothing while holds are granted. One that joins
//     while a hold is refused is told at once (the others then hear the same state again).

#include <cstdint>
#include <memory>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "platform/input/InputTypes.h"

namespace murmurquill {

class IEscapeCancellationObserver {
 public:
  virtual ~IEscapeCancellationObserver() = default;
  virtual void onEscapePressed() = 0;
  // Whether Escape, while armed, also reaches other programs because the desktop refused to hold
  // it back. Most observers only cancel, so this is optional.
  virtual void onEscapeHoldRefused(bool /*refused*/) {}
};

class IEscapeCancellationService {
 public:
  virtual ~IEscapeCancellationService() = default;
  virtual void start() = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IEscapeCancellationObserver> observer) = 0;
  virtual void setArmed(bool armed) = 0;
  // Not on the hook thread. Harmless when not started or stopped twice.
  virtual void stop() = 0;
};

// The swallow decision of the hook for one keyboard event.
class EscapeKeyFilter {
 public:
  struct Decision {
    bool swallow = false;
    bool announce = false;  // a new press was swallowed
  };
  Decision onKey(std::uint32_t message, const platform::input::KeyboardHookEvent& event);
  void setArmed(bool armed) noexcept { armed_ = armed; }
  bool armed() const noexcept { return armed_; }
  void reset() noexcept { armed_ = escapeHeld_ = false; }

 private:
  bool armed_ = false;
  bool escapeHeld_ = false;  // a swallowed press whose release has not been seen
};

class WindowsEscapeCancellationService final : public IEscapeCancellationService {
 public:
  WindowsEscapeCancellationService();
  ~WindowsEscapeCancellationService() override;
  WindowsEscapeCancellationService(const WindowsEscapeCancellationService&) = delete;
  WindowsEscapeCancellationService& operator=(const WindowsEscapeCancellationService&) = delete;

  void start() override;
  ObserverConnection addObserver(std::weak_ptr<IEscapeCancellationObserver> observer) override;
  void setArmed(bool armed) override;
  void stop() override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
