#pragma once
// The local history rows of the controller's attempts. One object writes them: the pending row a
// recording gets when its capture ends (so a recording survives a crash before its transcript
// came back), and the attempt's finished row. A dictation's or an edit's finished row is held from
// its transcript until the delivery or the edit has answered, and then written saying what became
// of the text. A dictation's transcript is written to its row as well the moment it arrives, as
// a delivery that never answered, so a stop, a sign-out or a crash while the delivery runs keeps
// the words.
//
// Contract:
// 1. The row builders are pure apart from the platform clock, which stamps the rows.
// 2. `AttemptHistoryRows` writes nothing without a store; its held rows are guarded by its own
//    lock, which it never holds while it calls the store or its listener.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Services/Audio/Recordings/RecordingArtifactInfo.h"
#include "Services/Dictation/DeliveryHistory.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/History/HistoryStore.h"
#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

// A session's recording and the request that transcribes it: the context of every history row of
// the attempt, and what a recovery works from.
struct AttemptRecording {
  DictationSession session;
  TranscriptionRequest request;
  std::string entryId;
  std::string audioId;
  std::optional<RecoveryOffer> offer;  // none: nothing to offer (yet, or the failure was a cancel)
  bool interruptedRecording = false;   // kept for an attempt that was interrupted
};

// The recording of `session` that `request` transcribes, its rows keyed by the session's id.
AttemptRecording sessionRecording(DictationSession session, TranscriptionRequest request);

// A finished row held until the delivery or the edit it records has answered.
struct HeldHistoryRow {
  AttemptRecording context;
  std::u16string text;
  HistoryMetadata metadata;
};

// What a pending row is written for.
struct PendingRowRequest {
  std::string entryId;
  std::string audioId;
  std::string errorText;  // why the row has no transcript yet
  // A retry of a row that exists: the row keeps what it holds and says the retry is pending.
  bool retryOfExistingRow = false;
  std::optional<std::string> toneAppKey;
};

// The row of a recording whose transcript has not come back: `pendingRetry`, "failed", no text,
// with the tone and the text before the cursor its request carries and an edit's selection. The
// fields of `existing` that the pending row does not set are kept.
HistoryItem pendingHistoryRow(std::optional<HistoryItem> existing, const DictationSession& session,
                              const RecordingArtifactInfo& artifact, const PendingRowRequest& request);

// An attempt's finished row: the text (an edit that could not be applied keeps it as its
// unapplied text), the outcome word ("success" for a completed row unless `statusWord` says
// otherwise, else "failed"), the request's tone and text before the cursor, and an edit's
// selection under the keys `metadata` does not already hold.
HistoryItem attemptHistoryRow(const AttemptRecording& context, const std::u16string& text,
                              HistoryTranscriptionStatus status, const std::optional<std::string>& reason,
                              const std::optional<std::string>& errorKey, HistoryMetadata metadata,
                              std::optional<std::string> statusWord = std::nullopt);

class AttemptHistoryRows {
 public:
  // Who hears of the rows written: the callback each save answers through, and the failed row a
  // retry or a recovery may start from (told before the row is saved).
  struct Listener {
    std::function<std::unique_ptr<IHistoryMutationCallback>(const SessionId&)> saved;
    std::function<void(const AttemptRecording&)> failedRowWritten;
  };

  explicit AttemptHistoryRows(IHistoryStore* store) noexcept : store_(store) {}
  AttemptHistoryRows(IHistoryStore* store, Listener listener) noexcept
      : store_(store), listener_(std::move(listener)) {}
  AttemptHistoryRows(const AttemptHistoryRows&) = delete;
  AttemptHistoryRows& operator=(const AttemptHistoryRows&) = delete;

  bool writes() const noexcept { return store_ != nullptr; }

  void writePending(const DictationSession& session, const RecordingArtifactInfo& artifact,
                    const PendingRowRequest& request, std::unique_ptr<IHistoryMutationCallback> callback);
  void write(HistoryItem row, std::unique_ptr<IHistoryMutationCallback> callback);

  // The attempt's row from `context`, saved with the listener's callback.
  void writeRow(const AttemptRecording& context, const std::u16string& text, HistoryTranscriptionStatus status,
                const std::optional<std::string>& reason, const std::optional<std::string>& errorKey,
                HistoryMetadata metadata, std::optional<std::string> statusWord = std::nullopt);
  // The rows of an attempt that ends with no text: cancelled by the user; failed for `reason`
  // (its error `errorKey`), so a retry may start from it; completed with nothing to show (`reason`
  // says why, when there is one to say).
  void writeCancelled(const AttemptRecording& context);
  void writeFailed(const AttemptRecording& context, std::string reason, std::string errorKey);
  void writeEmpty(const AttemptRecording& context, std::optional<std::string> reason = std::nullopt);
  // The edit's held row once the edit service answered: completed when the edit was `applied`,
  // else failed (the edit could not be applied), for a retry.
  void writeEdited(const HeldHistoryRow& row, bool applied);
  // The dictation's row held for `sessionId`, written with what its delivery's check found.
  void writeDelivered(const SessionId& sessionId, const DeliveryRowOutcome& outcome);
  // The dictation's row with its transcript, written the moment the transcript arrives, before the
  // delivery starts: it says the delivery never answered, which stays true when the process stops
  // or dies first, and the delivery's answer writes over it.
  void writeTranscript(const HeldHistoryRow& row);
  // The running attempt's transcript arrived with its row: outside practice held until its edit or
  // its delivery answers (a dictation's also written at once, as `writeTranscript`); in practice
  // written at once.
  void transcriptArrived(HeldHistoryRow row, RecordingIntent intent, bool practice);
  // The pending row of the recording `artifact` of `session`, on the existing row when one is
  // named; only for a recording the store keeps (`recordingsKept`) that holds samples.
  void writePendingRow(const DictationSession& session, const RecordingArtifactInfo& artifact,
                       const std::string& errorText, const std::optional<std::string>& existingEntryId,
                       const std::optional<std::string>& audioId, bool recordingsKept);

  void holdDictationRow(HeldHistoryRow row);
  void holdEditRow(HeldHistoryRow row);
  // The dictation row held for this session, taken out; none when another session's is held.
  std::optional<HeldHistoryRow> takeDictationRow(const SessionId& sessionId);
  std::optional<HeldHistoryRow> takeEditRow();
  bool holdsDictationRow(const SessionId& sessionId) const;
  void dropEditRow();
  void dropHeldRows();

 private:
  IHistoryStore* const store_;
  const Listener listener_;
  mutable std::mutex mutex_;
  std::optional<HeldHistoryRow> dictationRow_;
  std::optional<HeldHistoryRow> editRow_;
};

}  // namespace murmurquill
