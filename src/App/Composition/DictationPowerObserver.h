#pragma once
// The dictation's side of suspend and resume: a suspend cancels a dictation (reason "system
// sleep"), a resume gives the controller its availability back (unavailable while the composition
// root keeps the signed-in runtime suspended). Built with each signed-in runtime; it adds itself
// to the power monitor and, when the computer is already suspended, cancels at once.
// UI thread only, but for `isSettled`: while the observer lives, a source that can hold the
// machine's sleep back asks it from its own thread whether the cancelled dictation has been
// wound up (stopped, its history row and recording saved); the observer's destruction waits for
// such a call in flight.

#include <functional>
#include <memory>

#include "Services/Dictation/DictationTypes.h"
#include "Services/System/SystemPowerMonitor.h"
#include "platform/winmsg/PowerNotifications.h"

namespace murmurquill {

class DictationPowerObserver final : public ISystemPowerObserver {
 public:
  struct Actions {
    std::function<void()> cancelForSleep;                     // DictationController::cancel(systemSleep)
    std::function<void(SystemAvailability)> setAvailability;  // DictationController::setSystemAvailability
    std::function<bool()> isRuntimeSuspended;                 // the composition root's own suspension
    std::function<bool()> isSettled;                          // !DictationController::isBusy(), any thread
  };
  static std::shared_ptr<DictationPowerObserver> attach(WindowsSystemPowerMonitor& monitor, Actions actions);

  void onSystemSuspendChanged(bool suspended) override;
  bool suspended() const noexcept { return suspended_; }

  explicit DictationPowerObserver(Actions actions) : actions_(std::move(actions)) {}

 private:
  Actions actions_;
  ObserverConnection connection_;
  std::unique_ptr<platform::winmsg::SuspendWorkCheck> settleCheck_;
  bool suspended_ = false;
};

}  // namespace murmurquill
