/*
 * Turns the steps of an attempt into writes on one AttemptRecord, which the owner reads back
 * through record(). The methods do not check that an earlier step took place, so the order of
 * calls decides what the record ends up saying. Most writes replace what was there;
 * recordingEndTime, the reason in interrupted() and the failure in retryFinished() and closed()
 * give way to a value already set. Gesture telemetry taken in began() is told of the start, the
 * stop and the close, and delivery progress is an object shared with whoever asked for it.
 */
#include "Services/Dictation/AttemptRecorder.h"

#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"

namespace murmurquill {

void AttemptRecorder::began(bool selectionDeferred, std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  record_.streamDeferredForSelection = selectionDeferred;
  // A null pointer leaves the telemetry the record already holds; without any, the later steps
  // skip the gesture.
  if (telemetry) record_.gestureTelemetry = std::move(telemetry);
}

void AttemptRecorder::captureStarted(TimePoint now, std::optional<TimePoint> captureStartedAt) {
  // The record takes the time of the answer, the gesture the capture's own start if known. With an
  // answer at 10.3 s for a capture begun at 10.1 s, the record says 10.3 and the gesture 10.1.
  record_.recordingStartTime = now;
  record_.attemptPhase = "audio_capture";
  if (record_.gestureTelemetry) record_.gestureTelemetry->markRecordingStarted(captureStartedAt.value_or(now));
}

void AttemptRecorder::captureFailed(const AudioCaptureFailure& failure, const std::string& failureName) {
  record_.captureStartDiagnostics = failure.startDiagnostics;
  record_.failureReason = failureName;
  // Only startFailed counts as failing at the start; any other kind, such as deviceLost, is put
  // down to the capture.
  record_.attemptPhase = failure.kind == AudioCaptureFailureKind::startFailed ? "audio_start" : "audio_capture";
}

void AttemptRecorder::hotkeyReleaseRecovered() { record_.hotkeyReleaseRecovery = true; }

void AttemptRecorder::startAborted(bool releasedBeforeStart) {
  record_.statusOverride = "start_aborted";
  record_.failureReason = releasedBeforeStart ? "release_before_service_started" : "short_recording_ignored";
}

// Sets the time of the stop only; recordingEndTime waits for audioArrived().
void AttemptRecorder::stopped(TimePoint now, bool selectionPending) {
  record_.stopTime = now;
  record_.attemptPhase = selectionPending ? "selection_capture" : "transcription";
  if (record_.gestureTelemetry) record_.gestureTelemetry->markRecordingStopped(now);
}

void AttemptRecorder::audioArrived(const CapturedAudio& audio, bool selectionPending, TimePoint now) {
  // The first hand-over fixes the end. If the audio comes at 10 s and again at 20 s, the end stays
  // 10 s, while levels, device, sample count and phase are those of the second call.
  if (!record_.recordingEndTime) record_.recordingEndTime = now;
  record_.audioStatistics = audio.levels;
  record_.audioStatisticsPresent = true;
  record_.audioInputDevice = audio.device;
  record_.captureStartDiagnostics = audio.startDiagnostics;
  record_.audioSampleCount = audio.samples.size();
  record_.attemptPhase = selectionPending ? "selection_capture" : "transcription";
}

void AttemptRecorder::silentAudio() {
  record_.failureReason = "silent_audio";
  record_.generationStatus = "no_voice";
}

void AttemptRecorder::transcriptionStarted(std::optional<TimePoint> now) {
  // A stream can start before its audio, with no time to give; a time set earlier is then kept.
  if (now) record_.asrStartTime = *now;
  record_.transcriptionStarted = true;
}

void AttemptRecorder::recordingTranscribing(std::uint64_t sampleCount, const AudioLevelSummary* levels, TimePoint now) {
  record_.attemptPhase = "transcription";
  record_.transcriptionStarted = true;
  record_.audioSampleCount = sampleCount;
  // Without levels the statistics and their flag stay as they were, so a fresh record goes on
  // saying it has none.
  if (levels) {
    record_.audioStatistics = *levels;
    record_.audioStatisticsPresent = true;
  }
  record_.asrStartTime = now;
}

void AttemptRecorder::recordingLoading() { record_.attemptPhase = "audio_load"; }

void AttemptRecorder::resultArrived(const TranscriptionResult& result) {
  record_.attemptPhase = "result_processing";
  record_.audioReplayReason = result.replayReason;
}

void AttemptRecorder::transcriptRead(const TranscriptionResult& result, const std::string& text, TimePoint now) {
  record_.asrEndTime = now;
  // Lengths are in code points, not bytes: "é" in its single-code-point form takes two bytes in
  // UTF-8 and counts as 1.
  record_.processedTextLength = countUtf8CodePoints(text);
  record_.audioId = result.audioId;
  record_.transport = transcriptionModeName(result.transport);
  // A result without raw text is measured by the text passed in, so both lengths are then equal.
  record_.asrRawTextLength = countUtf8CodePoints(result.rawText ? *result.rawText : text);
  record_.wordCount = countSelectionWords(text);
}

void AttemptRecorder::emptyTranscript() {
  record_.failureReason = "asr_empty";
  record_.generationStatus = "empty_response";
}

void AttemptRecorder::textReady(const TranscriptionResult& result, TimePoint now) {
  record_.generationStatus = "ready";
  record_.textReadyTime = now;
  if (result.streamTiming) {
    record_.audioEndNs = result.streamTiming->audioEndSentNs;
    record_.finalResultNs = result.streamTiming->finalReceivedNs;
  }
}

void AttemptRecorder::transcriptionFailed(const std::string& reason, const std::optional<std::string>& detail,
                                          TimePoint now) {
  record_.asrEndTime = now;
  record_.failureReason = reason;
  // Assigned even when empty, so a failure without detail clears an earlier replay reason.
  record_.audioReplayReason = detail;
  record_.attemptPhase = "transcription";
}

void AttemptRecorder::retryAnswered(const TranscriptionResult& result, const std::string& text, bool blank,
                                    TimePoint now) {
  transcriptRead(result, text, now);
  textReady(result, now);
  // Has to follow textReady(), which writes "ready"; the other way round a blank transcript would
  // be reported as ready. textReadyTime is set either way.
  if (blank) record_.generationStatus = "empty_response";
  record_.attemptPhase = "history_persistence";
  record_.audioReplayReason = result.replayReason;
}

// Names no failure; unless failed() does so, retryFinished() will.
void AttemptRecorder::retryTranscriptionFailed(const std::optional<std::string>& detail, TimePoint now) {
  record_.asrEndTime = now;
  record_.audioReplayReason = detail;
}

std::shared_ptr<DeliveryTelemetryProgress> AttemptRecorder::deliveryPrepared() {
  record_.attemptPhase = "delivery_preparation";
  // A new object for each call, held by both the record and the caller: what the caller writes to
  // it shows through the record and through copies of the record taken afterwards.
  record_.deliveryProgress = std::make_shared<DeliveryTelemetryProgress>();
  return record_.deliveryProgress;
}

void AttemptRecorder::deliveryUnavailable(TimePoint now) {
  DeliveryTelemetry report;
  report.status = DispatchStatus::notDispatched;
  report.method = "none";
  report.evidence = "not_applicable";
  report.verification = "not_attempted";
  report.verificationReason = "delivery_failed";
  report.stage = "delivery_preparation";
  report.reason = "delivery_service_unavailable";
  report.resultAt = now;
  record_.deliveryReport = std::move(report);
}

void AttemptRecorder::deliveryAnswered(const DeliveryResult& result, const DeliveryVerdict& verdict) {
  record_.insertReportPresent = true;
  record_.deliveryReport = result.telemetry;
  record_.insertSuccess = verdict.insertSuccess;
  record_.insertMethod = "cg_event";
  record_.insertVerificationStatus = verdict.verificationStatus;
  // Both reasons are written only when the verdict has them, so a quiet verdict does not erase a
  // failure named earlier. The success flag and the status above are replaced regardless.
  if (verdict.verificationReason) record_.insertVerificationReason = verdict.verificationReason;
  if (verdict.failureReason) record_.failureReason = verdict.failureReason;
}

void AttemptRecorder::editSkipped(const std::string& reason) {
  record_.insertReportPresent = true;
  record_.generationStatus = "skipped";
  record_.insertSuccess = false;
  record_.failureReason = reason;
  // The attempt counts as a success although nothing was inserted; failureReason says why the edit
  // was skipped.
  record_.statusOverride = "success";
}

void AttemptRecorder::editAnswered(const EditApplyResult& result) {
  // Presence and success are separate: an edit that was applied but not confirmed has
  // insertSuccess true and no insert report.
  record_.insertReportPresent = !result.unconfirmed;
  record_.deliveryReport = result.telemetry;
  record_.insertSuccess = result.applied;
  if (result.deliveredUnverified) {
    record_.insertVerificationStatus = "unavailable";
    record_.insertVerificationReason =
        result.method == EditMethod::deleteSelection ? "delete_unverified" : "paste_unverified";
  }
}

void AttemptRecorder::cancelled(const std::string& reason) {
  record_.cancelled = true;
  record_.cancelReason = reason;
}

// Does not mark the record cancelled; that is left to cancelled(), which replaces the reason, or
// interrupted(), which keeps it.
void AttemptRecorder::nameCancelReason(const std::string& reason) { record_.cancelReason = reason; }

void AttemptRecorder::interrupted() {
  record_.cancelled = true;
  if (!record_.cancelReason) record_.cancelReason = "automatic_interruption";
}

void AttemptRecorder::failed(const std::string& reason) { record_.failureReason = reason; }

void AttemptRecorder::retryFinished(HistoryRetryError error) {
  // Leaves before the phase is touched too: after "asr_timeout", a persistenceFailed changes
  // neither the reason nor the phase.
  if (error == HistoryRetryError::noError || record_.failureReason) return;
  if (error == HistoryRetryError::recordingUnavailable) {
    record_.failureReason = "audio_unavailable";
  } else if (error == HistoryRetryError::persistenceFailed) {
    record_.failureReason = "history_persistence_failed";
    record_.attemptPhase = "history_persistence";
  } else {
    record_.failureReason = "history_retry_failed";
  }
}

void AttemptRecorder::closed(TimePoint now, std::optional<std::string> failureFromErrorKey) {
  // Also ends the gesture of an attempt that closes without stopped(); after a stop it is a second
  // call, with the later time.
  if (record_.gestureTelemetry) record_.gestureTelemetry->markRecordingStopped(now);
  if (failureFromErrorKey && !record_.failureReason) record_.failureReason = std::move(failureFromErrorKey);
  record_.completed = true;
}

}  // namespace murmurquill
