/*
 * Converts a sample count to seconds in floating point, so 24000 samples at 16000 Hz give 1.5.
 */
#include "Services/Audio/Recordings/RecordingArtifactInfo.h"

namespace murmurquill {

double recordingDurationSeconds(std::uint64_t sampleCount, std::uint32_t sampleRate) noexcept {
  if (sampleRate == 0) return 0.0;
  return static_cast<double>(sampleCount) / static_cast<double>(sampleRate);
}

}  // namespace murmurquill
