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
  std::optional<RecordedAttempt> closed;
  {
    std::lock_guard lock(mutex);
    closed = recovery.closeRecovery();
  }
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
  {
    std::lock_guard lock(mutex);
    if (!attempt.session || !(attempt.session->sessionId == sessionId) || attempt.session->practice != 0 ||
        attempt.recorder.record().cancelled)
      return;
    if (!lastAttempt.lastFinalResult || !lastAttempt.lastFinalResult->text) return;
    if (kind == GrowthFactKind::dictionaryApplied && !lastAttempt.lastFinalResult->dictionaryTermsApplied) return;
    if ((kind == GrowthFactKind::dictionaryApplied || kind == GrowthFactKind::realDictation) &&
        (attempt.session->intent != RecordingIntent::dictation || lastAttempt.lastFinalResult->text->empty())) {
      return;
    }
  }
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
  AttemptRecording source;
  bool fromRetryRow = false;
  std::optional<FailedHistoryEntry> failedEntry;
  std::optional<OpenedAttempt> opened;
  bool loadFirst = false;
  SessionId loadId;
  {
    std::lock_guard lock(mutex);
    RecoveryFacts facts;
    facts.phase = state.phase;
    facts.editNotApplied = lastAttempt.editResult && lastAttempt.editResult->kind == EditResultKind::notApplied;
    recovery.describe(facts);
    facts.networkConnected = networkConnected;
    facts.lastFailure = lastAttempt.lastFailureKind;
    facts.captureRequested = attempt.capture.requested();
    switch (chooseRecoverySource(facts)) {
      case RecoverySource::retryRow:
        source = *recovery.retryRow();
        fromRetryRow = true;
        failedEntry = recovery.failedEntry();
        break;
      case RecoverySource::recoveryRecord:
        source = *recovery.recording();
        break;
      case RecoverySource::none:
        return;
    }
    if (!continuation) {
      OpenedAttempt attemptOpened;
      attemptOpened.context = attemptContextOf(source.session);
      attemptOpened.context.sessionId = randomUuid();
      attemptOpened.context.startTime = platform::steadyNow();
      attemptOpened.record.flow = "recover";
      attemptOpened.record.parentDictationId = formatUuid(source.session.sessionId);
      attemptOpened.record.recordingId = attemptOpened.record.parentDictationId;
      if (fromRetryRow && artifacts && source.request.audio.artifact) {
        loadFirst = true;
        loadId = randomUuid();
      }
      recovery.openRecovery(attemptOpened, loadFirst ? std::optional<SessionId>(loadId) : std::nullopt);
      opened = std::move(attemptOpened);
    }
  }
  if (opened) reports.attemptStarted(opened->context, opened->record, false);
  if (loadFirst) {
    publishControllerState();
    artifacts->load(source.request.audio.artifact->artifactId,
                    std::make_unique<RecoveryArtifactCallback>(weak_from_this(), loadId));
    return;
  }

  SessionId dictationId;
  TimePoint startedAt{};
  {
    std::lock_guard lock(mutex);
    const RecordedAttempt* openedRecovery = recovery.openedRecovery();
    if (!openedRecovery) return;
    dictationId = openedRecovery->context.sessionId;
    startedAt = openedRecovery->context.startTime;
  }
  const bool interruptedRecording = source.offer == RecoveryOffer::interruptedRecording || source.interruptedRecording;
  std::optional<std::string> foundEntryId;
  if (interruptedRecording && history) {
    const std::string entryId = fromRetryRow && failedEntry ? failedEntry->entryId : std::string();
    const std::string audioId = fromRetryRow && failedEntry ? failedEntry->audioId : std::string();
    foundEntryId = entryHoldingRecording(history->entries(), entryId, audioId);
  }
  const SessionTransition transition = reduceSessionState(
      copyState(), sessionEvents::RecoveryStarted{dictationId, source.session.intent, source.session.activationSource,
                                                  source.session.interaction});
  if (!transition.changed) return;

  const std::string entryId = foundEntryId.value_or(fromRetryRow && failedEntry ? failedEntry->entryId : std::string());
  std::optional<HistoryItem> entry;
  if (history && !entryId.empty()) entry = history->findEntry(entryId);
  AttemptRecording record = recoveredRecording(source, dictationId, startedAt, entryId, entry);
  const DictationSession recovered = record.session;
  TranscriptionRequest request = record.request;
  std::string leaseId = request.audio.artifact ? request.audio.artifact->artifactId : request.audioId.value_or(entryId);
  std::shared_ptr<IRecordingArtifactLease> lease;
  if (artifacts && !leaseId.empty()) lease = artifacts->lease(leaseId);
  std::shared_ptr<IRecordingArtifactLease> droppedLease;
  {
    std::lock_guard lock(mutex);
    const bool phaseAllows = state.phase == ControllerPhase::cancelled || state.phase == ControllerPhase::failed ||
                             (state.phase == ControllerPhase::ready && lastAttempt.editResult);
    if (!alive || !phaseAllows || !recovery.openedRecovery()) return;
    attempt.adoptRecovery(recovered, std::move(lease), recovery.becomeRunningAttempt(std::move(record), droppedLease));
    lastAttempt.beginAttempt(false);
    attempt.recorder.recordingTranscribing(request.audio.samples.size(), &request.audio.levels, platform::steadyNow());
  }
  droppedLease.reset();
  finishAttempt(transition, false);
  if (interruptedRecording && request.audio.artifact) {
    writePendingHistoryRow(recovered, *request.audio.artifact, std::string(historyWords::transcriptionPending),
                           foundEntryId, request.audioId);
  }
  transcription->transcribe(std::move(request), std::make_unique<TranscriptionCallbackAdapter>(weak_from_this()));
}

void Impl::handleRecoveryRecordingLoaded(SessionId recoveryIdentifier, RecordingArtifactLoadResult result) {
  const bool loaded = isLoadedRecording(result);
  {
    std::lock_guard lock(mutex);
    if (!alive || !recovery.recordingLoaded(recoveryIdentifier, result)) return;
  }
  publishControllerState();
  if (loaded) {
    handleRecoverLastRecording(true);
    closeRecoveryAttempt("automatic_interruption", true);
  } else {
    closeRecoveryAttempt("audio_unavailable", false);
  }
}

}  // namespace murmurquill
