#pragma once
// What the controller keeps of attempts that have ended, apart from the running one
// (`CurrentAttempt.h`): the result the user may still act on, and what it takes to offer an
// attempt again (the recording kept for recovery, the failed row a retry starts from, and the
// retry or recovery in flight). Guarded by the controller's mutex.

#include <memory>
#include <optional>
#include <string>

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

  // The edit's result goes, and its undo with it.
  void forgetEdit() {
    editResult.reset();
    undoRecord.reset();
  }
};

// A session cut short (by a lock, a suspend or a shutdown) whose recording stays on offer.
struct InterruptedSession {
  DictationSession session;
  std::shared_ptr<IRecordingArtifactLease> lease;
};

// The recording an ended attempt offers again, and the history retry or recording recovery that
// takes one up.
struct RecoveryState {
  std::optional<AttemptRecording> recovery;
  std::optional<AttemptRecording> retryRow;
  std::optional<FailedHistoryEntry> failedHistoryEntry;
  std::optional<InterruptedSession> interrupted;
  bool lateCaptureMark = false;
  bool recovering = false;
  std::optional<OpenedAttempt> retryAttempt;
  std::shared_ptr<IRecordingArtifactLease> retryLease;
  bool retryRunning = false;
  bool retryInterrupted = false;
  std::optional<OpenedAttempt> recoveryAttempt;
  std::optional<SessionId> recoveryId;

  // Nothing is offered again any more: the recording, the interrupted session (its lease let go)
  // and the failed row; a recovery that was starting stops being one.
  void withdrawOffer() {
    recovery.reset();
    interrupted.reset();
    retryRow.reset();
    failedHistoryEntry.reset();
    recovering = false;
  }
};

}  // namespace murmurquill
