/*
 * Checks the attempt's state machine by running single events through the real reducer and
 * comparing the resulting commit plan field by field. One table holds the start state, the event,
 * the facts and the expected plan of each case, and small helpers build the states and facts. A
 * second test calls the planner directly, since `stepAttempt` never forces a publication.
 */
#include "Services/Dictation/AttemptStateMachine.h"

#include <gtest/gtest.h>

namespace murmurquill {
// Named, as the area's test files are built together and the reducer's tests use the same helpers.
namespace attemptsteps {

using namespace sessionEvents;
using Phase = ControllerPhase;
using Keep = RecoveryAfterClose;

// Ids made from different tags differ in their first byte.
SessionId idOf(std::uint8_t tag) {
  SessionId id;
  id.bytes[0] = tag;
  return id;
}

const SessionId kId = idOf(1);

// A state without a session id, as it is between attempts.
SessionState rest(Phase phase, bool available = true) {
  SessionState s;
  s.phase = phase;
  s.available = available;
  return s;
}

// Carries `kId`, the same id the events in the table name, so that they speak of the attempt that
// is running.
SessionState attempt(Phase phase, bool available = true) {
  SessionState s = rest(phase, available);
  s.sessionId = kId;
  s.intent = RecordingIntent::dictation;
  s.activationSource = ActivationSource::hotkey;
  s.interaction = RecordingInteraction::pushToTalk;
  return s;
}

// The base for most facts below: an attempt is held, and nothing has yet been stamped, cancelled
// or closed.
AttemptFacts running() {
  AttemptFacts facts;
  facts.sessionHeld = true;
  return facts;
}

TEST(AttemptStateMachine, EachEventMovesThePhaseAndTellsWhatHappensToTheAttempt) {
  // The first fields after the name are the input; those from `committed` on are the expected
  // plan, in the order the loop checks them.
  struct Case {
    const char* name;
    SessionState state;
    SessionEvent event;
    AttemptFacts facts;
    // The step.
    Phase committed;
    bool publish;
    bool stampStop;
    bool interruptWork;
    bool closeAttempt;
    Keep recovery;
    bool nameFailure;
    bool atRest;
  };
  AttemptFacts stopped = running();
  stopped.stopStamped = true;
  AttemptFacts userCancelled = running();
  userCancelled.cancelled = true;
  AttemptFacts closed = running();
  closed.completed = true;
  // Does not start from `running()`, because the interrupted attempt is already over and no
  // session is held.
  AttemptFacts keptAfterInterruption;
  keptAfterInterruption.interruptedRecordingKept = true;
  // Rows are best read in pairs. The two network failures differ only in the cancelled fact, and
  // that alone turns `interruptWork` on. Sleep and a lost device both end a recording, but sleep
  // leads to unavailable, so the work is interrupted and the recovery kept, while the lost device
  // leads to ready, so the work is left alone and the recovery dropped. In the row already
  // reported, `closeAttempt` is false, so the recovery keeps its default even though the phase is
  // ready.
  const Case cases[] = {
      {"capture starts", attempt(Phase::arming), CaptureStarted{kId}, running(), Phase::recording, true, false, false,
       false, Keep::keep, false, false},
      {"a stop stamps the recording's end", attempt(Phase::recording), StopRequested{StopSource::hotkey, false},
       running(), Phase::processing, true, true, false, false, Keep::keep, false, false},
      {"a stop already stamped keeps its time", attempt(Phase::recording), StopRequested{StopSource::hotkey, false},
       stopped, Phase::processing, true, false, false, false, Keep::keep, false, false},
      {"a delivered dictation closes and leaves nothing to recover", attempt(Phase::processing),
       AttemptFinished{kId, TranscriptionOutcome::delivered}, running(), Phase::ready, true, false, false, true,
       Keep::drop, false, true},
      {"a failure closes and keeps its recording on offer", attempt(Phase::processing),
       AttemptFailed{kId, "Transcription.NetworkFailed"}, running(), Phase::failed, true, false, false, true,
       Keep::keep, true, true},
      {"a failure after a user cancel interrupts the work", attempt(Phase::processing),
       AttemptFailed{kId, "Transcription.NetworkFailed"}, userCancelled, Phase::failed, true, false, true, true,
       Keep::keep, true, true},
      {"escape interrupts and closes, keeping the recording", attempt(Phase::processing),
       CancelRequested{CancelReason::escape}, running(), Phase::cancelled, true, false, true, true, Keep::keep, false,
       true},
      {"sleep while recording interrupts the work", attempt(Phase::recording),
       CancelRequested{CancelReason::systemSleep}, running(), Phase::unavailable, true, false, true, true, Keep::keep,
       false, true},
      {"a lost device comes to rest without interrupting", attempt(Phase::recording), CaptureFailed{kId, 1}, running(),
       Phase::ready, true, false, false, true, Keep::drop, false, true},
      {"no microphone fails without interrupting", attempt(Phase::arming), CaptureFailed{kId, 3}, running(),
       Phase::failed, true, false, false, true, Keep::keep, true, true},
      // The recording stays in the history, marked cancelled, for a later run to retry.
      {"shutdown interrupts the work and offers nothing more", attempt(Phase::recording), ShutdownRequested{},
       running(), Phase::shutDown, true, false, true, true, Keep::drop, false, true},
      {"an attempt already reported is not closed again", attempt(Phase::processing),
       AttemptFinished{kId, TranscriptionOutcome::delivered}, closed, Phase::ready, true, false, false, false,
       Keep::keep, false, true},
      {"a rejected event changes nothing and publishes nothing", attempt(Phase::processing),
       StopRequested{StopSource::hotkey, false}, running(), Phase::processing, false, false, false, false, Keep::keep,
       false, false},
      {"back from unavailable with a kept recording offers it", rest(Phase::unavailable, false),
       AvailabilityChanged{true}, keptAfterInterruption, Phase::cancelled, true, false, false, false, Keep::keep, false,
       true},
      {"back from unavailable with nothing kept is ready", rest(Phase::unavailable, false), AvailabilityChanged{true},
       AttemptFacts{}, Phase::ready, true, false, false, false, Keep::keep, false, true},
      {"shutdown at rest has no attempt to interrupt", rest(Phase::ready), ShutdownRequested{}, AttemptFacts{},
       Phase::shutDown, true, false, false, false, Keep::keep, false, true},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const AttemptStep step = stepAttempt(c.state, c.event, c.facts);
    const AttemptCommit& commit = step.commit;
    EXPECT_EQ(commit.committed.phase, c.committed);
    EXPECT_EQ(commit.publish, c.publish);
    EXPECT_EQ(commit.stampStop, c.stampStop);
    EXPECT_EQ(commit.interruptWork, c.interruptWork);
    EXPECT_EQ(commit.closeAttempt, c.closeAttempt);
    EXPECT_EQ(commit.recovery, c.recovery);
    EXPECT_EQ(commit.nameFailureFromErrorKey, c.nameFailure);
    EXPECT_EQ(commit.atRest, c.atRest);
    // The committed phase differs from the reducer's only when a kept recording is offered after
    // unavailability. The offer must then carry neither a session id nor an old error.
    if (commit.committed.phase == Phase::cancelled && step.transition.next.phase == Phase::ready) {
      EXPECT_FALSE(commit.committed.sessionId);
      EXPECT_FALSE(commit.committed.errorKey);
    }
  }
}

// A transition a handler reduced itself and committed again with a forced publication (to show a
// change the state does not hold, such as a mark) is published though the state did not change.
TEST(AttemptStateMachine, AForcedCommitPublishesAnUnchangedState) {
  // Telling an available state that it is available is the event that changes nothing.
  const SessionTransition unchanged = reduceSessionState(rest(Phase::ready), AvailabilityChanged{true});
  // Stops the test here if the state did change, since the second expectation below would then
  // fail for another reason.
  ASSERT_FALSE(unchanged.changed);
  EXPECT_TRUE(planAttemptCommit(rest(Phase::ready), unchanged, AttemptFacts{}, true).publish);
  EXPECT_FALSE(planAttemptCommit(rest(Phase::ready), unchanged, AttemptFacts{}, false).publish);
}

}  // namespace attemptsteps
}  // namespace murmurquill
