#include "Services/Dictation/DictationRetry.h"

#include "Services/Focus/ApplicationIdentity.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

std::string metadataValue(const HistoryMetadata& metadata, const std::string& key) {
  const auto it = metadata.find(key);
  return it == metadata.end() ? std::string() : it->second;
}

bool isNetworkFailure(const std::optional<TranscriptionFailureKind>& kind) noexcept {
  return kind == TranscriptionFailureKind::connectionTimeout || kind == TranscriptionFailureKind::networkFailed;
}

RetryAnswer failedAnswer(bool edit, std::string error, std::string errorKey) {
  RetryAnswer answer;
  answer.edit = edit;
  answer.error = std::move(error);
  answer.errorKey = std::move(errorKey);
  return answer;
}

}  // namespace

RecoverySource chooseRecoverySource(const RecoveryFacts& facts) noexcept {
  const bool cancelled = facts.phase == ControllerPhase::cancelled;
  const bool editCounts = facts.phase == ControllerPhase::ready && facts.editNotApplied;
  if (!facts.networkConnected) {
    if (cancelled) return RecoverySource::none;
    // Offline, only a recording that failed for want of the network is worth another try.
    if (facts.retryableRowHeld && !isNetworkFailure(facts.lastFailure)) return RecoverySource::none;
  }
  const bool recoveryCounts = facts.offer && (cancelled || *facts.offer == RecoveryOffer::retryAfterNetworkFailure);
  if (facts.recoveryRunning || facts.captureRequested) return RecoverySource::none;
  if (!editCounts && !cancelled && facts.phase != ControllerPhase::failed) return RecoverySource::none;
  if (facts.retryableRowHeld) return RecoverySource::retryRow;
  if (recoveryCounts) return RecoverySource::recoveryRecord;
  return RecoverySource::none;
}

AttemptRecording recoveredRecording(const AttemptRecording& source, SessionId dictationId,
                                    std::chrono::steady_clock::time_point startedAt, const std::string& entryId,
                                    const std::optional<HistoryItem>& entry) {
  AttemptRecording recovered;
  recovered.session = source.session;
  recovered.session.sessionId = dictationId;
  recovered.session.startedAt = startedAt;
  recovered.request = source.request;
  recovered.request.sessionId = dictationId;
  recovered.request.audio.sessionId = dictationId;
  if (entry) {
    recovered.request.historyEntryId = entry->serverEntryId;
    recovered.request.audioId = entry->audioId.value_or(entryId);
  }
  recovered.entryId = entryId.empty() ? formatUuid(dictationId) : entryId;
  recovered.audioId = recovered.request.audioId.value_or(recovered.entryId);
  return recovered;
}

std::optional<std::string> entryHoldingRecording(const std::vector<HistoryItem>& entries, const std::string& entryId,
                                                 std::string audioId) {
  if (audioId.empty()) audioId = entryId;
  for (const HistoryItem& entry : entries) {
    if (entry.id == entryId || (entry.audioId && *entry.audioId == audioId)) return entry.id;
  }
  return std::nullopt;
}

bool isRetryableHistoryEntry(const HistoryItem& item) noexcept {
  return item.recordingArtifactId && item.audioAvailable &&
         item.transcriptionStatus != HistoryTranscriptionStatus::failedPermanent;
}

OpenedAttempt openHistoryRetryAttempt(const HistoryItem& item, const TranscriptionSettings& settings,
                                      SessionId attemptId, std::chrono::steady_clock::time_point startedAt) {
  const std::optional<SessionEditSelection> selection = editSelectionFromMetadata(item.metadata);
  OpenedAttempt opened;
  opened.context.sessionId = attemptId;
  opened.context.startTime = startedAt;
  opened.context.intent = selection ? RecordingIntent::edit : RecordingIntent::dictation;
  opened.context.language = item.language.empty() ? settings.language : item.language;
  opened.context.model = settings.sttModel;
  opened.context.scenario =
      selection ? std::string("hardware_edit") : (item.flow.empty() ? settings.scenario : item.flow);
  opened.context.recordingMode = opened.context.scenario;
  opened.context.triggerSource = "history_retry";
  opened.record.flow = "history_retry";
  opened.record.recordingId = item.recordingArtifactId;
  opened.record.attemptPhase = "history_persistence";
  return opened;
}

TranscriptionRequest historyRetryRequest(const HistoryItem& item, LoadedRecordingArtifact loaded,
                                         const TranscriptionSettings& settings, SessionId dictationId,
                                         bool toneAvailable) {
  const std::optional<SessionEditSelection> selection = editSelectionFromMetadata(item.metadata);
  TranscriptionRequest request;
  request.sessionId = dictationId;
  request.intent = selection ? RecordingIntent::edit : RecordingIntent::dictation;
  request.audio.sessionId = dictationId;
  request.audio.sampleRate = loaded.sampleRate;
  request.audio.channels = loaded.channels;
  request.audio.bitsPerSample = loaded.bitsPerSample;
  request.audio.samples = std::move(loaded.samples);
  RecordingArtifactInfo artifact;
  artifact.artifactId = loaded.artifactId;
  artifact.sampleRate = loaded.sampleRate;
  artifact.channels = loaded.channels;
  artifact.bitsPerSample = loaded.bitsPerSample;
  artifact.sampleCount = loaded.sampleCount;
  artifact.durationSeconds = loaded.durationSeconds;
  request.audio.artifact = artifact;
  request.language = item.language.empty() ? settings.language : item.language;
  request.model = settings.sttModel;
  request.sttUrl = settings.sttWebSocketUrl;
  request.connectTimeoutMs = settings.connectTimeoutMs;
  request.audioEndToResultTimeoutMs = settings.audioEndToResultTimeoutMs;
  request.stopToAudioEndTimeoutMs = settings.stopToAudioEndTimeoutMs;
  if (selection) {
    request.scenario = "hardware_edit";
    EditContext context;
    context.appName = selection->application.displayName;
    context.bundleId = selection->application.normalizedExecutablePath;
    context.selectedText = selection->selectedText;
    context.textBeforeCursor = selection->textBeforeCursor;
    context.textAfterCursor = selection->textAfterCursor;
    context.language = request.language;
    request.editContext = std::move(context);
  } else {
    request.scenario = item.flow.empty() ? settings.scenario : item.flow;
  }
  request.historyEntryId = item.serverEntryId;
  request.audioId = item.audioId.value_or(item.id);
  if (toneAvailable) {
    const std::string appKey = metadataValue(item.metadata, "tone_app_id");
    request.toneAppId = appKey.empty() ? std::string() : canonicalApplicationName(appKey);
    if (!request.toneAppId.empty()) request.toneId = metadataValue(item.metadata, "tone_id");
    request.textBeforeCursor = metadataValue(item.metadata, "dictation_field_text_before_cursor");
  }
  return request;
}

RetryAnswer judgeRetryAnswer(const TranscriptionResult& result, bool interrupted) {
  const bool edit = result.resultKind == TranscriptionResult::editKind;
  if (interrupted) {
    return failedAnswer(edit, std::string(historyWords::userCancelled), std::string(historyWords::userCancelled));
  }
  const bool accepted = result.text && (result.resultKind == TranscriptionResult::dictationKind ||
                                        (edit && result.editAction == TranscriptionEditAction::applyEdit));
  if (accepted && !platform::isWellFormedUtf8(*result.text)) {
    return failedAnswer(edit, "invalid_response", "Transcription.InvalidResponse");
  }
  if (!accepted) {
    return edit ? failedAnswer(edit, "edit_no_op", "Editing.CouldNotEdit")
                : failedAnswer(edit, "empty_response", "Transcription.EmptyResponse");
  }
  RetryAnswer answer;
  answer.accepted = true;
  answer.edit = edit;
  return answer;
}

}  // namespace murmurquill
