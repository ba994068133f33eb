#pragma once
// The interfaces through which microphone capture meets the rest of the system.
//
// Ownership and threads:
//  1. The callback given to `IAudioCaptureService::start` belongs to the capture service from
//     that call on; the service destroys it after its one final notification (`onCapturedAudio`
//     or `onCaptureFailed`), or without any notification when `start` itself fails.
//  2. A request holds its chunk sink through a shared pointer; level observers are held weakly,
//     so an observer that has gone is skipped.
//  3. Capture notifications, level samples and chunks arrive on the capture thread (start
//     refusals on the capture service's executor); receivers re-post to their own executor
//     before touching their state and never call back into the capture service from there.

#include <cstdint>
#include <memory>
#include <vector>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

class IAudioLevelObserver {
 public:
  virtual ~IAudioLevelObserver() = default;
  virtual void onAudioLevel(const AudioLevelSample& sample) = 0;
};

class IAudioLevelSource {
 public:
  virtual ~IAudioLevelSource() = default;
  // The observer is called for each published level until the connection is reset.
  virtual ObserverConnection addObserver(std::weak_ptr<IAudioLevelObserver> observer) = 0;
};

// Receives every non-empty converted chunk of one recording, in capture order, on the capture
// thread, after the chunk joined the recording buffer. The chunk is passed by value so that its
// storage moves into the receiver.
class IAudioChunkSink {
 public:
  virtual ~IAudioChunkSink() = default;
  virtual void push(SessionId sessionId, std::vector<std::int16_t> samples) = 0;
};

class IAudioCaptureCallback {
 public:
  virtual ~IAudioCaptureCallback() = default;
  virtual void onCaptureStarted(SessionId sessionId, const StageFailure& diagnostics) = 0;
  virtual void onCapturedAudio(CapturedAudio audio) = 0;
  virtual void onCaptureFailed(AudioCaptureFailure failure) = 0;
};

class IAudioCaptureService : public IAudioLevelSource {
 public:
  virtual void start(AudioCaptureRequest request, std::unique_ptr<IAudioCaptureCallback> callback) = 0;
  virtual void confirmCapture(SessionId sessionId) = 0;
  virtual void stop(SessionId sessionId) = 0;
  virtual void cancel(SessionId sessionId) = 0;
};

}  // namespace murmurquill
