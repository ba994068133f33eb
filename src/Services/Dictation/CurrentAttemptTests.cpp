#include "Services/Dictation/CurrentAttempt.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Services/Dictation/SessionIdTestSupport.h"

namespace murmurquill {
namespace {

const SessionId kRunningId = testing::taggedSessionId(1);
const SessionId kEarlierId = testing::taggedSessionId(2);

CapturedAudio audioOf(SessionId id) {
  CapturedAudio audio;
  audio.sessionId = id;
  audio.samples.assign(16, 1);
  return audio;
}

TEST(CurrentAttempt, TheRunningAttemptsDeliveryCancelAndSelectionSteps) {
  struct Case {
    const char* name;
    std::vector<std::function<void(CurrentAttempt&)>> steps;
    std::function<void(CurrentAttempt&)> check;
  };
  const Case cases[] = {
      {"a cancel before any delivery stops nothing but drops the session's later answers",
       {},
       [](CurrentAttempt& a) {
         EXPECT_FALSE(a.cancelSession().has_value());
         EXPECT_EQ(a.cancelledSession, kRunningId);
       }},
      {"a cancel during the delivery hands back the stop its token watches",
       {},
       [](CurrentAttempt& a) {
         const std::stop_token token = a.startDelivery(kRunningId);
         auto stop = a.cancelSession();
         ASSERT_TRUE(stop.has_value());
         stop->request_stop();
         EXPECT_TRUE(token.stop_requested());
       }},
      {"an earlier session's delivery is not this session's to stop",
       {[](CurrentAttempt& a) { a.startDelivery(kEarlierId); }},
       [](CurrentAttempt& a) { EXPECT_FALSE(a.cancelSession().has_value()); }},
      {"each delivery gets a fresh stop",
       {},
       [](CurrentAttempt& a) {
         const std::stop_token first = a.startDelivery(kRunningId);
         a.cancelSession()->request_stop();
         const std::stop_token second = a.startDelivery(kRunningId);
         EXPECT_TRUE(first.stop_requested());
         EXPECT_FALSE(second.stop_requested());
       }},
      {"the audio waits for the deferred selection of its own session only",
       {[](CurrentAttempt& a) { a.deferSelection(kRunningId); }},
       [](CurrentAttempt& a) {
         CapturedAudio other = audioOf(kEarlierId);
         EXPECT_FALSE(a.parkAudio(other));
         EXPECT_FALSE(other.samples.empty()) << "not taken";
         CapturedAudio own = audioOf(kRunningId);
         EXPECT_TRUE(a.parkAudio(own));
         const auto parked = a.endSelectionStep();
         ASSERT_TRUE(parked.has_value());
         EXPECT_EQ(parked->samples.size(), 16u);
         EXPECT_FALSE(a.pendingEditSelection.has_value());
       }},
      {"no deferred selection: no audio waits and the step ends empty",
       {},
       [](CurrentAttempt& a) {
         CapturedAudio own = audioOf(kRunningId);
         EXPECT_FALSE(a.parkAudio(own));
         EXPECT_FALSE(a.endSelectionStep().has_value());
       }},
      {"the edit's progress is news once, and again after a recovery takes over",
       {},
       [](CurrentAttempt& a) {
         EXPECT_TRUE(a.noteEditProgress());
         EXPECT_FALSE(a.noteEditProgress());
         DictationSession recovered;
         recovered.sessionId = kEarlierId;
         a.adoptRecovery(recovered, nullptr);
         EXPECT_EQ(a.session->sessionId, kEarlierId);
         EXPECT_TRUE(a.noteEditProgress());
       }},
      {"a new attempt keeps the capture requested for it",
       {[](CurrentAttempt& a) { a.capture.request(kRunningId, {}, {}); }},
       [](CurrentAttempt& a) {
         DictationSession next;
         next.sessionId = kRunningId;
         a.begin(next);
         EXPECT_TRUE(a.capture.requestedFor(kRunningId));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentAttempt attempt;
    DictationSession session;
    session.sessionId = kRunningId;
    attempt.begin(session);
    for (const auto& step : c.steps) step(attempt);
    c.check(attempt);
  }
}

TEST(CurrentAttempt, TheSessionLeaseAndRecordChangeHandsThroughTheAttemptsSteps) {
  const auto lease = std::make_shared<IRecordingArtifactLease>();
  struct Case {
    const char* name;
    std::function<void(CurrentAttempt&)> step;
    std::function<void(CurrentAttempt&)> check;
  };
  const Case cases[] = {
      {"the capture's lease is the attempt's until it closes, then the caller's to let go",
       [&](CurrentAttempt& a) { a.holdLease(lease); },
       [&](CurrentAttempt& a) {
         EXPECT_EQ(a.lease, lease);
         EXPECT_EQ(a.close(), lease);
         EXPECT_EQ(a.lease, nullptr);
         EXPECT_FALSE(a.session.has_value());
       }},
      {"the deferred selection read makes the session the edit, its record kept",
       [](CurrentAttempt& a) {
         DictationSession edit = *a.session;
         edit.intent = RecordingIntent::edit;
         a.selectionRead(edit);
       },
       [](CurrentAttempt& a) {
         EXPECT_EQ(a.session->intent, RecordingIntent::edit);
         EXPECT_EQ(a.recorder.record().flow, "dictation-flow");
       }},
      {"a recovery becomes the attempt with its lease and its own record",
       [&](CurrentAttempt& a) {
         DictationSession recovered;
         recovered.sessionId = kEarlierId;
         AttemptRecord record;
         record.flow = "recover";
         a.adoptRecovery(recovered, lease, AttemptRecorder(record));
       },
       [&](CurrentAttempt& a) {
         EXPECT_EQ(a.session->sessionId, kEarlierId);
         EXPECT_EQ(a.lease, lease);
         EXPECT_EQ(a.recorder.record().flow, "recover");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CurrentAttempt attempt;
    DictationSession session;
    session.sessionId = kRunningId;
    attempt.begin(session);
    AttemptRecord record;
    record.flow = "dictation-flow";
    attempt.recorder = AttemptRecorder(record);
    c.step(attempt);
    c.check(attempt);
  }
}

}  // namespace
}  // namespace murmurquill
