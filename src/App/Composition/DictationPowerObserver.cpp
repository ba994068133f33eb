/*
 * Registers an observer for power changes and for the check a sleep waits on, then turns each
 * suspend or resume into calls of the optional callbacks.
 */
#include "App/Composition/DictationPowerObserver.h"

namespace murmurquill {

std::shared_ptr<DictationPowerObserver> DictationPowerObserver::attach(WindowsSystemPowerMonitor& monitor,
                                                                       Actions actions) {
  auto observer = std::make_shared<DictationPowerObserver>(std::move(actions));
  observer->connection_ = monitor.addObserver(observer);
  // Taken from the observer, since `actions` was moved from above.
  observer->settleCheck_ = platform::winmsg::addSuspendWorkCheck(observer->actions_.isSettled);
  // A runtime that starts while the computer goes to sleep records nothing.
  if (monitor.isSuspended()) {
    // The suspend came before the registration, so its two steps are taken here.
    observer->suspended_ = true;
    if (observer->actions_.cancelForSleep) observer->actions_.cancelForSleep();
  }
  return observer;
}

void DictationPowerObserver::onSystemSuspendChanged(bool suspended) {
  suspended_ = suspended;
  if (suspended) {
    if (actions_.cancelForSleep) actions_.cancelForSleep();
    return;
  }
  // Without an `isRuntimeSuspended` callback the runtime counts as running, so a resume reports
  // available.
  const bool runtimeSuspended = actions_.isRuntimeSuspended && actions_.isRuntimeSuspended();
  if (actions_.setAvailability) {
    actions_.setAvailability(runtimeSuspended ? SystemAvailability::unavailable : SystemAvailability::available);
  }
}

}  // namespace murmurquill
