#include "Services/Dictation/StartRequest.h"

namespace murmurquill {

StartRequestRoute routeStartRequest(const StartRequestSeen& seen, ActivationSource source) {
  if (!seen.running) return StartRequestRoute::refuseNotStarted;
  if (!seen.systemAvailable || seen.retryRunning) return StartRequestRoute::refuseUnavailable;
  const SessionState& state = seen.state;
  const bool hotkey = source == ActivationSource::hotkey;
  if (state.phase == ControllerPhase::arming && hotkey && state.activationSource == ActivationSource::hotkey &&
      state.interaction == RecordingInteraction::handsFree) {
    return StartRequestRoute::stopRecording;
  }
  if (state.phase == ControllerPhase::recording)
    return hotkey ? StartRequestRoute::stopRecording : StartRequestRoute::ignore;
  return StartRequestRoute::settleThenOpen;
}

std::optional<SessionEvent> startSettling(const SessionState& seen, bool practice, StartSettlingStep step) {
  switch (step) {
    case StartSettlingStep::clearResult:
      if (isResultPhase(seen.phase)) return sessionEvents::ResultCleared{};
      return std::nullopt;
    case StartSettlingStep::wakeForPractice:
      if (practice && seen.phase == ControllerPhase::unavailable) return sessionEvents::AvailabilityChanged{true};
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace murmurquill
