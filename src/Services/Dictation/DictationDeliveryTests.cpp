#include "Services/Dictation/DictationDelivery.h"

#include <gtest/gtest.h>

#include "Services/TextInjection/DeliveryRecords.h"

namespace murmurquill {
namespace {

TEST(DictationDeliveryVerdict, TheAnswerEndsTheAttemptAndProvesOnlyWhatItsEvidenceShows) {
  using E = ClipboardRequestEvidence;
  using R = InsertionFailureReason;
  using V = DeliveryVerification;
  struct Case {
    const char* name;
    DeliveryOutcome outcome;
    V verification;
    E clipboard;
    bool dispatched;
    std::optional<R> reason, detail;
    std::optional<std::string> errorKey;
    // The verdict.
    DeliveryEnding ending;
    const char* status;
    std::optional<std::string> verificationReason;
    std::optional<std::string> endKey;
    std::optional<std::string> failureReason;
    std::optional<std::int32_t> realDictation;
    bool dictionaryApplied;
  };
  const Case cases[] = {
      {"read back in the field", DeliveryOutcome::delivered, V::verified, E::requested, true, std::nullopt,
       std::nullopt, std::nullopt, DeliveryEnding::delivered, "verified", std::nullopt, std::nullopt, std::nullopt, 0,
       true},
      {"pasted and the target took the clipboard", DeliveryOutcome::delivered, V::unavailable, E::requested, true,
       std::nullopt, std::nullopt, std::nullopt, DeliveryEnding::delivered, "unavailable", std::nullopt, std::nullopt,
       std::nullopt, 1, false},
      {"pasted and no probe could tell", DeliveryOutcome::delivered, V::unavailable, E::probeUnavailable, true,
       std::nullopt, std::nullopt, std::nullopt, DeliveryEnding::delivered, "unavailable", std::nullopt, std::nullopt,
       std::nullopt, 2, false},
      {"pasted without asking for the clipboard proves nothing", DeliveryOutcome::delivered, V::unavailable,
       E::notRequested, true, std::nullopt, std::nullopt, std::nullopt, DeliveryEnding::delivered, "unavailable",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {"delivered but never dispatched proves nothing", DeliveryOutcome::delivered, V::verified, E::requested, false,
       std::nullopt, std::nullopt, std::nullopt, DeliveryEnding::delivered, "verified", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, false},
      {"delivered with a failure detail proves nothing", DeliveryOutcome::delivered, V::verified, E::requested, true,
       std::nullopt, R::textReadOnly, std::nullopt, DeliveryEnding::delivered, "verified", "text_read_only",
       std::nullopt, std::nullopt, std::nullopt, false},
      {"kept for copying by hand", DeliveryOutcome::manualCopyAvailable, V::notFound, E::notRequested, false,
       R::manualFieldSelectionRequired, R::manualFieldSelectionRequired, "Insertion.ManualCopyAvailable",
       DeliveryEnding::manualCopy, "not_found", "manual_field_selection_required", "Insertion.ManualCopyAvailable",
       std::nullopt, std::nullopt, false},
      {"a mismatch names the failure and its detail", DeliveryOutcome::manualCopyAvailable, V::unavailable,
       E::requested, true, R::pasteNotConsumedOrVerified, R::textReadOnly, "Insertion.PasteFailed",
       DeliveryEnding::manualCopy, "unavailable", "paste_not_consumed_or_verified:text_read_only",
       "Insertion.PasteFailed", std::nullopt, std::nullopt, false},
      {"failed with a key", DeliveryOutcome::failed, V::notFound, E::notRequested, false, std::nullopt, std::nullopt,
       "Insertion.PasteFailed", DeliveryEnding::failed, "not_found", "paste_failed", "Insertion.PasteFailed",
       "paste_failed", std::nullopt, false},
      {"failed without a key", DeliveryOutcome::failed, V::notFound, E::notRequested, false, std::nullopt, std::nullopt,
       std::nullopt, DeliveryEnding::failed, "not_found", std::nullopt, "Insertion.Failed", "insertion_failed",
       std::nullopt, false},
      {"an outcome this build does not know is a failure", static_cast<DeliveryOutcome>(2), V::verified, E::requested,
       true, std::nullopt, std::nullopt, std::nullopt, DeliveryEnding::failed, "verified", std::nullopt,
       "Insertion.Failed", "insertion_failed", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryResult result;
    result.outcome = c.outcome;
    result.verification = c.verification;
    result.clipboardRequest = c.clipboard;
    result.inputDispatched = c.dispatched;
    result.failureReason = c.reason;
    result.failureDetail = c.detail;
    result.errorKey = c.errorKey;
    const DeliveryVerdict verdict = judgeDeliveryResult(result);
    EXPECT_EQ(verdict.ending, c.ending);
    EXPECT_EQ(verdict.insertSuccess, c.ending == DeliveryEnding::delivered);
    EXPECT_EQ(verdict.verificationStatus, c.status);
    EXPECT_EQ(verdict.verificationReason, c.verificationReason);
    EXPECT_EQ(verdict.errorKey, c.endKey);
    EXPECT_EQ(verdict.failureReason, c.failureReason);
    EXPECT_EQ(verdict.realDictationVariant, c.realDictation);
    EXPECT_EQ(verdict.dictionaryApplied, c.dictionaryApplied);
  }
}

TEST(DictationDeliveryRequest, OnlyADictationOutsidePracticeIsWatchedForCorrections) {
  struct Case {
    const char* name;
    RecordingIntent intent;
    std::int32_t practice;
    bool watched;
  };
  const Case cases[] = {
      {"a dictation", RecordingIntent::dictation, 0, true},
      {"a practice dictation", RecordingIntent::dictation, 1, false},
      {"an edit", RecordingIntent::edit, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationSession session;
    session.sessionId.bytes[0] = 5;
    session.intent = c.intent;
    session.practice = c.practice;
    session.settings.language = "fr";
    session.toneContextEnabled = false;
    session.target.application.normalizedExecutablePath = "editor.exe";
    session.target.window = 77;
    const DeliveryRequest request = dictationDeliveryRequest(session, "bonjour", std::string("audio-5"));
    EXPECT_EQ(request.sessionId, session.sessionId);
    EXPECT_EQ(request.intent, c.intent);
    EXPECT_EQ(request.text, "bonjour");
    EXPECT_EQ(request.target.window, 77u);
    EXPECT_EQ(request.mode, 0);
    EXPECT_FALSE(request.progress) << "progress and the stop token belong to the running attempt";
    ASSERT_EQ(request.pairContext.has_value(), c.watched);
    if (!c.watched) continue;
    EXPECT_EQ(request.pairContext->sessionId, session.sessionId);
    EXPECT_EQ(request.pairContext->language, "fr");
    EXPECT_EQ(request.pairContext->audioId, "audio-5");
    EXPECT_FALSE(request.pairContext->toneContextEnabled);
    EXPECT_EQ(request.pairContext->applicationKey, appIdentityKey(session.target.application));
  }
}

TEST(DictationEditVerdict, TheEditServicesAnswerEndsTheEditAndCountsOnlyARealOne) {
  struct Case {
    const char* name;
    bool applied;
    bool unconfirmed;
    bool unverified;
    std::optional<std::string> evidence;
    std::optional<InsertionFailureReason> failure;
    std::optional<std::string> finalText;
    // The verdict.
    std::optional<std::int32_t> realEdit;
    bool rowCompleted;
    bool reported;
    std::optional<std::string> reportedFailure;
    bool manualCopy;
    TranscriptionOutcome outcome;
  };
  const std::optional<std::string> changed = std::string("new words");
  const Case cases[] = {
      {"applied and confirmed", true, false, false, std::nullopt, std::nullopt, changed, 0, true, true, std::nullopt,
       false, TranscriptionOutcome::editApplied},
      {"applied, unverified after the clipboard was asked for", true, false, true, std::string("pasteboard_requested"),
       std::nullopt, changed, 1, true, true, std::nullopt, false, TranscriptionOutcome::editApplied},
      {"applied, unverified otherwise", true, false, true, std::nullopt, std::nullopt, changed, std::nullopt, true,
       true, std::nullopt, false, TranscriptionOutcome::editApplied},
      {"applied but the text is what was selected", true, false, false, std::nullopt, std::nullopt,
       std::string("old words"), std::nullopt, true, true, std::nullopt, false, TranscriptionOutcome::editApplied},
      {"not applied", false, false, false, std::nullopt, InsertionFailureReason::pasteDispatchFailed, changed,
       std::nullopt, false, true, std::string("apply_failed"), false, TranscriptionOutcome::editNotApplied},
      {"the target changed before the paste", false, false, false, std::nullopt,
       InsertionFailureReason::prePasteTargetValidationFailed, changed, std::nullopt, false, true,
       std::string("target_changed"), false, TranscriptionOutcome::editNotApplied},
      {"put in unconfirmed: its text is offered for copying", true, true, false, std::nullopt, std::nullopt, changed,
       std::nullopt, true, false, std::nullopt, true, TranscriptionOutcome::fallback},
      {"unconfirmed without a text to offer", false, true, false, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, true, false, std::nullopt, false, TranscriptionOutcome::editNotApplied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditApplyResult result;
    result.applied = c.applied;
    result.unconfirmed = c.unconfirmed;
    result.deliveredUnverified = c.unverified;
    result.telemetry.evidence = c.evidence;
    result.failure = c.failure;
    const EditVerdict verdict = judgeEditAnswer(result, "old words", c.finalText);
    EXPECT_EQ(verdict.realEditVariant, c.realEdit);
    EXPECT_EQ(verdict.rowCompleted, c.rowCompleted);
    EXPECT_EQ(verdict.reported, c.reported);
    EXPECT_EQ(verdict.reportedFailure, c.reportedFailure);
    EXPECT_EQ(verdict.unconfirmed, c.unconfirmed);
    EXPECT_EQ(verdict.manualCopy, c.manualCopy);
    EXPECT_EQ(verdict.outcome, c.outcome);
  }
}

TEST(DictationEditAnswer, ADeclinedEditGivesItsReasonAndItsRefusal) {
  struct Case {
    const char* name;
    std::optional<TranscriptionEditAction> action;
    std::optional<std::string> serviceReason;
    std::string reason;
    EditFailureKind refused;
  };
  const Case cases[] = {
      {"no edit, no reason", TranscriptionEditAction::noOp, std::nullopt, "no_op", EditFailureKind::notUnderstood},
      {"no edit, not applicable", TranscriptionEditAction::noOp, "not_applicable", "no_op:not_applicable",
       EditFailureKind::notApplicable},
      {"no edit, too long", TranscriptionEditAction::noOp, "too_many_words", "no_op:too_many_words",
       EditFailureKind::selectionTooLong},
      {"an empty reason is none", TranscriptionEditAction::noOp, "", "no_op", EditFailureKind::notUnderstood},
      {"unclear", TranscriptionEditAction::unclear, "processing_failed", "unclear:processing_failed",
       EditFailureKind::couldNotEdit},
      {"no action at all is unclear", std::nullopt, std::nullopt, "unclear", EditFailureKind::couldNotEdit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptionResult result;
    result.editAction = c.action;
    result.editNoOpReason = c.serviceReason;
    const DeclinedEdit declined = judgeDeclinedEdit(result);
    EXPECT_EQ(declined.reason, c.reason);
    EXPECT_EQ(declined.refused, c.refused);
  }
}

}  // namespace
}  // namespace murmurquill
