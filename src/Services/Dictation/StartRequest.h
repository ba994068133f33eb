#pragma once
// Where a start request goes once it reaches the controller's executor, decided from what it met
// there (read in one go under the controller's lock): refused, turned into the stop of the
// recording it pressed into, ignored, or on to open an attempt once what the last attempt left is
// settled (its result cleared, a practice waking an unavailable controller).
//
// Contract: pure, but for the diagnostic `noteStartRequest` writes.

#include <cstdint>
#include <optional>

#include "Services/Dictation/DictationSession.h"
#include "Services/Focus/FocusService.h"

namespace murmurquill {

// What a start request met.
struct StartRequestSeen {
  bool running = false;          // started and not ended
  bool systemAvailable = false;  // not locked, asleep or cancelled by the system
  bool retryRunning = false;     // a history retry runs
  SessionState state;
  std::optional<ForegroundContext> foreground;
};

enum class StartRequestRoute : std::uint8_t {
  refuseNotStarted,   // the controller does not run
  refuseUnavailable,  // the system is unavailable, or a history retry runs
  stopRecording,      // the press stops the recording its hotkey started (or a hands-free arming)
  ignore,             // a recording runs and this press is not its hotkey's
  settleThenOpen,     // an attempt opens once the controller is ready
};

StartRequestRoute routeStartRequest(const StartRequestSeen& seen, ActivationSource source);
// The recording diagnostic of the request: its refusal, or what it met.
void noteStartRequest(StartRequestRoute route, const StartRequestSeen& seen, bool practice,
                      RecordingInteraction interaction);

// What settles the last attempt's leavings before a new attempt opens, in this order, each asked
// of the state the one before left: its result cleared, then a practice waking an unavailable
// controller. The attempt opens only from a ready controller.
enum class StartSettlingStep : std::uint8_t { clearResult, wakeForPractice };
inline constexpr StartSettlingStep kStartSettlingSteps[] = {StartSettlingStep::clearResult,
                                                            StartSettlingStep::wakeForPractice};
// The event `step` commits from `seen`; none when it has nothing to settle.
std::optional<SessionEvent> startSettling(const SessionState& seen, bool practice, StartSettlingStep step);

}  // namespace murmurquill
