/*
 * Maps each failure kind to a static text, so callers never free the result.
 */
#include "Services/Audio/AudioCaptureRecords.h"

namespace murmurquill {

const char* audioCaptureFailureCode(AudioCaptureFailureKind kind) noexcept {
  switch (kind) {
    case AudioCaptureFailureKind::startFailed:
      return "audio_start_failed";
    case AudioCaptureFailureKind::deviceLost:
      return "audio_device_lost";
    case AudioCaptureFailureKind::captureFailed:
      return "audio_capture_failed";
    case AudioCaptureFailureKind::noMicrophone:
      return "audio_no_microphone";
  }
  // Reached by numbers outside the enumerators; for example, a kind of 4 matches no case.
  return "audio_capture_failed";
}

}  // namespace murmurquill
