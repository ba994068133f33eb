#pragma once
// The one writer of an attempt's analytics record (`AttemptRecord`): every step of an attempt that
// leaves a trace in its "attempt completed" event names that step here, and the record's fields
// change nowhere else. The controller holds one for the running attempt (`CurrentAttempt.h`) and
// one for each history retry or recovery opened beside it (`RecoveryStateMachine.h`); the events
// are built from a copy of `record()`.
//
// Not synchronised: its owner's lock guards it, as it guards the rest of the attempt.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Dictation/DictationDelivery.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {

class AttemptRecorder {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  AttemptRecorder() = default;
  // Goes on with a record opened elsewhere (a recovery that became the running attempt).
  explicit AttemptRecorder(AttemptRecord record) : record_(std::move(record)) {}

  const AttemptRecord& record() const noexcept { return record_; }

  // ---- Start and capture ----

  // The attempt began; a hotkey's gesture telemetry is kept to time the recording with.
  void began(bool selectionDeferred, std::shared_ptr<RecordingGestureTelemetry> telemetry);
  // The microphone answered; the gesture learns when it truly started (`captureStartedAt`, else
  // `now`).
  void captureStarted(TimePoint now, std::optional<TimePoint> captureStartedAt);
  void captureFailed(const AudioCaptureFailure& failure, const std::string& failureName);
  // The user let go of the hotkey before the capture service answered, and the stop still came.
  void hotkeyReleaseRecovered();
  // A press too short (or released before the start) is no dictation.
  void startAborted(bool releasedBeforeStart);
  // The stop was committed: the recording ends now.
  void stopped(TimePoint now, bool selectionPending);

  // ---- Audio and transcription ----

  void audioArrived(const CapturedAudio& audio, bool selectionPending, TimePoint now);
  void silentAudio();
  // The transcription service has the recording (or the stream started for it).
  void transcriptionStarted(std::optional<TimePoint> now);
  // A kept recording is transcribed again (a retry or a recovery); its levels when it has them.
  void recordingTranscribing(std::uint64_t sampleCount, const AudioLevelSummary* levels, TimePoint now);
  // The history retry's recording is being read back.
  void recordingLoading();
  void resultArrived(const TranscriptionResult& result);
  // The transcript the attempt goes on with (after the dictionary's terms).
  void transcriptRead(const TranscriptionResult& result, const std::string& text, TimePoint now);
  void emptyTranscript();
  void textReady(const TranscriptionResult& result, TimePoint now);
  void transcriptionFailed(const std::string& reason, const std::optional<std::string>& detail, TimePoint now);
  // A retry's transcript, ready to be written into its row.
  void retryAnswered(const TranscriptionResult& result, const std::string& text, bool blank, TimePoint now);
  void retryTranscriptionFailed(const std::optional<std::string>& detail, TimePoint now);

  // ---- Delivery and edits ----

  // The delivery (or the edit) is being handed over; its progress is shared with the service.
  std::shared_ptr<DeliveryTelemetryProgress> deliveryPrepared();
  void deliveryUnavailable(TimePoint now);
  void deliveryAnswered(const DeliveryResult& result, const DeliveryVerdict& verdict);
  void editSkipped(const std::string& reason);
  void editAnswered(const EditApplyResult& result);

  // ---- Ends ----

  void cancelled(const std::string& reason);
  // Why the attempt will end, said before the cancel itself arrives.
  void nameCancelReason(const std::string& reason);
  // Stopped by the system (no user's cancel); the first reason named stays.
  void interrupted();
  void failed(const std::string& reason);
  // A history retry ended with `error`; a reason already named stays.
  void retryFinished(HistoryRetryError error);
  // The attempt is at rest; a failure nobody named is named from the error key it ends with.
  void closed(TimePoint now, std::optional<std::string> failureFromErrorKey);

 private:
  AttemptRecord record_;
};

}  // namespace murmurquill
