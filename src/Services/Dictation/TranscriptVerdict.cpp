/*
 * Turns a transcript that was read into one ending, then turns an ending that stops the attempt
 * into the row, flags and event that close it. The first function looks at the answer and the
 * attempt; the second needs only the ending and the attempt's id and intent. Neither keeps state
 * or commits anything, so the caller carries out the result.
 */
#include "Services/Dictation/TranscriptVerdict.h"

namespace murmurquill {

TranscriptVerdict judgeTranscript(const AttemptBooks::ReadTranscript& read) {
  TranscriptVerdict verdict;
  const DictationSession& attempt = read.attempt;
  const TranscriptionResult& result = read.result;
  const bool edit = attempt.intent == RecordingIntent::edit;
  // The first match wins, so an invalid answer that is also blank ends as invalid, and an edit
  // without a selection is reported as such even if the answer declines it.
  if (!read.valid) {
    verdict.ending = TranscriptEnding::invalid;
  } else if (read.blank) {
    verdict.ending = TranscriptEnding::empty;
  } else if (edit && !attempt.editSelection) {
    verdict.ending = TranscriptEnding::editWithoutSelection;
  } else if (edit && result.editAction != TranscriptionEditAction::applyEdit) {
    verdict.ending = TranscriptEnding::editDeclined;
  } else if (!read.text.empty() && read.historyText.empty()) {
    verdict.ending = TranscriptEnding::unkeepable;
  } else {
    // Practice outranks edit: a practice edit to apply goes to the practice page and not to the
    // edit service.
    verdict.ending = attempt.practice == 1 ? TranscriptEnding::practice
                     : edit                ? TranscriptEnding::applyEdit
                                           : TranscriptEnding::deliver;
    // Zero is kept as "0", while a negative time is dropped and leaves the field empty.
    if (result.audioEndToProcessedMs && *result.audioEndToProcessedMs >= 0)
      verdict.audioEndToProcessedMs = std::to_string(*result.audioEndToProcessedMs);
  }
  return verdict;
}

std::optional<TranscriptStop> transcriptStop(TranscriptEnding ending, const DictationSession& attempt) {
  const SessionId& id = attempt.sessionId;
  TranscriptStop stop;
  switch (ending) {
    case TranscriptEnding::invalid:
      stop.row = TranscriptStop::Row::invalid;
      // An invalid edit finishes as not applied, with the refusal kept for its result; a dictation
      // fails with an error key.
      if (attempt.intent == RecordingIntent::edit) {
        stop.refusedEdit = EditFailureKind::invalidResponse;
        stop.event = sessionEvents::AttemptFinished{id, TranscriptionOutcome::editNotApplied};
      } else {
        stop.event = sessionEvents::AttemptFailed{id, "Transcription.InvalidResponse"};
      }
      return stop;
    case TranscriptEnding::empty:
      stop.row = TranscriptStop::Row::empty;
      stop.emptyTranscript = true;
      stop.event = sessionEvents::AttemptFinished{id, TranscriptionOutcome::emptyResponse};
      return stop;
    case TranscriptEnding::editWithoutSelection:
      stop.event = sessionEvents::AttemptFailed{id, "Editing.InvalidResponse"};
      return stop;
    case TranscriptEnding::unkeepable:
      stop.event = sessionEvents::AttemptFailed{id, "Transcription.InvalidResponse"};
      return stop;
    case TranscriptEnding::editDeclined:
    case TranscriptEnding::practice:
    case TranscriptEnding::deliver:
    case TranscriptEnding::applyEdit:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace murmurquill
