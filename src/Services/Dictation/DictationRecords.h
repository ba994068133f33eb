#pragma once
// What the dictation controller shows of itself: the published snapshot with the records it
// carries, the observer and command interfaces of the controller, and the attempt's facts kept
// for analytics. Plain values apart from the interfaces.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureInterfaces.h"
#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/Dictation/DictationTypes.h"
#include "Services/FeatureFlags/DictationOperationSource.h"
#include "Services/Focus/FocusService.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Text/WordDiff.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {

class RecordingGestureTelemetry;

// The texts of an editing practice: selected text, text before and after the cursor (UTF-8).
struct OnboardingPracticeSelection {
  std::string selectedText;
  std::string textBeforeCursor;
  std::string textAfterCursor;
};

enum class EditResultKind : std::int32_t { applied = 0, dismissed = 1, notApplied = 2 };

// What the controller offers for a recording it still holds after its attempt ended.
enum class RecoveryOffer : std::int32_t {
  // The transcription failed on the network (a connection time-out or a transport failure):
  // worth trying again even from the cancelled state, and the only retry offered offline.
  retryAfterNetworkFailure = 0,
  // The transcription failed for another reason; offered only once the attempt failed.
  retryAfterFailure = 1,
  // The attempt was interrupted (cancelled, locked, asleep) with its recording kept.
  interruptedRecording = 2,
};

// Why an edit was not applied; names are reported in analytics and history metadata.
enum class EditFailureKind : std::int32_t {
  couldNotEdit = 0,
  notUnderstood = 1,
  notApplicable = 2,
  processingFailed = 3,
  invalidResponse = 4,
  selectionTooLong = 5,
  targetChanged = 6,
  applyFailed = 7,
};

// The result of the last edit session, as views show it.
struct EditResult {
  EditResultKind kind = EditResultKind::notApplied;
  SessionId session;
  std::optional<EditFailureKind> failure;
  std::optional<WordDiff> preview;  // selected text against replacement text
  bool undoAvailable = false;
  bool feedback = false;  // true: like
  bool feedbackSet = false;
  std::optional<std::string> undoText;
  std::optional<std::int64_t> undoValue;
};

struct LastDeliveredDictation {
  SessionId session;
  ActivationSource activationSource = ActivationSource::hotkey;
  RecordingInteraction interaction = RecordingInteraction::pushToTalk;
  std::optional<double> captureToStopSeconds;
};

// What the fallback analytics need of the dictation offered for manual copying.
struct FallbackMetricContext {
  SessionId session;
  RecordingIntent intent = RecordingIntent::dictation;
  std::optional<std::string> audioId;
  std::optional<std::chrono::steady_clock::time_point> stopTime;
  BrowserPageReadResult sourcePage;
  bool isRetry = false;
};

// The history row a failed attempt left, once the store confirmed it.
struct FailedHistoryEntry {
  std::string entryId;
  std::string audioId;  // empty when the row has none
  bool recordingAvailable = false;
  bool retryable = false;
  friend bool operator==(const FailedHistoryEntry&, const FailedHistoryEntry&) = default;
};

struct ControllerSnapshot {
  ControllerPhase phase = ControllerPhase::unavailable;
  std::optional<SessionId> sessionId;
  std::optional<std::string> errorKey;
  std::optional<std::u16string> errorMessage;  // in fallback: the retained text
  std::optional<SessionId> attemptSessionId;
  std::optional<RecordingIntent> intent;
  std::optional<ActivationSource> activationSource;
  std::optional<RecordingInteraction> interaction;
  std::optional<ForegroundContext> foreground;
  std::optional<std::u16string> editSelectionText;
  std::optional<EditResult> editResult;
  bool editProgressSeen = false;
  std::optional<RecoveryOffer> recoveryKind;  // cancelled or failed only
  bool practice = false;
  bool cancelledRecordingPending = false;
  std::optional<TranscriptionFailureKind> failureKind;  // failed only: why the transcription failed
  std::optional<FailedHistoryEntry> failedHistoryEntry;
  bool networkConnected = true;
  bool recovering = false;
  std::optional<SessionId> fallbackDictationId;
  std::optional<LastDeliveredDictation> lastDictation;
  std::string toneName;
};

class IDictationStateObserver {
 public:
  virtual ~IDictationStateObserver() = default;
  // Called on the controller's executor; the reference is valid for the call only.
  virtual void onDictationStateChanged(const ControllerSnapshot& snapshot) = 0;
};

class IOnboardingPracticeObserver {
 public:
  virtual ~IOnboardingPracticeObserver() = default;
  virtual void onPracticeResult(SessionId sessionId, RecordingIntent intent, std::string finalText,
                                std::string rawText) = 0;
};

class IDictationCommands {
 public:
  virtual ~IDictationCommands() = default;
  virtual void startRecording(ActivationSource source, RecordingInteraction interaction) = 0;
  virtual void stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry> telemetry) = 0;
  virtual void cancel(CancelReason reason) = 0;
  virtual void cancelFromWidget() = 0;
  virtual void recoverLastRecording() = 0;
  virtual void dismissEditResult() = 0;
  virtual void undoLastEdit() = 0;
  virtual void copyEditText() = 0;
  virtual void copyLastDictation(const std::string& dictationId) = 0;
  virtual void setEditFeedback(bool liked) = 0;
};

class IDictationStateSource {
 public:
  virtual ~IDictationStateSource() = default;
  virtual ControllerSnapshot snapshot() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) = 0;
};

// What a history retry ended with; also what the pages show for it.
enum class HistoryRetryError : std::int32_t {
  noError = 0,  // the new text was committed, or an interrupted retry put the row back as it was
  busy = 1,
  entryNotFound = 2,
  notRetryable = 3,  // no recording, recording gone, or failed for good
  recordingUnavailable = 4,
  retryFailed = 5,  // the transcription failed or gave no usable text
  persistenceFailed = 6,
};

class IHistoryRetryCallback {
 public:
  virtual ~IHistoryRetryCallback() = default;
  // Once per retry, on the controller's executor; never when the controller is gone first.
  virtual void onRetryFinished(std::string entryId, HistoryRetryError error) = 0;
};

class IHistoryRetryService {
 public:
  virtual ~IHistoryRetryService() = default;
  virtual void retry(std::string entryId, std::unique_ptr<IHistoryRetryCallback> callback) = 0;
  // True while a history retry runs, a capture request is outstanding, or an attempt holds a
  // session.
  virtual bool isBusy() const = 0;
};

class IOnboardingPracticeService {
 public:
  virtual ~IOnboardingPracticeService() = default;
  virtual void startPractice(RecordingInteraction interaction, std::optional<OnboardingPracticeSelection> selection,
                             std::shared_ptr<RecordingGestureTelemetry> telemetry) = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IOnboardingPracticeObserver> observer) = 0;
};

}  // namespace murmurquill
