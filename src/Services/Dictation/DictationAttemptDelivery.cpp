// The delivery of an attempt's transcript and the edits it applies: the request handed to text
// injection or to the edit service, their answers, the undo of an edit and the user's actions on
// its result.

#include "Services/Dictation/AttemptStateMachine.h"
#include "Services/Dictation/DictationControllerImpl.h"
#include "Services/Dictation/DictationDelivery.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/TextInjection/DeliveryRecords.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {

using Impl = DictationController::Impl;

// ---- Delivery and edits ----

void Impl::deliverDictation(const DictationSession& current, const std::string& text) {
  const SessionId id = current.sessionId;
  if (!textInjection) {
    guarded([&] { attempt.recorder.deliveryUnavailable(platform::steadyNow()); });
    rows.writeDelivered(id, unattemptedDeliveryRowOutcome());
    completeWith(id, TranscriptionOutcome::delivered);
    return;
  }
  DeliveryRequest request;
  const std::optional<AttemptBooks::DeliveryStart> start = guarded([&] {
    request = dictationDeliveryRequest(current, text, attempt.recorder.record().audioId);
    return books().deliveryStarts(id);
  });
  if (!start) {
    rows.writeDelivered(id, interruptedDeliveryRowOutcome());
    return;
  }
  request.progress = start->progress;
  request.stopToken = start->stopToken;
  textInjection->deliver(std::move(request), std::make_unique<TextDeliveryCallbackAdapter>(weak_from_this()));
}

void Impl::applyEditPlan(const DictationSession& current, const TranscriptionResult& result, const std::string& text) {
  const SessionId id = current.sessionId;
  const TranscriptionEditAction action = result.editAction.value_or(TranscriptionEditAction::unclear);
  if (action != TranscriptionEditAction::applyEdit) {
    const DeclinedEdit declined = judgeDeclinedEdit(result);
    std::optional<AttemptRecording> record = guarded([&] { return recovery.recording(); });
    if (record) rows.writeFailed(*record, declined.reason, "Editing.CouldNotEdit");
    if (current.practice == 0 && current.editSelection)
      reports.hardwareEdit(*current.editSelection, EditMethod::skipped, declined.reason);
    guarded([&] { books().editSkipped(id, declined.reason, declined.refused); });
    completeWith(id, TranscriptionOutcome::editNotApplied);
    return;
  }
  const std::optional<std::u16string> converted = platform::utf8ToUtf16(text);
  if (!converted) {
    writeRecordingDiagnostic("stage=edit_result_invalid session=", formatUuid(id), " reason=not_utf8");
    failWith(id, "Transcription.InvalidResponse");
    return;
  }
  const std::u16string& replacement = *converted;
  if (!editApplication) {
    guarded([&] { books().editUnavailable(id, platform::steadyNow()); });
    completeWith(id, TranscriptionOutcome::editNotApplied);
    return;
  }
  EditPlan plan = editPlanFor(current, replacement);
  const std::optional<AttemptBooks::DeliveryStart> start = guarded([&] { return books().deliveryStarts(id); });
  if (!start) return;
  plan.progress = start->progress;
  plan.stopToken = start->stopToken;
  editApplication->applyEdit(std::move(plan), std::make_unique<EditApplyCallbackAdapter>(weak_from_this()));
}

void Impl::handleDeliveryResult(DeliveryResult result) {
  if (!isRunning()) return;
  const SessionId id = result.sessionId;
  const std::optional<SessionState> seen = guarded([&] { return books().deliveryAnswerAwaited(id); });
  if (!seen) return;
  const SessionState& copy = *seen;
  const DeliveryVerdict verdict = judgeDeliveryResult(result);
  guarded([&] { books().deliveryAnswered(result, verdict, copy); });
  // The row says what the check found before the attempt ends, so the row a page shows next to
  // the outcome never tells another story.
  rows.writeDelivered(id, deliveryRowOutcome(result));
  switch (verdict.ending) {
    case DeliveryEnding::delivered:
      if (verdict.realDictationVariant)
        recordGrowthFact(id, GrowthFactKind::realDictation, *verdict.realDictationVariant);
      if (verdict.dictionaryApplied) recordGrowthFact(id, GrowthFactKind::dictionaryApplied, 0);
      completeWith(id, TranscriptionOutcome::delivered);
      break;
    case DeliveryEnding::manualCopy:
      writeRecordingDiagnostic("stage=last_dictation_available session=", formatUuid(id),
                               " source=dictation retained_text=", result.retainedText.has_value());
      completeWith(id, TranscriptionOutcome::fallback, verdict.errorKey, result.retainedText);
      break;
    case DeliveryEnding::failed:
      failWith(id, verdict.errorKey.value_or("Insertion.Failed"));
      break;
  }
}

void Impl::handleEditApplied(EditApplyResult result) {
  if (!isRunning()) return;
  const SessionId id = result.sessionId;
  std::optional<AttemptBooks::EditAnswer> answer = guarded([&] { return books().editAnswered(result); });
  if (!answer) return;
  const SessionEditSelection& selection = answer->selection;
  const std::optional<std::string>& finalText = answer->finalText;
  const EditVerdict verdict = judgeEditAnswer(result, selection.selectedText, finalText);
  if (verdict.realEditVariant) recordGrowthFact(id, GrowthFactKind::realEdit, *verdict.realEditVariant);
  if (verdict.unconfirmed) guarded([&] { lastAttempt.forgetEdit(); });
  if (const std::optional<HeldHistoryRow>& row = answer->heldRow) {
    if (historyEvents)
      historyEvents->historyMetadataChanged(formatUuid(id), editMetadata(selection, platform::systemTimeMs()));
    rows.writeEdited(*row, verdict.rowCompleted);
  }
  if (verdict.reported) reports.hardwareEdit(selection, result.method, verdict.reportedFailure);
  if (verdict.manualCopy) {
    writeRecordingDiagnostic("stage=last_dictation_available session=", formatUuid(id),
                             " source=edit reason=confirmation_unavailable");
    completeWith(id, verdict.outcome, std::string("Insertion.ManualCopyAvailable"),
                 platform::utf8ToUtf16OrThrow(*finalText));
    return;
  }
  completeWith(id, verdict.outcome);
}

void Impl::handleUndoAvailabilityLost(SessionId sessionId) {
  if (guarded([&] { return !lastAttempt.undoLost(sessionId); })) return;
  publishControllerState();
}

void Impl::handleUndoFinished(SessionId sessionId, bool succeeded) {
  if (guarded([&] { return !lastAttempt.undoFinished(sessionId, succeeded); })) return;
  publishControllerState();
}

void Impl::handleUndoLastEdit() {
  if (!editApplication) return;
  std::optional<EditUndoRecord> record = guarded([&] { return lastAttempt.takeUndo(); });
  if (!record) return;
  publishControllerState();
  editApplication->undoEdit(std::move(*record), std::make_unique<EditUndoCallbackAdapter>(weak_from_this()));
}

void Impl::handleCopyEditText() {
  std::u16string text;
  guarded([&] {
    if (lastAttempt.editResult && lastAttempt.editResult->preview) text = lastAttempt.editResult->preview->after;
  });
  if (!text.empty() && textInjection) {
    textInjection->copyTextToClipboard(std::move(text), std::make_unique<EditCopyCallbackAdapter>());
  }
}

void Impl::handleDismissEditResult() {
  if (guarded([&] { return !lastAttempt.dismissEdit(); })) return;
  publishControllerState();
}

void Impl::handleSetEditFeedback(bool liked) {
  std::optional<std::pair<SessionId, bool>> feedback = guarded([&] { return lastAttempt.toggleFeedback(liked); });
  if (!feedback) return;
  const auto& [edited, set] = *feedback;
  publishControllerState();
  if (historyEvents) {
    historyEvents->historyMetadataChanged(
        formatUuid(edited), {{"edit_interaction_feedback", set ? (liked ? "like" : "dislike") : ""},
                             {"edit_interaction_feedback_updated_at_ms", std::to_string(platform::systemTimeMs())}});
  }
}

void Impl::handleCopyLastDictation(FallbackMetricContext context, std::chrono::system_clock::time_point clickedAt) {
  if (!isRunning()) return;
  reports.fallback(context, "copy_clicked", platform::steadyNow(), clickedAt);
}

}  // namespace murmurquill
