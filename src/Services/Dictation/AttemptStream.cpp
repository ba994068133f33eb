/*
 * Keeps the current stream with a started flag, so that a stream starts once and is finished only
 * after a start; replacing it clears the flag.
 */
#include "Services/Dictation/AttemptStream.h"

#include <utility>

namespace murmurquill {

std::optional<SessionId> AttemptStream::replaceStream(std::shared_ptr<IStreamingTranscription> stream) {
  stream_ = std::move(stream);
  started_ = false;
  // Read without being cleared, so it stays until `captureAsked` names another.
  return lastCaptureSession_;
}

void AttemptStream::start(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback) {
  if (!startable()) return;
  started_ = true;
  stream_->start(std::move(request), std::move(callback));
}

bool AttemptStream::finish(CapturedAudio& audio, bool connected) {
  if (!stream_ || !started_) return false;
  stream_->finish(std::move(audio), connected);
  return true;
}

void AttemptStream::close() {
  if (stream_) stream_->close();
}

bool AttemptStream::onboarding(bool active) noexcept {
  // Worked out before `onboarding_` is overwritten.
  const bool ended = onboarding_ && !active;
  onboarding_ = active;
  preparedWanted_ = active;
  return ended;
}

}  // namespace murmurquill
