#pragma once
// The controller's state its one lock guards, seen together: the phase, the running attempt, what
// ended attempts left and what is offered again, the rows held for their delivery, and whether
// the controller runs (`ControllerAvailability`). Each object changes through its own steps; the
// steps here are those that span several of them at once (a transition's commit, a recording that
// comes back after its attempt ended, a transcript read) and the reads of what may run now (a
// prewarm, a stream opened ahead, a history retry), so that each is made in one place and tested
// as one.
//
// Contract: called with the controller's lock held, on its executor (`armingAtInput` on the
// input's thread, under the lock as well); no service is called. The personal dictionary is a
// service too: the controller applies its terms to a transcript before it takes the lock for the
// read (`awaitedAttempt`, `takesDictionaryTerms`) and hands the read none. What the caller must
// do once the lock is let go is handed back.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "Services/Dictation/AttemptAftermath.h"
#include "Services/Dictation/AttemptHistoryRows.h"
#include "Services/Dictation/ControllerAvailability.h"
#include "Services/Dictation/CurrentAttempt.h"
#include "Services/Dictation/DictationAnalytics.h"
#include "Services/Dictation/DictationDelivery.h"
#include "Services/Dictation/DictationRetry.h"
#include "Services/Dictation/RecoveryStateMachine.h"
#include "Services/Dictation/StartRequest.h"
#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

// What a start or stop request met when the user's input arrived: the attempt arming, and whether
// its capture had started as far as anyone knew.
struct ArmingAtInput {
  SessionId armedSession;
  bool hasArmedSession = false;
  bool armedCaptureStarted = false;
};

struct AttemptBooks {
  using TimePoint = std::chrono::steady_clock::time_point;

  SessionState& state;
  CurrentAttempt& attempt;
  LastAttemptResult& lastAttempt;
  RecoveryStateMachine& recovery;
  AttemptHistoryRows& rows;
  ControllerAvailability& availability;

  // What the user's start or stop input meets now (read on the input's thread).
  ArmingAtInput armingAtInput() const;
  // What a start request meets on the executor.
  StartRequestSeen startRequestSeen() const;
  // A capture asked for ahead of an attempt may be: the system is available, no history retry
  // runs or interrupted recording is awaited, and the controller is ready, shows a result, or is
  // unavailable while the user practises (`practiceContext`).
  bool prewarmAllowed(bool practiceContext) const;
  // A speech stream may be opened ahead of the next attempt: the system is available and online,
  // and no attempt, prepared capture or history retry would take it.
  bool preparedStreamMayOpen() const;
  // A history retry must wait: the system is unavailable, or a capture or an attempt runs.
  bool retryMustWait() const;
  // The capture thread's first sound of `sessionId` is stamped, when it is the capture asked for
  // or the running attempt's.
  void captureStamped(const SessionId& sessionId, const StageFailure& diagnostics, TimePoint now);
  // An audio level of `sessionId` is shown: it is the attempt recording now.
  bool showsLevelOf(const SessionId& sessionId) const;
  // The running edit's transcription says it is underway (`progress`): true the first time, for
  // the edit being transcribed of a running controller.
  bool editProgressNoted(const TranscriptionProgress& progress);
  // The running attempt's speech stream starts (its record says so): the attempt it is for; none
  // when no attempt runs or its selection is still read.
  std::optional<DictationSession> streamStarts();
  // The focus service tells the foreground (none: no field); a kept recording no attempt needs is
  // dropped when it has no field. The state it met; none when the foreground was ignored.
  std::optional<SessionState> foregroundChanged(std::optional<ForegroundContext> context);
  // The system told the controller it is available or not: a kept recording no attempt needs is
  // dropped when not. The state it met.
  SessionState systemChanged(bool available);
  // The system went while an attempt or a history retry ran: their records say why (`reason`).
  void systemInterrupted(const std::string& reason);
  // The controller shuts down: the running attempt's record says so. The state it met.
  SessionState shutDown();

  // A new attempt of `session` is admitted: what the last one left goes (a recovery's offer, held
  // rows), its selection read while the capture runs when `deferSelection`. Its record as begun;
  // none, nothing changed, once the controller is gone.
  std::optional<AttemptRecord> begin(const DictationSession& session, bool deferSelection,
                                     std::shared_ptr<RecordingGestureTelemetry> telemetry);

  // What committing a transition leaves to do once the lock is let go.
  struct Committed {
    bool publish = false;
    // The phase the commit left.
    ControllerPhase phase = ControllerPhase::ready;
    // The session the transition's effect is for, and the attempt as it was before the commit.
    std::optional<SessionId> effectSession;
    std::optional<DictationSession> attempt;
    // An interruption: the row to mark cancelled, the parked edit's recording to write as
    // cancelled, the dictation whose delivery never answered.
    std::optional<std::string> entryToMarkCancelled;
    std::optional<AttemptRecording> cancelledRow;
    std::optional<SessionId> interruptedDelivery;
    // The attempt closed: what its report carries.
    bool closed = false;
    AttemptContext context;
    AttemptRecord record;
    // The text that could not be inserted is shown: its report's context and time.
    std::optional<FallbackMetricContext> fallbackShown;
    TimePoint fallbackAt{};
    std::chrono::system_clock::time_point fallbackSystemAt{};
    // At rest: the recording's lease, to be let go outside the lock.
    bool atRest = false;
    std::shared_ptr<IRecordingArtifactLease> releasedLease;
  };
  // Commits `transition` to the running attempt and the state. `captureAnswersLate` says whether
  // an interrupted capture will still hand its recording back.
  Committed commit(const SessionTransition& transition, bool forcePublish, bool captureAnswersLate, TimePoint now);

  // A stop asked for by `source`, with the arming the input met (`armed`, whose capture had
  // started when `armedCaptureStarted`): the state it met, whether the key was released before the
  // capture started, and whether a recording that short (under `shortest`, a hotkey's hold timed
  // by its gesture) is discarded.
  struct Stop {
    SessionState seen;
    bool releaseBeforeStart = false;
    bool discard = false;
  };
  // The stop discards the recording: its record says the start was aborted (released before the
  // capture started when `releasedBeforeStart`), and its recording, when `deleteRecording`, is
  // deleted once the capture hands it back.
  void stopDiscards(const SessionId& sessionId, bool releasedBeforeStart, bool deleteRecording);
  Stop stopRequested(StopSource source, const std::optional<SessionId>& armed, bool armedCaptureStarted,
                     std::chrono::nanoseconds shortest, TimePoint now) const;

  // A recording that came back for an attempt already over.
  struct LateRecording {
    // The cancelled row it gets, and whether the offer it made changed.
    std::optional<AttemptRecording> cancelledRow;
    bool republish = false;
  };
  // None when `audio`'s attempt is not over (it is the running attempt's, or unknown).
  std::optional<LateRecording> lateRecording(const CapturedAudio& audio);

  // The recording of the attempt being transcribed came back: its record stamped, and parked (taken) while
  // the attempt's selection is still read. None when it is not the processing attempt's or waits
  // parked; else the attempt it goes on with (none when the attempt is gone).
  struct ArrivedRecording {
    std::optional<DictationSession> attempt;
  };
  std::optional<ArrivedRecording> recordingArrived(CapturedAudio& audio, TimePoint now);
  // The running attempt's recording goes to be transcribed: kept for a recovery, its record stamped.
  // Whether the network is connected for it.
  bool transcriptionBegins(AttemptRecording recording, TimePoint now);

  // What a recovery asked for now starts from, with the network as the controller knows it.
  RecoveryFacts recoveryFacts(bool networkConnected) const;
  // The opened recovery becomes the running attempt transcribing `recording` (its session
  // `recovered`, its recording leased by `lease`), while the controller still shows what it
  // recovers from (a failure, a cancel, or an edit not applied). False, nothing changed, when it
  // no longer does, no recovery is open or the controller is gone, and `lease` is left to the caller to let go outside
  // the lock, as is the lease the adopted recovery replaces (`droppedLease`).
  bool adoptRecovery(DictationSession recovered, std::shared_ptr<IRecordingArtifactLease>& lease,
                     AttemptRecording recording, std::shared_ptr<IRecordingArtifactLease>& droppedLease, TimePoint now);

  // A growth fact of `kind` is one for the running attempt `sessionId` outside practice, by its
  // transcript: there is one, and a dictation's (of words, with the dictionary's terms for
  // `dictionaryApplied`) for the facts of dictations.
  bool makesGrowthFact(const SessionId& sessionId, GrowthFactKind kind) const;

  // A start refused for want of a microphone: the failures the last attempt left are forgotten.
  void forgetFailures();
  // A user's cancel (not the system's) leaves a dictation whose text is being delivered to finish.
  bool deliveryCancelIgnored(CancelReason reason) const;
  // A cancel asked for now, from any thread: ignored as above, else the attempt holding the
  // microphone or the transcription is marked cancelled at once, with the delivery's stop to
  // request (outside the lock).
  struct CancelNow {
    bool ignored = false;
    std::optional<SessionId> cancelled;
    std::optional<std::stop_source> stop;
  };
  CancelNow cancelNow(CancelReason reason);
  // The cancel reaches the executor: the attempt's record says why (`reason`), and the system's
  // cancel (`bySystem`) leaves it unavailable. The state it met.
  SessionState cancelRequested(const std::string& reason, bool bySystem);
  // The history retry running is interrupted for `reason`: its record says so.
  void retryCancelled(const std::string& reason);
  // The user dismisses what the last attempt left: its edit result and its offer of recovery.
  // The state it met, and whether an edit result was forgotten (the snapshot changed).
  struct Dismissed {
    SessionState seen;
    bool editForgotten = false;
  };
  Dismissed resultDismissed();
  // A kept recording that no attempt runs on and no interrupted attempt waits for is dropped (the
  // system went, or the foreground has no field).
  void dropIdleRecording();
  // Something runs that a suspend would cut short: a history retry, a requested capture, an attempt.
  bool busy() const;

  // The armed attempt's capture started: its record stamped. The state it met; none when
  // `sessionId`'s attempt is not the one arming.
  std::optional<SessionState> captureStarted(const SessionId& sessionId, TimePoint now);
  // The running attempt's capture failed (`name` the failure's): its record says so. The attempt;
  // none when `failure` is not the running attempt's.
  std::optional<DictationSession> captureFailed(const AudioCaptureFailure& failure, const std::string& name);

  // The delivery (or the edit) of `sessionId`'s text starts: what reports its progress, and the
  // stop a cancel requests. None when the attempt was cancelled before it could start.
  struct DeliveryStart {
    std::shared_ptr<DeliveryTelemetryProgress> progress;
    std::stop_token stopToken;
  };
  std::optional<DeliveryStart> deliveryStarts(const SessionId& sessionId);
  // The state a delivery's answer meets; none when its attempt was cancelled.
  std::optional<SessionState> stateUnlessCancelled(const SessionId& sessionId) const;
  // The state a delivery's (or an edit's) answer for `sessionId` is judged in: its attempt is
  // being transcribed and was not cancelled. None otherwise: the answer is dropped.
  std::optional<SessionState> deliveryAnswerAwaited(const SessionId& sessionId) const;
  // The running edit is not applied: skipped for `reason` (refused as `kind`), or with no edit
  // service to apply it.
  void editSkipped(const SessionId& sessionId, const std::string& reason, EditFailureKind kind);
  void editUnavailable(const SessionId& sessionId, TimePoint now);

  // The running attempt whose selection is read while its capture runs; none when no selection
  // waits, and a waiting one whose attempt is no longer running is dropped.
  std::optional<DictationSession> selectionToRead();
  // The deferred selection was read: `rebuilt` is the attempt's session with it, none when nothing
  // was selected. An edit within the selection's limit becomes the running attempt; one over it is
  // refused. None when the attempt stopped running meanwhile.
  struct SelectionRead {
    bool edit = false;
    bool tooLong = false;
    // The capture's audio that waited for the selection.
    std::optional<CapturedAudio> parkedAudio;
  };
  std::optional<SelectionRead> selectionRead(const SessionId& sessionId,
                                             const std::optional<DictationSession>& rebuilt);

  // The capture of an attempt already over failed: no recording comes back. None when the attempt is
  // not over; else whether what is offered changed.
  std::optional<bool> lateCaptureFailure(const SessionId& sessionId);

  // `sessionId`'s attempt is the running one, in the state too.
  bool runs(const SessionId& sessionId) const;

  // The running attempt is being transcribed and waits for the answers of `sessionId`: it is the
  // attempt's, not cancelled.
  bool awaitsTranscript(const SessionId& sessionId) const;
  // The attempt as it is now, when it waits for `sessionId`'s answers; what a transcript is judged
  // against before the lock is let go for the dictionary.
  std::optional<DictationSession> awaitedAttempt(const SessionId& sessionId) const;

  // The running attempt's transcript, read.
  struct ReadTranscript {
    DictationSession attempt;
    // The kept recording the attempt's row is written from, when there is one.
    std::optional<AttemptRecording> recording;
    // The answer, with the dictionary's terms applied to a dictation's.
    TranscriptionResult result;
    // An answer of the wrong kind, or whose text is not UTF-8, is invalid; a valid one may be
    // blank (a dictation of nothing but spaces).
    bool valid = false;
    bool blank = false;
    std::string text;
    // What the row keeps of a valid, non-blank transcript.
    std::u16string historyText;
    HistoryMetadata metadata;
  };
  // None when the answer is not awaited. A valid, non-blank transcript becomes the last result.
  // `dictionary`'s terms are applied to a valid dictation's answer when one is given; the
  // controller gives none, having applied them with the lock free.
  std::optional<ReadTranscript> readTranscript(TranscriptionResult result, IDictionaryDataSession* dictionary,
                                               TimePoint now);

  // The running attempt ends on a transcript it cannot use: nothing said (`emptyTranscript`), or an
  // edit not applied for `refusedEdit`.
  void transcriptStopped(const SessionId& sessionId, bool emptyTranscript, std::optional<EditFailureKind> refusedEdit);

  // The delivery of the running dictation answered, judged `verdict`, in the state `seen` when it
  // came: the record stamped, and a dictation delivered outside practice offered for copying again.
  void deliveryAnswered(const DeliveryResult& result, const DeliveryVerdict& verdict, const SessionState& seen);

  // The edit service answered the running edit: its selection, the text it ends with (the applied
  // one, else the transcript's) and the row held for the answer. None when the edit is not awaited.
  struct EditAnswer {
    SessionEditSelection selection;
    std::optional<std::string> finalText;
    std::optional<HeldHistoryRow> heldRow;
  };
  std::optional<EditAnswer> editAnswered(const EditApplyResult& result);

  // The running attempt's transcription failed, for `reason`.
  struct FailedTranscript {
    DictationSession attempt;
    // The kept recording to write the failed row from, when the failure leaves one on offer.
    std::optional<AttemptRecording> recording;
    std::optional<std::string> audioId;
  };
  // None when the failure is not awaited.
  std::optional<FailedTranscript> transcriptFailed(const TranscriptionFailure& failure, const std::string& reason,
                                                   TimePoint now);
};

// `result` is a valid answer for `attempt`: its session's and intent's, of the intent's kind, with
// text that is UTF-8. Anything else is an invalid response, whatever else it holds.
bool transcriptFits(const DictationSession& attempt, const TranscriptionResult& result);
// The dictionary's terms shape `result`: a valid answer to a dictation (an edit's text is the
// edit service's to make).
bool takesDictionaryTerms(const DictationSession& attempt, const TranscriptionResult& result);

}  // namespace murmurquill
