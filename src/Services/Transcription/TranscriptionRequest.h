#pragma once
// The request of one transcription, as the dictation controller builds it and hands it by value
// to the speech-to-text client, with the small enumerations it carries. Plain values; the client
// reads every field and changes none.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {

// What a dictation session does with its text. Stored and compared as a 32-bit number.
enum class RecordingIntent : std::int32_t {
  dictation = 0,  // insert the text
  edit = 1,       // rewrite the selected text
};

// Why a dictation was started, when it is not an ordinary one.
enum class InvocationContext : std::int32_t {
  onboardingPractice = 0,
};

// The focused field's kind. Only `search` is told apart; every other value is a text field.
enum class TargetFieldKind : std::int32_t {
  search = 1,
};

// The target of a voice edit, as far as the speech-to-text client reads it.
struct EditContext {
  std::u16string appName;  // display name of the target application
  std::string bundleId;    // identifier of the target application (UTF-8)
  std::string selectedText;
  std::string textBeforeCursor;
  std::string textAfterCursor;
  std::string language;
};

struct TranscriptionRequest {
  SessionId sessionId;
  RecordingIntent intent = RecordingIntent::dictation;
  // The whole recording for a one-shot transcription; otherwise empty but for its session id.
  CapturedAudio audio;
  std::string language;
  std::string scenario;
  std::string model;
  std::string sttUrl;  // the configured speech-to-text WebSocket URL
  std::int64_t connectTimeoutMs = 5000;
  std::int64_t audioEndToResultTimeoutMs = 30000;
  std::int64_t stopToAudioEndTimeoutMs = 8000;
  std::optional<EditContext> editContext;
  std::optional<std::int64_t> historyEntryId;  // the backend's entry when a stored recording is redone
  std::optional<InvocationContext> invocationContext;
  std::optional<std::string> audioId;  // names the dictation on the wire when present
  bool useDictionary = true;
  std::optional<TargetFieldKind> fieldKind;
  std::string toneAppId;
  std::string textBeforeCursor;
  std::string toneId;
};

// The text that names a dictation on the wire: the request's audio id when present (an empty one
// included), otherwise the 36-character form of its session id.
std::string transcriptionAudioId(const TranscriptionRequest& request);

}  // namespace murmurquill
