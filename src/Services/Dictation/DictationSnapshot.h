#pragma once
// The controller's snapshot, the one picture of it that pages and the widget draw: read from the
// controller's phase, the running attempt, what ended attempts left and the offer of recovery.
// Pure; the controller calls it under its lock.

#include <optional>

#include "Services/Dictation/AttemptAftermath.h"
#include "Services/Dictation/CurrentAttempt.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/RecoveryStateMachine.h"
#include "Services/Focus/FocusService.h"

namespace murmurquill {

ControllerSnapshot controllerSnapshot(const SessionState& state, const CurrentAttempt& attempt,
                                      const LastAttemptResult& lastAttempt, const RecoveryStateMachine& recovery,
                                      const std::optional<ForegroundContext>& foreground, bool networkConnected);

}  // namespace murmurquill
