#include "Services/Dictation/DictationDelivery.h"

#include "Services/Dictation/DeliveryHistory.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Focus/ApplicationIdentity.h"
#include "Services/TextInjection/DeliveryRecords.h"

namespace murmurquill {

DeliveryVerdict judgeDeliveryResult(const DeliveryResult& result) {
  DeliveryVerdict verdict;
  switch (result.outcome) {
    case DeliveryOutcome::delivered:
      verdict.ending = DeliveryEnding::delivered;
      break;
    case DeliveryOutcome::manualCopyAvailable:
      verdict.ending = DeliveryEnding::manualCopy;
      break;
    default:
      // An outcome this build does not know is no success.
      verdict.ending = DeliveryEnding::failed;
      break;
  }
  verdict.insertSuccess = verdict.ending == DeliveryEnding::delivered;
  verdict.verificationStatus = std::string(deliveryVerificationWord(result.verification));
  if (result.failureDetail) {
    std::string reason(insertionFailureReasonName(*result.failureDetail));
    if (result.failureReason && *result.failureReason != *result.failureDetail) {
      reason = std::string(insertionFailureReasonName(*result.failureReason)) + ":" + reason;
    }
    verdict.verificationReason = std::move(reason);
  } else if (result.errorKey) {
    verdict.verificationReason = errorReasonName(*result.errorKey);
  }
  switch (verdict.ending) {
    case DeliveryEnding::delivered: {
      const bool confirmedPaste =
          !result.failureDetail && result.verification != DeliveryVerification::notFound && result.inputDispatched;
      if (!confirmedPaste) break;
      if (result.verification == DeliveryVerification::verified) {
        verdict.realDictationVariant = 0;
        verdict.dictionaryApplied = true;
      } else if (result.clipboardRequest == ClipboardRequestEvidence::requested) {
        verdict.realDictationVariant = 1;
      } else if (result.clipboardRequest != ClipboardRequestEvidence::notRequested) {
        verdict.realDictationVariant = 2;
      }
      break;
    }
    case DeliveryEnding::manualCopy:
      verdict.errorKey = result.errorKey;
      break;
    case DeliveryEnding::failed:
      verdict.errorKey = result.errorKey.value_or("Insertion.Failed");
      verdict.failureReason = errorReasonName(*verdict.errorKey);
      break;
  }
  return verdict;
}

DeliveryRequest dictationDeliveryRequest(const DictationSession& session, const std::string& text,
                                         const std::optional<std::string>& audioId) {
  DeliveryRequest request;
  request.sessionId = session.sessionId;
  request.intent = session.intent;
  request.target = session.target;
  request.text = text;
  request.mode = 0;
  if (session.practice == 0 && session.intent == RecordingIntent::dictation) {
    DictationObservationContext context;
    context.sessionId = session.sessionId;
    context.toneContextEnabled = session.toneContextEnabled;
    context.language = session.settings.language;
    context.audioId = audioId;
    context.applicationKey = appIdentityKey(session.target.application);
    request.pairContext = std::move(context);
  }
  return request;
}

EditPlan editPlanFor(const DictationSession& session, const std::u16string& replacement) {
  EditPlan plan;
  plan.sessionId = session.sessionId;
  plan.target = session.target;
  if (session.editSelection) {
    plan.selection.source = session.editSelection->source;
    plan.selection.text = session.editSelection->selectedText;
    plan.selection.textBefore = session.editSelection->textBeforeCursor;
    plan.selection.textAfter = session.editSelection->textAfterCursor;
    plan.selection.start = session.editSelection->selectionStart;
    plan.selection.length = session.editSelection->selectionLength;
    plan.selection.rangeKnown = session.editSelection->rangeKnown;
  }
  plan.replacement = replacement;
  return plan;
}

DeclinedEdit judgeDeclinedEdit(const TranscriptionResult& result) {
  const TranscriptionEditAction action = result.editAction.value_or(TranscriptionEditAction::unclear);
  DeclinedEdit declined;
  declined.reason = action == TranscriptionEditAction::noOp ? "no_op" : "unclear";
  if (result.editNoOpReason && !result.editNoOpReason->empty()) declined.reason += ":" + *result.editNoOpReason;
  declined.refused = editFailureKindFromReason(static_cast<std::int32_t>(action), result.editNoOpReason);
  return declined;
}

EditVerdict judgeEditAnswer(const EditApplyResult& result, const std::string& selectedText,
                            const std::optional<std::string>& finalText) {
  EditVerdict verdict;
  if (result.applied && !result.unconfirmed && !result.failure && finalText && *finalText != selectedText) {
    if (!result.deliveredUnverified) {
      verdict.realEditVariant = 0;
    } else if (result.telemetry.evidence == std::optional<std::string>("pasteboard_requested")) {
      verdict.realEditVariant = 1;
    }
  }
  verdict.unconfirmed = result.unconfirmed;
  verdict.rowCompleted = result.applied || result.unconfirmed;
  verdict.reported = !result.unconfirmed;
  if (verdict.reported && !result.applied) {
    verdict.reportedFailure = std::string(editFailureKindName(
        result.failure == InsertionFailureReason::prePasteTargetValidationFailed ? EditFailureKind::targetChanged
                                                                                 : EditFailureKind::applyFailed));
  }
  verdict.manualCopy = result.unconfirmed && finalText.has_value();
  verdict.outcome = verdict.manualCopy ? TranscriptionOutcome::fallback
                    : result.applied   ? TranscriptionOutcome::editApplied
                                       : TranscriptionOutcome::editNotApplied;
  return verdict;
}

}  // namespace murmurquill
