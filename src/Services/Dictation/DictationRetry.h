#pragma once
// Transcribing a kept recording again, as decisions apart from the controller's handlers: which
// recording "recover the last recording" takes, which history rows a retry may take, the request
// that transcribes a stored row's recording, and what a retry's transcript means for its row.
//
// Contract: every function is pure and may run on any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Dictation/AttemptHistoryRows.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/History/HistoryItem.h"
#include "Services/Transcription/TranscriptionRecords.h"
#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

// What the controller holds that a recovery could start from.
struct RecoveryFacts {
  ControllerPhase phase = ControllerPhase::ready;
  bool editNotApplied = false;         // the last edit's result is held and was not applied
  bool retryableRowHeld = false;       // a retryable failed row is held with the context it was written from
  std::optional<RecoveryOffer> offer;  // of the recovery record; none without one or without an offer
  bool networkConnected = true;
  std::optional<TranscriptionFailureKind> lastFailure;
  bool recoveryRunning = false;
  bool captureRequested = false;
};

enum class RecoverySource : std::int32_t {
  none,            // nothing is recovered
  retryRow,        // the failed row's recording
  recoveryRecord,  // the recording the last attempt kept
};

// A failed row comes first. Offline, nothing is recovered from the cancelled state, and a failed
// row only when it failed for want of the network; a kept recording is offered from the cancelled
// state, or after a network failure. Nothing while a recovery or a capture is running, nor outside
// cancelled, failed and an unapplied edit's ready.
RecoverySource chooseRecoverySource(const RecoveryFacts& facts) noexcept;

// A row a retry may transcribe again: its recording is stored and present, and it did not fail
// for good.
// The recording `source` transcribed again as the recovery's dictation `dictationId`, begun at
// `startedAt`; its rows are `entryId`'s (the dictation's own when empty), and the history's `entry`,
// when it has one, names the server's entry and the audio.
AttemptRecording recoveredRecording(const AttemptRecording& source, SessionId dictationId,
                                    std::chrono::steady_clock::time_point startedAt, const std::string& entryId,
                                    const std::optional<HistoryItem>& entry);

// The history entry that holds a recording: the entry `entryId`, or the first with `audioId` (the
// entry's id when empty).
std::optional<std::string> entryHoldingRecording(const std::vector<HistoryItem>& entries, const std::string& entryId,
                                                 std::string audioId);

bool isRetryableHistoryEntry(const HistoryItem& item) noexcept;

// The store read the recording back, samples and all.
inline bool isLoadedRecording(const RecordingArtifactLoadResult& result) noexcept {
  return result.status == RecordingArtifactLoadStatus::loaded && result.artifact.has_value();
}

// An attempt that runs beside the dictation path (a history retry, a recovery before its
// transcription): its facts until it is reported.
struct OpenedAttempt {
  AttemptContext context;
  AttemptRecord record;
};

// The attempt a history retry of `item` reports: an edit when the row recorded an edit's
// selection, the row's language and flow unless it has none.
OpenedAttempt openHistoryRetryAttempt(const HistoryItem& item, const TranscriptionSettings& settings,
                                      SessionId attemptId, std::chrono::steady_clock::time_point startedAt);

// The request that transcribes a stored row's recording again under `dictationId`; with
// `toneAvailable` it carries the row's tone and the text that was before the cursor.
TranscriptionRequest historyRetryRequest(const HistoryItem& item, LoadedRecordingArtifact loaded,
                                         const TranscriptionSettings& settings, SessionId dictationId,
                                         bool toneAvailable);

// What a retry's transcription answer writes into its row.
struct RetryAnswer {
  bool accepted = false;
  bool edit = false;  // an edit's answer, which no dictionary changes
  // For an answer that is not accepted: the row's error and its key.
  std::string error;
  std::string errorKey;
};

// A retry interrupted meanwhile is a user cancel; an answer without text, or an edit that was not
// applied, fails the row; a text that is not UTF-8 is an invalid response (it would be an empty
// row otherwise).
RetryAnswer judgeRetryAnswer(const TranscriptionResult& result, bool interrupted);

}  // namespace murmurquill
