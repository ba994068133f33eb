#pragma once
// The dictation state machine: from a start request through capture, transcription and delivery
// (or an edit of the selected text) to a history row and a controller back at rest.
//
// Contract:
// 1. Every command, service callback and observer notice is posted to the executor given at
//    construction and handled there, one at a time; `snapshot`, `isBusy`, the `addObserver`
//    registrations and the short synchronous parts of start, stop, cancel and copyLastDictation
//    run on the caller's thread under the controller's one mutex. No service or observer is called
//    while that mutex is held.
// 2. Nothing posted before `start` acts on a session; nothing posted after destruction runs.
//    `snapshot` answers in every state.
// 3. Services are optional (null pointers): each use of an absent one is skipped.
// 4. State observers receive one snapshot right after registering, then one per change, on the
//    executor; level observers are called on the capture thread.
// 5. Destruction cancels a capture still requested, closes the observer lists (waiting for
//    notifications in flight on other threads) and lets queued work find no controller.

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Dictation/DictationNeighbours.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/Focus/FocusService.h"
#include "Services/FeatureFlags/DictationOperationSource.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/History/HistoryStore.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "Services/Transcription/TranscriptionInterfaces.h"

namespace murmurquill {

class IMetrics;
class RecordingGestureTelemetry;

// The services a controller is built with. References must outlive the controller; every pointer
// may be null.
struct DictationControllerServices {
  ISerialExecutor& executor;
  IConfigurationProvider& configuration;
  const DictationSessionFactory& sessionFactory;
  IFocusService* focus = nullptr;
  IAudioCaptureService* capture = nullptr;
  ITranscriptionService* transcription = nullptr;
  ITextInjectionService* textInjection = nullptr;
  IMetrics* metrics = nullptr;
  IEditApplicationService* editApplication = nullptr;
  IHistoryService* historyEvents = nullptr;
  IHistoryStore* history = nullptr;
  IRecordingArtifactStore* artifacts = nullptr;
  INetworkConnectivityService* network = nullptr;
  IGrowthEventSink* growth = nullptr;
  std::string accountId{};
  std::string serviceEnvironment{};
  IAudioInputDevicePresence* inputDevices = nullptr;
};

class DictationController final : public IDictationCommands,
                                  public IDictationStateSource,
                                  public IDictationOperationSource,
                                  public IAudioLevelSource,
                                  public IHistoryRetryService,
                                  public IOnboardingPracticeService {
 public:
  explicit DictationController(DictationControllerServices services);
  ~DictationController() override;
  DictationController(const DictationController&) = delete;
  DictationController& operator=(const DictationController&) = delete;

  // IDictationCommands
  void startRecording(ActivationSource source, RecordingInteraction interaction) override;
  void stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry> telemetry) override;
  void cancel(CancelReason reason) override;
  void cancelFromWidget() override;
  void recoverLastRecording() override;
  void dismissEditResult() override;
  void undoLastEdit() override;
  void copyEditText() override;
  void copyLastDictation(const std::string& dictationId) override;
  void setEditFeedback(bool liked) override;

  // IDictationStateSource
  ControllerSnapshot snapshot() const override;
  ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) override;
  // IDictationOperationSource
  ObserverConnection addObserver(std::weak_ptr<IDictationOperationObserver> observer) override;
  // IAudioLevelSource
  ObserverConnection addObserver(std::weak_ptr<IAudioLevelObserver> observer) override;
  // IHistoryRetryService
  void retry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback) override;
  bool isBusy() const override;
  // IOnboardingPracticeService
  void startPractice(RecordingInteraction interaction, std::optional<OnboardingPracticeSelection> selection,
                     std::shared_ptr<RecordingGestureTelemetry> telemetry) override;
  ObserverConnection addObserver(std::weak_ptr<IOnboardingPracticeObserver> observer) override;

  // Once, after the setters.
  void start();
  // Before `start` only.
  void setDictionaryDataSession(IDictionaryDataSession* session);
  void setToneDataSession(IToneDataSession* session);

  void startRecordingFromHotkey(ActivationSource source, RecordingInteraction interaction,
                                std::shared_ptr<RecordingGestureTelemetry> telemetry);
  // The hotkey went down before its gesture is known: start the microphone already.
  void prewarmCapture(bool practiceContext);
  // The press did not start a recording: give the prewarmed microphone back.
  void releasePrewarmedCapture();
  void captureEditSelection();
  void setSystemAvailability(SystemAvailability availability);
  // True (and the controller unavailable) when nothing is running; false otherwise.
  std::future<bool> requestSuspend();
  void setOnboardingActive(bool active);
  // Ends every session for good (`shutDown`); destruction does the same without reports.
  void shutdown();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
