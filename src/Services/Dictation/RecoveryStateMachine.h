#pragma once
// What the controller keeps to offer an ended attempt again, and the history retry or recovery
// that takes one up. Three parts, each with its named states and its transitions here:
//
// - The offer: the recording the last attempt kept (`recording()`, with the kind of offer it
//   makes), the session an interruption cut short while its capture still answers, and the failed
//   history row a retry starts from (with what the store said of it once written).
// - The recovery of the last recording: `RecoveryPhase::idle` → `opened` (its analytics attempt
//   is open) → `loadingRecording` (a failed row's recording is read back first) → the recovery
//   becomes the running attempt (`becomeRunningAttempt`) or is closed.
// - The history retry: `RetryPhase::idle` → `running` → `interrupted` (the system stopped
//   automatic transcription; its steps then end it as cancelled) → `idle` at `HistoryRetry::finish`.
//
// Not synchronised: the controller's mutex guards it, as it guards the rest of its state.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Dictation/AttemptHistoryRows.h"
#include "Services/Dictation/AttemptRecorder.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/DictationRetry.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/History/HistoryItem.h"
#include "Services/History/HistoryStore.h"

namespace murmurquill {

// An attempt opened beside the running one (a history retry, a recovery), with its recorder.
struct RecordedAttempt {
  AttemptContext context;
  AttemptRecorder recorder;

  explicit RecordedAttempt(OpenedAttempt opened)
      : context(std::move(opened.context)), recorder(std::move(opened.record)) {}
};

// A session cut short (by a lock, a suspend or a shutdown) whose recording stays on offer.
struct InterruptedSession {
  DictationSession session;
  std::shared_ptr<IRecordingArtifactLease> lease;
};

class RecoveryStateMachine {
 public:
  enum class RecoveryPhase { idle, opened, loadingRecording };
  enum class RetryPhase { idle, running, interrupted };

  // What an interruption of the running attempt leaves to do.
  struct Interruption {
    // The history entry the cancel marks: the kept recording's, else the session's own.
    std::string entryToMarkCancelled;
    // The kept recording is this session's: it is offered as an interrupted recording.
    bool recordingKept = false;
  };

  // ---- The offer ----

  const std::optional<AttemptRecording>& recording() const noexcept { return recording_; }
  const std::optional<AttemptRecording>& retryRow() const noexcept { return retryRow_; }
  const std::optional<FailedHistoryEntry>& failedEntry() const noexcept { return failedEntry_; }
  // The session an interruption cut short, while its capture has not answered or its recording is
  // still offered.
  bool holdsInterrupted(const SessionId& sessionId) const noexcept;
  bool holdsInterrupted() const noexcept { return interrupted_.has_value(); }
  const std::optional<InterruptedSession>& interrupted() const noexcept { return interrupted_; }
  // The cancelled attempt's recording has not come back yet.
  bool awaitingInterruptedRecording() const noexcept { return awaitingInterruptedRecording_; }
  // The kept recording is the one an interruption left (not one a failure left).
  bool interruptedRecordingKept() const noexcept;

  // The running attempt's recording went to the transcription service: kept should it fail.
  void keep(AttemptRecording recording);
  // The kept recording is offered no more (the attempt ended well, or the foreground is gone).
  void dropRecording() noexcept { recording_.reset(); }
  // The transcription of the kept recording of `sessionId` failed with `kind`; the recording to
  // write the failed row for, when it is that session's.
  std::optional<AttemptRecording> transcriptionFailed(const SessionId& sessionId, TranscriptionFailureKind kind);
  // A row that failed retryably was written from `recording`: a retry starts from it once the store
  // says what it holds.
  void failedRowWritten(const AttemptRecording& recording);
  // The store answered the write of `sessionId`'s row; false when it is not the retry row's.
  bool rowSaved(const SessionId& sessionId, const HistoryMutationResult& result);
  // The interruption of the running attempt `session` (its lease kept with it); `parked` is the
  // recording of an edit whose audio waited for its selection.
  Interruption interruptRunning(const DictationSession& session, std::shared_ptr<IRecordingArtifactLease> lease,
                                std::optional<AttemptRecording> parked);
  // The interrupted session's capture answered at last: with its recording when it brought one.
  // The recording it keeps, to write the cancelled row for.
  std::optional<AttemptRecording> interruptedRecordingArrived(std::optional<AttemptRecording> recording);
  // Its capture failed instead: no recording comes back.
  void interruptedCaptureFailed() noexcept { awaitingInterruptedRecording_ = false; }
  // Nothing is offered again any more: the recording, the interrupted session (its lease let go)
  // and the failed row; a recovery that was reading its recording stops doing so.
  void withdrawOffer();
  // No microphone: the failures go (the recording, the failed row) and a recovery stops reading,
  // while an interrupted session stays on offer.
  void forgetFailures();

  // ---- The recovery of the last recording ----

  RecoveryPhase recoveryPhase() const noexcept { return recoveryPhase_; }
  bool recovering() const noexcept { return recoveryPhase_ == RecoveryPhase::loadingRecording; }
  const RecordedAttempt* openedRecovery() const noexcept { return recoveryAttempt_ ? &*recoveryAttempt_ : nullptr; }
  // What a recovery could start from now.
  void describe(RecoveryFacts& facts) const;
  // The recovery's analytics attempt opens; with `loadId` it reads the failed row's recording first.
  void openRecovery(OpenedAttempt opened, std::optional<SessionId> loadId);
  // The recording read for `loadId` came back (`loaded`, or gone from the store). False when no
  // recovery waits for it any more.
  bool recordingLoaded(const SessionId& loadId, RecordingArtifactLoadResult& result);
  // A recovery that was reading its recording stops; true when one was.
  bool stopRecovering() noexcept;
  // The opened recovery (there must be one) becomes the running attempt transcribing `recording`: the offer it came
  // from goes, the interrupted session's lease is handed back to be let go outside the lock, and the
  // recovery's recorder goes on in the running attempt.
  AttemptRecorder becomeRunningAttempt(AttemptRecording recording,
                                       std::shared_ptr<IRecordingArtifactLease>& droppedLease);
  // The opened recovery ends without becoming the running attempt.
  std::optional<RecordedAttempt> closeRecovery();

  // A recovery asked for, with what the controller holds besides (`facts`, which the offer's own
  // facts complete). None when nothing can be recovered now. Unless it is the `continuation` of a
  // recovery whose recording was read back, its analytics attempt opens; a failed row's recording
  // is read back first when it is not in memory and `canLoad`.
  struct RecoveryStart {
    AttemptRecording source;
    bool fromRetryRow = false;
    std::optional<FailedHistoryEntry> failedEntry;
    // The analytics attempt opened now, to report as started.
    std::optional<OpenedAttempt> opened;
    // The read of the recording that must come first.
    std::optional<SessionId> loadId;
    // The recovery open now, when no read comes first: its dictation's id and start.
    std::optional<std::pair<SessionId, std::chrono::steady_clock::time_point>> running;
    // The event that starts the running recovery's dictation, of the source's intent and input.
    SessionEvent startedEvent() const;
  };
  std::optional<RecoveryStart> startRecovery(RecoveryFacts facts, bool continuation, bool canLoad);

  // The recording a started recovery transcribes as its dictation, with the history row it goes
  // on: the row holding an interrupted recording is looked up in `history` (called without the
  // controller's lock).
  struct RecoveredRecording {
    AttemptRecording record;
    bool interruptedRecording = false;
    // The row found holding the interrupted recording.
    std::optional<std::string> foundEntryId;
    // The recording the attempt keeps a lease on; empty for none.
    std::string leaseId;
  };
  static RecoveredRecording recoveredFrom(const RecoveryStart& start, IHistoryStore* history);

  // ---- The history retry ----

  RetryPhase retryPhase() const noexcept { return retryPhase_; }
  bool retryRunning() const noexcept { return retryPhase_ != RetryPhase::idle; }
  bool retryInterrupted() const noexcept { return retryPhase_ == RetryPhase::interrupted; }
  // The recorder of the retry's attempt while it is open.
  AttemptRecorder* retryRecorder() noexcept { return retryAttempt_ ? &retryAttempt_->recorder : nullptr; }
  std::optional<SessionId> retryAttemptId() const;
  // A retry begins, holding its recording's lease until it finishes.
  void beginRetry(std::shared_ptr<IRecordingArtifactLease> lease);
  void openRetryAttempt(OpenedAttempt opened);
  // Automatic transcription stops: a running retry is interrupted and its attempt handed back to
  // be reported cancelled.
  std::optional<RecordedAttempt> interruptRetry();
  // The retry's steps are over: its attempt (if still open) to report, and whether it was
  // interrupted. It still counts as running until `endRetry`.
  struct RetryEnd {
    std::optional<RecordedAttempt> attempt;
    bool interrupted = false;
  };
  RetryEnd closeRetryAttempt();
  // The retry is over; its lease is handed back to be let go outside the lock.
  std::shared_ptr<IRecordingArtifactLease> endRetry();

 private:
  std::optional<AttemptRecording> recording_;
  std::optional<AttemptRecording> retryRow_;
  std::optional<FailedHistoryEntry> failedEntry_;
  std::optional<InterruptedSession> interrupted_;
  bool awaitingInterruptedRecording_ = false;

  RecoveryPhase recoveryPhase_ = RecoveryPhase::idle;
  std::optional<RecordedAttempt> recoveryAttempt_;
  std::optional<SessionId> recoveryLoadId_;

  RetryPhase retryPhase_ = RetryPhase::idle;
  std::optional<RecordedAttempt> retryAttempt_;
  std::shared_ptr<IRecordingArtifactLease> retryLease_;
};

}  // namespace murmurquill
