/*
 * Reduces an event to the next session state, then works out from the transition and the attempt's
 * facts what the commit does to the running attempt. The plan can also be made alone, for a
 * transition reduced earlier and with publication forced.
 */
#include "Services/Dictation/AttemptStateMachine.h"

namespace murmurquill {

AttemptCommit planAttemptCommit(const SessionState& before, const SessionTransition& transition,
                                const AttemptFacts& facts, bool forcePublish) noexcept {
  const SessionState& next = transition.next;
  AttemptCommit commit;
  commit.committed = next;
  commit.publish = forcePublish || transition.changed;
  if (next.phase == ControllerPhase::ready && before.phase == ControllerPhase::unavailable &&
      facts.interruptedRecordingKept) {
    commit.committed.phase = ControllerPhase::cancelled;
    commit.committed.sessionId.reset();
    commit.committed.errorKey.reset();
    commit.committed.errorMessage.reset();
  }
  commit.stampStop =
      transition.changed && transition.effect == SessionEffect::stopCapture && facts.sessionHeld && !facts.stopStamped;
  // A `cancelWork` effect that leads to ready or failed leaves the work running unless the attempt
  // was marked cancelled.
  commit.interruptWork =
      facts.sessionHeld &&
      (transition.effect == SessionEffect::shutDown ||
       (transition.effect == SessionEffect::cancelWork &&
        (facts.cancelled || next.phase == ControllerPhase::unavailable || next.phase == ControllerPhase::cancelled)));
  // `completed` keeps an attempt from being closed and reported twice.
  commit.closeAttempt = transition.changed && facts.sessionHeld && !next.sessionId && !facts.completed;
  if (commit.closeAttempt && next.phase != ControllerPhase::unavailable && next.phase != ControllerPhase::cancelled) {
    if (next.phase == ControllerPhase::failed) {
      commit.nameFailureFromErrorKey = true;
    } else {
      commit.recovery = RecoveryAfterClose::drop;
    }
  }
  // Read from the committed state rather than `next`, as the override above may have cleared the
  // session id.
  commit.atRest = !commit.committed.sessionId.has_value();
  return commit;
}

AttemptStep stepAttempt(const SessionState& state, const SessionEvent& event, const AttemptFacts& facts) {
  AttemptStep step;
  step.transition = reduceSessionState(state, event);
  step.commit = planAttemptCommit(state, step.transition, facts, false);
  return step;
}

}  // namespace murmurquill
