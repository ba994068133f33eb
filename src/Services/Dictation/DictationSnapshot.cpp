/*
 * Builds the published picture by copying the session state as it is and then adding details of
 * the attempt, the last result and the recovery. Many of those details depend on the phase, so
 * data left from an earlier attempt is not shown in a phase it does not fit.
 */
#include "Services/Dictation/DictationSnapshot.h"

#include "Services/Dictation/AttemptRequests.h"
#include "platform/core/Utf.h"

namespace murmurquill {

ControllerSnapshot controllerSnapshot(const SessionState& state, const CurrentAttempt& attempt,
                                      const LastAttemptResult& lastAttempt, const RecoveryStateMachine& recovery,
                                      const std::optional<ForegroundContext>& foreground, bool networkConnected) {
  ControllerSnapshot s;
  s.phase = state.phase;
  s.sessionId = state.sessionId;
  s.errorKey = state.errorKey;
  s.errorMessage = state.errorMessage;
  s.attemptSessionId = state.sessionId;
  s.intent = state.intent;
  s.activationSource = state.activationSource;
  s.interaction = state.interaction;
  s.foreground = foreground;
  if (attempt.session && attempt.session->editSelection) {
    // A selection read back from storage may not convert; the snapshot then shows none.
    s.editSelectionText =
        platform::utf8ToUtf16(attempt.session->editSelection->selectedText).value_or(std::u16string());
  }
  s.editResult = lastAttempt.editResult;
  s.editProgressSeen = attempt.editProgressSeen;
  // The offer is shown only after a cancellation or failure, even if a recording is still held in
  // another phase.
  if ((state.phase == ControllerPhase::cancelled || state.phase == ControllerPhase::failed) && recovery.recording()) {
    s.recoveryKind = recovery.recording()->offer;
  }
  s.practice = attempt.session && attempt.session->practice == 1;
  s.cancelledRecordingPending = state.phase == ControllerPhase::cancelled && recovery.awaitingInterruptedRecording();
  if (state.phase == ControllerPhase::failed && lastAttempt.lastFailureKind) {
    s.failureKind = lastAttempt.lastFailureKind;
  }
  // An edit result brings the failed entry along in any phase, not just in `failed`.
  if (state.phase == ControllerPhase::failed || lastAttempt.editResult) s.failedHistoryEntry = recovery.failedEntry();
  s.networkConnected = networkConnected;
  s.recovering = recovery.recovering();
  if (state.phase == ControllerPhase::fallback && lastAttempt.fallbackContext)
    s.fallbackDictationId = lastAttempt.fallbackContext->session;
  if (state.phase == ControllerPhase::ready) s.lastDictation = lastAttempt.lastDictation;
  // The tone name needs a running attempt in `processing` for which `toneAppKey` yields a key;
  // otherwise it keeps its default.
  if (attempt.session && state.phase == ControllerPhase::processing && toneAppKey(*attempt.session))
    s.toneName = attempt.session->toneName;
  return s;
}

}  // namespace murmurquill
