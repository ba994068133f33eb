#pragma once
// Turns the service's final ("processed") message of a dictation into the result its caller
// receives. Runs on the dictation's session thread once the message's audio id matched.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Transcription/SttServerMessage.h"
#include "Services/Transcription/TranscriptionRecords.h"
#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

// Checks, in order, and throws WorkerFailure{invalidResponse} at the first that fails:
// 1. the message has a "text";
// 2. that text is no error placeholder (isAuthenticationErrorMessage);
// 3. a "mode", when present, is exactly "edit" for an edit and "dictate" for a dictation;
// 4. for an edit, "edit_action" is exactly "apply_edit", "no_op" or "unclear".
// The texts are moved out of `message` and `rememberedTranscription` (the last "transcription"
// text for the audio id, which wins over "original_text" as the raw text).
// `audioEndToProcessedMs` is the whole milliseconds from `audioEndSteadyNs` (the steady clock,
// platform::steadyNow, right after "audio_end" went out) to now. Replay reason and stream timing
// are left for the session to fill.
TranscriptionResult interpretSttResult(const TranscriptionRequest& request, SttServerMessage&& message,
                                       std::optional<std::string>&& rememberedTranscription,
                                       std::int64_t audioEndSteadyNs);

}  // namespace murmurquill
