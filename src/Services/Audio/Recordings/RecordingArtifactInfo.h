#pragma once
// The format every recording is kept in (16-bit mono PCM at 16000 Hz, as capture delivers it) and
// the description of one stored recording, which the recording store lists and the history keeps.

#include <cstdint>
#include <string>

namespace murmurquill {

inline constexpr std::uint32_t captureSampleRate = 16000;
inline constexpr std::uint16_t captureChannels = 1;
inline constexpr std::uint16_t captureBitsPerSample = 16;

// One stored recording file.
struct RecordingArtifactInfo {
  std::string artifactId;  // 36 characters
  std::uint32_t sampleRate = captureSampleRate;
  std::uint16_t channels = captureChannels;
  std::uint16_t bitsPerSample = captureBitsPerSample;
  std::uint64_t sampleCount = 0;
  double durationSeconds = 0.0;  // sampleCount / sampleRate, 0 when the rate is 0
  friend bool operator==(const RecordingArtifactInfo&, const RecordingArtifactInfo&) = default;
};

// sampleCount / sampleRate as a double, or 0 for a rate of 0.
double recordingDurationSeconds(std::uint64_t sampleCount, std::uint32_t sampleRate) noexcept;

}  // namespace murmurquill
