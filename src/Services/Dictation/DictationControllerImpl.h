#pragma once
// The controller's shared state and handlers. Private to the dictation area: the controller's
// translation units and its tests' white-box checks include it, nothing else.
//
// The handlers keep the sequencing: what happens in which order, on which thread and under which
// lock. The data they act on is held by objects that are its only writers, each with its own
// transitions and tests:
// - the running attempt (`CurrentAttempt.h`), with its capture from the request on and past its
//   attempt, to an interrupted attempt's late recording (`AttemptCapture.h`), and the one writer
//   of its analytics record (`AttemptRecorder.h`);
// - what ended attempts left for the user (`AttemptAftermath.h`) and the offer of recovery with the
//   retry or recovery that takes it up, a state machine of named states (`RecoveryStateMachine.h`);
// - every history row an attempt writes (`AttemptHistoryRows.h`) and its reports (`AttemptReporter.h`);
// - the history retry, from the row marked pending to the caller's answer (`HistoryRetry.h`);
// - whether the controller runs and may start, with the network and the foreground it knows
//   (`ControllerAvailability.h`);
// - the attempt's speech stream and the wish for one opened ahead, the executor's own
//   (`AttemptStream.h`).
// The steps that change several of these at once under the lock (a transition's commit, a
// transcript read, a stop, a cancel, a recording's arrival or late return, the capture's start and
// failure, the selection read while the capture runs, a delivery's start and answer, the edit's
// answer, a recovery's adoption, the system's and the foreground's changes, the shutdown) and the
// reads of what may run now (a prewarm, a stream opened ahead, a history retry, a level shown)
// are `AttemptBooks.h`'s, each taken as one `guarded` step; the session a start request becomes
// is opened by `AttemptOpening.h`.
// What the handlers decide is read from pure pieces: where a start request goes
// (`StartRequest.h`), the attempt's state machine and the plan of each commit
// (`AttemptStateMachine.h`), the requests and targets of an attempt (`AttemptRequests.h`), what a
// transcript leads to and how an attempt ends on one it cannot use (`TranscriptVerdict.h`), the
// snapshot (`DictationSnapshot.h`), the
// delivery's and the edit's answers (`DictationDelivery.h`), recovery and retry (`DictationRetry.h`).
// The personal dictionary, like every service, is called with the lock free.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "Services/Dictation/AttemptAftermath.h"
#include "Services/Dictation/AttemptBooks.h"
#include "Services/Dictation/AttemptHistoryRows.h"
#include "Services/Dictation/AttemptReporter.h"
#include "Services/Dictation/AttemptRequests.h"
#include "Services/Dictation/AttemptStream.h"
#include "Services/Dictation/ControllerAvailability.h"
#include "Services/Dictation/CurrentAttempt.h"
#include "Services/Dictation/DeliveryHistory.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Dictation/DictationRetry.h"
#include "Services/Dictation/DictationSnapshot.h"
#include "Services/Dictation/HistoryRetry.h"
#include "Services/Dictation/RecoveryStateMachine.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Growth/Records/GrowthRecords.h"
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"

namespace murmurquill {

class DictationController::Impl final : public IForegroundObserver,
                                        public IAudioLevelObserver,
                                        public IEditUndoAvailabilityObserver,
                                        public INetworkConnectivityObserver,
                                        public std::enable_shared_from_this<DictationController::Impl> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit Impl(DictationControllerServices services);

  template <class... Params, class... Given>
  void post(void (Impl::*member)(Params...), Given&&... args) {
    postWeakMember<Impl>(executor, weak_from_this(), member, std::forward<Given>(args)...);
  }

  // One read or change of the state the lock guards, with the lock held for it alone: what `step`
  // returns is handed back once the lock is let go. Every service is called outside it.
  template <class Step>
  auto guarded(Step&& step) const -> decltype(step()) {
    std::lock_guard lock(mutex);
    return step();
  }

  // Observer bases.
  void onForegroundChanged(std::optional<ForegroundContext> context) override;
  void onAudioLevel(const AudioLevelSample& sample) override;
  void onEditUndoExpired(SessionId sessionId) override;
  void onNetworkConnectivityChanged(bool connected) override;

  // Frame.
  bool isRunning() const;
  ArmingAtInput takeArming();
  void handleStart();
  void stampCaptureStart(SessionId sessionId, const StageFailure& diagnostics);

  // Snapshot and publication.
  ControllerSnapshot buildControllerSnapshot() const;
  // The snapshot taken under the lock; none once the controller is gone.
  std::optional<ControllerSnapshot> liveSnapshot() const;
  void publishControllerState();
  void deliverInitialSnapshot(std::weak_ptr<IDictationStateObserver> observer);

  // Start, prewarm, capture start.
  void handleStartRequest(ActivationSource source, RecordingInteraction interaction, ArmingAtInput arming,
                          bool practice, std::optional<OnboardingPracticeSelection> practiceSelection,
                          std::shared_ptr<RecordingGestureTelemetry> telemetry);
  void requestCapture(SessionId sessionId, TimePoint requestedAt);
  void adoptPreparedCapture(const std::optional<DictationSession>& session);
  void startTranscriptionStream();
  void preopenTranscriptionStream();
  void handleConnectivityChanged(bool connected);
  void handlePrewarmRequest(bool practiceContext);
  void handlePrewarmRelease();
  void handleEditSelectionStep();
  void handleCaptureStarted(SessionId sessionId);
  void handleCaptureFailed(AudioCaptureFailure failure);

  // Stop, captured audio, transcription.
  void handleStopRequest(StopSource source, ArmingAtInput arming, std::shared_ptr<RecordingGestureTelemetry> telemetry);
  void handleCapturedAudio(CapturedAudio audio);
  void handleTranscriptionProgress(TranscriptionProgress progress);
  void handleTranscriptionResult(TranscriptionResult result);
  void handleTranscriptionFailure(TranscriptionFailure failure);

  // Delivery and edits.
  void deliverDictation(const DictationSession& session, const std::string& text);
  void applyEditPlan(const DictationSession& session, const TranscriptionResult& result, const std::string& text);
  void handleDeliveryResult(DeliveryResult result);
  void handleEditApplied(EditApplyResult result);
  void handleUndoAvailabilityLost(SessionId sessionId);
  void handleUndoFinished(SessionId sessionId, bool succeeded);
  void handleUndoLastEdit();
  void handleCopyEditText();
  void handleDismissEditResult();
  void handleSetEditFeedback(bool liked);
  void handleCopyLastDictation(FallbackMetricContext context, std::chrono::system_clock::time_point clickedAt);
  void completeWith(const SessionId& sessionId, TranscriptionOutcome outcome,
                    std::optional<std::string> errorKey = std::nullopt,
                    std::optional<std::u16string> errorMessage = std::nullopt);
  void failWith(const SessionId& sessionId, std::string errorKey);

  // Completion and history rows.
  void finishAttempt(const SessionTransition& transition, bool forcePublish);
  // `event` reduced from the state as it is now, and committed.
  void commitEvent(const SessionEvent& event);
  void handleHistorySaved(SessionId sessionId, HistoryMutationResult result);
  void registerToneApp(const DictationSession& session);
  SessionState copyState() const;
  IToneDataSession* toneSession() const;
  // The state the lock guards, for the steps that span its objects; only with the lock held.
  AttemptBooks books();
  // A copy of the capture requested ahead of the attempt, taken under the lock.
  std::optional<AttemptCapture::Prepared> preparedCapture() const;

  // Cancellation, availability and early ends.
  void cancelNow(CancelReason reason);
  void handleCancel(CancelReason reason);
  void handleCancelFromWidget();
  void handleSystemAvailability(SystemAvailability told);
  void handleRequestSuspend(std::promise<bool> promise);
  void handleOnboardingActive(bool active);
  void handleForegroundChanged(std::optional<ForegroundContext> context);
  void interruptAttempt(const std::string& reason);
  void discardPreparedCapture();
  void interruptAutomaticTranscription();
  bool discardMarkedRecording(const SessionId& sessionId);
  void applyTransitionEffect(SessionEffect effect, const std::optional<SessionId>& sessionId,
                             const std::optional<DictationSession>& session);
  void handleShutdown();

  // History retry and recording recovery.
  void handleRetry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback);
  void handleRecoverLastRecording(bool continuation);
  void handleRecoveryRecordingLoaded(SessionId recoveryIdentifier, RecordingArtifactLoadResult result);
  void closeRecoveryAttempt(const std::string& reason, bool cancelled);

  // A growth fact of the running attempt, when its transcript makes it one.
  void recordGrowthFact(const SessionId& sessionId, GrowthFactKind kind, std::int32_t variant);

  class AudioCaptureCallbackAdapter;
  class TranscriptionCallbackAdapter;
  class TextDeliveryCallbackAdapter;
  class EditApplyCallbackAdapter;
  class EditUndoCallbackAdapter;
  class EditCopyCallbackAdapter;
  class LocalHistoryCallback;
  class RecoveryArtifactCallback;

  // The services the controller drives, fixed at construction.
  ISerialExecutor& executor;
  IConfigurationProvider& configurationProvider;
  const DictationSessionFactory& sessionFactory;
  IFocusService* focus;
  IAudioCaptureService* capture;
  IAudioInputDevicePresence* inputDevices;
  ITranscriptionService* transcription;
  ITextInjectionService* textInjection;
  IEditApplicationService* editApplication;
  IHistoryService* historyEvents;
  IHistoryStore* history;
  IRecordingArtifactStore* artifacts;
  // Every row an attempt writes, and the finished rows held until their delivery answered.
  AttemptHistoryRows rows;
  // The attempts' analytics events and growth facts.
  AttemptReporter reports;

  // Guards everything below up to the executor's own state.
  mutable std::mutex mutex;
  // The network the attempts need.
  INetworkConnectivityService* network;
  ObserverConnection networkConnection;
  // Whether the controller runs and may start attempts, the network and the foreground.
  ControllerAvailability availability;
  // The attempts: the controller's phase, the one running and what ended ones left.
  SessionState state;
  // The attempt running now.
  CurrentAttempt attempt;
  // What ended attempts left: the result the user may still act on, and what offers one again
  // with the retry or recovery that takes it up.
  LastAttemptResult lastAttempt;
  RecoveryStateMachine recovery;
  // What shapes a transcript and the foreground it is meant for.
  IDictionaryDataSession* dictionary = nullptr;
  IToneDataSession* tone = nullptr;

  // Who hears of the attempts.
  ObserverList<IAudioLevelObserver> levelObservers;
  ObserverList<IDictationStateObserver> stateObservers;
  ObserverList<IDictationOperationObserver> operationObservers;
  ObserverList<IOnboardingPracticeObserver> practiceObservers;
  // What the controller itself listens to, registered by the constructor.
  ObserverConnection focusConnection;
  ObserverConnection levelConnection;
  ObserverConnection undoConnection;
  // The executor's own, read and written on it alone: the attempt's speech stream, and the wish
  // for one opened ahead of the next attempt.
  AttemptStream stream;

  // The history retry in flight; declared last, as it holds references to the state above.
  HistoryRetry retries;
};

// Adapters hold the controller weakly, so a callback that arrives after destruction is dropped
// (its arguments destroyed), and otherwise re-post to the executor.

class DictationController::Impl::AudioCaptureCallbackAdapter final : public IAudioCaptureCallback {
 public:
  explicit AudioCaptureCallbackAdapter(std::weak_ptr<DictationController::Impl> impl) : impl_(std::move(impl)) {}
  void onCaptureStarted(SessionId sessionId, const StageFailure& diagnostics) override {
    const auto impl = impl_.lock();
    if (!impl) return;
    impl->stampCaptureStart(sessionId, diagnostics);
    impl->post(&DictationController::Impl::handleCaptureStarted, sessionId);
  }
  void onCapturedAudio(CapturedAudio audio) override {
    HotkeyDiagnosticEvent event = hotkeyDiagnosticEvent(HotkeyDiagnosticStage::captureStopped);
    event.session = audio.sessionId;
    event.record();
    if (const auto impl = impl_.lock()) impl->post(&DictationController::Impl::handleCapturedAudio, std::move(audio));
  }
  void onCaptureFailed(AudioCaptureFailure failure) override {
    if (const auto impl = impl_.lock()) impl->post(&DictationController::Impl::handleCaptureFailed, std::move(failure));
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
};

class DictationController::Impl::TranscriptionCallbackAdapter final : public ITranscriptionCallback {
 public:
  explicit TranscriptionCallbackAdapter(std::weak_ptr<DictationController::Impl> impl) : impl_(std::move(impl)) {}
  void onProgress(TranscriptionProgress progress) override {
    if (const auto impl = impl_.lock())
      impl->post(&DictationController::Impl::handleTranscriptionProgress, std::move(progress));
  }
  void onResult(TranscriptionResult result) override {
    if (const auto impl = impl_.lock())
      impl->post(&DictationController::Impl::handleTranscriptionResult, std::move(result));
  }
  void onFailure(TranscriptionFailure failure) override {
    if (const auto impl = impl_.lock())
      impl->post(&DictationController::Impl::handleTranscriptionFailure, std::move(failure));
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
};

class DictationController::Impl::TextDeliveryCallbackAdapter final : public ITextDeliveryCallback {
 public:
  explicit TextDeliveryCallbackAdapter(std::weak_ptr<DictationController::Impl> impl) : impl_(std::move(impl)) {}
  void onDeliveryResult(DeliveryResult result) override {
    if (const auto impl = impl_.lock()) impl->post(&DictationController::Impl::handleDeliveryResult, std::move(result));
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
};

class DictationController::Impl::EditApplyCallbackAdapter final : public IEditApplyCallback {
 public:
  explicit EditApplyCallbackAdapter(std::weak_ptr<DictationController::Impl> impl) : impl_(std::move(impl)) {}
  void onEditApplied(EditApplyResult result) override {
    if (const auto impl = impl_.lock()) impl->post(&DictationController::Impl::handleEditApplied, std::move(result));
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
};

class DictationController::Impl::EditUndoCallbackAdapter final : public IEditUndoCallback {
 public:
  explicit EditUndoCallbackAdapter(std::weak_ptr<DictationController::Impl> impl) : impl_(std::move(impl)) {}
  void onUndoFinished(SessionId sessionId, bool succeeded) override {
    if (const auto impl = impl_.lock())
      impl->post(&DictationController::Impl::handleUndoFinished, sessionId, succeeded);
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
};

class DictationController::Impl::EditCopyCallbackAdapter final : public IClipboardCopyCallback {
 public:
  void onCopied(bool) override {}
};

class DictationController::Impl::LocalHistoryCallback final : public IHistoryMutationCallback {
 public:
  LocalHistoryCallback(std::weak_ptr<DictationController::Impl> impl, SessionId sessionId)
      : impl_(std::move(impl)), sessionId_(sessionId) {}
  void onHistoryMutation(HistoryMutationResult result) override {
    if (const auto impl = impl_.lock())
      impl->post(&DictationController::Impl::handleHistorySaved, sessionId_, std::move(result));
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
  SessionId sessionId_;
};

class DictationController::Impl::RecoveryArtifactCallback final : public IRecordingArtifactLoadCallback {
 public:
  RecoveryArtifactCallback(std::weak_ptr<DictationController::Impl> impl, SessionId recoveryIdentifier)
      : impl_(std::move(impl)), recoveryIdentifier_(recoveryIdentifier) {}
  void onLoaded(RecordingArtifactLoadResult result) override {
    if (const auto impl = impl_.lock()) {
      impl->post(&DictationController::Impl::handleRecoveryRecordingLoaded, recoveryIdentifier_, std::move(result));
    }
  }

 private:
  std::weak_ptr<DictationController::Impl> impl_;
  SessionId recoveryIdentifier_;
};

}  // namespace murmurquill
