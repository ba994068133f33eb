#include <gtest/gtest.h>

#include "Services/Dictation/DictationControllerTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::Harness;
using dictationtest::text;
using dictationtest::verifiedPaste;
using dictationtest::RetryAnswers;

const std::string entryId = "6f1c0a52-9a3e-4d1b-8c55-0e2f7b9d4a10";

// A row whose streaming attempt failed for want of the network, its recording kept.
HistoryItem failedRow() {
  HistoryItem item;
  item.id = entryId;
  item.audioId = "audio-1";
  item.serverEntryId = 77;
  item.flow = "dictation";
  item.language = "de";
  item.recordingArtifactId = entryId;
  item.audioAvailable = true;
  item.status = "failed";
  item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  item.transcriptionError = "network";
  item.transcriptionErrorKey = "Transcription.NetworkFailed";
  item.metadata["tone_app_id"] = "notepad.exe";
  item.metadata["tone_id"] = "formal";
  return item;
}

struct RetryRun {
  Harness h;
  RetryAnswers answers;
  explicit RetryRun(Harness::Options options = {}) {
    h.makeStarted(options);
    h.history.saved.push_back(failedRow());
  }
  void retry(const std::string& id = entryId) {
    h.controller->retry(id, answers.callback());
    h.run();
  }
  // Retries the row and answers the recording load; the transcription is then outstanding.
  void retryUpToTranscription() {
    retry();
    ASSERT_EQ(h.artifacts.loads.size(), 1u);
    h.artifacts.answerLoad();
    h.run();
    ASSERT_EQ(h.transcription.oneShots.size(), 1u);
  }
  ITranscriptionCallback& transcriptionCallback() { return *h.transcription.oneShots.back().second; }
  TranscriptionResult result(std::string words) const {
    TranscriptionResult r;
    r.sessionId = h.transcription.oneShots.back().first.sessionId;
    r.text = std::move(words);
    r.transport = "websocket";
    return r;
  }
  std::vector<std::pair<std::string, HistoryRetryError>> only(HistoryRetryError error) const {
    return {{entryId, error}};
  }
};

TEST(HistoryRetry, ARetryTranscribesTheStoredRecordingIntoTheRowOnly) {
  RetryRun r;
  r.h.dictionary.replacements["hallo welt"] = "Hallo Welt";
  r.retry();
  EXPECT_EQ(r.h.history.updates, (std::vector<std::string>{"pending:" + entryId}));
  EXPECT_EQ(r.h.artifacts.leased, (std::vector<std::string>{entryId}));
  EXPECT_TRUE(r.h.controller->isBusy());
  r.h.artifacts.answerLoad();
  r.h.run();
  ASSERT_EQ(r.h.transcription.oneShots.size(), 1u);
  const TranscriptionRequest& request = r.h.transcription.oneShots[0].first;
  EXPECT_EQ(request.audio.samples.size(), 16000u);
  EXPECT_EQ(request.language, "de");
  EXPECT_EQ(request.scenario, "dictation");
  EXPECT_EQ(request.historyEntryId, 77);
  EXPECT_EQ(request.audioId, "audio-1");
  EXPECT_EQ(request.toneAppId, canonicalApplicationName("notepad.exe"));
  EXPECT_EQ(request.toneId, "formal");
  EXPECT_FALSE(request.editContext);

  TranscriptionResult result = r.result("hallo welt");
  result.audioEndToProcessedMs = 420;
  r.transcriptionCallback().onResult(result);
  r.h.run();
  EXPECT_EQ(r.h.history.updates.back(), "completed:" + entryId + ":Hallo Welt");
  EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::noError));
  EXPECT_TRUE(r.h.injection.deliveries.empty()) << "a retry inserts nothing";
  EXPECT_FALSE(r.h.controller->isBusy());
  EXPECT_EQ(r.h.phase(), ControllerPhase::ready);
  // The row's processing time reaches the backend under its audio id.
  ASSERT_EQ(r.h.historyEvents.metadata.size(), 1u);
  EXPECT_EQ(r.h.historyEvents.metadata[0].first, "audio-1");
  EXPECT_EQ(r.h.historyEvents.metadata[0].second.at("client_audio_end_to_processed_ms"), "420");

  const MetricEvent started = r.h.onlyEvent("dictation_attempt");
  EXPECT_EQ(text(started, "trigger_source"), "history_retry");
  EXPECT_EQ(text(started, "operation_type"), "history_retry");
  EXPECT_EQ(text(started, "recording_id"), entryId);
  const MetricEvent completed = r.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(completed, "status"), "success");
  EXPECT_EQ(text(completed, "generation_status"), "ready");
  EXPECT_EQ(text(completed, "text_verification_reason"), "history_only");
  EXPECT_EQ(text(completed, "dictation_id"), text(started, "dictation_id"));
  EXPECT_TRUE(r.h.eventsNamed("dictation").empty());
}

TEST(HistoryRetry, RowsThatCannotBeRetriedAreRefusedWithoutAWrite) {
  struct Case {
    const char* name;
    void (*change)(HistoryItem&);
    std::string id;
    HistoryRetryError error;
  };
  const Case cases[] = {
      {"failed for good", [](HistoryItem& e) { e.transcriptionStatus = HistoryTranscriptionStatus::failedPermanent; },
       entryId, HistoryRetryError::notRetryable},
      {"no recording", [](HistoryItem& e) { e.recordingArtifactId.reset(); }, entryId, HistoryRetryError::notRetryable},
      {"recording gone", [](HistoryItem& e) { e.audioAvailable = false; }, entryId, HistoryRetryError::notRetryable},
      {"unknown entry", [](HistoryItem&) {}, "no-such-entry", HistoryRetryError::entryNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRun r;
    c.change(r.h.history.saved.back());
    r.retry(c.id);
    EXPECT_EQ(r.answers.answers, (std::vector<std::pair<std::string, HistoryRetryError>>{{c.id, c.error}}));
    EXPECT_TRUE(r.h.history.updates.empty());
    EXPECT_TRUE(r.h.artifacts.loads.empty());
    EXPECT_TRUE(r.h.metrics.events().empty());
    EXPECT_FALSE(r.h.controller->isBusy());
  }
}

TEST(HistoryRetry, IsBusyWhileRecordingOrWhileAnotherRetryRuns) {
  {
    RetryRun r;
    r.h.startRecordingFor(1s);
    r.retry();
    EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::busy));
  }
  {
    RetryRun r;
    r.retry();
    r.retry();
    EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::busy));
    std::future<bool> suspend = r.h.controller->requestSuspend();
    r.h.run();
    EXPECT_FALSE(suspend.get()) << "no suspension while a retry runs";
  }
}

TEST(HistoryRetry, WithoutTheRecordingStoreTheAnswerIsImmediate) {
  RetryRun r(Harness::Options{.artifacts = false});
  r.retry();
  EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::recordingUnavailable));
  EXPECT_TRUE(r.h.history.updates.empty());
}

TEST(HistoryRetry, ARecordingGoneBeforeLoadingFailsTheRowAsAudioUnavailable) {
  RetryRun r;
  r.retry();
  r.h.artifacts.answerLoad(/*gone=*/true);
  r.h.run();
  EXPECT_EQ(r.h.history.updates.back(), "failed:" + entryId + ":audio_unavailable:Transcription.AudioUnavailable");
  EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::recordingUnavailable));
  EXPECT_TRUE(r.h.transcription.oneShots.empty());
  const MetricEvent completed = r.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(completed, "status"), "failure");
  EXPECT_EQ(text(completed, "failure_reason"), "audio_unavailable");
}

TEST(HistoryRetry, ATranscriptionOutcomeEndsTheRowAsItSays) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::int32_t resultKind;
    std::optional<TranscriptionEditAction> action;
    std::optional<TranscriptionFailureKind> failure;
    std::string update;
    HistoryRetryError error;
    std::string generation;
  };
  const Case cases[] = {
      {"blank text", std::string(" \t"), 0, std::nullopt, std::nullopt, "completed:" + entryId + ":",
       HistoryRetryError::noError, "empty_response"},
      {"no text", std::nullopt, 0, std::nullopt, std::nullopt,
       "failed:" + entryId + ":empty_response:Transcription.EmptyResponse", HistoryRetryError::retryFailed, "<absent>"},
      {"edit not applicable", std::string("x"), 1, TranscriptionEditAction::noOp, std::nullopt,
       "failed:" + entryId + ":edit_no_op:Editing.CouldNotEdit", HistoryRetryError::retryFailed, "<absent>"},
      {"server failure", std::nullopt, 0, std::nullopt, TranscriptionFailureKind::serverFailed,
       "failed:" + entryId + ":server:Transcription.ServerFailed", HistoryRetryError::retryFailed, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RetryRun r;
    r.retryUpToTranscription();
    if (c.failure) {
      TranscriptionFailure failure;
      failure.kind = *c.failure;
      r.transcriptionCallback().onFailure(failure);
    } else {
      TranscriptionResult result = r.result("");
      result.text = c.text;
      result.resultKind = c.resultKind;
      result.editAction = c.action;
      r.transcriptionCallback().onResult(result);
    }
    r.h.run();
    EXPECT_EQ(r.h.history.updates.back(), c.update);
    EXPECT_EQ(r.answers.answers, r.only(c.error));
    const MetricEvent completed = r.h.onlyEvent("dictation_attempt_completed");
    EXPECT_EQ(text(completed, "generation_status"), c.generation == "<absent>" ? "failed" : c.generation);
    if (c.error != HistoryRetryError::noError) {
      EXPECT_EQ(text(completed, "status"), "failure");
    }
  }
}

TEST(HistoryRetry, ARetryInterruptedByASessionLockPutsTheRowBack) {
  RetryRun r;
  r.retryUpToTranscription();
  const int closedBefore = r.h.transcription.closeAllCalls;
  r.h.controller->cancel(CancelReason::sessionLocked);
  r.h.run();
  EXPECT_GT(r.h.transcription.closeAllCalls, closedBefore);
  const MetricEvent completed = r.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(completed, "status"), "cancelled");
  EXPECT_EQ(text(completed, "cancel_reason"), "session_locked");
  EXPECT_TRUE(r.answers.answers.empty()) << "the row is not put back before the transcription ends";

  TranscriptionFailure closed;
  closed.kind = TranscriptionFailureKind::cancelled;
  r.transcriptionCallback().onFailure(closed);
  r.h.run();
  EXPECT_EQ(r.h.history.updates.back(), "failed:" + entryId + ":network:Transcription.NetworkFailed");
  const HistoryItem row = *r.h.history.findEntry(entryId);
  EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::failedRetryable);
  EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::noError));
  EXPECT_EQ(r.h.eventsNamed("dictation_attempt_completed").size(), 1u) << "the attempt is reported once";
  EXPECT_FALSE(r.h.controller->isBusy());
}

TEST(HistoryRetry, LeavingOnboardingInterruptsARetryAsAnAutomaticInterruption) {
  RetryRun r;
  r.h.controller->setOnboardingActive(true);
  r.retryUpToTranscription();
  r.h.controller->setOnboardingActive(false);
  r.h.run();
  const MetricEvent completed = r.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(completed, "status"), "cancelled");
  EXPECT_EQ(text(completed, "cancel_reason"), "automatic_interruption");
  EXPECT_GE(r.h.transcription.closeAllCalls, 1);
}

TEST(HistoryRetry, AFailedPendingMarkEndsInPersistenceFailed) {
  RetryRun r;
  r.h.history.failUpdates = true;
  r.retry();
  EXPECT_EQ(r.answers.answers, r.only(HistoryRetryError::persistenceFailed));
  EXPECT_TRUE(r.h.artifacts.loads.empty());
  const MetricEvent completed = r.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(completed, "failure_reason"), "history_persistence_failed");
  EXPECT_EQ(text(completed, "attempt_phase"), "history_persistence");
}

TEST(HistoryRetry, ADestroyedControllerNeverAnswers) {
  RetryRun r;
  r.retry();
  r.h.controller.reset();
  r.h.artifacts.answerLoad();
  r.h.run();
  EXPECT_TRUE(r.answers.answers.empty());
  EXPECT_TRUE(r.h.transcription.oneShots.empty());
}

// A streamed attempt that failed for want of the network, leaving a retryable row.
struct FailedAttempt {
  Harness h;
  SessionId id;
  explicit FailedAttempt(TranscriptionFailureKind kind = TranscriptionFailureKind::networkFailed,
                         Harness::Options options = {}) {
    h.makeStarted(options);
    id = h.recordAndTranscribe();
    TranscriptionFailure failure;
    failure.sessionId = id;
    failure.kind = kind;
    h.transcription.answering()->onFailure(failure);
    h.run();
  }
};

TEST(RecordingRecovery, AFailedAttemptIsTranscribedOnceFromItsReloadedRecordingAndDelivered) {
  FailedAttempt f;
  ASSERT_EQ(f.h.phase(), ControllerPhase::failed);
  ASSERT_TRUE(f.h.snapshot().failedHistoryEntry && f.h.snapshot().failedHistoryEntry->retryable);
  f.h.controller->recoverLastRecording();
  f.h.run();
  EXPECT_TRUE(f.h.snapshot().recovering);
  ASSERT_EQ(f.h.artifacts.loads.size(), 1u);
  EXPECT_EQ(f.h.artifacts.loads[0].first, formatUuid(f.id));
  f.h.artifacts.answerLoad(false, 24000);
  f.h.run();
  ASSERT_EQ(f.h.transcription.oneShots.size(), 1u);
  const TranscriptionRequest& request = f.h.transcription.oneShots[0].first;
  EXPECT_EQ(request.audio.samples.size(), 24000u) << "the reloaded recording is what is sent";
  EXPECT_EQ(request.audioId, formatUuid(f.id));
  EXPECT_EQ(f.h.phase(), ControllerPhase::processing);
  EXPECT_FALSE(f.h.snapshot().recovering);
  f.h.transcription.oneShots[0].second->onResult(f.h.finalText(request.sessionId, "second time lucky"));
  f.h.run();
  ASSERT_EQ(f.h.injection.deliveries.size(), 1u);
  EXPECT_EQ(f.h.injection.deliveries[0].first.text, "second time lucky");
  // Asking again while it runs does nothing.
  f.h.controller->recoverLastRecording();
  f.h.run();
  EXPECT_EQ(f.h.transcription.oneShots.size(), 1u);
  EXPECT_EQ(f.h.eventsNamed("dictation_attempt").size(), 2u) << "the dictation and its one recovery";
}

TEST(RecordingRecovery, AGoneRecordingReportsAudioUnavailableAndWithdrawsTheOffer) {
  FailedAttempt f;
  f.h.controller->recoverLastRecording();
  f.h.run();
  f.h.artifacts.answerLoad(/*gone=*/true);
  f.h.run();
  EXPECT_TRUE(f.h.transcription.oneShots.empty());
  const ControllerSnapshot s = f.h.snapshot();
  ASSERT_TRUE(s.failedHistoryEntry);
  EXPECT_FALSE(s.failedHistoryEntry->retryable);
  EXPECT_FALSE(s.failedHistoryEntry->recordingAvailable);
  const MetricEvent recover = f.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(recover, "status"), "failure");
  EXPECT_EQ(text(recover, "failure_reason"), "audio_unavailable");
  EXPECT_EQ(text(recover, "operation_type"), "recover");
  f.h.controller->recoverLastRecording();
  f.h.run();
  EXPECT_TRUE(f.h.artifacts.loads.empty()) << "no longer offered";
}

TEST(RecordingRecovery, OfflineOnlyANetworkFailureIsRecoveredAndNeverACancel) {
  {
    FailedAttempt f(TranscriptionFailureKind::serverFailed, Harness::Options{.network = true});
    f.h.network.set(false);
    f.h.run();
    f.h.controller->recoverLastRecording();
    f.h.run();
    EXPECT_TRUE(f.h.artifacts.loads.empty()) << "a server failure waits for the network";
  }
  {
    FailedAttempt f(TranscriptionFailureKind::networkFailed, Harness::Options{.network = true});
    f.h.network.set(false);
    f.h.run();
    f.h.controller->recoverLastRecording();
    f.h.run();
    EXPECT_EQ(f.h.artifacts.loads.size(), 1u);
  }
  {
    Harness h;
    h.makeStarted(Harness::Options{.network = true});
    const SessionId id = h.startRecordingFor(1s);
    h.controller->cancel(CancelReason::escape);
    h.run();
    h.capture.last().onCapturedAudio(h.speech(id));
    h.run();
    ASSERT_EQ(h.snapshot().recoveryKind, RecoveryOffer::interruptedRecording);
    h.network.set(false);
    h.run();
    h.controller->recoverLastRecording();
    h.run();
    EXPECT_TRUE(h.transcription.oneShots.empty());
    EXPECT_EQ(h.phase(), ControllerPhase::cancelled);
    EXPECT_TRUE(h.eventsNamed("dictation_attempt_completed").empty()) << "no recovery attempt was opened";
  }
}

TEST(RecordingRecovery, ANewStartWhileTheRecordingLoadsEndsTheRecoveryAsCancelled) {
  FailedAttempt f;
  f.h.controller->recoverLastRecording();
  f.h.run();
  f.h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  f.h.run();
  const MetricEvent recover = f.h.onlyEvent("dictation_attempt_completed");
  EXPECT_EQ(text(recover, "status"), "cancelled");
  EXPECT_EQ(text(recover, "cancel_reason"), "automatic_interruption");
  f.h.artifacts.answerLoad();
  f.h.run();
  EXPECT_TRUE(f.h.transcription.oneShots.empty()) << "the late recording is dropped";
}

}  // namespace
}  // namespace murmurquill
