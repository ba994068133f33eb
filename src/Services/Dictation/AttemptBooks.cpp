#include "Services/Dictation/AttemptBooks.h"

#include <cmath>

#include "Services/Dictation/AttemptRequests.h"
#include "Services/Dictation/AttemptStateMachine.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {

std::optional<AttemptRecord> AttemptBooks::begin(const DictationSession& session, bool deferSelection,
                                                 std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  if (!availability.alive()) return std::nullopt;
  attempt.begin(session);
  lastAttempt.beginAttempt(true);
  recovery.withdrawOffer();
  rows.dropHeldRows();
  if (deferSelection) attempt.deferSelection(session.sessionId);
  attempt.recorder.began(deferSelection, std::move(telemetry));
  return attempt.recorder.record();
}

ArmingAtInput AttemptBooks::armingAtInput() const {
  ArmingAtInput arming;
  if (state.phase == ControllerPhase::arming && state.sessionId) {
    arming.armedSession = *state.sessionId;
    arming.hasArmedSession = true;
    arming.armedCaptureStarted = attempt.capture.startedOrUnknown(*state.sessionId);
  }
  return arming;
}

StartRequestSeen AttemptBooks::startRequestSeen() const {
  return StartRequestSeen{availability.running(), availability.systemAvailable(), recovery.retryRunning(), state,
                          availability.foreground()};
}

bool AttemptBooks::prewarmAllowed(bool practiceContext) const {
  if (!availability.systemAvailable() || recovery.retryRunning() || recovery.awaitingInterruptedRecording())
    return false;
  return state.phase == ControllerPhase::ready || isResultPhase(state.phase) ||
         (state.phase == ControllerPhase::unavailable && practiceContext);
}

bool AttemptBooks::preparedStreamMayOpen() const {
  return availability.systemAvailable() && availability.networkConnected() && !attempt.session &&
         !attempt.capture.prepared() && !recovery.retryRunning();
}

bool AttemptBooks::retryMustWait() const {
  return !availability.systemAvailable() || attempt.capture.requested() || state.sessionId.has_value();
}

void AttemptBooks::captureStamped(const SessionId& sessionId, const StageFailure& diagnostics, TimePoint now) {
  if (!attempt.capture.requestedFor(sessionId) && !runs(sessionId)) return;
  attempt.capture.stampStart(sessionId, diagnostics, now);
}

bool AttemptBooks::showsLevelOf(const SessionId& sessionId) const {
  return availability.alive() && state.phase == ControllerPhase::recording && sessionIdMatches(state, sessionId);
}

bool AttemptBooks::editProgressNoted(const TranscriptionProgress& progress) {
  return availability.running() && progress.kind == TranscriptionProgressKind::transcribing &&
         runs(progress.sessionId) && state.phase == ControllerPhase::processing &&
         attempt.session->intent == RecordingIntent::edit && attempt.noteEditProgress();
}

std::optional<DictationSession> AttemptBooks::streamStarts() {
  if (!attempt.session || attempt.pendingEditSelection) return std::nullopt;
  attempt.recorder.transcriptionStarted(std::nullopt);
  return attempt.session;
}

std::optional<SessionState> AttemptBooks::foregroundChanged(std::optional<ForegroundContext> context) {
  const bool field = context.has_value();
  if (!availability.foregroundChanged(std::move(context))) return std::nullopt;
  if (!field) dropIdleRecording();
  return state;
}

SessionState AttemptBooks::systemChanged(bool available) {
  availability.systemChanged(available);
  if (!available) dropIdleRecording();
  return state;
}

void AttemptBooks::systemInterrupted(const std::string& reason) {
  retryCancelled(reason);
  if (attempt.session) attempt.recorder.nameCancelReason(reason);
}

SessionState AttemptBooks::shutDown() {
  availability.shutDown();
  if (attempt.session) attempt.recorder.cancelled("shutdown");
  return state;
}

AttemptBooks::Committed AttemptBooks::commit(const SessionTransition& transition, bool forcePublish,
                                             bool captureAnswersLate, TimePoint now) {
  Committed out;
  const SessionState& next = transition.next;
  AttemptFacts facts;
  facts.sessionHeld = attempt.session.has_value();
  const AttemptRecord& recorded = attempt.recorder.record();
  facts.stopStamped = recorded.stopTime.has_value();
  facts.cancelled = recorded.cancelled;
  facts.completed = recorded.completed;
  facts.interruptedRecordingKept = recovery.interruptedRecordingKept();
  const AttemptCommit plan = planAttemptCommit(state, transition, facts, forcePublish);
  out.publish = plan.publish;
  if (plan.stampStop) attempt.recorder.stopped(now, attempt.pendingEditSelection.has_value());
  out.effectSession = next.sessionId ? next.sessionId : state.sessionId;
  out.attempt = attempt.session;
  const std::optional<DictationSession>& current = out.attempt;
  const SessionState& committed = plan.committed;
  if (plan.interruptWork) {
    const SessionId id = current->sessionId;
    if (attempt.pendingEditSelection && attempt.pendingEditSelection->sessionId == id &&
        attempt.pendingEditSelection->parkedAudio) {
      out.cancelledRow =
          sessionRecording(*current, buildTranscriptionRequest(*current, *attempt.pendingEditSelection->parkedAudio));
      out.cancelledRow->interruptedRecording = true;
    }
    const RecoveryStateMachine::Interruption interruption =
        recovery.interruptRunning(*current, attempt.lease, out.cancelledRow);
    out.entryToMarkCancelled = interruption.entryToMarkCancelled;
    attempt.capture.attemptInterrupted(*current, !interruption.recordingKept && captureAnswersLate);
    rows.dropEditRow();
    if (rows.holdsDictationRow(id)) out.interruptedDelivery = id;
  }
  if (plan.closeAttempt) {
    if (plan.recovery == RecoveryAfterClose::drop) recovery.dropRecording();
    std::optional<std::string> unnamedFailure;
    if (plan.nameFailureFromErrorKey)
      unnamedFailure = errorReasonName(next.errorKey.value_or("Transcription.InvalidResponse"));
    attempt.recorder.closed(now, std::move(unnamedFailure));
    out.closed = true;
    out.context = attemptContextOf(*current);
    out.record = attempt.recorder.record();
    const StageFailure* started = attempt.capture.startDiagnosticsFor(current->sessionId);
    if (!out.record.captureStartDiagnostics.firstStage && started) out.record.captureStartDiagnostics = *started;
  }
  if (transition.changed) {
    if (committed.phase != ControllerPhase::fallback) {
      lastAttempt.fallbackGone();
    } else if (committed.errorMessage && !committed.errorMessage->empty() && current && current->practice == 0 &&
               !attempt.recorder.record().cancelled) {
      out.fallbackShown = fallbackContextOf(*current, attempt.recorder.record());
      lastAttempt.fallbackShown(*out.fallbackShown);
      out.fallbackAt = platform::steadyNow();
      out.fallbackSystemAt = platform::systemTimePoint();
    }
  }
  state = committed;
  out.phase = state.phase;
  out.atRest = plan.atRest;
  if (out.atRest) out.releasedLease = attempt.close();
  return out;
}

std::optional<AttemptBooks::LateRecording> AttemptBooks::lateRecording(const CapturedAudio& audio) {
  const SessionId& id = audio.sessionId;
  const std::optional<AttemptCapture::LateRecording> returned = attempt.capture.lateRecording(id);
  if (!returned) return std::nullopt;
  LateRecording late;
  const std::optional<DictationSession>& awaited = returned->awaited;
  if (recovery.holdsInterrupted(id)) {
    late.republish = true;
    std::optional<AttemptRecording> record;
    if (!audio.samples.empty()) {
      const DictationSession& interrupted = recovery.interrupted()->session;
      record = sessionRecording(interrupted, buildTranscriptionRequest(interrupted, audio));
      record->offer = RecoveryOffer::interruptedRecording;
      record->interruptedRecording = true;
    }
    late.cancelledRow = recovery.interruptedRecordingArrived(std::move(record));
  } else if (awaited && !audio.samples.empty()) {
    // The offer was withdrawn (dismissed, or the next dictation began) before the recording came
    // back: it still gets the cancelled row it gets when it comes first, so a cancel leaves the
    // same history whichever arrives first; nothing is offered.
    late.cancelledRow = sessionRecording(*awaited, buildTranscriptionRequest(*awaited, audio));
  }
  return late;
}

void AttemptBooks::stopDiscards(const SessionId& sessionId, bool releasedBeforeStart, bool deleteRecording) {
  if (deleteRecording) attempt.capture.markForDeletion(sessionId);
  attempt.recorder.startAborted(releasedBeforeStart);
}

AttemptBooks::Stop AttemptBooks::stopRequested(StopSource source, const std::optional<SessionId>& armed,
                                               bool armedCaptureStarted, std::chrono::nanoseconds shortest,
                                               TimePoint now) const {
  Stop stop;
  stop.seen = state;
  stop.releaseBeforeStart =
      state.phase == ControllerPhase::arming || (armed && state.sessionId == *armed && !armedCaptureStarted);
  if (state.phase == ControllerPhase::recording && attempt.session) {
    std::chrono::nanoseconds elapsed = now - attempt.session->startedAt;
    const auto& telemetry = attempt.recorder.record().gestureTelemetry;
    if (source == StopSource::hotkey && attempt.session->interaction == RecordingInteraction::pushToTalk && telemetry) {
      if (const auto held = telemetry->snapshot().hotkeyHeldMs) elapsed = std::chrono::milliseconds(*held);
    }
    stop.discard = stop.releaseBeforeStart || elapsed < shortest;
  }
  return stop;
}

std::optional<bool> AttemptBooks::lateCaptureFailure(const SessionId& sessionId) {
  if (!attempt.capture.lateFailure(sessionId)) return std::nullopt;
  if (!recovery.holdsInterrupted(sessionId)) return false;
  recovery.interruptedCaptureFailed();
  return true;
}

void AttemptBooks::deliveryAnswered(const DeliveryResult& result, const DeliveryVerdict& verdict,
                                    const SessionState& seen) {
  const SessionId& id = result.sessionId;
  attempt.recorder.deliveryAnswered(result, verdict);
  if (verdict.ending != DeliveryEnding::delivered || !attempt.session ||
      attempt.session->intent != RecordingIntent::dictation || attempt.session->practice != 0 ||
      !seen.activationSource || !seen.interaction) {
    return;
  }
  LastDeliveredDictation last;
  last.session = id;
  last.activationSource = *seen.activationSource;
  last.interaction = *seen.interaction;
  const std::optional<TimePoint> captureStartedAt = attempt.capture.startTimeFor(id);
  if (captureStartedAt && attempt.recorder.record().stopTime) {
    const double seconds =
        std::chrono::duration<double>(*attempt.recorder.record().stopTime - *captureStartedAt).count();
    last.captureToStopSeconds = std::round(seconds * 1000.0) / 1000.0;
  }
  lastAttempt.dictationDelivered(last);
}

std::optional<AttemptBooks::EditAnswer> AttemptBooks::editAnswered(const EditApplyResult& result) {
  const SessionId& id = result.sessionId;
  if (!awaitsTranscript(id) || attempt.session->intent != RecordingIntent::edit || !attempt.session->editSelection)
    return std::nullopt;
  EditAnswer answer;
  answer.selection = *attempt.session->editSelection;
  if (result.applied) {
    // The applied text is the replacement made from the transcript.
    answer.finalText = platform::utf16ToUtf8OrThrow(result.appliedText);
  } else if (lastAttempt.lastFinalResult && lastAttempt.lastFinalResult->text) {
    answer.finalText = lastAttempt.lastFinalResult->text;
  }
  attempt.recorder.editAnswered(result);
  answer.heldRow = rows.takeEditRow();
  lastAttempt.editAnswered(id, result, answer.finalText, answer.selection.selectedText);
  return answer;
}

std::optional<AttemptBooks::ArrivedRecording> AttemptBooks::recordingArrived(CapturedAudio& audio, TimePoint now) {
  if (state.phase != ControllerPhase::processing || !sessionIdMatches(state, audio.sessionId)) return std::nullopt;
  attempt.recorder.audioArrived(audio, attempt.pendingEditSelection.has_value(), now);
  if (attempt.parkAudio(audio)) return std::nullopt;
  return ArrivedRecording{attempt.session};
}

bool AttemptBooks::transcriptionBegins(AttemptRecording recording, TimePoint now) {
  attempt.recorder.transcriptionStarted(now);
  recovery.keep(std::move(recording));
  return availability.networkConnected();
}

RecoveryFacts AttemptBooks::recoveryFacts(bool networkConnected) const {
  RecoveryFacts facts;
  facts.phase = state.phase;
  facts.editNotApplied = lastAttempt.editResult && lastAttempt.editResult->kind == EditResultKind::notApplied;
  facts.networkConnected = networkConnected;
  facts.lastFailure = lastAttempt.lastFailureKind;
  facts.captureRequested = attempt.capture.requested();
  return facts;
}

bool AttemptBooks::adoptRecovery(DictationSession recovered, std::shared_ptr<IRecordingArtifactLease>& lease,
                                 AttemptRecording recording, std::shared_ptr<IRecordingArtifactLease>& droppedLease,
                                 TimePoint now) {
  const bool phaseAllows = state.phase == ControllerPhase::cancelled || state.phase == ControllerPhase::failed ||
                           (state.phase == ControllerPhase::ready && lastAttempt.editResult);
  if (!availability.alive() || !phaseAllows || !recovery.openedRecovery()) return false;
  const TranscriptionRequest& request = recording.request;
  const std::size_t samples = request.audio.samples.size();
  const AudioLevelSummary levels = request.audio.levels;
  attempt.adoptRecovery(std::move(recovered), std::move(lease),
                        recovery.becomeRunningAttempt(std::move(recording), droppedLease));
  lastAttempt.beginAttempt(false);
  attempt.recorder.recordingTranscribing(samples, &levels, now);
  return true;
}

bool AttemptBooks::makesGrowthFact(const SessionId& sessionId, GrowthFactKind kind) const {
  if (!attempt.session || !(attempt.session->sessionId == sessionId) || attempt.session->practice != 0 ||
      attempt.recorder.record().cancelled)
    return false;
  const std::optional<TranscriptionResult>& last = lastAttempt.lastFinalResult;
  if (!last || !last->text) return false;
  if (kind == GrowthFactKind::dictionaryApplied && !last->dictionaryTermsApplied) return false;
  return !((kind == GrowthFactKind::dictionaryApplied || kind == GrowthFactKind::realDictation) &&
           (attempt.session->intent != RecordingIntent::dictation || last->text->empty()));
}

void AttemptBooks::forgetFailures() {
  lastAttempt.forgetFailure();
  recovery.forgetFailures();
}

bool AttemptBooks::deliveryCancelIgnored(CancelReason reason) const {
  return !isSystemCancelReason(reason) && attempt.session && attempt.session->intent == RecordingIntent::dictation &&
         state.phase == ControllerPhase::processing && attempt.deliverySession &&
         *attempt.deliverySession == attempt.session->sessionId;
}

AttemptBooks::CancelNow AttemptBooks::cancelNow(CancelReason reason) {
  CancelNow now;
  now.ignored = deliveryCancelIgnored(reason);
  if (now.ignored) return now;
  const bool holds = state.phase == ControllerPhase::arming || state.phase == ControllerPhase::recording ||
                     state.phase == ControllerPhase::processing;
  if (attempt.session && holds) {
    now.cancelled = attempt.session->sessionId;
    now.stop = attempt.cancelSession();
  }
  return now;
}

SessionState AttemptBooks::cancelRequested(const std::string& reason, bool bySystem) {
  if (bySystem) availability.systemChanged(false);
  attempt.recorder.cancelled(reason);
  return state;
}

void AttemptBooks::retryCancelled(const std::string& reason) {
  if (AttemptRecorder* retry = recovery.retryRecorder()) retry->nameCancelReason(reason);
}

AttemptBooks::Dismissed AttemptBooks::resultDismissed() {
  Dismissed dismissed{state, lastAttempt.editResult.has_value()};
  if (dismissed.editForgotten) lastAttempt.forgetEdit();
  recovery.withdrawOffer();
  return dismissed;
}

void AttemptBooks::dropIdleRecording() {
  if (!attempt.session && !recovery.holdsInterrupted()) recovery.dropRecording();
}

bool AttemptBooks::busy() const {
  return recovery.retryRunning() || attempt.capture.requested() || state.phase == ControllerPhase::arming ||
         state.phase == ControllerPhase::recording || state.phase == ControllerPhase::processing ||
         state.phase == ControllerPhase::shutDown;
}

std::optional<SessionState> AttemptBooks::captureStarted(const SessionId& sessionId, TimePoint now) {
  if (!runs(sessionId) || state.phase != ControllerPhase::arming) return std::nullopt;
  attempt.recorder.captureStarted(now, attempt.capture.startTimeFor(sessionId));
  return state;
}

std::optional<DictationSession> AttemptBooks::captureFailed(const AudioCaptureFailure& failure,
                                                            const std::string& name) {
  if (!runs(failure.sessionId)) return std::nullopt;
  attempt.recorder.captureFailed(failure, name);
  return attempt.session;
}

std::optional<AttemptBooks::DeliveryStart> AttemptBooks::deliveryStarts(const SessionId& sessionId) {
  if (attempt.cancelledSession == sessionId) return std::nullopt;
  DeliveryStart start;
  start.progress = attempt.recorder.deliveryPrepared();
  start.stopToken = attempt.startDelivery(sessionId);
  return start;
}

std::optional<SessionState> AttemptBooks::deliveryAnswerAwaited(const SessionId& sessionId) const {
  std::optional<SessionState> seen = stateUnlessCancelled(sessionId);
  if (!seen || !sessionIdMatches(*seen, sessionId) || seen->phase != ControllerPhase::processing) return std::nullopt;
  return seen;
}

std::optional<SessionState> AttemptBooks::stateUnlessCancelled(const SessionId& sessionId) const {
  if (attempt.cancelledSession == sessionId) return std::nullopt;
  return state;
}

void AttemptBooks::editSkipped(const SessionId& sessionId, const std::string& reason, EditFailureKind kind) {
  attempt.recorder.editSkipped(reason);
  lastAttempt.refuseEdit(sessionId, kind);
}

void AttemptBooks::editUnavailable(const SessionId& sessionId, TimePoint now) {
  attempt.recorder.deliveryUnavailable(now);
  lastAttempt.refuseEdit(sessionId, EditFailureKind::applyFailed);
}

bool AttemptBooks::runs(const SessionId& sessionId) const {
  return attempt.session && attempt.session->sessionId == sessionId && sessionIdMatches(state, sessionId);
}

std::optional<DictationSession> AttemptBooks::selectionToRead() {
  if (!attempt.pendingEditSelection) return std::nullopt;
  if (!runs(attempt.pendingEditSelection->sessionId)) {
    attempt.endSelectionStep();
    return std::nullopt;
  }
  return attempt.session;
}

std::optional<AttemptBooks::SelectionRead> AttemptBooks::selectionRead(const SessionId& sessionId,
                                                                       const std::optional<DictationSession>& rebuilt) {
  if (!attempt.pendingEditSelection || !runs(attempt.pendingEditSelection->sessionId)) return std::nullopt;
  SelectionRead read;
  read.tooLong = rebuilt && selectionTooLong(*rebuilt);
  read.edit = rebuilt && rebuilt->intent == RecordingIntent::edit;
  read.parkedAudio = attempt.endSelectionStep();
  if (read.edit && !read.tooLong) attempt.selectionRead(*rebuilt);
  if (read.tooLong) lastAttempt.refuseEdit(sessionId, EditFailureKind::selectionTooLong);
  return read;
}

bool AttemptBooks::awaitsTranscript(const SessionId& sessionId) const {
  return attempt.cancelledSession != sessionId && runs(sessionId) && state.phase == ControllerPhase::processing;
}

std::optional<DictationSession> AttemptBooks::awaitedAttempt(const SessionId& sessionId) const {
  if (!awaitsTranscript(sessionId)) return std::nullopt;
  return attempt.session;
}

bool transcriptFits(const DictationSession& attempt, const TranscriptionResult& result) {
  // A transcript that is not UTF-8 is an invalid answer, like one of the wrong kind: every text
  // made from it is then well-formed.
  const bool edit = attempt.intent == RecordingIntent::edit;
  return result.sessionId == attempt.sessionId && result.intent == attempt.intent && result.text.has_value() &&
         platform::isWellFormedUtf8(*result.text) &&
         (edit ? result.resultKind == TranscriptionResult::editKind && result.editAction.has_value()
               : result.resultKind == TranscriptionResult::dictationKind);
}

bool takesDictionaryTerms(const DictationSession& attempt, const TranscriptionResult& result) {
  return attempt.intent != RecordingIntent::edit && transcriptFits(attempt, result);
}

std::optional<AttemptBooks::ReadTranscript> AttemptBooks::readTranscript(TranscriptionResult result,
                                                                         IDictionaryDataSession* dictionary,
                                                                         TimePoint now) {
  if (!awaitsTranscript(result.sessionId)) return std::nullopt;
  ReadTranscript read;
  read.attempt = *attempt.session;
  const DictationSession& current = read.attempt;
  attempt.recorder.resultArrived(result);
  read.recording = recovery.recording();
  const bool edit = current.intent == RecordingIntent::edit;
  read.valid = transcriptFits(current, result);
  if (read.valid) {
    if (!edit) result = withDictionaryTerms(std::move(result), dictionary);
    read.text = *result.text;
    if (!edit) read.blank = isBlankText(read.text);
    attempt.recorder.transcriptRead(result, read.text, now);
    if (!read.blank) {
      read.historyText = platform::utf8ToUtf16OrThrow(read.text);  // checked above
      if (result.rawText) read.metadata["raw_transcription"] = *result.rawText;
      lastAttempt.transcriptRead(result);
    }
  }
  read.result = std::move(result);
  return read;
}

void AttemptBooks::transcriptStopped(const SessionId& sessionId, bool emptyTranscript,
                                     std::optional<EditFailureKind> refusedEdit) {
  if (emptyTranscript) attempt.recorder.emptyTranscript();
  if (refusedEdit) lastAttempt.refuseEdit(sessionId, *refusedEdit);
}

std::optional<AttemptBooks::FailedTranscript> AttemptBooks::transcriptFailed(const TranscriptionFailure& failure,
                                                                             const std::string& reason, TimePoint now) {
  if (!awaitsTranscript(failure.sessionId)) return std::nullopt;
  FailedTranscript failed;
  failed.attempt = *attempt.session;
  attempt.recorder.transcriptionFailed(reason, failure.detail, now);
  lastAttempt.transcriptionFailed(failure.kind);
  failed.recording = recovery.transcriptionFailed(failure.sessionId, failure.kind);
  failed.audioId = attempt.recorder.record().audioId;
  return failed;
}

}  // namespace murmurquill
