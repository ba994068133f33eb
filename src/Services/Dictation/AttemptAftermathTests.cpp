#include "Services/Dictation/AttemptAftermath.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Services/Dictation/SessionIdTestSupport.h"

namespace murmurquill {
namespace {

const SessionId kEditedId = testing::taggedSessionId(1);
const SessionId kStrangerId = testing::taggedSessionId(2);

EditApplyResult appliedWithUndo() {
  EditApplyResult result;
  result.sessionId = kEditedId;
  result.applied = true;
  result.undo = EditUndoRecord{};
  result.undo->sessionId = kEditedId;
  return result;
}

TEST(LastAttemptResult, AnEditsResultAndItsUndoChangeOnlyThroughTheirSteps) {
  struct Case {
    const char* name;
    std::vector<std::function<void(LastAttemptResult&)>> steps;
    std::function<void(LastAttemptResult&)> check;
  };
  const Case cases[] = {
      {"an applied edit offers its undo and shows the words it changed",
       {},
       [](LastAttemptResult& r) {
         ASSERT_TRUE(r.editResult.has_value());
         EXPECT_EQ(r.editResult->kind, EditResultKind::applied);
         EXPECT_TRUE(r.editResult->undoAvailable);
         EXPECT_TRUE(r.editResult->preview.has_value());
         EXPECT_TRUE(r.undoRecord.has_value());
       }},
      {"the undo is handed out once",
       {},
       [](LastAttemptResult& r) {
         EXPECT_TRUE(r.takeUndo().has_value());
         EXPECT_FALSE(r.editResult->undoAvailable);
         EXPECT_FALSE(r.takeUndo().has_value());
       }},
      {"another session's undo news changes nothing",
       {},
       [](LastAttemptResult& r) {
         EXPECT_FALSE(r.undoLost(kStrangerId));
         EXPECT_FALSE(r.undoFinished(kStrangerId, true));
         EXPECT_TRUE(r.editResult->undoAvailable);
       }},
      {"a lost undo is offered no more",
       {[](LastAttemptResult& r) { EXPECT_TRUE(r.undoLost(kEditedId)); }},
       [](LastAttemptResult& r) {
         EXPECT_FALSE(r.editResult->undoAvailable);
         EXPECT_FALSE(r.undoRecord.has_value());
       }},
      {"a successful undo takes the result away, a failed one keeps it without undo",
       {[](LastAttemptResult& r) { EXPECT_TRUE(r.undoFinished(kEditedId, false)); }},
       [](LastAttemptResult& r) {
         ASSERT_TRUE(r.editResult.has_value());
         EXPECT_FALSE(r.editResult->undoAvailable);
         EXPECT_TRUE(r.undoFinished(kEditedId, true));
         EXPECT_FALSE(r.editResult.has_value());
         EXPECT_FALSE(r.undoRecord.has_value());
       }},
      {"the same feedback twice takes it back",
       {},
       [](LastAttemptResult& r) {
         EXPECT_EQ(r.toggleFeedback(true), std::make_optional(std::make_pair(kEditedId, true)));
         EXPECT_TRUE(r.editResult->feedback);
         EXPECT_EQ(r.toggleFeedback(true), std::make_optional(std::make_pair(kEditedId, false)));
         EXPECT_EQ(r.toggleFeedback(false), std::make_optional(std::make_pair(kEditedId, true)));
         EXPECT_FALSE(r.editResult->feedback);
       }},
      {"an applied edit's preview is dismissed once",
       {},
       [](LastAttemptResult& r) {
         EXPECT_TRUE(r.dismissEdit());
         EXPECT_EQ(r.editResult->kind, EditResultKind::dismissed);
         EXPECT_FALSE(r.dismissEdit());
       }},
      {"a refused edit leaves nothing to undo or dismiss",
       {[](LastAttemptResult& r) { r.refuseEdit(kEditedId, EditFailureKind::selectionTooLong); }},
       [](LastAttemptResult& r) {
         EXPECT_EQ(r.editResult->kind, EditResultKind::notApplied);
         EXPECT_EQ(r.editResult->failure, EditFailureKind::selectionTooLong);
         EXPECT_FALSE(r.undoRecord.has_value());
         EXPECT_FALSE(r.takeUndo().has_value());
         EXPECT_FALSE(r.dismissEdit());
       }},
      {"an edit not applied keeps no undo even when the service offered one",
       {[](LastAttemptResult& r) {
         EditApplyResult refused = appliedWithUndo();
         refused.applied = false;
         refused.failure = InsertionFailureReason::prePasteTargetValidationFailed;
         r.editAnswered(kEditedId, refused, std::string("new words"), "old words");
       }},
       [](LastAttemptResult& r) {
         EXPECT_EQ(r.editResult->kind, EditResultKind::notApplied);
         EXPECT_EQ(r.editResult->failure, EditFailureKind::targetChanged);
         EXPECT_FALSE(r.editResult->undoAvailable);
         EXPECT_FALSE(r.undoRecord.has_value());
       }},
      {"without a final text there is nothing to preview",
       {[](LastAttemptResult& r) { r.editAnswered(kEditedId, appliedWithUndo(), std::nullopt, "old words"); }},
       [](LastAttemptResult& r) {
         EXPECT_EQ(r.editResult->kind, EditResultKind::notApplied);
         EXPECT_EQ(r.editResult->failure, EditFailureKind::applyFailed);
         EXPECT_FALSE(r.editResult->preview.has_value());
       }},
      {"a new attempt forgets the edit, the transcript and the failure; a recovery keeps the copy offer",
       {[](LastAttemptResult& r) {
         r.lastDictation = LastDeliveredDictation{};
         r.lastFinalResult = TranscriptionResult{};
         r.lastFailureKind = TranscriptionFailureKind::networkFailed;
         r.beginAttempt(false);
       }},
       [](LastAttemptResult& r) {
         EXPECT_FALSE(r.editResult.has_value());
         EXPECT_FALSE(r.undoRecord.has_value());
         EXPECT_FALSE(r.lastFinalResult.has_value());
         EXPECT_FALSE(r.lastFailureKind.has_value());
         EXPECT_TRUE(r.lastDictation.has_value());
         r.beginAttempt(true);
         EXPECT_FALSE(r.lastDictation.has_value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastAttemptResult result;
    result.editAnswered(kEditedId, appliedWithUndo(), std::string("new words"), "old words");
    for (const auto& step : c.steps) step(result);
    c.check(result);
  }
}

TEST(LastAttemptResult, TheTranscriptFailureCopyOfferAndFallbackChangeThroughTheirSteps) {
  struct Case {
    const char* name;
    std::function<void(LastAttemptResult&)> step;
    std::function<void(const LastAttemptResult&)> check;
  };
  TranscriptionResult read;
  read.text = "read words";
  const Case cases[] = {
      {"a transcript read is kept as the final result; the edit stays",
       [&](LastAttemptResult& r) { r.transcriptRead(read); },
       [](const LastAttemptResult& r) {
         ASSERT_TRUE(r.lastFinalResult.has_value());
         EXPECT_EQ(r.lastFinalResult->text, std::optional<std::string>("read words"));
         EXPECT_TRUE(r.editResult.has_value());
       }},
      {"a failed transcription names its kind and drops the edit and its undo",
       [](LastAttemptResult& r) { r.transcriptionFailed(TranscriptionFailureKind::connectionTimeout); },
       [](const LastAttemptResult& r) {
         EXPECT_EQ(r.lastFailureKind, std::optional(TranscriptionFailureKind::connectionTimeout));
         EXPECT_FALSE(r.editResult.has_value());
         EXPECT_FALSE(r.undoRecord.has_value());
       }},
      {"forgetting the failure drops its kind and the edit, not the copy offer nor the transcript",
       [&](LastAttemptResult& r) {
         r.transcriptRead(read);
         r.dictationDelivered(LastDeliveredDictation{});
         r.transcriptionFailed(TranscriptionFailureKind::networkFailed);
         r.forgetFailure();
       },
       [](const LastAttemptResult& r) {
         EXPECT_FALSE(r.lastFailureKind.has_value());
         EXPECT_FALSE(r.editResult.has_value());
         EXPECT_TRUE(r.lastDictation.has_value());
         EXPECT_TRUE(r.lastFinalResult.has_value());
       }},
      {"a delivered dictation is offered for copying through a recovery, not past a new attempt",
       [](LastAttemptResult& r) {
         LastDeliveredDictation delivered;
         delivered.session = kEditedId;
         r.dictationDelivered(delivered);
         r.beginAttempt(false);
       },
       [](const LastAttemptResult& r) {
         ASSERT_TRUE(r.lastDictation.has_value());
         EXPECT_EQ(r.lastDictation->session, kEditedId);
         LastAttemptResult next = r;
         next.beginAttempt(true);
         EXPECT_FALSE(next.lastDictation.has_value());
       }},
      {"the fallback shown keeps its report context until it is gone, whatever attempt begins",
       [](LastAttemptResult& r) {
         r.fallbackShown(FallbackMetricContext{});
         r.beginAttempt(true);
       },
       [](const LastAttemptResult& r) {
         EXPECT_TRUE(r.fallbackContext.has_value());
         LastAttemptResult next = r;
         next.fallbackGone();
         EXPECT_FALSE(next.fallbackContext.has_value());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LastAttemptResult result;
    result.editAnswered(kEditedId, appliedWithUndo(), std::string("new words"), "old words");
    c.step(result);
    c.check(result);
  }
}

}  // namespace
}  // namespace murmurquill
