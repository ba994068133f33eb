#pragma once
// The interlock between microphone capture and playback of stored recordings: playback stops
// while any capture is active, and may resume when the last one has ended.

#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {

class IAudioCaptureInterlock {
 public:
  virtual ~IAudioCaptureInterlock() = default;
  // Counts one capture of the dictation as active and stops playback. May throw; then the
  // capture is not queued and `endCapture` is not called for it.
  virtual void beginCapture(SessionId sessionId) = 0;
  // Ends the count that the matching `beginCapture` added.
  virtual void endCapture(SessionId sessionId) = 0;
};

}  // namespace murmurquill
