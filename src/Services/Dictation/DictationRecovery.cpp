// Transcribing a recording again after its attempt ended: the history retry (a failed row gets a
// new transcript, nothing is inserted) and the recovery of the last recording (its text is
// delivered like a fresh dictation). Also the running attempt's growth facts, which the ordinary
// dictation shares.

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictation/DictationAnalytics.h"
#include "Services/Dictation/DictationControllerImpl.h"
#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {

using Impl = DictationController::Impl;

void Impl::closeRecoveryAttempt(const std::string& reason, bool cancelled) {
  std::optional<RecordedAttempt> closed = guarded([&] { return recovery.closeRecovery(); });
  if (!closed) return;
  if (cancelled) {
    closed->recorder.cancelled(reason);
  } else {
    closed->recorder.failed(reason);
  }
  reports.attemptCompleted(closed->context, closed->recorder.record(),
                           cancelled ? ControllerPhase::cancelled : ControllerPhase::failed, platform::steadyNow());
}

void Impl::recordGrowthFact(const SessionId& sessionId, GrowthFactKind kind, std::int32_t variant) {
  if (!reports.recordsGrowth()) return;
  if (!guarded([&] { return books().makesGrowthFact(sessionId, kind); })) return;
  reports.growthFact(sessionId, kind, variant);
}

// ---- History retry ----

void Impl::handleRetry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback) {
  if (!isRunning() || !callback) return;
  retries.start(std::shared_ptr<HistoryRetry>(shared_from_this(), &retries), std::move(entryId), std::move(callback));
}

// ---- Recovery of the last recording ----

void Impl::handleRecoverLastRecording(bool continuation) {
  if (!isRunning() || !transcription) return;
  std::optional<RecoveryStateMachine::RecoveryStart> start = guarded([&] {
    return recovery.startRecovery(books().recoveryFacts(availability.networkConnected()), continuation,
                                  artifacts != nullptr);
  });
  if (!start) return;
  if (start->opened) reports.attemptStarted(start->opened->context, start->opened->record, false);
  if (start->loadId) {
    publishControllerState();
    artifacts->load(start->source.request.audio.artifact->artifactId,
                    std::make_unique<RecoveryArtifactCallback>(weak_from_this(), *start->loadId));
    return;
  }
  if (!start->running) return;
  const SessionTransition transition = reduceSessionState(copyState(), start->startedEvent());
  if (!transition.changed) return;
  RecoveryStateMachine::RecoveredRecording recovering = RecoveryStateMachine::recoveredFrom(*start, history);
  const DictationSession recovered = recovering.record.session;
  TranscriptionRequest request = recovering.record.request;
  std::shared_ptr<IRecordingArtifactLease> lease;
  if (artifacts && !recovering.leaseId.empty()) lease = artifacts->lease(recovering.leaseId);
  std::shared_ptr<IRecordingArtifactLease> droppedLease;
  if (!guarded([&] {
        return books().adoptRecovery(recovered, lease, std::move(recovering.record), droppedLease,
                                     platform::steadyNow());
      }))
    return;
  droppedLease.reset();
  finishAttempt(transition, false);
  if (recovering.interruptedRecording && request.audio.artifact) {
    rows.writePendingRow(recovered, *request.audio.artifact, std::string(historyWords::transcriptionPending),
                         recovering.foundEntryId, request.audioId, artifacts != nullptr);
  }
  transcription->transcribe(std::move(request), std::make_unique<TranscriptionCallbackAdapter>(weak_from_this()));
}

void Impl::handleRecoveryRecordingLoaded(SessionId recoveryIdentifier, RecordingArtifactLoadResult result) {
  const bool loaded = isLoadedRecording(result);
  if (guarded([&] { return !availability.alive() || !recovery.recordingLoaded(recoveryIdentifier, result); })) return;
  publishControllerState();
  if (loaded) {
    handleRecoverLastRecording(true);
    closeRecoveryAttempt("automatic_interruption", true);
  } else {
    closeRecoveryAttempt("audio_unavailable", false);
  }
}

}  // namespace murmurquill
