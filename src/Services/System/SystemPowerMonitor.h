#pragma once
// Suspend and resume of the computer, for code that must not keep a dictation recording across a
// sleep.
//
// 1. The monitor owns a hidden window (class "MurmurQuill.SystemPower") registered for the
//    system's suspend and resume notifications; it must be created and destroyed on the UI thread,
//    whose message loop delivers them.
// 2. A suspend event makes it suspended, either resume event resumed; observers hear only changes
//    (Windows sends both resume events after a wake), on the UI thread, inside the delivery. Other
//    power events change nothing.
// 3. Construction fails with "Cannot register system power window", "Cannot create system power
//    window" or "Cannot register suspend/resume notifications"; nothing stays registered but the
//    window class.

#include <memory>

#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class ISystemPowerObserver {
 public:
  virtual ~ISystemPowerObserver() = default;
  virtual void onSystemSuspendChanged(bool suspended) = 0;
};

class WindowsSystemPowerMonitor {
 public:
  WindowsSystemPowerMonitor();
  ~WindowsSystemPowerMonitor();
  WindowsSystemPowerMonitor(const WindowsSystemPowerMonitor&) = delete;
  WindowsSystemPowerMonitor& operator=(const WindowsSystemPowerMonitor&) = delete;

  // The observer is not called now; a caller that must know the state reads isSuspended.
  ObserverConnection addObserver(const std::shared_ptr<ISystemPowerObserver>& observer);
  bool isSuspended() const noexcept { return suspended_; }

  struct Window;

 private:
  void onPowerEvent(bool suspended);
  std::unique_ptr<Window> window_;
  bool suspended_ = false;
  ObserverList<ISystemPowerObserver> observers_;
};

}  // namespace murmurquill
