#include "Services/Transcription/TranscriptionRequest.h"

namespace murmurquill {

std::string transcriptionAudioId(const TranscriptionRequest& request) {
  if (request.audioId) return *request.audioId;
  return formatUuid(request.sessionId);
}

}  // namespace murmurquill
