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

namespace {

bool isLoaded(const RecordingArtifactLoadResult& result) {
  return result.status == RecordingArtifactLoadStatus::loaded && result.artifact.has_value();
}

}  // namespace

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
  if (!history || !artifacts || !transcription) {
    callback->onRetryFinished(std::move(entryId), HistoryRetryError::recordingUnavailable);
    return;
  }
  const std::optional<HistoryItem> item = history->findEntry(entryId);
  const bool usable = item && isRetryableHistoryEntry(*item);
  std::shared_ptr<IRecordingArtifactLease> lease;
  if (usable) lease = artifacts->lease(*item->recordingArtifactId);
  std::optional<HistoryRetryError> error;
  {
    std::lock_guard lock(mutex);
    if (!systemAvailable || recovery.retryRunning() || attempt.capture.requested() || state.sessionId) {
      error = HistoryRetryError::busy;
    } else if (usable) {
      recovery.beginRetry(std::move(lease));
    } else {
      error = item ? HistoryRetryError::notRetryable : HistoryRetryError::entryNotFound;
    }
  }
  if (error) {
    lease.reset();
    callback->onRetryFinished(std::move(entryId), *error);
    return;
  }
  const OpenedAttempt opened = openHistoryRetryAttempt(
      *item, transcriptionSettingsFrom(configurationProvider.configuration()), randomUuid(), platform::steadyNow());
  {
    std::lock_guard lock(mutex);
    recovery.openRetryAttempt(opened);
  }
  reports.attemptStarted(opened.context, opened.record, false);
  history->updateTranscription(entryId,
                               std::make_unique<RetryPendingCallback>(weak_from_this(), *item, std::move(callback)));
}

void Impl::handleRetryPendingWritten(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                                     HistoryMutationResult result) {
  bool interruptedRetry = false;
  {
    std::lock_guard lock(mutex);
    interruptedRetry = recovery.retryInterrupted();
  }
  if (interruptedRetry) {
    handleRetryFailure(std::move(item), std::move(callback),
                       TranscriptionFailure{SessionId{}, TranscriptionFailureKind::cancelled, std::nullopt});
    return;
  }
  if (result.status != HistoryMutationStatus::succeeded || !item.recordingArtifactId || !artifacts) {
    finishRetry(item.id, std::move(callback), HistoryRetryError::persistenceFailed);
    return;
  }
  {
    std::lock_guard lock(mutex);
    if (AttemptRecorder* retry = recovery.retryRecorder()) retry->recordingLoading();
  }
  const std::string artifactId = *item.recordingArtifactId;
  artifacts->load(artifactId,
                  std::make_unique<RetryArtifactCallback>(weak_from_this(), std::move(item), std::move(callback)));
}

void Impl::handleRetryRecordingLoaded(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                                      RecordingArtifactLoadResult result) {
  bool interruptedRetry = false;
  SessionId dictationId;
  {
    std::lock_guard lock(mutex);
    interruptedRetry = recovery.retryInterrupted();
    if (const auto opened = recovery.retryAttemptId()) dictationId = *opened;
  }
  if (interruptedRetry) {
    handleRetryFailure(std::move(item), std::move(callback),
                       TranscriptionFailure{SessionId{}, TranscriptionFailureKind::cancelled, std::nullopt});
    return;
  }
  if (!isLoaded(result)) {
    history->updateTranscription(item.id, "audio_unavailable", "Transcription.AudioUnavailable",
                                 std::make_unique<RetryTerminalCallback>(weak_from_this(), item.id, std::move(callback),
                                                                         HistoryRetryError::recordingUnavailable));
    return;
  }
  if (dictationId.isNil()) dictationId = randomUuid();
  const std::uint64_t sampleCount = result.artifact->sampleCount;
  IToneDataSession* toneSession = nullptr;
  {
    std::lock_guard lock(mutex);
    toneSession = tone;
  }
  TranscriptionRequest request = historyRetryRequest(
      item, std::move(*result.artifact), transcriptionSettingsFrom(configurationProvider.configuration()), dictationId,
      !toneSession || toneSession->isToneSessionAvailable());
  {
    std::lock_guard lock(mutex);
    if (AttemptRecorder* retry = recovery.retryRecorder())
      retry->recordingTranscribing(sampleCount, nullptr, platform::steadyNow());
  }
  transcription->transcribe(std::move(request), std::make_unique<RetryTranscriptionCallback>(
                                                    weak_from_this(), std::move(item), std::move(callback)));
}

void Impl::handleRetryResult(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback,
                             TranscriptionResult result) {
  bool interruptedRetry = false;
  IDictionaryDataSession* dictionarySession = nullptr;
  {
    std::lock_guard lock(mutex);
    interruptedRetry = recovery.retryInterrupted();
    dictionarySession = dictionary;
  }
  RetryAnswer answer = judgeRetryAnswer(result, interruptedRetry);
  if (!answer.accepted) {
    writeRetryFailureRow(entryId, std::move(callback), std::move(answer.error), std::move(answer.errorKey));
    return;
  }
  if (!answer.edit) result = withDictionaryTerms(std::move(result), dictionarySession);
  const std::string text = *result.text;
  const bool blank = !answer.edit && isBlankText(text);
  {
    std::lock_guard lock(mutex);
    if (AttemptRecorder* retry = recovery.retryRecorder())
      retry->retryAnswered(result, text, blank, platform::steadyNow());
  }
  history->updateTranscription(entryId, blank ? std::u16string() : platform::utf8ToUtf16OrThrow(text),  // checked above
                               std::make_unique<RetryTerminalCallback>(weak_from_this(), entryId, std::move(callback),
                                                                       HistoryRetryError::noError),
                               blank ? std::nullopt : result.audioEndToProcessedMs);
}

void Impl::handleRetryFailure(HistoryItem item, std::unique_ptr<IHistoryRetryCallback> callback,
                              TranscriptionFailure failure) {
  if (failure.kind == TranscriptionFailureKind::cancelled) {
    {
      std::lock_guard lock(mutex);
      if (AttemptRecorder* retry = recovery.retryRecorder()) retry->interrupted();
    }
    // The row goes back to what it was before the retry, error and key included.
    const std::string id = item.id;
    history->updateTranscription(
        id, item.transcriptionError.value_or(std::string()), item.transcriptionErrorKey.value_or(std::string()),
        std::make_unique<RetryTerminalCallback>(weak_from_this(), id, std::move(callback), HistoryRetryError::noError));
    return;
  }
  {
    std::lock_guard lock(mutex);
    if (AttemptRecorder* retry = recovery.retryRecorder())
      retry->retryTranscriptionFailed(failure.detail, platform::steadyNow());
  }
  const std::string key = transcriptionErrorKey(static_cast<std::int32_t>(failure.kind));
  writeRetryFailureRow(item.id, std::move(callback), errorReasonName(key), key);
}

void Impl::writeRetryFailureRow(const std::string& entryId, std::unique_ptr<IHistoryRetryCallback> callback,
                                std::string error, std::string errorKey) {
  {
    std::lock_guard lock(mutex);
    if (AttemptRecorder* retry = recovery.retryRecorder()) retry->failed(error);
  }
  history->updateTranscription(entryId, std::move(error), std::move(errorKey),
                               std::make_unique<RetryTerminalCallback>(weak_from_this(), entryId, std::move(callback),
                                                                       HistoryRetryError::retryFailed));
}

void Impl::RetryTerminalCallback::onHistoryMutation(HistoryMutationResult result) {
  const auto impl = impl_.lock();
  if (!impl) return;
  const HistoryRetryError error =
      result.status != HistoryMutationStatus::succeeded ? HistoryRetryError::persistenceFailed : error_;
  if (error == HistoryRetryError::noError && result.entry && impl->historyEvents) {
    const HistoryItem& entry = *result.entry;
    const auto timing = entry.metadata.find(std::string(historyWords::clientAudioEndToProcessedMs));
    if (entry.transcriptionStatus == HistoryTranscriptionStatus::completed && entry.audioId &&
        timing != entry.metadata.end()) {
      if (entry.serverEntryId) impl->historyEvents->historyEntryCreated(*entry.audioId, *entry.serverEntryId);
      impl->historyEvents->historyMetadataChanged(*entry.audioId, {{timing->first, timing->second}});
    }
  }
  impl->post(&Impl::finishRetry, std::move(entryId_), std::move(callback_), error);
}

void Impl::finishRetry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback, HistoryRetryError error) {
  RecoveryStateMachine::RetryEnd end;
  {
    std::lock_guard lock(mutex);
    end = recovery.closeRetryAttempt();
  }
  if (end.attempt) {
    AttemptRecorder& recorder = end.attempt->recorder;
    if (end.interrupted) recorder.interrupted();
    recorder.retryFinished(error);
    reports.attemptCompleted(end.attempt->context, recorder.record(),
                             error != HistoryRetryError::noError ? ControllerPhase::failed : ControllerPhase::ready,
                             platform::steadyNow());
  }
  std::shared_ptr<IRecordingArtifactLease> released;
  {
    std::lock_guard lock(mutex);
    released = recovery.endRetry();
  }
  released.reset();
  if (history) history->notifyChanged();
  if (callback) callback->onRetryFinished(std::move(entryId), error);
  preopenTranscriptionStream();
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
    attempt.adoptRecovery(recovered, std::move(lease));
    lastAttempt.beginAttempt(false);
    attempt.recorder = recovery.becomeRunningAttempt(std::move(record), droppedLease);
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
  const bool loaded = isLoaded(result);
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
