/*
 * Drives RecoveryStateMachine directly, without a controller or its mutex, and checks what the
 * machine offers, holds and hands back after a step. Most tests are tables of cases, and those
 * that use a machine build a new one per case, so that no state passes from one case to the next.
 * Sessions are told apart by three fixed ids, and a lease that clears a bool when it dies shows
 * exactly when the machine lets it go. The setups follow the order the machine expects: a
 * recording is kept or an interruption taken, the failed row is written, the store answers, a
 * recovery opens, and it then becomes the running attempt or is closed.
 */
#include "Services/Dictation/RecoveryStateMachine.h"

#include <gtest/gtest.h>

#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Dictation/SessionIdTestSupport.h"

namespace murmurquill {
namespace {

using Recovering = RecoveryStateMachine::RecoveryPhase;
using Retry = RecoveryStateMachine::RetryPhase;

// The session whose recording is on offer, whether an interruption or a failure ended it.
const SessionId kInterruptedId = testing::taggedSessionId(1);
// The attempt opened beside it. It also serves as "some other session" in the cases where an
// answer must not match.
const SessionId kOpenedId = testing::taggedSessionId(2);
// Names the read of a stored recording, so it must differ from both session ids: an answer is
// matched on it.
const SessionId kLoadId = testing::taggedSessionId(3);

// Sets the id alone, since that is what the machine's answers are matched on; a test that needs
// intent or input sets them itself.
DictationSession machineSession(SessionId id) {
  DictationSession session;
  session.sessionId = id;
  return session;
}

// The request is blank, with no audio put in it. Tests that depend on the offer, the audio id or
// the artifact set these on the returned copy.
AttemptRecording keptRecording(SessionId id) { return sessionRecording(machineSession(id), TranscriptionRequest{}); }

// A lease that says whether it is still held.
struct HeldLease final : IRecordingArtifactLease {
  // The flag belongs to the test and is held by reference, so the lease has to be destroyed before
  // that local goes out of scope.
  explicit HeldLease(bool& held) : held_(held) { held_ = true; }
  // Runs when the last shared pointer goes, so a false flag means that neither the machine nor the
  // test still owns the lease.
  ~HeldLease() override { held_ = false; }
  bool& held_;
};

// Fills only what the tests read back: the id through the attempt's context, and the flow through
// its recorder.
OpenedAttempt openedBeside(SessionId id, const char* flow) {
  OpenedAttempt opened;
  opened.context.sessionId = id;
  opened.record.flow = flow;
  return opened;
}

// Each case starts from a recording already marked as interrupted. An empty offer after a cancel
// therefore proves that the mark was cleared, and an unchanged one after another session's failure
// proves that the recording was left alone.
TEST(RecoveryStateMachine, AFailedTranscriptionOffersTheKeptRecordingByItsKind) {
  struct Case {
    const char* name;
    SessionId failed;
    TranscriptionFailureKind kind;
    // Separate from the offer: a cancel still hands back a recording to write the row for,
    // although it offers nothing.
    bool rowToWrite;
    std::optional<RecoveryOffer> offer;
  };
  const Case cases[] = {
      {"a network failure is worth trying offline too", kInterruptedId, TranscriptionFailureKind::networkFailed, true,
       RecoveryOffer::retryAfterNetworkFailure},
      {"a connection time-out is a network failure", kInterruptedId, TranscriptionFailureKind::connectionTimeout, true,
       RecoveryOffer::retryAfterNetworkFailure},
      {"another failure is offered once the attempt failed", kInterruptedId, TranscriptionFailureKind::internalFailure,
       true, RecoveryOffer::retryAfterFailure},
      {"a cancel offers nothing", kInterruptedId, TranscriptionFailureKind::cancelled, true, std::nullopt},
      {"another session's failure leaves the offer alone", kOpenedId, TranscriptionFailureKind::networkFailed, false,
       RecoveryOffer::interruptedRecording},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryStateMachine machine;
    AttemptRecording kept = keptRecording(kInterruptedId);
    kept.offer = RecoveryOffer::interruptedRecording;
    machine.keep(kept);
    const std::optional<AttemptRecording> row = machine.transcriptionFailed(c.failed, c.kind);
    EXPECT_EQ(row.has_value(), c.rowToWrite);
    // The recording stays kept in every case, even after a cancel; only its kind of offer changes.
    ASSERT_TRUE(machine.recording().has_value());
    EXPECT_EQ(machine.recording()->offer, c.offer);
    // The copy handed back carries the offer as updated by the failure, not the one it was kept
    // with.
    if (row) EXPECT_EQ(row->offer, c.offer);
  }
}

// The recording can come from three places: one already kept for this session, an edit's parked
// one, or a capture still to answer. Only the last leaves the machine waiting.
TEST(RecoveryStateMachine, AnInterruptionKeepsWhatTheRunningAttemptRecorded) {
  struct Case {
    const char* name;
    std::optional<SessionId> keptFor;  // the recording kept before the interruption
    bool parkedEdit;                   // an edit's recording waited for its selection
    bool recordingKept;
    // "audio-1" shows that the entry came from the kept recording; in the other cases it is the
    // interrupted session's id as text.
    std::string entryToMark;
    bool awaitingRecording;
  };
  const Case cases[] = {
      {"the running attempt's recording is offered, its audio id marked", kInterruptedId, false, true, "audio-1",
       false},
      {"an edit's parked recording is kept by the interruption", std::nullopt, true, true, formatUuid(kInterruptedId),
       false},
      {"nothing kept: the capture's recording is awaited", std::nullopt, false, false, formatUuid(kInterruptedId),
       true},
      {"another session's recording is not offered for this one", kOpenedId, false, false, formatUuid(kInterruptedId),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryStateMachine machine;
    if (c.keptFor) {
      AttemptRecording kept = keptRecording(*c.keptFor);
      // Unlike the session's id, so that the two possible sources of the entry to mark can be told
      // apart.
      kept.audioId = "audio-1";
      machine.keep(kept);
    }
    std::optional<AttemptRecording> parked;
    if (c.parkedEdit) parked = keptRecording(kInterruptedId);
    const auto interruption = machine.interruptRunning(machineSession(kInterruptedId), nullptr, parked);
    EXPECT_EQ(interruption.recordingKept, c.recordingKept);
    EXPECT_EQ(interruption.entryToMarkCancelled, c.entryToMark);
    EXPECT_EQ(machine.awaitingInterruptedRecording(), c.awaitingRecording);
    EXPECT_TRUE(machine.holdsInterrupted(kInterruptedId));
    EXPECT_FALSE(machine.holdsInterrupted(kOpenedId));
    EXPECT_EQ(machine.interruptedRecordingKept(), c.recordingKept);
    // In the case with another session's recording this expects none: the interruption removes
    // that recording rather than leaving it beside the interrupted session.
    EXPECT_EQ(machine.recording().has_value(), c.recordingKept);
    if (c.recordingKept) EXPECT_EQ(machine.recording()->offer, RecoveryOffer::interruptedRecording);
  }
}

TEST(RecoveryStateMachine, TheInterruptedCaptureAnsweringLateEndsTheWait) {
  for (const bool broughtRecording : {true, false}) {
    SCOPED_TRACE(broughtRecording ? "with its recording" : "with none");
    RecoveryStateMachine machine;
    // Nothing was kept and nothing is parked, which is the combination that makes the machine wait
    // for the capture.
    machine.interruptRunning(machineSession(kInterruptedId), nullptr, std::nullopt);
    ASSERT_TRUE(machine.awaitingInterruptedRecording());
    std::optional<AttemptRecording> late;
    if (broughtRecording) late = keptRecording(kInterruptedId);
    // The recording is both returned, to write the cancelled row for, and kept on offer. An answer
    // without one still ends the wait.
    const auto kept = machine.interruptedRecordingArrived(late);
    EXPECT_FALSE(machine.awaitingInterruptedRecording());
    EXPECT_EQ(kept.has_value(), broughtRecording);
    EXPECT_EQ(machine.recording().has_value(), broughtRecording);
    // The session stays on offer until the offer is withdrawn.
    EXPECT_TRUE(machine.holdsInterrupted(kInterruptedId));
  }
}

TEST(RecoveryStateMachine, WithdrawingTheOfferLetsTheInterruptedLeaseGoAndNoMicrophoneKeepsIt) {
  struct Case {
    const char* name;
    // Both steps share one signature, so a member pointer lets the same setup run before either.
    void (RecoveryStateMachine::*step)();
    bool interruptedKept;
  };
  const Case cases[] = {
      {"a withdrawn offer lets everything go", &RecoveryStateMachine::withdrawOffer, false},
      {"no microphone drops the failures only", &RecoveryStateMachine::forgetFailures, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool held = false;
    RecoveryStateMachine machine;
    // The machine is the lease's only owner here, so the flag follows whether the interrupted
    // session is still held.
    machine.interruptRunning(machineSession(kInterruptedId), std::make_shared<HeldLease>(held),
                             keptRecording(kInterruptedId));
    // Together with the parked recording and the recovery opened next, this fills everything a
    // step could clear, so an empty value afterwards is the step's doing.
    machine.failedRowWritten(keptRecording(kInterruptedId));
    machine.openRecovery(openedBeside(kOpenedId, "recover"), kLoadId);
    // Without this, the later check that the recovery no longer reads could pass for a recovery
    // that never did.
    ASSERT_TRUE(machine.recovering());
    (machine.*c.step)();
    // The recording goes in both cases, even though an interruption left it. Having no microphone
    // spares only the interrupted session and its lease.
    EXPECT_FALSE(machine.recording().has_value());
    EXPECT_FALSE(machine.retryRow().has_value());
    EXPECT_FALSE(machine.recovering());
    // The recovery's attempt stays open to be reported when it is closed.
    EXPECT_EQ(machine.recoveryPhase(), Recovering::opened);
    EXPECT_EQ(machine.holdsInterrupted(), c.interruptedKept);
    EXPECT_EQ(held, c.interruptedKept);
  }
}

// Two answers are checked apart: whether the result belongs to the retry row, and whether an entry
// is held from it. A failed write belongs to the row but leaves no entry.
TEST(RecoveryStateMachine, TheStoresAnswerSaysWhetherTheFailedRowCanBeRetried) {
  HistoryItem stored;
  stored.id = "entry-1";
  stored.audioId = "audio-1";
  stored.recordingArtifactId = "artifact-1";
  stored.audioAvailable = true;
  stored.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  // This copy and the next each change one field of a row that can be retried, so a refusal can
  // only come from that field.
  HistoryItem permanent = stored;
  permanent.transcriptionStatus = HistoryTranscriptionStatus::failedPermanent;
  HistoryItem noAudio = stored;
  noAudio.audioAvailable = false;
  struct Case {
    const char* name;
    SessionId saved;
    HistoryMutationResult result;
    bool matched;
    // An entry that is held but cannot be retried is false, which is not the same as holding no
    // entry.
    std::optional<bool> retryable;  // none: no entry held
  };
  const Case cases[] = {
      {"a written retryable row can be retried",
       kInterruptedId,
       {stored, HistoryMutationStatus::succeeded},
       true,
       true},
      {"a permanent failure cannot", kInterruptedId, {permanent, HistoryMutationStatus::succeeded}, true, false},
      {"a row without its audio cannot", kInterruptedId, {noAudio, HistoryMutationStatus::succeeded}, true, false},
      {"a failed write holds no entry",
       kInterruptedId,
       {stored, HistoryMutationStatus::storeFailed},
       true,
       std::nullopt},
      {"another session's row is not the retry row",
       kOpenedId,
       {stored, HistoryMutationStatus::succeeded},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryStateMachine machine;
    // Puts the retry row in place; the store's answer is compared with the session of this row.
    machine.failedRowWritten(keptRecording(kInterruptedId));
    EXPECT_EQ(machine.rowSaved(c.saved, c.result), c.matched);
    EXPECT_EQ(machine.failedEntry().has_value(), c.retryable.has_value());
    if (c.retryable) {
      EXPECT_EQ(machine.failedEntry()->retryable, *c.retryable);
      // The entry is named by the stored row's id, not by the session's.
      EXPECT_EQ(machine.failedEntry()->entryId, "entry-1");
    }
  }
}

TEST(RecoveryStateMachine, ARecoveryReadsItsRecordingThenBecomesTheRunningAttempt) {
  RecoveryStateMachine machine;
  bool held = false;
  // No recording comes with the interruption, but its lease is held from here until the recovery
  // takes over.
  machine.interruptRunning(machineSession(kInterruptedId), std::make_shared<HeldLease>(held), std::nullopt);
  machine.failedRowWritten(keptRecording(kInterruptedId));
  machine.rowSaved(kInterruptedId, {HistoryItem{}, HistoryMutationStatus::succeeded});
  EXPECT_EQ(machine.recoveryPhase(), Recovering::idle);

  // Giving a load id puts the recovery straight into reading; without one it would only be opened.
  machine.openRecovery(openedBeside(kOpenedId, "recover"), kLoadId);
  EXPECT_EQ(machine.recoveryPhase(), Recovering::loadingRecording);
  RecoveryFacts facts;
  machine.describe(facts);
  EXPECT_TRUE(facts.recoveryRunning);

  RecordingArtifactLoadResult loaded;
  loaded.status = RecordingArtifactLoadStatus::loaded;
  loaded.artifact = LoadedRecordingArtifact{};
  loaded.artifact->samples = {1, 2, 3};
  // An answer for another id must leave the wait in place, which the next call shows by still
  // being accepted.
  EXPECT_FALSE(machine.recordingLoaded(kOpenedId, loaded)) << "another read's answer";
  EXPECT_TRUE(machine.recordingLoaded(kLoadId, loaded));
  EXPECT_EQ(machine.recoveryPhase(), Recovering::opened);
  // The three samples read from the store are now in the retry row's request, ready to be
  // transcribed.
  EXPECT_EQ(machine.retryRow()->request.audio.samples.size(), 3u);
  EXPECT_FALSE(machine.recordingLoaded(kLoadId, loaded)) << "answered once";

  std::shared_ptr<IRecordingArtifactLease> dropped;
  // The lease leaves through the second argument instead of dying inside the call. The returned
  // recorder is the one the recovery was opened with, so its flow is still "recover".
  AttemptRecorder recorder = machine.becomeRunningAttempt(keptRecording(kOpenedId), dropped);
  EXPECT_EQ(recorder.record().flow, "recover");
  EXPECT_EQ(machine.recoveryPhase(), Recovering::idle);
  EXPECT_EQ(machine.openedRecovery(), nullptr);
  EXPECT_FALSE(machine.holdsInterrupted());
  EXPECT_FALSE(machine.retryRow().has_value());
  EXPECT_FALSE(machine.failedEntry().has_value());
  // The kept recording is now the new dictation's, under the opened attempt's id; the interrupted
  // session and the failed row it replaced are gone.
  EXPECT_EQ(machine.recording()->session.sessionId, kOpenedId);
  EXPECT_TRUE(held) << "the interrupted lease is let go outside the lock, by the caller";
  dropped.reset();
  EXPECT_FALSE(held);
}

TEST(RecoveryStateMachine, ARecordingGoneFromTheStoreIsOfferedNoMore) {
  RecoveryStateMachine machine;
  machine.failedRowWritten(keptRecording(kInterruptedId));
  HistoryItem stored;
  stored.id = "entry-1";
  stored.audioId = "audio-1";
  stored.recordingArtifactId = "artifact-1";
  stored.audioAvailable = true;
  machine.rowSaved(kInterruptedId, {stored, HistoryMutationStatus::succeeded});
  // Establishes the starting state, so that the later false is a change made by the failed read.
  ASSERT_TRUE(machine.failedEntry()->retryable);
  machine.openRecovery(openedBeside(kOpenedId, "recover"), kLoadId);
  // Left as constructed, with neither the loaded status nor an artifact, which the machine takes
  // as a recording that is gone.
  RecordingArtifactLoadResult gone;
  // True says that a recovery was waiting for this answer, not that a recording arrived.
  EXPECT_TRUE(machine.recordingLoaded(kLoadId, gone));
  EXPECT_FALSE(machine.failedEntry()->retryable);
  EXPECT_FALSE(machine.failedEntry()->recordingAvailable);
  // Losing the recording does not end the recovery: its attempt stays open until it is closed
  // here. A second close returns nothing, so the attempt cannot be reported twice.
  const auto closed = machine.closeRecovery();
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->context.sessionId, kOpenedId);
  EXPECT_EQ(machine.recoveryPhase(), Recovering::idle);
  EXPECT_FALSE(machine.closeRecovery().has_value());
}

// The attempt is handed back exactly once, either by the interruption or at the end, while the
// retry counts as running until its lease is returned.
TEST(RecoveryStateMachine, AHistoryRetryRunsIsInterruptedAndEnds) {
  struct Case {
    const char* name;
    bool interrupt;
    bool reportedOnInterrupt;  // the interruption hands the attempt back
    bool endInterrupted;
    bool attemptAtEnd;
  };
  const Case cases[] = {
      {"a retry that runs to its end reports its attempt there", false, false, false, true},
      {"an interrupted retry reports its attempt at the interruption", true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryStateMachine machine;
    // Interrupting while idle must leave the phase idle; otherwise the machine would look busy
    // with no retry to end it.
    EXPECT_FALSE(machine.interruptRetry().has_value()) << "no retry, nothing to interrupt";
    EXPECT_EQ(machine.retryPhase(), Retry::idle);
    bool held = false;
    // The lease comes first and the attempt second, so the recording is held before the attempt
    // opens.
    machine.beginRetry(std::make_shared<HeldLease>(held));
    machine.openRetryAttempt(openedBeside(kOpenedId, "history_retry"));
    EXPECT_EQ(machine.retryPhase(), Retry::running);
    EXPECT_EQ(machine.retryAttemptId(), kOpenedId);
    ASSERT_NE(machine.retryRecorder(), nullptr);
    // Advances the recorder through the machine's pointer. Finding "audio_load" in the attempt
    // handed back later proves that it is the same record, with its progress.
    machine.retryRecorder()->recordingLoading();
    if (c.interrupt) {
      const auto reported = machine.interruptRetry();
      EXPECT_EQ(reported.has_value(), c.reportedOnInterrupt);
      if (reported) EXPECT_EQ(reported->recorder.record().attemptPhase, "audio_load");
      EXPECT_EQ(machine.retryPhase(), Retry::interrupted);
      // Steps still under way find no recorder after an interruption, so the pointer has to be
      // fetched and checked at each use.
      EXPECT_EQ(machine.retryRecorder(), nullptr);
    }
    // Called in both cases. After an interruption it returns the flag without an attempt, which
    // tells the steps to end as cancelled with nothing left to report.
    const auto end = machine.closeRetryAttempt();
    EXPECT_EQ(end.interrupted, c.endInterrupted);
    EXPECT_EQ(end.attempt.has_value(), c.attemptAtEnd);
    EXPECT_TRUE(machine.retryRunning()) << "busy until its lease goes";
    auto lease = machine.endRetry();
    EXPECT_EQ(machine.retryPhase(), Retry::idle);
    // Ending the retry only passes the lease on; it is released when the caller drops it.
    EXPECT_TRUE(held);
    lease.reset();
    EXPECT_FALSE(held);
  }
}

TEST(RecoveryStateMachine, ARecoveryStartsFromWhatIsOfferedAndOpensItsAttempt) {
  // A recording whose transcription failed on the network, its failed row written and saved.
  const auto failedRow = [](RecoveryStateMachine& m, bool artifact) {
    AttemptRecording recording = keptRecording(kInterruptedId);
    // Decides whether a read can come first: with an artifact and a store to load from the
    // recovery reads, and without the store it uses the recording in memory.
    if (artifact) recording.request.audio.artifact = RecordingArtifactInfo{};
    m.keep(recording);
    // Comes before the row is written, so that the retry row is copied from a recording that
    // already carries its offer.
    m.transcriptionFailed(kInterruptedId, TranscriptionFailureKind::networkFailed);
    m.failedRowWritten(*m.recording());
    HistoryItem row;
    row.id = "row-1";
    row.audioId = "audio-1";
    row.recordingArtifactId = "row-1";
    row.audioAvailable = true;
    // The session must be the one the row was written for, or the answer is ignored and no failed
    // entry goes with the recovery.
    m.rowSaved(kInterruptedId, HistoryMutationResult{row, HistoryMutationStatus::succeeded});
  };
  struct Case {
    const char* name;
    std::function<void(RecoveryStateMachine&)> arrange;
    // True when the recording has been read back and the recovery is already open, so no second
    // attempt may be opened.
    bool continuation;
    bool canLoad;
    bool starts;
    bool fromRetryRow;
    bool opens;
    bool loadsFirst;
    // Checked even when nothing starts: a refused recovery must leave the machine idle.
    Recovering phase;
  };
  const Case cases[] = {
      {"nothing offered, nothing starts", [](RecoveryStateMachine&) {}, false, true, false, false, false, false,
       Recovering::idle},
      {"a kept recording after a network failure opens its attempt",
       [](RecoveryStateMachine& m) {
         m.keep(keptRecording(kInterruptedId));
         m.transcriptionFailed(kInterruptedId, TranscriptionFailureKind::networkFailed);
       },
       false, true, true, false, true, false, Recovering::opened},
      {"a failed row whose recording is stored is read back first",
       [&](RecoveryStateMachine& m) { failedRow(m, true); }, false, true, true, true, true, true,
       Recovering::loadingRecording},
      {"without a store to read from, the row's recording in memory is used",
       [&](RecoveryStateMachine& m) { failedRow(m, true); }, false, false, true, true, true, false, Recovering::opened},
      {"the continuation after the read opens nothing more",
       [&](RecoveryStateMachine& m) {
         failedRow(m, false);
         // Stands for the state after a read has been answered: opened, with no load id pending.
         m.openRecovery(openedBeside(kOpenedId, "recover"), std::nullopt);
       },
       true, true, true, true, false, false, Recovering::opened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryStateMachine machine;
    c.arrange(machine);
    RecoveryFacts facts;
    // The controller's share of the facts; the machine adds its own. The first case has these same
    // facts and still starts nothing, so they are not enough without an offer.
    facts.phase = ControllerPhase::failed;
    facts.lastFailure = TranscriptionFailureKind::networkFailed;
    const auto start = machine.startRecovery(facts, c.continuation, c.canLoad);
    ASSERT_EQ(start.has_value(), c.starts);
    EXPECT_EQ(machine.recoveryPhase(), c.phase);
    if (!start) continue;
    // The source keeps the id of the attempt that failed; the new dictation's id is found in
    // `running`.
    EXPECT_EQ(start->source.session.sessionId, kInterruptedId);
    EXPECT_EQ(start->fromRetryRow, c.fromRetryRow);
    EXPECT_EQ(start->failedEntry.has_value(), c.fromRetryRow);
    ASSERT_EQ(start->opened.has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ(start->opened->record.flow, "recover");
      // The new attempt's record points back to the dictation it recovers.
      EXPECT_EQ(start->opened->record.parentDictationId, formatUuid(kInterruptedId));
    }
    EXPECT_EQ(start->loadId.has_value(), c.loadsFirst);
    // The recovery runs as the opened attempt's dictation unless its recording is read first.
    ASSERT_EQ(start->running.has_value(), !c.loadsFirst);
    // Holds for the continuation too, where `running` names the attempt opened earlier.
    if (start->running) EXPECT_EQ(start->running->first, machine.openedRecovery()->context.sessionId);
  }
}

TEST(RecoveryStateMachine, AStartedRecoveryIsTheStartOfADictationOfItsSourcesIntentAndInput) {
  RecoveryStateMachine machine;
  AttemptRecording kept = keptRecording(kInterruptedId);
  // This and the next two values are set on the source so that they can be followed into the
  // event.
  kept.session.intent = RecordingIntent::edit;
  kept.session.activationSource = ActivationSource::toolkitClick;
  kept.session.interaction = RecordingInteraction::handsFree;
  machine.keep(kept);
  machine.transcriptionFailed(kInterruptedId, TranscriptionFailureKind::networkFailed);
  RecoveryFacts facts;
  facts.phase = ControllerPhase::failed;
  facts.lastFailure = TranscriptionFailureKind::networkFailed;
  const auto start = machine.startRecovery(facts, false, true);
  ASSERT_TRUE(start.has_value() && start->running.has_value());
  const SessionEvent event = start->startedEvent();
  // Gives null when the event is of another kind, so the test fails on the next line instead of
  // throwing.
  const auto* started = std::get_if<sessionEvents::RecoveryStarted>(&event);
  ASSERT_NE(started, nullptr);
  EXPECT_EQ(started->sessionId, start->running->first) << "the opened attempt's dictation, not the source's";
  EXPECT_FALSE(started->sessionId == kInterruptedId);
  EXPECT_EQ(started->intent, RecordingIntent::edit);
  EXPECT_EQ(started->activationSource, ActivationSource::toolkitClick);
  EXPECT_EQ(started->interaction, RecordingInteraction::handsFree);
}

// The function under test is static and works from its arguments alone, so the start is filled in
// by hand and no machine is needed.
TEST(RecoveryStateMachine, ARecoveredInterruptedRecordingGoesOnTheRowThatHoldsIt) {
  dictationtest::CallLog log;
  dictationtest::FakeHistory history{log};
  HistoryItem holder;
  holder.id = "row-held";
  // The same audio id as the failed entry below but on a row with another id, so the result shows
  // which row was chosen.
  holder.audioId = "audio-1";
  history.saved.push_back(holder);
  RecoveryStateMachine::RecoveryStart start;
  start.source = keptRecording(kInterruptedId);
  start.fromRetryRow = true;
  start.failedEntry = FailedHistoryEntry{"row-1", "audio-1", true, true};
  // Gives the recovered recording its new id; the start time is a placeholder that is not checked.
  start.running = std::make_pair(kOpenedId, std::chrono::steady_clock::time_point{});
  struct Case {
    const char* name;
    bool interrupted;
    std::optional<std::string> found;
    std::string leaseId;
  };
  const Case cases[] = {
      {"an interrupted recording goes on the row holding its audio", true, std::string("row-held"), "audio-1"},
      {"a failed one stays on its failed row", false, std::nullopt, "row-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The only thing that differs between the cases. When set, the lookup finds "row-held" and the
    // lease is on "audio-1"; when clear, no row is looked up and the lease is on the failed
    // entry's "row-1".
    start.source.interruptedRecording = c.interrupted;
    const auto recovered = RecoveryStateMachine::recoveredFrom(start, &history);
    EXPECT_EQ(recovered.interruptedRecording, c.interrupted);
    EXPECT_EQ(recovered.foundEntryId, c.found);
    // In both cases the recording is moved to the new dictation's id, although the source was made
    // with the interrupted one.
    EXPECT_EQ(recovered.record.session.sessionId, kOpenedId);
    EXPECT_EQ(recovered.leaseId, c.leaseId);
  }
}

}  // namespace
}  // namespace murmurquill
