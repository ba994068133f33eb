/*
 * Takes a start request through three steps that share no state: routing it from what it met,
 * logging that route, and naming the event that settles what the last attempt left. Routing tests
 * refusals first, then the phase. Nothing here applies an event; the caller commits it and passes
 * the resulting state to the next step.
 */
#include "Services/Dictation/StartRequest.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill {

StartRequestRoute routeStartRequest(const StartRequestSeen& seen, ActivationSource source) {
  // Comes first, so a controller that is neither running nor available reports not started.
  if (!seen.running) return StartRequestRoute::refuseNotStarted;
  if (!seen.systemAvailable || seen.retryRunning) return StartRequestRoute::refuseUnavailable;
  const SessionState& state = seen.state;
  const bool hotkey = source == ActivationSource::hotkey;
  // An arming is stopped only if it is hands-free and both it and this press came from the hotkey;
  // a push-to-talk arming falls through to settleThenOpen.
  if (state.phase == ControllerPhase::arming && hotkey && state.activationSource == ActivationSource::hotkey &&
      state.interaction == RecordingInteraction::handsFree) {
    return StartRequestRoute::stopRecording;
  }
  if (state.phase == ControllerPhase::recording)
    return hotkey ? StartRequestRoute::stopRecording : StartRequestRoute::ignore;
  return StartRequestRoute::settleThenOpen;
}

void noteStartRequest(StartRequestRoute route, const StartRequestSeen& seen, bool practice,
                      RecordingInteraction interaction) {
  if (route == StartRequestRoute::refuseNotStarted) {
    writeRecordingDiagnostic("stage=start_rejected reason=not_started practice=", practice);
  } else if (route == StartRequestRoute::refuseUnavailable) {
    writeRecordingDiagnostic("stage=start_rejected reason=unavailable_or_history_retry practice=", practice);
  } else {
    // The foreground is logged only as present or absent, never by its content.
    writeRecordingDiagnostic("stage=start_request practice=", practice,
                             " interaction=", static_cast<std::int32_t>(interaction),
                             " state=", static_cast<std::int32_t>(seen.state.phase), " eligible=", seen.state.available,
                             " foreground=", seen.foreground.has_value());
  }
}

std::optional<SessionEvent> startSettling(const SessionState& seen, bool practice, StartSettlingStep step) {
  switch (step) {
    case StartSettlingStep::clearResult:
      if (isResultPhase(seen.phase)) return sessionEvents::ResultCleared{};
      return std::nullopt;
    case StartSettlingStep::wakeForPractice:
      // An ordinary dictation gets no event here, so an unavailable controller stays so.
      if (practice && seen.phase == ControllerPhase::unavailable) return sessionEvents::AvailabilityChanged{true};
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace murmurquill
