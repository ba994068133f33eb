// The back half of an attempt: the stop, the captured audio with its pending history row, the
// transcription's answers, and the commit of every transition with its history rows. The delivery
// and the edits are in DictationAttemptDelivery.cpp.

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictation/DictationAnalytics.h"
#include "Services/Dictation/AttemptBooks.h"
#include "Services/Dictation/AttemptOpening.h"
#include "Services/Dictation/DictationControllerImpl.h"
#include "Services/Dictation/DictationDelivery.h"
#include "Services/Dictation/TranscriptVerdict.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "Services/TextInjection/DeliveryRecords.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {

using Impl = DictationController::Impl;

namespace {

constexpr auto shortestRecording = std::chrono::milliseconds(300);

// The hotkey diagnostic of a stop: refused by a controller that does not run (no state), or
// handled in the state `seen`.
void recordStopHandled(const SessionState* seen, StopSource source) {
  HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::stopHandled);
  if (!seen) {
    event.flags = 1;
  } else {
    event.state = static_cast<std::uint32_t>(seen->phase);
    event.detail = static_cast<std::uint32_t>(source);
    if (seen->sessionId) event.session = *seen->sessionId;
  }
  event.record();
}

}  // namespace

// ---- Stop ----

void Impl::handleStopRequest(StopSource source, ArmingAtInput arming,
                             std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  if (!isRunning()) {
    recordStopHandled(nullptr, source);
    return;
  }
  // A release another attempt's gesture timed is not this attempt's stop.
  if (telemetry && guarded([&] { return attempt.recorder.record().gestureTelemetry != telemetry; })) return;
  if (arming.hasArmedSession && arming.armedCaptureStarted) handleCaptureStarted(arming.armedSession);
  const AttemptBooks::Stop stop = guarded([&] {
    return books().stopRequested(source, arming.hasArmedSession ? std::optional(arming.armedSession) : std::nullopt,
                                 arming.armedCaptureStarted, shortestRecording, platform::steadyNow());
  });
  const SessionState& copy = stop.seen;
  recordStopHandled(&copy, source);
  const SessionTransition transition = reduceSessionState(copy, sessionEvents::StopRequested{source, stop.discard});
  if (telemetry && transition.effect == SessionEffect::stopCapture)
    guarded([&] { attempt.recorder.hotkeyReleaseRecovered(); });
  if (transition.effect == SessionEffect::cancelWork && copy.sessionId) {
    guarded([&] { books().stopDiscards(*copy.sessionId, stop.releaseBeforeStart, capture && artifacts); });
    if (history) history->discardEntry(formatUuid(*copy.sessionId));
  }
  finishAttempt(transition, false);
}

// ---- Captured audio ----

void Impl::handleCapturedAudio(CapturedAudio audio) {
  const SessionId id = audio.sessionId;
  if (discardMarkedRecording(id)) return;
  std::optional<AttemptBooks::LateRecording> late = guarded([&] { return books().lateRecording(audio); });
  if (late) {
    if (late->cancelledRow) rows.writeCancelled(*late->cancelledRow);
    if (late->republish) publishControllerState();
    return;
  }
  if (!isRunning()) return;
  const std::optional<AttemptBooks::ArrivedRecording> arrived =
      guarded([&] { return books().recordingArrived(audio, platform::steadyNow()); });
  if (!arrived) return;
  const std::optional<DictationSession>& current = arrived->attempt;
  if (current && audio.artifact) {
    rows.writePendingRow(*current, *audio.artifact, std::string(historyWords::transcriptionPending), std::nullopt,
                         std::nullopt, artifacts != nullptr);
  }
  if (!current || !transcription) {
    failWith(id, current ? "Transcription.Unavailable" : "Transcription.InvalidResponse");
    return;
  }
  if (audio.samples.empty() || audio.levels.activeFrameCount == 0) {
    stream.close();
    if (!audio.samples.empty()) {
      rows.writeEmpty(sessionRecording(*current, buildTranscriptionRequest(*current, audio)), "silent_audio");
    }
    guarded([&] { attempt.recorder.silentAudio(); });
    completeWith(id, TranscriptionOutcome::noVoice);
    return;
  }
  TranscriptionRequest request = buildTranscriptionRequest(*current, audio);
  const bool connected =
      guarded([&] { return books().transcriptionBegins(sessionRecording(*current, request), platform::steadyNow()); });
  if (!stream.finish(audio, connected))
    transcription->transcribe(std::move(request), std::make_unique<TranscriptionCallbackAdapter>(weak_from_this()));
}

// ---- Transcription answers ----

void Impl::handleTranscriptionProgress(TranscriptionProgress progress) {
  if (guarded([&] { return books().editProgressNoted(progress); })) publishControllerState();
}

void Impl::handleTranscriptionResult(TranscriptionResult transcribed) {
  if (!isRunning()) return;
  const SessionId id = transcribed.sessionId;
  const auto [awaited, terms] = guarded([&] { return std::pair(books().awaitedAttempt(id), dictionary); });
  if (!awaited) return;
  // The dictionary is a service: its terms shape the words with the lock free, before they are judged.
  if (takesDictionaryTerms(*awaited, transcribed)) transcribed = withDictionaryTerms(std::move(transcribed), terms);
  std::optional<AttemptBooks::ReadTranscript> read =
      guarded([&] { return books().readTranscript(std::move(transcribed), nullptr, platform::steadyNow()); });
  if (!read) return;
  const DictationSession& current = read->attempt;
  const std::optional<AttemptRecording>& record = read->recording;
  const TranscriptionResult& result = read->result;
  const std::string& text = read->text;
  const TranscriptVerdict verdict = judgeTranscript(*read);
  if (const std::optional<TranscriptStop> stop = transcriptStop(verdict.ending, current)) {
    if (record && stop->row == TranscriptStop::Row::invalid)
      rows.writeFailed(*record, "invalid_response", "Transcription.InvalidResponse");
    if (record && stop->row == TranscriptStop::Row::empty) rows.writeEmpty(*record);
    guarded([&] { books().transcriptStopped(id, stop->emptyTranscript, stop->refusedEdit); });
    commitEvent(stop->event);
    return;
  }
  if (verdict.ending == TranscriptEnding::editDeclined) {
    applyEditPlan(current, result, text);
    return;
  }
  guarded([&] { attempt.recorder.textReady(result, platform::steadyNow()); });
  HistoryMetadata& metadata = read->metadata;
  if (const std::optional<std::string>& processed = verdict.audioEndToProcessedMs) {
    const std::string key(historyWords::clientAudioEndToProcessedMs);
    metadata[key] = *processed;
    if (historyEvents && record) historyEvents->historyMetadataChanged(record->audioId, {{key, *processed}});
  }
  if (record)
    rows.transcriptArrived(HeldHistoryRow{*record, read->historyText, metadata}, current.intent, current.practice != 0);
  if (verdict.ending == TranscriptEnding::practice) {
    const std::string raw = result.rawText.value_or(text);
    practiceObservers.notify(&IOnboardingPracticeObserver::onPracticeResult, id, current.intent, text, raw);
    completeWith(id, TranscriptionOutcome::delivered);
  } else if (verdict.ending == TranscriptEnding::applyEdit) {
    applyEditPlan(current, result, text);
  } else {
    deliverDictation(current, text);
  }
}

void Impl::handleTranscriptionFailure(TranscriptionFailure failure) {
  if (!isRunning()) return;
  const SessionId id = failure.sessionId;
  const TranscriptionFailureKind kind = failure.kind;
  const bool networkFailure =
      kind == TranscriptionFailureKind::connectionTimeout || kind == TranscriptionFailureKind::networkFailed;
  const std::string errorKey = transcriptionErrorKey(static_cast<std::int32_t>(kind));
  const std::string reason = errorReasonName(errorKey);
  std::optional<AttemptBooks::FailedTranscript> failed =
      guarded([&] { return books().transcriptFailed(failure, reason, platform::steadyNow()); });
  if (!failed) return;
  if (kind == TranscriptionFailureKind::cancelled) {
    handleCancel(CancelReason::automaticInterruption);
    return;
  }
  if (failed->recording) rows.writeFailed(*failed->recording, reason, errorKey);
  if (networkFailure) reports.networkFailure(failed->attempt, reason, failed->audioId);
  failWith(id, errorKey);
}

void Impl::completeWith(const SessionId& sessionId, TranscriptionOutcome outcome, std::optional<std::string> errorKey,
                        std::optional<std::u16string> errorMessage) {
  commitEvent(sessionEvents::AttemptFinished{sessionId, outcome, std::move(errorKey), std::move(errorMessage)});
}

void Impl::failWith(const SessionId& sessionId, std::string errorKey) {
  commitEvent(sessionEvents::AttemptFailed{sessionId, std::move(errorKey)});
}

void Impl::commitEvent(const SessionEvent& event) { finishAttempt(reduceSessionState(copyState(), event), false); }

// ---- Completion and history rows ----

void Impl::registerToneApp(const DictationSession& current) { registerToneApplication(toneSession(), current); }

void Impl::handleHistorySaved(SessionId sessionId, HistoryMutationResult result) {
  if (guarded([&] { return !availability.alive() || !recovery.rowSaved(sessionId, result); })) return;
  publishControllerState();
}

void Impl::finishAttempt(const SessionTransition& transition, bool forcePublish) {
  AttemptBooks::Committed done;
  {
    std::unique_lock lock(mutex);
    if (!availability.alive()) return;
    done = books().commit(transition, forcePublish, capture != nullptr, platform::steadyNow());
  }
  if (done.atRest && history) history->notifyChanged();
  done.releasedLease.reset();
  // The transcript's row goes first, so the cancellation marks the row that holds it.
  if (done.interruptedDelivery) rows.writeDelivered(*done.interruptedDelivery, interruptedDeliveryRowOutcome());
  if (done.entryToMarkCancelled && history) history->markCancelled(*done.entryToMarkCancelled);
  if (done.cancelledRow) rows.writeCancelled(*done.cancelledRow);
  const std::optional<DictationSession>& current = done.attempt;
  if (done.closed) {
    reports.attemptCompleted(done.context, done.record, transition.next.phase, platform::steadyNow());
    if (current && current->practice == 0) {
      operationObservers.notify(&IDictationOperationObserver::onDictationOperationFinished, current->sessionId);
    }
  }
  if (done.fallbackShown) reports.fallback(*done.fallbackShown, "shown", done.fallbackAt, done.fallbackSystemAt);
  if (done.publish) {
    publishControllerState();
    writeRecordingDiagnostic("stage=controller_state state=", static_cast<std::int32_t>(done.phase),
                             " effect=", static_cast<std::int32_t>(transition.effect),
                             " practice=", current && current->practice == 1);
  }
  applyTransitionEffect(transition.effect, done.effectSession, current);
  preopenTranscriptionStream();
}

}  // namespace murmurquill
