/*
 * Builds the history rows of dictation attempts and hands them to the store. A pending row is laid
 * over the entry already stored, if there is one, while a finished row is built anew from the
 * attempt's recording context; both end in write, which keeps a throwing store from stopping the
 * attempt. A transcript whose delivery or edit is still open is held in one of two slots until its
 * outcome arrives. The mutex covers those slots only, and rows are built and saved outside it.
 */
#include "Services/Dictation/AttemptHistoryRows.h"

#include <utility>

#include "Services/Dictation/AttemptRequests.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

// Runs of characters other than U+0020.
std::int64_t historyWordCount(const std::u16string& text) {
  // History texts are made from transcripts, which are well-formed.
  return static_cast<std::int64_t>(countSelectionWords(platform::utf16ToUtf8OrThrow(text)));
}

}  // namespace

// The row id and the audio id are both the formatted session id, read before the session is moved
// into the recording.
AttemptRecording sessionRecording(DictationSession session, TranscriptionRequest request) {
  AttemptRecording recording;
  recording.entryId = formatUuid(session.sessionId);
  recording.audioId = recording.entryId;
  recording.session = std::move(session);
  recording.request = std::move(request);
  return recording;
}

// Starts from the stored row when there is one, so fields and metadata keys not assigned here keep
// their earlier values.
HistoryItem pendingHistoryRow(std::optional<HistoryItem> existing, const DictationSession& session,
                              const RecordingArtifactInfo& artifact, const PendingRowRequest& request) {
  // Both must hold: a retry whose row is no longer found becomes a new row and carries the
  // request's error text instead of the retry wording.
  const bool retryOfExistingRow = request.retryOfExistingRow && existing.has_value();
  HistoryItem item = std::move(existing).value_or(HistoryItem{});
  item.id = request.entryId;
  item.audioId = request.audioId;
  item.flow = session.settings.scenario;
  item.language = session.settings.language;
  item.durationSeconds = artifact.durationSeconds;
  item.status = "failed";
  item.source = "windows";
  item.recordingArtifactId = artifact.artifactId;
  item.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
  item.transcriptionError = retryOfExistingRow ? std::string(historyWords::retryPending) : request.errorText;
  item.createdAt = platform::systemTimeUnixTicks();
  if (session.editSelection) {
    for (auto& [key, value] : editMetadata(*session.editSelection, platform::systemTimeMs())) {
      // Assignment replaces a value the stored row already had under the same key.
      item.metadata[key] = value;
    }
  }
  if (request.toneAppKey) item.metadata["tone_app_id"] = *request.toneAppKey;
  if (!session.toneId.empty()) item.metadata["tone_id"] = session.toneId;
  // The text before the cursor is recorded only for a real dictation with tone context on; edits
  // and practice sessions leave it out, as does an empty field.
  if (session.toneContextEnabled && session.intent == RecordingIntent::dictation && session.practice == 0 &&
      !session.target.text.precedingText.empty()) {
    item.metadata["dictation_field_text_before_cursor"] = session.target.text.precedingText;
  }
  // A stored row may still carry words from an earlier try. A pending row has no transcript, so
  // the text and its count are cleared together.
  item.text.clear();
  item.wordCount = 0;
  return item;
}

// Makes the complete row without looking at the store. Metadata comes from the caller, and the
// request's non-empty tone ids and preceding text replace the same keys in it.
HistoryItem attemptHistoryRow(const AttemptRecording& context, const std::u16string& text,
                              HistoryTranscriptionStatus status, const std::optional<std::string>& reason,
                              const std::optional<std::string>& errorKey, HistoryMetadata metadata,
                              std::optional<std::string> statusWord) {
  const TranscriptionRequest& request = context.request;
  if (!request.toneAppId.empty()) metadata["tone_app_id"] = request.toneAppId;
  if (!request.toneId.empty()) metadata["tone_id"] = request.toneId;
  if (!request.textBeforeCursor.empty()) metadata["dictation_field_text_before_cursor"] = request.textBeforeCursor;
  if (context.session.editSelection) {
    for (auto& [key, value] : editMetadata(*context.session.editSelection, platform::systemTimeMs())) {
      // Unlike in a pending row, a key that is already present wins over the edit's own value.
      metadata.try_emplace(key, value);
    }
  }
  HistoryItem item;
  item.id = context.entryId;
  item.audioId = context.audioId.empty() ? context.entryId : context.audioId;
  // An edit that could not be applied keeps its words apart from the row's text, which stays
  // empty.
  if (reason == historyWords::editApplyFailed) {
    item.unappliedEditText = text;
  } else {
    item.text = text;
  }
  // Ten ticks make one microsecond, so 50 ticks are stored as 5. An attempt without words gets no
  // completion time.
  if (!text.empty()) item.transcriptCompletedAtUs = platform::systemTimeUnixTicks() / 10;
  // Counted from the row's text and not from the parameter, so an unapplied edit counts 0 words.
  item.wordCount = historyWordCount(item.text);
  item.flow = request.scenario;
  item.language = request.language;
  const CapturedAudio& audio = request.audio;
  if (audio.artifact) {
    item.durationSeconds = audio.artifact->durationSeconds;
    item.recordingArtifactId = audio.artifact->artifactId;
    item.audioAvailable = true;
  } else {
    // With no stored artifact the length is worked out from the samples in memory, and the row is
    // not marked as having audio available.
    item.durationSeconds = recordingDurationSeconds(audio.samples.size(), audio.sampleRate);
  }
  // A word given by the caller wins. Otherwise only completed reads "success": a cancelled attempt
  // is stored as "failed", and transcriptionStatus tells the two apart.
  item.status = statusWord                                        ? std::move(*statusWord)
                : status == HistoryTranscriptionStatus::completed ? "success"
                                                                  : "failed";
  item.source = "windows";
  item.metadata = std::move(metadata);
  item.transcriptionStatus = status;
  item.transcriptionError = reason;
  item.transcriptionErrorKey = errorKey;
  item.createdAt = platform::systemTimeUnixTicks();
  return item;
}

// The lookup by entry id is what lets a retry update its own row and keep that row's other fields.
void AttemptHistoryRows::writePending(const DictationSession& session, const RecordingArtifactInfo& artifact,
                                      const PendingRowRequest& request,
                                      std::unique_ptr<IHistoryMutationCallback> callback) {
  if (!store_) return;
  write(pendingHistoryRow(store_->findEntry(request.entryId), session, artifact, request), std::move(callback));
}

void AttemptHistoryRows::write(HistoryItem row, std::unique_ptr<IHistoryMutationCallback> callback) {
  if (!store_) return;
  try {
    store_->saveEntry(std::move(row), std::move(callback));
  } catch (...) {
    // The store could not take the row (no thread for its writer). The attempt that writes it
    // still ends as it was told: a row left unwritten must not keep the dictation from its end,
    // and every later start with it.
    writeRecordingDiagnostic("stage=history_row_not_written reason=", platform::currentExceptionKind());
  }
}

// The common path of the finished rows. The row is built first, then a retryable failure is
// announced to the listener, and only then is the store asked to save. The saved callback is made
// per session and is null when no listener wants it.
void AttemptHistoryRows::writeRow(const AttemptRecording& context, const std::u16string& text,
                                  HistoryTranscriptionStatus status, const std::optional<std::string>& reason,
                                  const std::optional<std::string>& errorKey, HistoryMetadata metadata,
                                  std::optional<std::string> statusWord) {
  if (!writes()) return;
  HistoryItem row =
      attemptHistoryRow(context, text, status, reason, errorKey, std::move(metadata), std::move(statusWord));
  // The row a retry or a recovery starts from.
  if (status == HistoryTranscriptionStatus::failedRetryable && listener_.failedRowWritten)
    listener_.failedRowWritten(context);
  write(std::move(row), listener_.saved ? listener_.saved(context.session.sessionId) : nullptr);
}

// The same words serve as reason and error key, and the empty text leaves the row without a
// completion time.
void AttemptHistoryRows::writeCancelled(const AttemptRecording& context) {
  writeRow(context, u"", HistoryTranscriptionStatus::cancelled, std::string(historyWords::userCancelled),
           std::string(historyWords::userCancelled), {});
}

// The failedRetryable status is also what makes writeRow pass the context to the failedRowWritten
// listener.
void AttemptHistoryRows::writeFailed(const AttemptRecording& context, std::string reason, std::string errorKey) {
  writeRow(context, u"", HistoryTranscriptionStatus::failedRetryable, std::move(reason), std::move(errorKey), {});
}

// Completed without words: the row reads "success" with a count of 0, and the optional reason can
// say why.
void AttemptHistoryRows::writeEmpty(const AttemptRecording& context, std::optional<std::string> reason) {
  writeRow(context, u"", HistoryTranscriptionStatus::completed, std::move(reason), std::nullopt, {});
}

// When the edit was not applied, the editApplyFailed reason steers the text into
// unappliedEditText, and the retryable status announces the row as one to start again from.
void AttemptHistoryRows::writeEdited(const HeldHistoryRow& row, bool applied) {
  if (applied) {
    writeRow(row.context, row.text, HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt, row.metadata);
  } else {
    writeRow(row.context, row.text, HistoryTranscriptionStatus::failedRetryable,
             std::string(historyWords::editApplyFailed), std::string("Editing.ApplyFailed"), row.metadata);
  }
}

// Taking the row out of its slot makes the outcome count once: a second outcome for the session,
// or one for a session no longer held, writes nothing.
void AttemptHistoryRows::writeDelivered(const SessionId& sessionId, const DeliveryRowOutcome& outcome) {
  std::optional<HeldHistoryRow> row = takeDictationRow(sessionId);
  if (!row) return;
  // The outcome's values replace those held since the transcript came.
  for (const auto& [key, value] : outcome.metadata) row->metadata.insert_or_assign(key, value);
  writeRow(row->context, row->text, HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt,
           std::move(row->metadata), outcome.status);
}

// Writes the transcript as if its delivery had been interrupted, so that is what history shows if
// no outcome follows. The metadata is copied because the caller goes on to hold the same row for
// writeDelivered, which writes again under the same entry id.
void AttemptHistoryRows::writeTranscript(const HeldHistoryRow& row) {
  const DeliveryRowOutcome unanswered = interruptedDeliveryRowOutcome();
  HistoryMetadata metadata = row.metadata;
  for (const auto& [key, value] : unanswered.metadata) metadata.insert_or_assign(key, value);
  writeRow(row.context, row.text, HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt,
           std::move(metadata), unanswered.status);
}

// Chooses by what is still to come: practice has nothing to wait for and is written as completed,
// an edit waits unwritten for its result, and a dictation is both written and held.
void AttemptHistoryRows::transcriptArrived(HeldHistoryRow row, RecordingIntent intent, bool practice) {
  if (practice) {
    writeRow(row.context, row.text, HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt,
             std::move(row.metadata));
  } else if (intent == RecordingIntent::edit) {
    holdEditRow(std::move(row));
  } else {
    // A delivery may take seconds to answer; until then the words must not live only here.
    writeTranscript(row);
    // Held only after the write, since the move empties the row. It also means that writeDelivered
    // cannot find the row, and so cannot write its outcome, before the provisional row went to the
    // store.
    holdDictationRow(std::move(row));
  }
}

void AttemptHistoryRows::writePendingRow(const DictationSession& session, const RecordingArtifactInfo& artifact,
                                         const std::string& errorText,
                                         const std::optional<std::string>& existingEntryId,
                                         const std::optional<std::string>& audioId, bool recordingsKept) {
  // A recording the store did not keep has nothing a pending row could offer again.
  if (!writes() || !recordingsKept || artifact.sampleCount == 0) return;
  PendingRowRequest request;
  // With no existing entry, the row takes the session's id and, unless an audio id is given, the
  // audio takes the row's id. A retry of entry "A" without an audio id uses "A" for both.
  request.entryId = existingEntryId.value_or(formatUuid(session.sessionId));
  request.audioId = audioId.value_or(request.entryId);
  request.errorText = errorText;
  request.retryOfExistingRow = existingEntryId.has_value();
  request.toneAppKey = toneAppKey(session);
  writePending(session, artifact, request, listener_.saved ? listener_.saved(session.sessionId) : nullptr);
}

// There is one slot, so a newer dictation replaces a row still held for an older one.
void AttemptHistoryRows::holdDictationRow(HeldHistoryRow row) {
  std::lock_guard lock(mutex_);
  dictationRow_ = std::move(row);
}

void AttemptHistoryRows::holdEditRow(HeldHistoryRow row) {
  std::lock_guard lock(mutex_);
  editRow_ = std::move(row);
}

std::optional<HeldHistoryRow> AttemptHistoryRows::takeDictationRow(const SessionId& sessionId) {
  std::lock_guard lock(mutex_);
  // A mismatch leaves the slot untouched, so a late outcome of an earlier session cannot take the
  // current session's row.
  if (!dictationRow_ || !(dictationRow_->context.session.sessionId == sessionId)) return std::nullopt;
  return std::exchange(dictationRow_, std::nullopt);
}

// Hands over whichever edit is held, with no session check; the exchange empties the slot under
// the lock, so two callers cannot both get it.
std::optional<HeldHistoryRow> AttemptHistoryRows::takeEditRow() {
  std::lock_guard lock(mutex_);
  return std::exchange(editRow_, std::nullopt);
}

// The answer is a snapshot: the row may be taken once the lock is released, so a caller that needs
// the row has to rely on what takeDictationRow returns.
bool AttemptHistoryRows::holdsDictationRow(const SessionId& sessionId) const {
  std::lock_guard lock(mutex_);
  return dictationRow_ && dictationRow_->context.session.sessionId == sessionId;
}

void AttemptHistoryRows::dropEditRow() {
  std::lock_guard lock(mutex_);
  editRow_.reset();
}

// Both slots are cleared under one lock, so no other thread sees one dropped and the other still
// held. Nothing is written for them here.
void AttemptHistoryRows::dropHeldRows() {
  std::lock_guard lock(mutex_);
  dictationRow_.reset();
  editRow_.reset();
}

}  // namespace murmurquill
