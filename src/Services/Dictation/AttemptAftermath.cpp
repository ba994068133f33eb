#include "Services/Dictation/AttemptAftermath.h"

#include "Services/Foundation/Text/WordDiff.h"
#include "platform/core/Utf.h"

namespace murmurquill {

void LastAttemptResult::refuseEdit(const SessionId& session, EditFailureKind failure) {
  undoRecord.reset();
  EditResult refused;
  refused.kind = EditResultKind::notApplied;
  refused.session = session;
  refused.failure = failure;
  editResult = refused;
}

void LastAttemptResult::editAnswered(const SessionId& session, const EditApplyResult& result,
                                     const std::optional<std::string>& finalText, const std::string& selectedText) {
  const EditFailureKind failureKind = result.failure == InsertionFailureReason::prePasteTargetValidationFailed
                                          ? EditFailureKind::targetChanged
                                          : EditFailureKind::applyFailed;
  EditResult edit;
  edit.session = session;
  if (finalText) {
    edit.kind = result.applied ? EditResultKind::applied : EditResultKind::notApplied;
    if (!result.applied) edit.failure = failureKind;
    edit.preview = diffWords(platform::utf8ToUtf16OrThrow(selectedText), platform::utf8ToUtf16OrThrow(*finalText));
    edit.undoAvailable = result.applied && result.undo.has_value();
  } else {
    edit.kind = EditResultKind::notApplied;
    edit.failure = failureKind;
  }
  undoRecord = result.applied && result.undo ? result.undo : std::nullopt;
  editResult = std::move(edit);
}

bool LastAttemptResult::undoLost(const SessionId& session) {
  if (!editResult || !(editResult->session == session)) return false;
  editResult->undoAvailable = false;
  undoRecord.reset();
  return true;
}

bool LastAttemptResult::undoFinished(const SessionId& session, bool succeeded) {
  if (!editResult || !(editResult->session == session)) return false;
  if (succeeded) {
    forgetEdit();
  } else {
    editResult->undoAvailable = false;
  }
  return true;
}

std::optional<EditUndoRecord> LastAttemptResult::takeUndo() {
  if (!editResult || !editResult->undoAvailable || !undoRecord) return std::nullopt;
  editResult->undoAvailable = false;
  return undoRecord;
}

bool LastAttemptResult::dismissEdit() {
  if (!editResult || editResult->kind != EditResultKind::applied || !editResult->preview) return false;
  editResult->kind = EditResultKind::dismissed;
  return true;
}

std::optional<std::pair<SessionId, bool>> LastAttemptResult::toggleFeedback(bool liked) {
  if (!editResult) return std::nullopt;
  if (editResult->feedbackSet && editResult->feedback == liked) {
    editResult->feedbackSet = false;
  } else {
    editResult->feedbackSet = true;
    editResult->feedback = liked;
  }
  return std::make_pair(editResult->session, editResult->feedbackSet);
}

}  // namespace murmurquill
