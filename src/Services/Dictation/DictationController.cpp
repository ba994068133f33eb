#include "Services/Dictation/DictationController.h"

#include "Services/Dictation/DictationControllerImpl.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"
#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {

using Impl = DictationController::Impl;

// ---- Frame ----

Impl::Impl(DictationControllerServices services)
    : executor(services.executor),
      configurationProvider(services.configuration),
      sessionFactory(services.sessionFactory),
      focus(services.focus),
      capture(services.capture),
      inputDevices(services.inputDevices),
      transcription(services.transcription),
      textInjection(services.textInjection),
      editApplication(services.editApplication),
      historyEvents(services.historyEvents),
      history(services.history),
      artifacts(services.artifacts),
      rows(services.history, {[this](const SessionId& id) -> std::unique_ptr<IHistoryMutationCallback> {
                                return std::make_unique<LocalHistoryCallback>(weak_from_this(), id);
                              },
                              [this](const AttemptRecording& row) {
                                std::lock_guard lock(mutex);
                                recovery.failedRowWritten(row);
                              }}),
      reports(services.metrics, services.growth, std::move(services.accountId), std::move(services.serviceEnvironment)),
      network(services.network),
      availability(services.network ? services.network->isConnected() : true),
      retries({executor, configurationProvider, history, artifacts, transcription, historyEvents, reports},
              {mutex, recovery, dictionary, tone, [this] { return books().retryMustWait(); },
               [this] { preopenTranscriptionStream(); }}) {}

bool Impl::isRunning() const {
  return guarded([&] { return availability.running(); });
}

ArmingAtInput Impl::takeArming() {
  return guarded([&] { return books().armingAtInput(); });
}

void Impl::handleStart() {
  if (guarded([&] { return !availability.start(); })) return;
  handleForegroundChanged(focus ? focus->currentForeground() : std::nullopt);
}

void Impl::stampCaptureStart(SessionId sessionId, const StageFailure& diagnostics) {
  guarded([&] { books().captureStamped(sessionId, diagnostics, platform::steadyNow()); });
}

std::optional<AttemptCapture::Prepared> Impl::preparedCapture() const {
  return guarded([&] { return attempt.capture.preparedCopy(); });
}

IToneDataSession* Impl::toneSession() const {
  return guarded([&] { return tone; });
}

SessionState Impl::copyState() const {
  return guarded([&] { return state; });
}

AttemptBooks Impl::books() { return {state, attempt, lastAttempt, recovery, rows, availability}; }

// ---- Snapshot and publication ----

ControllerSnapshot Impl::buildControllerSnapshot() const {
  return controllerSnapshot(state, attempt, lastAttempt, recovery, availability.foreground(),
                            availability.networkConnected());
}

std::optional<ControllerSnapshot> Impl::liveSnapshot() const {
  return guarded([&]() -> std::optional<ControllerSnapshot> {
    if (!availability.alive()) return std::nullopt;
    return buildControllerSnapshot();
  });
}

void Impl::publishControllerState() {
  const std::optional<ControllerSnapshot> snapshot = liveSnapshot();
  if (snapshot) stateObservers.notify(&IDictationStateObserver::onDictationStateChanged, *snapshot);
}

void Impl::deliverInitialSnapshot(std::weak_ptr<IDictationStateObserver> observer) {
  const auto target = observer.lock();
  if (!target) return;
  const std::optional<ControllerSnapshot> snapshot = liveSnapshot();
  if (!snapshot) return;
  // Only this observer, and only while its registration is active.
  stateObservers.notify(
      [&](IDictationStateObserver& candidate, const ControllerSnapshot& value) {
        if (&candidate == target.get()) candidate.onDictationStateChanged(value);
      },
      *snapshot);
}

void Impl::onAudioLevel(const AudioLevelSample& sample) {
  if (guarded([&] { return books().showsLevelOf(sample.sessionId); }))
    levelObservers.notify(&IAudioLevelObserver::onAudioLevel, sample);
}

void Impl::onForegroundChanged(std::optional<ForegroundContext> context) {
  post(&Impl::handleForegroundChanged, std::move(context));
}

void Impl::onEditUndoExpired(SessionId sessionId) { post(&Impl::handleUndoAvailabilityLost, sessionId); }

void Impl::onNetworkConnectivityChanged(bool connected) { post(&Impl::handleConnectivityChanged, connected); }

// ---- Cancellation, availability, early ends ----

void Impl::cancelNow(CancelReason reason) {
  AttemptBooks::CancelNow now = guarded([&] { return books().cancelNow(reason); });
  if (now.ignored) return;
  const std::optional<SessionId>& cancelled = now.cancelled;
  std::optional<std::stop_source>& stop = now.stop;
  if (cancelled) {
    if (stop) stop->request_stop();
    if (textInjection) {
      if (isSystemCancelReason(reason)) {
        textInjection->abortPendingWork(*cancelled);
      } else {
        textInjection->cancelPendingWork(*cancelled);
      }
    }
    if (editApplication) editApplication->cancelPendingWork(*cancelled);
  }
  post(&Impl::handleCancel, reason);
}

void Impl::handleCancel(CancelReason reason) {
  if (guarded([&] { return books().deliveryCancelIgnored(reason); })) return;
  const std::string name(cancelReasonName(reason));
  interruptAttempt(name);
  discardPreparedCapture();
  if (isSystemCancelReason(reason)) {
    guarded([&] { books().retryCancelled(name); });
    interruptAutomaticTranscription();
  }
  if (!isRunning()) return;
  const SessionState copy = guarded([&] { return books().cancelRequested(name, isSystemCancelReason(reason)); });
  finishAttempt(reduceSessionState(copy, sessionEvents::CancelRequested{reason}), false);
}

void Impl::handleCancelFromWidget() {
  if (!isRunning()) return;
  interruptAttempt("widget");
  const AttemptBooks::Dismissed dismissed = guarded([&] { return books().resultDismissed(); });
  if (dismissed.editForgotten) publishControllerState();
  finishAttempt(reduceSessionState(dismissed.seen, sessionEvents::ResultCleared{}), false);
}

void Impl::handleSystemAvailability(SystemAvailability told) {
  const bool available = told == SystemAvailability::available;
  if (!available) {
    const std::string name = told == SystemAvailability::sessionLocked ? "session_locked" : "automatic_interruption";
    interruptAttempt(name);
    guarded([&] { books().systemInterrupted(name); });
    interruptAutomaticTranscription();
    discardPreparedCapture();
  }
  if (!isRunning()) return;
  const SessionState copy = guarded([&] { return books().systemChanged(available); });
  finishAttempt(reduceSessionState(copy, sessionEvents::AvailabilityChanged{available}), false);
  stream.wantPrepared(available);
  preopenTranscriptionStream();
}

void Impl::handleRequestSuspend(std::promise<bool> promise) {
  if (guarded([&] { return books().busy(); })) {
    promise.set_value(false);
    return;
  }
  try {
    handleSystemAvailability(SystemAvailability::unavailable);
  } catch (...) {
    // Nothing was dictating when the exit asked. A step of going unavailable that the system
    // refused (a thread it would not start) must not leave the question unanswered, which the
    // exit would take for a dictation that keeps the application.
    writeRecordingDiagnostic("stage=controller_suspend_step_failed reason=", platform::currentExceptionReason());
  }
  promise.set_value(true);
}

void Impl::handleOnboardingActive(bool active) {
  if (stream.onboarding(active)) interruptAutomaticTranscription();
  preopenTranscriptionStream();
}

void Impl::handleConnectivityChanged(bool connected) {
  if (guarded([&] { return !availability.connectivityChanged(connected); })) return;
  if (connected) {
    stream.wantPrepared(true);
    preopenTranscriptionStream();
  } else if (transcription) {
    transcription->closePreparedStreams();
  }
  publishControllerState();
}

void Impl::handleForegroundChanged(std::optional<ForegroundContext> context) {
  const std::optional<SessionState> copy = guarded([&] { return books().foregroundChanged(std::move(context)); });
  // Told only while the system is available.
  if (copy) finishAttempt(reduceSessionState(*copy, sessionEvents::AvailabilityChanged{true}), true);
}

void Impl::interruptAttempt(const std::string& reason) {
  bool wasRecovering = false;
  guarded([&] { wasRecovering = recovery.stopRecovering(); });
  // A recovery that has not reached its transcription ends here; once transcribing it is the
  // running attempt and ends with it.
  closeRecoveryAttempt(reason, true);
  if (wasRecovering) publishControllerState();
}

void Impl::discardPreparedCapture() {
  const std::optional<AttemptCapture::Prepared> prepared = preparedCapture();
  if (!prepared) return;
  stream.close();
  if (capture) capture->cancel(prepared->sessionId);
  guarded([&] { attempt.capture.discard(); });
}

void Impl::interruptAutomaticTranscription() {
  std::optional<RecordedAttempt> closed = guarded([&] { return recovery.interruptRetry(); });
  if (closed) {
    closed->recorder.interrupted();
    reports.attemptCompleted(closed->context, closed->recorder.record(), ControllerPhase::cancelled,
                             platform::steadyNow());
  }
  if (transcription) transcription->closeAll();
}

bool Impl::discardMarkedRecording(const SessionId& sessionId) {
  const std::string key = formatUuid(sessionId);
  if (!guarded([&] { return attempt.capture.takeDeletionMark(sessionId); })) return false;
  if (artifacts) artifacts->remove(key);
  return true;
}

void Impl::applyTransitionEffect(SessionEffect effect, const std::optional<SessionId>& sessionId,
                                 const std::optional<DictationSession>& current) {
  switch (effect) {
    case SessionEffect::none:
    case SessionEffect::settled:
      return;
    case SessionEffect::startCapture:
      adoptPreparedCapture(current);
      return;
    case SessionEffect::stopCapture:
      if (sessionId && capture) {
        HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::captureStopRequested);
        event.session = *sessionId;
        event.record();
        capture->stop(*sessionId);
      }
      return;
    default:
      if (!sessionId) return;
      if (capture) capture->cancel(*sessionId);
      if (transcription) transcription->cancel(*sessionId);
      if (textInjection) textInjection->abortPendingWork(*sessionId);
      if (editApplication) editApplication->cancelPendingWork(*sessionId);
      return;
  }
}

void Impl::handleShutdown() {
  interruptAttempt("shutdown");
  guarded([&] { books().retryCancelled("shutdown"); });
  discardPreparedCapture();
  interruptAutomaticTranscription();
  if (!isRunning()) return;
  const SessionState copy = guarded([&] { return books().shutDown(); });
  finishAttempt(reduceSessionState(copy, sessionEvents::ShutdownRequested{}), false);
}

// ---- DictationController ----

DictationController::DictationController(DictationControllerServices services)
    : impl_(std::make_shared<Impl>(std::move(services))) {
  Impl& impl = *impl_;
  if (impl.network) {
    impl.networkConnection = impl.network->addObserver(
        std::shared_ptr<INetworkConnectivityObserver>(impl_, static_cast<INetworkConnectivityObserver*>(&impl)));
    impl.post(&Impl::handleConnectivityChanged, impl.network->isConnected());
  }
  if (impl.focus) {
    impl.focusConnection = impl.focus->addObserver(std::weak_ptr<IForegroundObserver>(
        std::shared_ptr<IForegroundObserver>(impl_, static_cast<IForegroundObserver*>(&impl))));
  }
  if (impl.capture) {
    impl.levelConnection = impl.capture->addObserver(std::weak_ptr<IAudioLevelObserver>(
        std::shared_ptr<IAudioLevelObserver>(impl_, static_cast<IAudioLevelObserver*>(&impl))));
  }
  if (impl.editApplication) {
    impl.undoConnection = impl.editApplication->addObserver(std::weak_ptr<IEditUndoAvailabilityObserver>(
        std::shared_ptr<IEditUndoAvailabilityObserver>(impl_, static_cast<IEditUndoAvailabilityObserver*>(&impl))));
  }
}

DictationController::~DictationController() {
  Impl& impl = *impl_;
  impl.networkConnection.reset();
  impl.focusConnection.reset();
  impl.levelConnection.reset();
  impl.undoConnection.reset();
  std::optional<SessionId> requested;
  {
    std::lock_guard lock(impl.mutex);
    impl.availability.end();
    requested = impl.attempt.capture.requestedSession();
  }
  if (requested && impl.capture) impl.capture->cancel(*requested);
  impl.levelObservers.close();
  impl.stateObservers.close();
  impl.operationObservers.close();
  impl.practiceObservers.close();
}

void DictationController::startRecording(ActivationSource source, RecordingInteraction interaction) {
  impl_->post(&Impl::handleStartRequest, source, interaction, impl_->takeArming(), false,
              std::optional<OnboardingPracticeSelection>{}, std::shared_ptr<RecordingGestureTelemetry>{});
}

void DictationController::startRecordingFromHotkey(ActivationSource source, RecordingInteraction interaction,
                                                   std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  impl_->post(&Impl::handleStartRequest, source, interaction, impl_->takeArming(), false,
              std::optional<OnboardingPracticeSelection>{}, std::move(telemetry));
}

void DictationController::startPractice(RecordingInteraction interaction,
                                        std::optional<OnboardingPracticeSelection> selection,
                                        std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  impl_->post(&Impl::handleStartRequest, ActivationSource::hotkey, interaction, impl_->takeArming(), true,
              std::move(selection), std::move(telemetry));
}

void DictationController::stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry> telemetry) {
  const ArmingAtInput arming = impl_->takeArming();
  HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::stopSubmitted);
  event.detail = static_cast<std::uint32_t>(source);
  event.record();
  impl_->post(&Impl::handleStopRequest, source, arming, std::move(telemetry));
}

void DictationController::cancel(CancelReason reason) { impl_->cancelNow(reason); }
void DictationController::cancelFromWidget() { impl_->post(&Impl::handleCancelFromWidget); }
void DictationController::recoverLastRecording() { impl_->post(&Impl::handleRecoverLastRecording, false); }
void DictationController::dismissEditResult() { impl_->post(&Impl::handleDismissEditResult); }
void DictationController::undoLastEdit() { impl_->post(&Impl::handleUndoLastEdit); }
void DictationController::copyEditText() { impl_->post(&Impl::handleCopyEditText); }

void DictationController::copyLastDictation(const std::string& dictationId) {
  const auto clickedAt = platform::systemTimePoint();
  std::optional<FallbackMetricContext> context;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->availability.running() || impl_->state.phase != ControllerPhase::fallback) return;
    if (!impl_->lastAttempt.fallbackContext || formatUuid(impl_->lastAttempt.fallbackContext->session) != dictationId)
      return;
    context = impl_->lastAttempt.fallbackContext;
  }
  impl_->post(&Impl::handleCopyLastDictation, std::move(*context), clickedAt);
}

void DictationController::setEditFeedback(bool liked) { impl_->post(&Impl::handleSetEditFeedback, liked); }

ControllerSnapshot DictationController::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->buildControllerSnapshot();
}

ObserverConnection DictationController::addObserver(std::weak_ptr<IDictationStateObserver> observer) {
  ObserverConnection connection = impl_->stateObservers.add(observer);
  impl_->post(&Impl::deliverInitialSnapshot, std::move(observer));
  return connection;
}

ObserverConnection DictationController::addObserver(std::weak_ptr<IDictationOperationObserver> observer) {
  return impl_->operationObservers.add(observer);
}

ObserverConnection DictationController::addObserver(std::weak_ptr<IAudioLevelObserver> observer) {
  return impl_->levelObservers.add(observer);
}

ObserverConnection DictationController::addObserver(std::weak_ptr<IOnboardingPracticeObserver> observer) {
  return impl_->practiceObservers.add(observer);
}

void DictationController::retry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback) {
  impl_->post(&Impl::handleRetry, std::move(entryId), std::move(callback));
}

bool DictationController::isBusy() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recovery.retryRunning() || impl_->attempt.capture.requested() || impl_->state.sessionId.has_value();
}

void DictationController::start() { impl_->post(&Impl::handleStart); }

void DictationController::setDictionaryDataSession(IDictionaryDataSession* session) {
  std::lock_guard lock(impl_->mutex);
  impl_->dictionary = session;
}

void DictationController::setToneDataSession(IToneDataSession* session) {
  std::lock_guard lock(impl_->mutex);
  impl_->tone = session;
}

void DictationController::prewarmCapture(bool practiceContext) {
  impl_->post(&Impl::handlePrewarmRequest, practiceContext);
}

void DictationController::releasePrewarmedCapture() { impl_->post(&Impl::handlePrewarmRelease); }
void DictationController::captureEditSelection() { impl_->post(&Impl::handleEditSelectionStep); }

void DictationController::setSystemAvailability(SystemAvailability availability) {
  impl_->post(&Impl::handleSystemAvailability, availability);
}

std::future<bool> DictationController::requestSuspend() {
  std::promise<bool> promise;
  std::future<bool> future = promise.get_future();
  impl_->post(&Impl::handleRequestSuspend, std::move(promise));
  return future;
}

void DictationController::setOnboardingActive(bool active) { impl_->post(&Impl::handleOnboardingActive, active); }

void DictationController::shutdown() { impl_->post(&Impl::handleShutdown); }

}  // namespace murmurquill
