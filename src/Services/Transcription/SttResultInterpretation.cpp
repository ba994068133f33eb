/*
 * Validates the service's final message against the request and turns it into a result, or throws.
 * All checks come before the first move, so a rejected message still holds its texts.
 */
#include "Services/Transcription/SttResultInterpretation.h"

#include <chrono>

#include "Services/Transcription/SttFailureClassification.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

// Being noreturn lets editActionOf end with this call instead of a return value.
[[noreturn]] void rejectResponse() { throw WorkerFailure{TranscriptionFailureKind::invalidResponse}; }

TranscriptionEditAction editActionOf(const std::optional<std::string>& text) {
  // Comparing an empty optional with a string gives false, so a missing action falls through to
  // the rejection.
  if (text == "apply_edit") return TranscriptionEditAction::applyEdit;
  if (text == "no_op") return TranscriptionEditAction::noOp;
  if (text == "unclear") return TranscriptionEditAction::unclear;
  rejectResponse();
}

}  // namespace

TranscriptionResult interpretSttResult(const TranscriptionRequest& request, SttServerMessage&& message,
                                       std::optional<std::string>&& rememberedTranscription,
                                       std::int64_t audioEndSteadyNs) {
  const bool edit = request.intent == RecordingIntent::edit;
  // Has to come first, because the next check dereferences the text.
  if (!message.text) rejectResponse();
  if (isAuthenticationErrorMessage(*message.text)) rejectResponse();
  if (message.mode && *message.mode != (edit ? "edit" : "dictate")) rejectResponse();

  TranscriptionResult result;
  if (edit) result.editAction = editActionOf(message.editAction);
  result.sessionId = request.sessionId;
  result.intent = request.intent;
  result.resultKind = edit ? TranscriptionResult::editKind : TranscriptionResult::dictationKind;
  result.text = std::move(message.text);
  // Presence decides, not content: a remembered text that is empty still wins over the original
  // text.
  result.rawText = rememberedTranscription ? std::move(rememberedTranscription) : std::move(message.originalText);
  result.engine = "remote";
  result.transport = "streaming_ogg";
  result.editNoOpReason = std::move(message.editNoOpReason);
  result.audioId = std::move(message.audioId);
  result.audioEndToProcessedMs = (platform::steadyNowNs() - audioEndSteadyNs) / 1000000;
  return result;
}

}  // namespace murmurquill
