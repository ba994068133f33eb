// The front half of an attempt: the start gate, the prepared (prewarmed) capture, the capture
// request and stream, the deferred edit selection, and the capture service's start and failure.

#include <stdexcept>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictation/AttemptOpening.h"
#include "Services/Dictation/DictationControllerImpl.h"
#include "Services/Dictation/StartRequest.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "platform/core/Clock.h"

namespace murmurquill {

using Impl = DictationController::Impl;

void Impl::handleStartRequest(ActivationSource source, RecordingInteraction interaction, ArmingAtInput arming,
                              bool practice, std::optional<OnboardingPracticeSelection> practiceSelection,
                              std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  const auto look = [&] { return guarded([&] { return books().startRequestSeen(); }); };
  StartRequestSeen seen = look();
  const StartRequestRoute route = routeStartRequest(seen, source);
  noteStartRequest(route, seen, practice, interaction);
  const SessionState& current = seen.state;
  if (route == StartRequestRoute::stopRecording) handleStopRequest(StopSource::hotkey, arming, nullptr);
  if (route != StartRequestRoute::settleThenOpen) return;
  for (const StartSettlingStep step : kStartSettlingSteps) {
    if (const std::optional<SessionEvent> settling = startSettling(current, practice, step)) {
      finishAttempt(reduceSessionState(current, *settling), false);
      seen = look();
    }
  }
  if (current.phase != ControllerPhase::ready) {
    discardPreparedCapture();
    writeRecordingDiagnostic("stage=start_rejected reason=state state=", static_cast<std::int32_t>(current.phase),
                             " practice=", practice);
    return;
  }
  interruptAttempt("automatic_interruption");
  const std::optional<AttemptCapture::Prepared> prepared = preparedCapture();
  const SessionId id = prepared ? prepared->sessionId : randomUuid();
  if (microphoneMissing(inputDevices)) {
    reports.startRejected(id, source, practice, "no_microphone");
    discardPreparedCapture();
    guarded([&] { books().forgetFailures(); });
    commitEvent(sessionEvents::AttemptStarted{id, RecordingIntent::dictation, source, interaction, true});
    return;
  }
  const TimePoint requestedAt = prepared ? prepared->requestedAt : platform::steadyNow();
  if (!prepared) requestCapture(id, requestedAt);
  // The capture requested above, if any, was prepared with the settings the attempt records.
  const std::optional<AttemptCapture::Prepared> requested = preparedCapture();
  std::optional<AttemptOpening::Opened> opened =
      AttemptOpening(focus, editApplication, sessionFactory)
          .open({id, source, interaction, practice, std::move(practiceSelection), requestedAt,
                 std::move(seen.foreground),
                 requested ? requested->settings : transcriptionSettingsFrom(configurationProvider.configuration()),
                 toneSession()});
  if (!opened) {
    // Nothing was admitted: the microphone started for this request must not keep recording with
    // no attempt to own it.
    discardPreparedCapture();
    writeRecordingDiagnostic("stage=start_rejected reason=invalid_session practice=", practice);
    return;
  }
  const DictationSession& newSession = opened->session;
  const bool deferSelection = opened->deferSelection;
  if (!deferSelection) registerToneApp(newSession);

  if (newSession.intent == RecordingIntent::edit && selectionTooLong(newSession)) {
    reports.startRejected(id, source, practice, "selection_too_long");
    discardPreparedCapture();
    guarded([&] { lastAttempt.refuseEdit(id, EditFailureKind::selectionTooLong); });
    publishControllerState();
    return;
  }

  const SessionTransition transition =
      reduceSessionState(copyState(), sessionEvents::AttemptStarted{id, newSession.intent, source, interaction, false});
  if (!transition.changed) {
    discardPreparedCapture();
    return;
  }
  const std::optional<AttemptRecord> record = guarded([&] {
    return books().begin(newSession, deferSelection, source == ActivationSource::hotkey ? telemetry : nullptr);
  });
  if (!record) return;
  reports.attemptStarted(attemptContextOf(newSession), *record, deferSelection);
  finishAttempt(transition, false);
  startTranscriptionStream();
}

void Impl::requestCapture(SessionId sessionId, TimePoint requestedAt) {
  if (!capture) return;
  std::shared_ptr<IStreamingTranscription> newStream;
  if (transcription) newStream = transcription->createStream(sessionId);
  const std::optional<SessionId> previous = stream.replaceStream(newStream);
  TranscriptionSettings settings = transcriptionSettingsFrom(configurationProvider.configuration());
  const std::optional<std::string> deviceId = settings.captureDeviceId;
  guarded([&] { attempt.capture.request(sessionId, requestedAt, std::move(settings)); });
  writeRecordingDiagnostic("stage=capture_requested session=", formatUuid(sessionId));
  capture->start(unconfirmedCaptureRequest(sessionId, deviceId, newStream, previous),
                 std::make_unique<AudioCaptureCallbackAdapter>(weak_from_this()));
  stream.captureAsked(sessionId);
}

void Impl::adoptPreparedCapture(const std::optional<DictationSession>& current) {
  if (!current || !capture) return;
  const SessionId id = current->sessionId;
  if (artifacts) {
    auto lease = artifacts->lease(formatUuid(id));
    guarded([&] { attempt.holdLease(std::move(lease)); });
  }
  std::optional<AttemptCapture::Prepared> taken = guarded([&] { return attempt.capture.takePrepared(id); });
  if (!taken) return;
  capture->confirmCapture(id);
  const bool startedMatches = guarded([&] { return attempt.capture.adopted(id); });
  if (taken->parkedFailure) {
    handleCaptureFailed(std::move(*taken->parkedFailure));
  } else if (taken->captureStarted || startedMatches) {
    handleCaptureStarted(id);
  }
}

void Impl::startTranscriptionStream() {
  if (!stream.startable()) return;
  const std::optional<DictationSession> current = guarded([&] { return books().streamStarts(); });
  if (!current) return;
  CapturedAudio empty;
  empty.sessionId = current->sessionId;
  stream.start(buildTranscriptionRequest(*current, empty),
               std::make_unique<TranscriptionCallbackAdapter>(weak_from_this()));
}

void Impl::preopenTranscriptionStream() {
  if (!stream.preparedWanted() || !transcription) return;
  if (!guarded([&] { return books().preparedStreamMayOpen(); }) || !isRunning()) return;
  TranscriptionRequest request =
      buildPreparedStreamRequest(transcriptionSettingsFrom(configurationProvider.configuration()));
  stream.preparedOpened();
  transcription->openPreparedStream(std::move(request));
}

void Impl::handlePrewarmRequest(bool practiceContext) {
  if (!isRunning() || !capture || preparedCapture() || microphoneMissing(inputDevices)) return;
  if (!guarded([&] { return books().prewarmAllowed(practiceContext); })) return;
  requestCapture(randomUuid(), platform::steadyNow());
}

void Impl::handlePrewarmRelease() { discardPreparedCapture(); }

void Impl::handleEditSelectionStep() {
  if (!isRunning()) return;
  std::optional<DictationSession> current = guarded([&] { return books().selectionToRead(); });
  if (!current) return;
  std::optional<DictationSession> rebuilt;
  if (editApplication) {
    if (auto selection = editApplication->captureSelection(current->target); selection && !selection->text.empty())
      rebuilt = sessionWithSelection(sessionFactory, *current, std::move(*selection));
  }
  std::optional<AttemptBooks::SelectionRead> read =
      guarded([&] { return books().selectionRead(current->sessionId, rebuilt); });
  if (!read) return;
  std::optional<CapturedAudio>& parked = read->parkedAudio;
  if (read->tooLong) {
    failWith(current->sessionId, "DesktopWidget_EditSelectionTooLongCompact");
    return;
  }
  if (read->edit) {
    commitEvent(sessionEvents::EditIntentConfirmed{current->sessionId, RecordingIntent::edit});
  } else {
    registerToneApp(*current);
  }
  startTranscriptionStream();
  if (parked) handleCapturedAudio(std::move(*parked));
}

void Impl::handleCaptureStarted(SessionId sessionId) {
  if (!isRunning()) return;
  if (guarded([&] { return attempt.capture.notePreparedStarted(sessionId); })) return;
  const std::optional<SessionState> copy =
      guarded([&] { return books().captureStarted(sessionId, platform::steadyNow()); });
  if (!copy) return;
  finishAttempt(reduceSessionState(*copy, sessionEvents::CaptureStarted{sessionId}), false);
}

void Impl::handleCaptureFailed(AudioCaptureFailure failure) {
  const SessionId id = failure.sessionId;
  if (discardMarkedRecording(id)) return;
  if (guarded([&] { return attempt.capture.parkPreparedFailure(failure); })) return;
  std::optional<bool> lateRepublish = guarded([&] { return books().lateCaptureFailure(id); });
  if (lateRepublish) {
    if (*lateRepublish) publishControllerState();
    return;
  }
  const auto kind = static_cast<std::int32_t>(failure.kind);
  writeRecordingDiagnostic("stage=audio_failed kind=", kind);
  if (!isRunning()) return;
  const std::string failureName = audioCaptureFailureCode(failure.kind);
  const std::optional<DictationSession> failed = guarded([&] { return books().captureFailed(failure, failureName); });
  if (!failed) return;
  const DictationSession& current = *failed;
  if (failure.artifact)
    rows.writePendingRow(current, *failure.artifact, failureName, std::nullopt, std::nullopt, artifacts != nullptr);
  if (failure.kind == AudioCaptureFailureKind::startFailed && current.practice == 0)
    reports.recordingStartFailed(failureName);
  commitEvent(sessionEvents::CaptureFailed{id, kind});
}

}  // namespace murmurquill
