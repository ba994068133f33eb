/*
 * Drives AttemptCapture through a request and its adoption or discard, through the deletion marks,
 * and through late answers to an interrupted attempt. The first and last tests are tables: a loop
 * gives each case a fresh AttemptCapture, plays its steps or answers in order and checks what is
 * left. The deletion test is one sequence on a single object, since it is about what survives from
 * call to call.
 */
#include "Services/Dictation/AttemptCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "Services/Dictation/SessionIdTestSupport.h"

namespace murmurquill {
namespace {

const SessionId kRequestedId = testing::taggedSessionId(1);
const SessionId kAnotherId = testing::taggedSessionId(2);
// The three times differ so that a check can tell which call's time was kept: 5 s for the request,
// 6 s for the first stamp, 7 s for whatever comes after.
const AttemptCapture::TimePoint kAsked = AttemptCapture::TimePoint(std::chrono::seconds(5));
const AttemptCapture::TimePoint kFirstSound = AttemptCapture::TimePoint(std::chrono::seconds(6));
const AttemptCapture::TimePoint kAgain = AttemptCapture::TimePoint(std::chrono::seconds(7));

StageFailure stageNamed(const char* stage) {
  StageFailure failure;
  failure.firstStage = stage;
  return failure;
}

// Each case begins with kRequestedId already requested at kAsked with language "de". A case with
// no steps therefore checks the state right after the request.
TEST(AttemptCapture, FromTheRequestToItsAdoptionOrDiscard) {
  struct Case {
    const char* name;
    std::vector<std::function<void(AttemptCapture&)>> steps;
    std::function<void(AttemptCapture&)> check;
  };
  const Case cases[] = {
      {"a request waits for an attempt, prepared with its settings",
       {},
       [](AttemptCapture& c) {
         EXPECT_TRUE(c.requested());
         EXPECT_TRUE(c.requestedFor(kRequestedId));
         EXPECT_FALSE(c.requestedFor(kAnotherId));
         ASSERT_NE(c.prepared(), nullptr);
         EXPECT_EQ(c.prepared()->requestedAt, kAsked);
         EXPECT_EQ(c.prepared()->settings.language, "de");
       }},
      {"a start before the adoption is kept for the attempt",
       {[](AttemptCapture& c) { EXPECT_TRUE(c.notePreparedStarted(kRequestedId)); },
        [](AttemptCapture& c) { EXPECT_FALSE(c.notePreparedStarted(kAnotherId)); }},
       [](AttemptCapture& c) {
         // Taking the capture empties only the prepared slot; the requested flag falls when
         // adopted is called. That call still returns false here, because notePreparedStarted sets
         // a flag inside the prepared capture and does not stamp a start.
         const auto taken = c.takePrepared(kRequestedId);
         ASSERT_TRUE(taken.has_value());
         EXPECT_TRUE(taken->captureStarted);
         EXPECT_EQ(c.prepared(), nullptr);
         EXPECT_TRUE(c.requested()) << "requested until the attempt confirmed it";
         EXPECT_FALSE(c.adopted(kRequestedId)) << "no first sound stamped";
         EXPECT_FALSE(c.requested());
       }},
      {"a failure before the adoption is parked for the attempt, another's is not",
       {[](AttemptCapture& c) {
          AudioCaptureFailure other;
          other.sessionId = kAnotherId;
          // The refusal depends on the session id alone, and it comes before the failure would be
          // moved from.
          EXPECT_FALSE(c.parkPreparedFailure(other));
        },
        [](AttemptCapture& c) {
          AudioCaptureFailure failure;
          failure.sessionId = kRequestedId;
          failure.kind = AudioCaptureFailureKind::noMicrophone;
          EXPECT_TRUE(c.parkPreparedFailure(failure));
        }},
       [](AttemptCapture& c) {
         // A failed ASSERT returns from this lambda only, which guards the dereferences below and
         // lets the remaining cases run.
         ASSERT_NE(c.prepared(), nullptr);
         ASSERT_TRUE(c.prepared()->parkedFailure.has_value());
         EXPECT_EQ(c.prepared()->parkedFailure->kind, AudioCaptureFailureKind::noMicrophone);
       }},
      {"another attempt cannot take the prepared capture",
       {},
       [](AttemptCapture& c) {
         // A refused take must leave the capture in place for the attempt it belongs to.
         EXPECT_FALSE(c.takePrepared(kAnotherId).has_value());
         EXPECT_NE(c.prepared(), nullptr);
       }},
      {"the first sound's time and diagnostics stay with their session",
       {[](AttemptCapture& c) { c.stampStart(kRequestedId, stageNamed("open"), kFirstSound); },
        [](AttemptCapture& c) { c.stampStart(kRequestedId, stageNamed("later"), kAgain); }},
       [](AttemptCapture& c) {
         // The second stamp, at 7 s with stage "later", names the session already stamped, so the
         // 6 s time and the "open" diagnostics stay.
         EXPECT_EQ(c.startTimeFor(kRequestedId), kFirstSound);
         ASSERT_NE(c.startDiagnosticsFor(kRequestedId), nullptr);
         EXPECT_STREQ(c.startDiagnosticsFor(kRequestedId)->firstStage, "open");
         EXPECT_FALSE(c.startTimeFor(kAnotherId).has_value());
         EXPECT_EQ(c.startDiagnosticsFor(kAnotherId), nullptr);
         // The stamp alone makes this true; the prepared capture was never taken in this case.
         EXPECT_TRUE(c.adopted(kRequestedId));
       }},
      {"an armed session with nothing stamped counts as started, another's stamp does not",
       {},
       [](AttemptCapture& c) {
         // With no stamp there is nothing to contradict the session, so the answer is true. Once
         // kAnotherId is stamped, the same question for kRequestedId turns false.
         EXPECT_TRUE(c.startedOrUnknown(kRequestedId));
         c.stampStart(kAnotherId, {}, kFirstSound);
         EXPECT_FALSE(c.startedOrUnknown(kRequestedId));
       }},
      {"a new request forgets the last capture's start",
       {[](AttemptCapture& c) { c.stampStart(kRequestedId, {}, kFirstSound); },
        [](AttemptCapture& c) { c.request(kAnotherId, kAgain, {}); }},
       [](AttemptCapture& c) {
         // The second request overwrites the prepared capture and clears the stamp, although the
         // first was neither adopted nor discarded.
         EXPECT_TRUE(c.requestedFor(kAnotherId));
         EXPECT_FALSE(c.startedFor(kRequestedId));
         EXPECT_EQ(c.prepared()->sessionId, kAnotherId);
       }},
      {"a discard forgets the request and the prepared capture",
       {[](AttemptCapture& c) { c.stampStart(kRequestedId, {}, kFirstSound); }, [](AttemptCapture& c) { c.discard(); }},
       [](AttemptCapture& c) {
         // After a discard the session is hidden by the cleared flag and the stamp is gone as
         // well, so nothing of the request can be read back.
         EXPECT_FALSE(c.requested());
         EXPECT_FALSE(c.requestedSession().has_value());
         EXPECT_EQ(c.prepared(), nullptr);
         EXPECT_FALSE(c.startedFor(kRequestedId));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptCapture capture;
    TranscriptionSettings settings;
    settings.language = "de";
    capture.request(kRequestedId, kAsked, settings);
    for (const auto& step : c.steps) step(capture);
    c.check(capture);
  }
}

// The mark is consumed by the first matching take, and a take for another session leaves it alone.
TEST(AttemptCapture, ADiscardedAttemptsRecordingIsMarkedForDeletionUntilItComes) {
  AttemptCapture capture;
  const SessionId discarded = testing::taggedSessionId(3);
  const SessionId kept = testing::taggedSessionId(4);
  EXPECT_FALSE(capture.takeDeletionMark(discarded)) << "nothing is marked yet";
  capture.markForDeletion(discarded);
  EXPECT_FALSE(capture.takeDeletionMark(kept)) << "only the discarded attempt's recording";
  EXPECT_TRUE(capture.takeDeletionMark(discarded));
  EXPECT_FALSE(capture.takeDeletionMark(discarded)) << "once: a second answer is not deleted again";
  // The same session id is used on purpose: request and discard reset the capture's own fields,
  // and the set of marks must not be among them.
  capture.request(discarded, {}, {});
  capture.discard();
  capture.markForDeletion(discarded);
  EXPECT_TRUE(capture.takeDeletionMark(discarded)) << "a capture request and discard leave the mark";
}

// An interrupted attempt's capture may still answer with its recording or its failure; what the
// answer finds depends on what was interrupted and on what came first.
TEST(AttemptCapture, AnInterruptedAttemptsLateAnswerFindsWhatItsInterruptionLeft) {
  // The two ways a capture can answer late: recording goes to lateRecording, failure to
  // lateFailure.
  enum class Answer { recording, failure };
  const SessionId interrupted = testing::taggedSessionId(5);
  const SessionId other = testing::taggedSessionId(6);
  struct Case {
    const char* name;
    bool interrupt;
    bool awaitsRecording;
    std::vector<Answer> answers;
    // What each answer found: none, the attempt over (0), or over with its session awaiting (1).
    std::vector<std::optional<int>> found;
  };
  // Order matters in these cases. With failure then recording, the failure erases the awaiting
  // session, so both answers find 0; with two recordings, the first takes the session and finds 1,
  // the second finds 0.
  const Case cases[] = {
      {"an attempt never interrupted is not over",
       false,
       false,
       {Answer::recording, Answer::failure},
       {std::nullopt, std::nullopt}},
      {"a recording awaited is handed its session once", true, true, {Answer::recording, Answer::recording}, {1, 0}},
      {"a recording nothing awaits finds the attempt over", true, false, {Answer::recording}, {0}},
      {"a failure means no recording comes: nothing awaits it after",
       true,
       true,
       {Answer::failure, Answer::recording},
       {0, 0}},
      {"the attempt stays over after its recording came", true, true, {Answer::recording, Answer::failure}, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptCapture capture;
    DictationSession session;
    session.sessionId = interrupted;
    if (c.interrupt) capture.attemptInterrupted(session, c.awaitsRecording);
    EXPECT_EQ(capture.interrupted(interrupted), c.interrupt);
    EXPECT_EQ(capture.awaitsRecording(interrupted), c.awaitsRecording);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      SCOPED_TRACE(i);
      // Stays empty when the capture reports that the attempt was not interrupted, which keeps
      // that result apart from 0, an interrupted attempt with no session awaiting.
      std::optional<int> found;
      if (c.answers[i] == Answer::recording) {
        if (const auto late = capture.lateRecording(interrupted)) {
          found = late->awaited ? 1 : 0;
          if (late->awaited) EXPECT_EQ(late->awaited->sessionId, interrupted);
        }
      } else if (capture.lateFailure(interrupted)) {
        found = 0;
      }
      EXPECT_EQ(found, c.found[i]);
    }
    // Holds for each case: where a session was awaited, the first answer removed it, and in the
    // others none was ever entered.
    EXPECT_FALSE(capture.awaitsAnyRecording()) << "every awaited recording came or failed";
    EXPECT_FALSE(capture.lateRecording(other).has_value()) << "another session's attempt is not over";
    EXPECT_FALSE(capture.lateFailure(other));
  }
}

}  // namespace
}  // namespace murmurquill
