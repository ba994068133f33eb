#pragma once
// What the controller keeps of attempts that have ended, apart from the running one
// (`CurrentAttempt.h`): the result the user may still act on. What it takes to offer an attempt
// again, and the retry or recovery in flight, is `RecoveryStateMachine.h`'s. Guarded by the
// controller's mutex.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Dictation/AttemptHistoryRows.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/DictationRetry.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {

// What the last attempt left for the user's next action: an edit's result and its undo, the
// dictation offered for copying by hand, and its final transcript or failure. A new attempt
// replaces it.
struct LastAttemptResult {
  std::optional<EditResult> editResult;
  std::optional<EditUndoRecord> undoRecord;
  std::optional<LastDeliveredDictation> lastDictation;
  std::optional<FallbackMetricContext> fallbackContext;
  std::optional<TranscriptionResult> lastFinalResult;
  std::optional<TranscriptionFailureKind> lastFailureKind;

  // The running attempt's transcript was read: the final result its growth facts are judged by.
  void transcriptRead(TranscriptionResult result) { lastFinalResult = std::move(result); }
  // Its transcription failed with `kind`, which a recovery is chosen by; no edit result stands.
  void transcriptionFailed(TranscriptionFailureKind kind) {
    lastFailureKind = kind;
    forgetEdit();
  }
  // No failure or edit is left to act on (the microphone is gone).
  void forgetFailure() {
    forgetEdit();
    lastFailureKind.reset();
  }
  // The dictation was delivered: it is offered for copying again until a new attempt begins.
  void dictationDelivered(LastDeliveredDictation delivered) { lastDictation = std::move(delivered); }
  // The text that could not be inserted is shown for copying by hand, with what its reports carry;
  // or it is shown no more.
  void fallbackShown(FallbackMetricContext context) { fallbackContext = std::move(context); }
  void fallbackGone() { fallbackContext.reset(); }

  // The edit's result goes, and its undo with it.
  void forgetEdit() {
    editResult.reset();
    undoRecord.reset();
  }
  // A new attempt (or a recovery taking one up) replaces what the last one left; a dictation's
  // copy offer goes only with a new attempt.
  void beginAttempt(bool newDictation) {
    if (newDictation) lastDictation.reset();
    lastFinalResult.reset();
    lastFailureKind.reset();
    forgetEdit();
  }
  // The edit of `session` was not applied, for `failure`; nothing is left to undo.
  void refuseEdit(const SessionId& session, EditFailureKind failure);
  // The edit service answered the edit of `session`: its result (with the words it changed when
  // a final text is known) and the undo it offers.
  void editAnswered(const SessionId& session, const EditApplyResult& result,
                    const std::optional<std::string>& finalText, const std::string& selectedText);
  // The undo of `session`'s edit is no longer possible; false when the result is another's.
  bool undoLost(const SessionId& session);
  // The undo of `session`'s edit finished: a successful one takes the result away.
  bool undoFinished(const SessionId& session, bool succeeded);
  // The undo the user asked for, once: none when the result offers none.
  std::optional<EditUndoRecord> takeUndo();
  // An applied edit's preview is put away; false when there is none to dismiss.
  bool dismissEdit();
  // The user's like or dislike of the edit; the same choice twice takes it back. The edited
  // session and whether a choice stands now; none without an edit result.
  std::optional<std::pair<SessionId, bool>> toggleFeedback(bool liked);
};

}  // namespace murmurquill
