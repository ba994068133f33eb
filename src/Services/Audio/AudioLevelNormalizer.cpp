/*
 * Each level joins the sliding history before noiseFloor sorts a copy of it, so a level helps set
 * the floor it is measured against. normalize maps the part above that floor to a drive through
 * two power-curve pieces, then updates the counters that summary reads and reset clears.
 * measurePacketLevel keeps no state and works out RMS and peak from 16-bit samples.
 */
#include "Services/Audio/AudioLevelNormalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace murmurquill {

namespace {

constexpr std::size_t historyLength = 50;
constexpr float floorPercentile = 0.1f;
constexpr float floorCap = 0.045f;
constexpr float floorFactor = 1.5f;
constexpr float fullDriveLevel = 0.35f;
constexpr float smallestSpan = 0.01f;
constexpr float knee = 0.45f;
constexpr float lowerDivisor = 0.65f;
constexpr double lowerExponent = 0.82;
constexpr float upperSpan = 0.55f;
constexpr double upperExponent = 1.75;
constexpr float smallestDrive = 0.025f;
constexpr double secondsPerFrame = 0.05;

// The powers are taken in double precision on single-precision arguments; everything else of
// the curve stays single precision, so the meter reads the same on every build.
float power(float base, double exponent) { return static_cast<float>(std::pow(static_cast<double>(base), exponent)); }

}  // namespace

// One slot more than the window, because normalize appends before it trims.
AudioLevelNormalizer::AudioLevelNormalizer() { history.reserve(historyLength + 1); }

float AudioLevelNormalizer::normalize(float level) {
  // NaN is caught first because clamp would pass it through, and a NaN in the history would break
  // the ordering that the sort in noiseFloor relies on.
  const float v = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  history.push_back(v);
  if (history.size() > historyLength) history.erase(history.begin(), history.end() - historyLength);

  const float floor = noiseFloor();
  // The floor is at most 0.045 * 1.5 = 0.0675, so the divisor is at least 0.2825 with these
  // constants; smallestSpan keeps it positive if they change.
  float t = std::max(v - floor, 0.0f) / std::max(smallestSpan, fullDriveLevel - floor);
  t = std::min(t, 1.0f);

  float drive = 0.0f;
  if (t > 0.0f) {
    // Both pieces give k, about 0.74, at the knee, so the drive does not jump there; the upper
    // piece reaches 1 at t = 1.
    if (t <= knee) {
      drive = power(t / lowerDivisor, lowerExponent);
    } else {
      const float k = power(knee / lowerDivisor, lowerExponent);
      drive = power((t - knee) / upperSpan, upperExponent) * (1.0f - k) + k;
    }
    if (drive < smallestDrive) {
      drive = 0.0f;
    } else {
      ++activeFrameCount;
      activeSeconds += secondsPerFrame;
    }
  }
  ++frameCount;
  peakRms = std::max(peakRms, v);
  return drive;
}

void AudioLevelNormalizer::reset() noexcept {
  history.clear();
  frameCount = 0;
  activeFrameCount = 0;
  activeSeconds = 0.0;
  peakRms = 0.0f;
}

AudioLevelSummary AudioLevelNormalizer::summary() const noexcept {
  AudioLevelSummary s;
  s.durationSeconds = static_cast<double>(frameCount) * secondsPerFrame;
  s.frameCount = frameCount;
  s.activeFrameCount = activeFrameCount;
  s.activeSeconds = activeSeconds;
  s.peakRms = peakRms;
  // The lower bound keeps the logarithm finite: a peak of 0 reads as -120 dB.
  s.peakRmsDb = static_cast<float>(20.0 * std::log10(std::max(1e-6, static_cast<double>(peakRms))));
  return s;
}

float AudioLevelNormalizer::noiseFloor() const {
  if (history.empty()) return 0.0f;
  std::vector<float> sorted(history);
  std::sort(sorted.begin(), sorted.end());
  // The index is truncated: 50 levels give 49 * 0.1 = 4.9, hence index 4, the fifth smallest. Up
  // to 10 levels give the minimum.
  const auto index = static_cast<std::size_t>(static_cast<float>(sorted.size() - 1) * floorPercentile);
  return std::min(floorCap, sorted[index]) * floorFactor;
}

PacketLevel measurePacketLevel(std::span<const std::int16_t> samples) noexcept {
  PacketLevel level;
  if (samples.empty()) return level;
  constexpr float scale = 1.0f / 32768.0f;
  double sumOfSquares = 0.0;
  int largest = 0;
  for (const std::int16_t s : samples) {
    // Widened before abs, since 32768 does not fit in 16 bits.
    const int magnitude = std::abs(static_cast<int>(s));
    largest = std::max(largest, magnitude);
    const float a = static_cast<float>(magnitude) * scale;
    sumOfSquares += static_cast<double>(a) * static_cast<double>(a);
  }
  level.rms = static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(samples.size())));
  level.peak = static_cast<float>(largest) * scale;
  return level;
}

}  // namespace murmurquill
