/*
 * Keeps what is needed to recover a failed or interrupted dictation, and separately the phase,
 * attempt and lease of a history retry. A recovery begins in `startRecovery`, may wait for
 * `recordingLoaded`, and ends by becoming the running attempt or through `closeRecovery`. A retry
 * goes from `beginRetry` to `endRetry`, and an interruption between them stays visible until the
 * end. No method here takes a lock, so callers must serialize access; closed attempts and retry
 * leases are moved out to them.
 */
#include "Services/Dictation/RecoveryStateMachine.h"

#include "platform/core/Clock.h"

namespace murmurquill {

bool RecoveryStateMachine::holdsInterrupted(const SessionId& sessionId) const noexcept {
  return interrupted_ && interrupted_->session.sessionId == sessionId;
}

// False while an interrupted session still waits for its audio, since `interruptRunning` then
// leaves no recording held.
bool RecoveryStateMachine::interruptedRecordingKept() const noexcept {
  return interrupted_ && recording_ && recording_->interruptedRecording;
}

void RecoveryStateMachine::keep(AttemptRecording recording) { recording_ = std::move(recording); }

// A failure from another session changes nothing and returns empty. Otherwise the caller gets a
// copy and the recording stays held, even after a cancellation, which only clears its offer. For
// example, `networkFailed` offers `retryAfterNetworkFailure`, while a kind outside the two network
// ones offers `retryAfterFailure`.
std::optional<AttemptRecording> RecoveryStateMachine::transcriptionFailed(const SessionId& sessionId,
                                                                          TranscriptionFailureKind kind) {
  if (!recording_ || !(recording_->session.sessionId == sessionId)) return std::nullopt;
  if (kind == TranscriptionFailureKind::cancelled) {
    recording_->offer.reset();
  } else {
    const bool network =
        kind == TranscriptionFailureKind::connectionTimeout || kind == TranscriptionFailureKind::networkFailed;
    recording_->offer = network ? RecoveryOffer::retryAfterNetworkFailure : RecoveryOffer::retryAfterFailure;
  }
  return recording_;
}

// The previous entry is cleared at once, so `describe` reports no retryable row until `rowSaved`
// supplies the new one.
void RecoveryStateMachine::failedRowWritten(const AttemptRecording& recording) {
  retryRow_ = recording;
  failedEntry_.reset();
}

// True means the answer concerned the held row, not that the write worked: after a failed write it
// still returns true, with no entry held.
bool RecoveryStateMachine::rowSaved(const SessionId& sessionId, const HistoryMutationResult& result) {
  if (!retryRow_ || !(retryRow_->session.sessionId == sessionId)) return false;
  failedEntry_.reset();
  if (result.status == HistoryMutationStatus::succeeded && result.entry) {
    const HistoryItem& item = *result.entry;
    FailedHistoryEntry entry;
    entry.entryId = item.id;
    entry.audioId = item.audioId.value_or(std::string());
    entry.recordingAvailable = item.recordingArtifactId.has_value() && item.audioAvailable;
    // A row can have its recording and still not be retryable, either because its audio id is
    // empty or because its failure is permanent.
    entry.retryable = entry.recordingAvailable && !entry.audioId.empty() &&
                      item.transcriptionStatus != HistoryTranscriptionStatus::failedPermanent;
    failedEntry_ = std::move(entry);
  }
  return true;
}

RecoveryStateMachine::Interruption RecoveryStateMachine::interruptRunning(
    const DictationSession& session, std::shared_ptr<IRecordingArtifactLease> lease,
    std::optional<AttemptRecording> parked) {
  // A parked recording replaces the held one before the comparison, so it is the one matched
  // against the session.
  if (parked) recording_ = std::move(parked);
  Interruption interruption;
  interruption.recordingKept = recording_ && recording_->session.sessionId == session.sessionId;
  if (interruption.recordingKept) {
    // The row is named by audio id, or by entry id when that is empty. With no recording for this
    // session, the session id's text is used instead.
    interruption.entryToMarkCancelled = recording_->audioId.empty() ? recording_->entryId : recording_->audioId;
    // Offered for recovery like a recording whose audio arrived after the cancel.
    recording_->interruptedRecording = true;
    recording_->offer = RecoveryOffer::interruptedRecording;
  } else {
    interruption.entryToMarkCancelled = formatUuid(session.sessionId);
    // What is held here belongs to another session and must not be offered as this one's.
    recording_.reset();
  }
  interrupted_ = InterruptedSession{session, std::move(lease)};
  awaitingInterruptedRecording_ = !interruption.recordingKept;
  return interruption;
}

// Ends the wait even when no audio came; whatever was held before is then kept and returned.
std::optional<AttemptRecording> RecoveryStateMachine::interruptedRecordingArrived(
    std::optional<AttemptRecording> recording) {
  awaitingInterruptedRecording_ = false;
  if (recording) recording_ = std::move(recording);
  return recording_;
}

// Goes further than `forgetFailures`: the interrupted session is dropped too, and this object's
// hold on its lease with it.
void RecoveryStateMachine::withdrawOffer() {
  forgetFailures();
  interrupted_.reset();
}

void RecoveryStateMachine::forgetFailures() {
  recording_.reset();
  retryRow_.reset();
  failedEntry_.reset();
  // Leaves the recovery attempt itself open, so `closeRecovery` can still collect it. A load
  // answered later is refused, as its row is gone.
  stopRecovering();
}

void RecoveryStateMachine::describe(RecoveryFacts& facts) const {
  // Requires the row as well as its entry, because `startRecovery` dereferences `retryRow_` once
  // that source is chosen.
  facts.retryableRowHeld = failedEntry_ && failedEntry_->retryable && retryRow_;
  if (recording_) facts.offer = recording_->offer;
  facts.recoveryRunning = recovering();
}

void RecoveryStateMachine::openRecovery(OpenedAttempt opened, std::optional<SessionId> loadId) {
  recoveryAttempt_.emplace(std::move(opened));
  recoveryPhase_ = loadId ? RecoveryPhase::loadingRecording : RecoveryPhase::opened;
  // Without a load an earlier id may remain; `recordingLoaded` checks the phase before it compares
  // ids.
  if (loadId) recoveryLoadId_ = loadId;
}

// True means the answer belongs to the current recovery, even if the recording was gone. A stopped
// recovery, another load's id or a forgotten row gives false and leaves the state untouched.
bool RecoveryStateMachine::recordingLoaded(const SessionId& loadId, RecordingArtifactLoadResult& result) {
  if (!recovering() || recoveryLoadId_ != loadId || !retryRow_) return false;
  recoveryPhase_ = RecoveryPhase::opened;
  if (result.status == RecordingArtifactLoadStatus::loaded && result.artifact) {
    // The audio goes into the held row, not into the copy an earlier `startRecovery` returned. A
    // continuation call copies the row again and so gets the samples.
    CapturedAudio& audio = retryRow_->request.audio;
    audio.sampleRate = result.artifact->sampleRate;
    audio.channels = result.artifact->channels;
    audio.bitsPerSample = result.artifact->bitsPerSample;
    audio.samples = std::move(result.artifact->samples);
  } else if (failedEntry_) {
    // Gone from the store: the row is no longer offered for recovery.
    failedEntry_->recordingAvailable = false;
    failedEntry_->retryable = false;
  }
  return true;
}

bool RecoveryStateMachine::stopRecovering() noexcept {
  if (!recovering()) return false;
  recoveryPhase_ = RecoveryPhase::opened;
  return true;
}

// Needs an open recovery attempt, which is dereferenced unchecked. The interrupted session's lease
// is handed out through `droppedLease`, so the caller decides when it is released; without such a
// session the argument is left as it was.
AttemptRecorder RecoveryStateMachine::becomeRunningAttempt(AttemptRecording recording,
                                                           std::shared_ptr<IRecordingArtifactLease>& droppedLease) {
  if (interrupted_) droppedLease = std::move(interrupted_->lease);
  interrupted_.reset();
  recording_ = std::move(recording);
  failedEntry_.reset();
  retryRow_.reset();
  AttemptRecorder recorder = std::move(recoveryAttempt_->recorder);
  recoveryAttempt_.reset();
  recoveryPhase_ = RecoveryPhase::idle;
  return recorder;
}

std::optional<RecordedAttempt> RecoveryStateMachine::closeRecovery() {
  std::optional<RecordedAttempt> closed = std::move(recoveryAttempt_);
  // Moving from an optional leaves it engaged, so without this reset a second close would return a
  // hollow attempt.
  recoveryAttempt_.reset();
  recoveryPhase_ = RecoveryPhase::idle;
  return closed;
}

// Empty until `openRetryAttempt`, and again once the attempt was closed or interrupted.
std::optional<SessionId> RecoveryStateMachine::retryAttemptId() const {
  if (!retryAttempt_) return std::nullopt;
  return retryAttempt_->context.sessionId;
}

void RecoveryStateMachine::beginRetry(std::shared_ptr<IRecordingArtifactLease> lease) {
  retryLease_ = std::move(lease);
  retryPhase_ = RetryPhase::running;
}

void RecoveryStateMachine::openRetryAttempt(OpenedAttempt opened) { retryAttempt_.emplace(std::move(opened)); }

// Takes the attempt now but keeps the phase and the lease until `endRetry`, so later steps can see
// the interruption. A following `closeRetryAttempt` therefore finds no attempt.
std::optional<RecordedAttempt> RecoveryStateMachine::interruptRetry() {
  if (retryPhase_ == RetryPhase::idle) return std::nullopt;
  retryPhase_ = RetryPhase::interrupted;
  std::optional<RecordedAttempt> closed = std::move(retryAttempt_);
  retryAttempt_.reset();
  return closed;
}

RecoveryStateMachine::RetryEnd RecoveryStateMachine::closeRetryAttempt() {
  RetryEnd end;
  end.attempt = std::move(retryAttempt_);
  retryAttempt_.reset();
  // Has to be read before `endRetry`, which sets the phase back to idle.
  end.interrupted = retryInterrupted();
  return end;
}

std::shared_ptr<IRecordingArtifactLease> RecoveryStateMachine::endRetry() {
  retryPhase_ = RetryPhase::idle;
  auto released = std::move(retryLease_);
  retryLease_.reset();
  return released;
}

// Valid only when `running` is set, so not for a start that still has a recording to load.
SessionEvent RecoveryStateMachine::RecoveryStart::startedEvent() const {
  return sessionEvents::RecoveryStarted{running->first, source.session.intent, source.session.activationSource,
                                        source.session.interaction};
}

std::optional<RecoveryStateMachine::RecoveryStart> RecoveryStateMachine::startRecovery(RecoveryFacts facts,
                                                                                       bool continuation,
                                                                                       bool canLoad) {
  // Overwrites the caller's values with the state held here before a source is chosen.
  describe(facts);
  RecoveryStart start;
  switch (chooseRecoverySource(facts)) {
    case RecoverySource::retryRow:
      start.source = *retryRow_;
      start.fromRetryRow = true;
      start.failedEntry = failedEntry_;
      break;
    case RecoverySource::recoveryRecord:
      start.source = *recording_;
      break;
    case RecoverySource::none:
      return std::nullopt;
  }
  // A continuation keeps the attempt already open, with its id and start time, instead of opening
  // a second one for the same recovery.
  if (!continuation) {
    OpenedAttempt opened;
    opened.context = attemptContextOf(start.source.session);
    opened.context.sessionId = randomUuid();
    opened.context.startTime = platform::steadyNow();
    opened.record.flow = "recover";
    opened.record.parentDictationId = formatUuid(start.source.session.sessionId);
    opened.record.recordingId = opened.record.parentDictationId;
    // Only a failed row can need loading, and only if the caller can load and the request names an
    // artifact.
    if (start.fromRetryRow && canLoad && start.source.request.audio.artifact) start.loadId = randomUuid();
    // Passed as a copy, because the caller also receives `opened` in the result.
    openRecovery(opened, start.loadId);
    start.opened = std::move(opened);
  }
  // Left unset while a load is pending; the continuation after it fills this in.
  if (!start.loadId && recoveryAttempt_)
    start.running = std::make_pair(recoveryAttempt_->context.sessionId, recoveryAttempt_->context.startTime);
  return start;
}

// Reads `start.running` unchecked, so the start must have no load outstanding. A null history is
// accepted: the row is then neither searched for nor read.
RecoveryStateMachine::RecoveredRecording RecoveryStateMachine::recoveredFrom(const RecoveryStart& start,
                                                                             IHistoryStore* history) {
  const AttemptRecording& source = start.source;
  const std::optional<FailedHistoryEntry>& failed = start.fromRetryRow ? start.failedEntry : std::nullopt;
  RecoveredRecording recovered;
  recovered.interruptedRecording = source.offer == RecoveryOffer::interruptedRecording || source.interruptedRecording;
  if (recovered.interruptedRecording && history) {
    recovered.foundEntryId = entryHoldingRecording(history->entries(), failed ? failed->entryId : std::string(),
                                                   failed ? failed->audioId : std::string());
  }
  // The row found by searching wins over the remembered one; with neither, the id is empty and no
  // lookup is made.
  const std::string entryId = recovered.foundEntryId.value_or(failed ? failed->entryId : std::string());
  std::optional<HistoryItem> entry;
  if (history && !entryId.empty()) entry = history->findEntry(entryId);
  recovered.record = recoveredRecording(source, start.running->first, start.running->second, entryId, entry);
  const TranscriptionRequest& request = recovered.record.request;
  // Falls back in order from artifact id to audio id to entry id: with no artifact and audio id
  // "audio-7", the lease id is "audio-7".
  recovered.leaseId = request.audio.artifact ? request.audio.artifact->artifactId : request.audioId.value_or(entryId);
  return recovered;
}

}  // namespace murmurquill
