#pragma once
// The request of one transcription, as the dictation controller builds it and hands it by value
// to the speech-to-text client. Plain values; the client reads every field and changes none. The
// enumerations and the edit context it carries are the dictation vocabulary's.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Dictation/Vocabulary/DictationVocabulary.h"
#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {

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
