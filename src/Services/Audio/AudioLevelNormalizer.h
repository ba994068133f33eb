#pragma once
// Turns the RMS level of a metered packet into a meter drive between 0 and 1 that adapts to the
// noise floor of the recent past, and keeps the level statistics of one recording.
//
//  1. The floor is the quietest tenth of the last 50 levels, capped at 0.045 and scaled by 1.5,
//     so a level of 0.35 or more always drives the meter fully.
//  2. Drives below 0.025 are reported as 0; every other drive counts its level frame as active
//     (0.05 s each, the metering interval of the capture thread).
//  3. Not thread-safe: one recording's capture thread makes every call.

#include <cstdint>
#include <span>
#include <vector>

#include "Services/Audio/AudioCaptureRecords.h"

namespace murmurquill {

class AudioLevelNormalizer {
 public:
  AudioLevelNormalizer();

  // One level frame: returns 0 or a drive from 0.025 to 1. Levels outside [0, 1] are clamped
  // (a level that is not a number counts as 0).
  float normalize(float level);
  // Forgets the history (keeping its storage) and zeroes the statistics.
  void reset() noexcept;
  // The statistics of the frames since the last reset; changes nothing.
  AudioLevelSummary summary() const noexcept;

 private:
  float noiseFloor() const;

  std::vector<float> history;  // clamped levels, oldest first, at most 50
  std::uint64_t frameCount = 0;
  std::uint64_t activeFrameCount = 0;
  double activeSeconds = 0.0;
  float peakRms = 0.0f;
};

// Peak and RMS of one packet's converted samples, both in 0..1: peak = largest |s| / 32768 (a
// sample of -32768 gives 1), rms = square root of the mean of (|s| / 32768)², squares summed in
// double precision. Both 0 for an empty packet (which is never metered).
struct PacketLevel {
  float rms = 0.0f;
  float peak = 0.0f;
};
PacketLevel measurePacketLevel(std::span<const std::int16_t> samples) noexcept;

}  // namespace murmurquill
