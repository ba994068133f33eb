#pragma once
// The facts the controller gathers about the running attempt for its analytics, and the short
// names and counts its handlers derive from transcripts, failures and selections.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Dictionary/DictionarySessionInterface.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/Focus/TargetRecords.h"
#include "Services/History/HistoryItem.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill {

class RecordingGestureTelemetry;

// The attempt's running record. A fresh one has flow "recording", attempt phase "audio_start",
// generation status "failed" and nothing else.
struct AttemptRecord {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::string flow = "recording";
  std::string attemptPhase = "audio_start";
  std::optional<std::string> parentDictationId;
  std::optional<std::string> recordingId;
  std::optional<std::string> cancelReason;
  AudioLevelSummary audioStatistics;
  bool audioStatisticsPresent = false;
  std::optional<std::uint64_t> audioSampleCount;
  std::shared_ptr<RecordingGestureTelemetry> gestureTelemetry;
  std::shared_ptr<DeliveryTelemetryProgress> deliveryProgress;
  std::optional<TimePoint> stopTime;
  std::optional<TimePoint> textReadyTime;
  std::optional<std::int64_t> audioEndNs;
  std::optional<std::int64_t> finalResultNs;
  std::string generationStatus = "failed";
  std::optional<DeliveryTelemetry> deliveryReport;
  std::optional<TimePoint> recordingStartTime;
  std::optional<TimePoint> recordingEndTime;
  std::optional<TimePoint> asrStartTime;
  std::optional<TimePoint> asrEndTime;
  bool transcriptionStarted = false;
  bool streamDeferredForSelection = false;
  bool hotkeyReleaseRecovery = false;
  std::optional<std::string> audioReplayReason;
  std::optional<std::string> failureReason;
  std::optional<std::string> insertMethod;
  std::optional<std::string> insertVerificationReason;
  std::optional<std::string> insertVerificationStatus;
  std::optional<std::string> audioId;
  std::optional<CaptureDeviceDiagnostics> audioInputDevice;
  StageFailure captureStartDiagnostics;
  std::optional<std::string> statusOverride;
  std::string transport;
  std::uint64_t asrRawTextLength = 0;
  std::uint64_t processedTextLength = 0;
  std::uint64_t wordCount = 0;
  bool cancelled = false;
  bool insertSuccess = false;
  bool insertReportPresent = false;
  bool completed = false;
};

// The fixed facts of an attempt, taken from its session when it ends.
struct AttemptContext {
  SessionId sessionId;
  std::chrono::steady_clock::time_point startTime{};
  RecordingIntent intent = RecordingIntent::dictation;
  std::int32_t practice = 0;
  std::string triggerSource;
  std::string recordingMode;
  std::string language;
  std::string model;
  std::string scenario;
  ApplicationIdentity sourceApplication;
  WindowHandle sourceWindow = 0;
  std::optional<std::string> sourceFieldIdentity;
  std::shared_future<BrowserPageReadResult> sourcePage;
};

// "toolkit_click" for a toolkit click, else "hotkey" (push-to-talk) or "hands_free".
std::string_view triggerSourceName(ActivationSource source, bool pushToTalk) noexcept;
// "edit_hotkey" / "edit_hands_free" for a hotkey-started edit, else `triggerSourceName`.
std::string_view editTriggerSourceName(const DictationSession& session) noexcept;
// "click_to_record", "edit", "push_to_talk" or "hands_free".
std::string_view recordingModeName(const DictationSession& session) noexcept;
AttemptContext attemptContextOf(const DictationSession& session);

// True when every byte is C-locale white space (space, \t, \n, \v, \f, \r); an empty text is blank.
bool isBlankText(std::string_view text) noexcept;
// Pieces between commas, trimmed as `isBlankText` trims, empty pieces dropped.
std::vector<std::string> splitCommaSeparated(std::string_view text);
// A word starts at every byte other than the ASCII space that follows a space or the start.
std::uint64_t countSelectionWords(std::string_view text) noexcept;
// Well-formed UTF-8 sequences count once; every other byte counts by itself.
std::uint64_t countUtf8CodePoints(std::string_view text) noexcept;
// "Transcription.InvalidResponse" … "Transcription.Failed" by failure kind.
std::string transcriptionErrorKey(std::int32_t kind);
// The short name of an error key; "unknown" for keys without one.
std::string errorReasonName(std::string_view errorKey);
// "websocket", "websocket-v2" and "" become "streaming_ogg"; anything else stays.
std::string transcriptionModeName(std::string_view transport);
std::string_view editFailureKindName(EditFailureKind kind) noexcept;
EditFailureKind editFailureKindFromReason(std::int32_t editAction, const std::optional<std::string>& reason);

// The history metadata that records an edit's selection ("edit_original_text" and the others);
// empty for an empty selected text.
HistoryMetadata editMetadata(const SessionEditSelection& selection, std::int64_t nowMs);
// The selection an edit's history row recorded (the reverse of `editMetadata`); none when the row
// records no non-blank selected text.
std::optional<SessionEditSelection> editSelectionFromMetadata(const HistoryMetadata& metadata);

// The dictation's transcript: the service's, with the dictionary's terms applied to its text and
// `dictionaryTermsApplied` saying whether they changed it. The service's text stands whenever the
// dictionary's output cannot be used (it threw, or it is not UTF-8), so a broken dictionary never
// leaves an attempt without its words. A result without text, or without a dictionary, is returned
// as it came.
TranscriptionResult withDictionaryTerms(TranscriptionResult result, IDictionaryDataSession* dictionary);

}  // namespace murmurquill
