#pragma once
// The attempt's state machine: the session-state reducer's transition for an event, and what
// committing it does to the running attempt. The reducer says which phase comes next and what the
// services are asked; the commit plan adds what the attempt's own records go through: the
// recording's stop stamped, the attempt's work interrupted (its recording kept for a recovery and
// its row marked cancelled), the attempt closed and reported, what is left to recover, and whether
// the controller comes to rest.
//
// Contract: pure; the controller plans and applies a commit under its lock, on its executor.

#include "Services/Dictation/DictationSession.h"

namespace murmurquill {

// What the controller holds of the running attempt when a transition is committed.
struct AttemptFacts {
  bool sessionHeld = false;  // an attempt is current
  bool stopStamped = false;  // its recording's stop is already stamped
  bool cancelled = false;    // the user or the system cancelled it
  bool completed = false;    // it was already closed and reported
  // The last attempt was interrupted and its recording is kept for a recovery.
  bool interruptedRecordingKept = false;
};

// What happens to the attempt's recovery record when the attempt closes.
enum class RecoveryAfterClose : std::int32_t {
  keep,  // it stays on offer (the attempt failed, was cancelled, or the controller became unavailable)
  drop,  // the attempt ended without a failure: nothing is left to recover
};

struct AttemptCommit {
  // The state the controller takes: the reducer's, except that coming back from unavailable with
  // an interrupted recording kept shows the cancelled state that offers it.
  SessionState committed;
  bool publish = false;
  bool stampStop = false;
  bool interruptWork = false;
  bool closeAttempt = false;
  RecoveryAfterClose recovery = RecoveryAfterClose::keep;
  // A failed attempt closed without a reason of its own is reported with its error key's name.
  bool nameFailureFromErrorKey = false;
  bool atRest = false;  // no session remains: the attempt's per-session records are released
};

AttemptCommit planAttemptCommit(const SessionState& before, const SessionTransition& transition,
                                const AttemptFacts& facts, bool forcePublish) noexcept;

struct AttemptStep {
  SessionTransition transition;
  AttemptCommit commit;
};

// The reducer's transition for `event` and the plan of its commit.
AttemptStep stepAttempt(const SessionState& state, const SessionEvent& event, const AttemptFacts& facts);

}  // namespace murmurquill
