/*
 * Drives a history retry step by step against scripted stores and a scripted transcription
 * service, then checks the row's writes, the caller's answer and the state left behind. `Owner`
 * holds everything the retry shares or calls, and `Retrying` starts the retry and feeds it
 * answers. Each helper that answers also runs the manual executor until idle, so posted steps
 * finish before the next check. A recording must be loaded before a transcription can be answered,
 * because the transcription helpers reach for the newest request.
 */
#include "Services/Dictation/HistoryRetry.h"

#include <gtest/gtest.h>

#include "Services/Dictation/DictationControllerTestSupport.h"

namespace murmurquill {
namespace {

using dictationtest::CallLog;
using dictationtest::RetryAnswers;

const std::string rowId = "0d6c3a1e-5b7f-4e2a-9c81-3f4e5d6a7b80";

// The refusal cases start from this row and spoil one condition at a time. Its recording id equals
// its row id, so the lease check can compare against `rowId`. Its error and key are what a
// put-back row must show again.
HistoryItem failedRow() {
  HistoryItem item;
  item.id = rowId;
  item.audioId = "audio-7";
  item.flow = "dictation";
  item.language = "en";
  item.recordingArtifactId = rowId;
  item.audioAvailable = true;
  item.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
  item.transcriptionError = "network";
  item.transcriptionErrorKey = "Transcription.NetworkFailed";
  return item;
}

// The retry inside a stand-in for the controller that owns it: the lock, the recovery state it
// shares, the stores and services it calls, all scripted.
struct Owner {
  // Declared before the override that refers to it: members are destroyed in reverse order, so the
  // override ends while the clock still exists.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  CallLog log;
  ManualSerialExecutor executor;
  dictationtest::FakeConfiguration configuration;
  dictationtest::FakeHistory history{log};
  dictationtest::FakeArtifacts artifacts;
  dictationtest::FakeTranscription transcription{log};
  dictationtest::FakeHistoryEvents historyEvents;
  testing::RecordingMetrics metrics;
  AttemptReporter reports{&metrics, nullptr, "account-1", "test"};
  std::mutex mutex;
  RecoveryStateMachine recovery;
  // The retry holds references to these two pointers, not copies, so a session set here later
  // would be seen by it.
  IDictionaryDataSession* dictionary = nullptr;
  IToneDataSession* tone = nullptr;
  bool busy = false;
  int afterRetries = 0;
  // Last, because it is given references to the members above: they are built before it and
  // outlive it.
  HistoryRetry retry;

  // Without artifacts the retry gets a null recording store. The busy check reads `busy` at each
  // call, so a test can set it after construction.
  explicit Owner(bool withArtifacts = true)
      : retry({executor, configuration, &history, withArtifacts ? &artifacts : nullptr, &transcription, &historyEvents,
               reports},
              {mutex, recovery, dictionary, tone, [this] { return busy; }, [this] { ++afterRetries; }}) {
    history.saved.push_back(failedRow());
  }
};

struct Retrying {
  std::shared_ptr<Owner> owner;
  RetryAnswers answers;
  explicit Retrying(bool withArtifacts = true) : owner(std::make_shared<Owner>(withArtifacts)) {}
  void start(const std::string& id = rowId) {
    // This pointer addresses the retry but counts as ownership of the whole `Owner`, so a weak
    // pointer made from it expires when the owner goes.
    owner->retry.start(std::shared_ptr<HistoryRetry>(owner, &owner->retry), id, answers.callback());
    owner->executor.runUntilIdle();
  }
  void answerLoad(bool gone = false) {
    owner->artifacts.answerLoad(gone);
    owner->executor.runUntilIdle();
  }
  // Needs a request already made: before the recording is loaded `oneShots` is empty and `back()`
  // has nothing to refer to.
  ITranscriptionCallback& transcriptionCallback() { return *owner->transcription.oneShots.back().second; }
  void answer(std::optional<std::string> text) {
    TranscriptionResult result;
    result.sessionId = owner->transcription.oneShots.back().first.sessionId;
    result.text = std::move(text);
    result.transport = "websocket";
    transcriptionCallback().onResult(std::move(result));
    owner->executor.runUntilIdle();
  }
  void fail(TranscriptionFailureKind kind) {
    transcriptionCallback().onFailure(TranscriptionFailure{SessionId{}, kind, std::nullopt});
    owner->executor.runUntilIdle();
  }
  // Changes only the recovery state and discards the closed attempt. Nothing is posted, so the
  // retry finds the interruption at its next step.
  void interrupt() {
    std::lock_guard lock(owner->mutex);
    owner->recovery.interruptRetry();
  }
};

// What the retry did to the row and told its caller, once it is over.
struct Ending {
  std::vector<std::string> updates;
  HistoryRetryError error;
};

void expectEnded(const Retrying& run, const Ending& expected, const std::string& name) {
  EXPECT_EQ(run.owner->history.updates, expected.updates) << name;
  // Guards the indexing below. A failed assertion here leaves only this helper; the calling test
  // carries on with its own checks.
  ASSERT_EQ(run.answers.answers.size(), 1u) << name;
  EXPECT_EQ(run.answers.answers[0].first, rowId) << name;
  EXPECT_EQ(run.answers.answers[0].second, expected.error) << name;
  EXPECT_FALSE(run.owner->recovery.retryRunning()) << name;
}

TEST(HistoryRetrySteps, EachRoadFromStartToTheCallersAnswer) {
  const std::string pending = "pending:" + rowId;
  // The same text a fresh network failure writes, so those two endings differ only in the caller's
  // error: `retryFailed` for the failure, `noError` for a row put back.
  const std::string restored = "failed:" + rowId + ":network:Transcription.NetworkFailed";
  struct Case {
    std::string name;
    std::function<void(Retrying&)> drive;
    Ending ending;
    // Whether the service was asked at all, checked by counting its requests.
    bool transcribed;
  };
  const std::vector<Case> cases = {
      {"transcribed again",
       [](Retrying& r) {
         r.answerLoad();
         r.answer("Hello again");
       },
       {{pending, "completed:" + rowId + ":Hello again"}, HistoryRetryError::noError},
       true},
      {"a blank transcript leaves the row empty",
       [](Retrying& r) {
         r.answerLoad();
         // Blank text counts as an answer: it is written as a completed row with empty text. Only
         // a missing text, in the next case, is a failure.
         r.answer("  ");
       },
       {{pending, "completed:" + rowId + ":"}, HistoryRetryError::noError},
       true},
      {"an answer without text fails the row",
       [](Retrying& r) {
         r.answerLoad();
         r.answer(std::nullopt);
       },
       {{pending, "failed:" + rowId + ":empty_response:Transcription.EmptyResponse"}, HistoryRetryError::retryFailed},
       true},
      {"the recording is gone from the store",
       [](Retrying& r) { r.answerLoad(true); },
       {{pending, "failed:" + rowId + ":audio_unavailable:Transcription.AudioUnavailable"},
        HistoryRetryError::recordingUnavailable},
       false},
      {"the transcription failed",
       [](Retrying& r) {
         r.answerLoad();
         r.fail(TranscriptionFailureKind::networkFailed);
       },
       {{pending, "failed:" + rowId + ":network:Transcription.NetworkFailed"}, HistoryRetryError::retryFailed},
       true},
      {"interrupted while the recording loads: the row is put back",
       [](Retrying& r) {
         // Interrupted before the load is answered, so the loaded recording must not lead to a
         // transcription request.
         r.interrupt();
         r.answerLoad();
       },
       {{pending, restored}, HistoryRetryError::noError},
       false},
      {"interrupted while transcribing: its answer is not taken",
       [](Retrying& r) {
         r.answerLoad();
         r.interrupt();
         r.answer("Too late");
       },
       {{pending, "failed:" + rowId + ":user_cancelled:user_cancelled"}, HistoryRetryError::retryFailed},
       true},
      {"the transcription was cancelled: the row is put back",
       [](Retrying& r) {
         r.answerLoad();
         r.fail(TranscriptionFailureKind::cancelled);
       },
       {{pending, restored}, HistoryRetryError::noError},
       true},
  };
  for (const Case& c : cases) {
    // A fresh owner for each case, so the counts below start from zero.
    Retrying run;
    run.start();
    EXPECT_TRUE(run.owner->recovery.retryRunning()) << c.name;
    ASSERT_EQ(run.owner->artifacts.loads.size(), 1u) << c.name;
    c.drive(run);
    expectEnded(run, c.ending, c.name);
    EXPECT_EQ(run.owner->transcription.oneShots.size(), c.transcribed ? 1u : 0u) << c.name;
    EXPECT_EQ(run.owner->afterRetries, 1) << c.name;
    // One notification, though the row was written twice: first as pending, then with its ending.
    EXPECT_EQ(run.owner->history.notifications, 1) << c.name;
    // Leased once on every road, including those that end before transcription.
    EXPECT_EQ(run.owner->artifacts.leased, std::vector<std::string>{rowId}) << c.name;
  }
}

TEST(HistoryRetrySteps, ARetryRefusedAtTheStartAnswersAtOnceAndTouchesNoRow) {
  struct Case {
    std::string name;
    std::function<void(Retrying&)> arrange;
    std::string entry;
    HistoryRetryError error;
    // Defaults to true, so only the case without a recording store has to name it.
    bool withArtifacts = true;
  };
  const std::vector<Case> cases = {
      {"no such row", [](Retrying&) {}, "missing", HistoryRetryError::entryNotFound},
      {"the row has no recording", [](Retrying& r) { r.owner->history.saved[0].audioAvailable = false; }, rowId,
       HistoryRetryError::notRetryable},
      {"the controller is busy", [](Retrying& r) { r.owner->busy = true; }, rowId, HistoryRetryError::busy},
      {"another retry runs", [](Retrying& r) { r.owner->recovery.beginRetry(nullptr); }, rowId,
       HistoryRetryError::busy},
      {"no recording store", [](Retrying&) {}, rowId, HistoryRetryError::recordingUnavailable, false},
  };
  for (const Case& c : cases) {
    Retrying run(c.withArtifacts);
    // Arranged before `start`, which must already find the obstacle. For a running retry,
    // `beginRetry` with a null lease is enough: it sets the phase, which is what makes the second
    // retry busy.
    c.arrange(run);
    run.start(c.entry);
    EXPECT_TRUE(run.owner->history.updates.empty()) << c.name;
    ASSERT_EQ(run.answers.answers.size(), 1u) << c.name;
    // The answer repeats the id the caller asked for, even when no row has it, as with "missing".
    EXPECT_EQ(run.answers.answers[0], std::make_pair(c.entry, c.error)) << c.name;
    EXPECT_EQ(run.owner->afterRetries, 0) << c.name;
    EXPECT_TRUE(run.owner->metrics.events().empty()) << c.name;
  }
}

TEST(HistoryRetrySteps, APendingRowTheStoreCouldNotWriteEndsTheRetry) {
  Retrying run;
  // The write that marks the row pending fails, so the recording must not be requested, and the
  // retry must still be closed or later ones would be refused as busy.
  run.owner->history.failUpdates = true;
  run.start();
  EXPECT_TRUE(run.owner->artifacts.loads.empty());
  ASSERT_EQ(run.answers.answers.size(), 1u);
  EXPECT_EQ(run.answers.answers[0].second, HistoryRetryError::persistenceFailed);
  EXPECT_FALSE(run.owner->recovery.retryRunning());
}

TEST(HistoryRetrySteps, ARetriedRowsTimingGoesToTheBackendWithTheRow) {
  Retrying run;
  run.owner->history.saved[0].serverEntryId = 12;
  run.start();
  run.answerLoad();
  // Built by hand because `answer` has no way to pass a timing.
  TranscriptionResult result;
  result.sessionId = run.owner->transcription.oneShots.back().first.sessionId;
  result.text = "Timed";
  result.audioEndToProcessedMs = 340;
  run.transcriptionCallback().onResult(std::move(result));
  run.owner->executor.runUntilIdle();
  ASSERT_EQ(run.owner->historyEvents.metadata.size(), 1u);
  // The timing is filed under the row's audio id, not its row id, and the number is sent as text:
  // 340 becomes "340".
  EXPECT_EQ(run.owner->historyEvents.metadata[0].first, "audio-7");
  EXPECT_EQ(run.owner->historyEvents.metadata[0].second.at(std::string(historyWords::clientAudioEndToProcessedMs)),
            "340");
  EXPECT_EQ(run.answers.answers.at(0).second, HistoryRetryError::noError);
}

TEST(HistoryRetrySteps, AnAnswerAfterItsOwnerIsGoneIsDroppedWithTheCallersCallback) {
  Retrying run;
  run.start();
  ASSERT_EQ(run.owner->artifacts.loads.size(), 1u);
  // Taken out of the fake store, which is destroyed with the owner; the load's callback has to
  // survive to be answered afterwards.
  auto load = std::move(run.owner->artifacts.loads.front());
  run.owner->artifacts.loads.clear();
  std::weak_ptr<Owner> gone = run.owner;
  run.owner.reset();
  // Proves that the load's callback, still held here, does not keep the owner alive.
  ASSERT_TRUE(gone.expired());
  RecordingArtifactLoadResult result;
  result.status = RecordingArtifactLoadStatus::unavailable;
  load.second->onLoaded(std::move(result));
  // Destroys the adapter before the check, so an answer sent from its destructor would be caught
  // too. `answers` belongs to `run`, not to the owner, and can still be read.
  load.second.reset();
  EXPECT_TRUE(run.answers.answers.empty());
}

}  // namespace
}  // namespace murmurquill
