/*
 * These tests pin the drive curve, the sliding noise floor, the recording statistics and the
 * packet measurement to worked numbers. Most feed a fresh normalizer a prepared history and then
 * check the next drive or the summary. Expected drives depend on the curve constants, so changing
 * a constant means working them out again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "Services/Audio/AudioLevelNormalizer.h"

namespace murmurquill {
namespace {

constexpr float tolerance = 1e-4f;

void feed(AudioLevelNormalizer& n, float level, int times) {
  for (int i = 0; i < times; ++i) n.normalize(level);
}

TEST(AudioLevelNormalizer, DriveFollowsTheCurveAboveTheAdaptiveFloor) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<float, int>> before;  // level, repetitions
    float level;
    float drive;
  };
  // Worked example, speech after silence: the fifth smallest of 50 levels is 0, so t = 0.05 / 0.35
  // = 0.143 and the drive is (0.143 / 0.65)^0.82 = 0.289. As a first level, 0.05 meets a floor of
  // 0.0675 and gives 0.
  const Case cases[] = {
      {"loud first level meets the capped floor", {}, 0.3f, 0.87162f},
      {"moderate first level", {}, 0.1f, 0.24172f},
      {"quiet first level is its own floor", {}, 0.05f, 0.0f},
      {"speech after silence", {{0.0f, 49}}, 0.05f, 0.28869f},
      {"speech over a steady hum", {{0.01f, 50}}, 0.1f, 0.46238f},
      {"full drive at 0.35 whatever the floor", {{0.04f, 50}}, 0.35f, 1.0f},
      {"a drive below the smallest reported one is 0", {{0.0f, 49}}, 0.002f, 0.0f},
      {"just above the smallest reported drive", {{0.0f, 49}}, 0.003f, 0.02874f},
      {"negative level counts as silence", {{0.0f, 49}}, -0.5f, 0.0f},
      {"level above 1 counts as 1", {}, 7.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because leftover history would shift the floor.
    AudioLevelNormalizer n;
    for (const auto& [level, times] : c.before) feed(n, level, times);
    EXPECT_NEAR(n.normalize(c.level), c.drive, tolerance);
  }
}

TEST(AudioLevelNormalizer, The51stLevelPushesTheOldestOutOfTheFloor) {
  AudioLevelNormalizer n;
  feed(n, 0.0f, 5);
  // 5 + 44 = 49 levels, so the first check below fills the window and the second one slides it.
  feed(n, 0.2f, 44);
  // Five zeros among fifty values hold the tenth percentile at 0 ...
  EXPECT_NEAR(n.normalize(0.2f), 0.75819f, tolerance);
  // ... until the first of them leaves the history and the floor jumps to its cap.
  EXPECT_NEAR(n.normalize(0.2f), 0.74040f, tolerance);
}

TEST(AudioLevelNormalizer, SteadyLowLevelNeverCountsAsActive) {
  AudioLevelNormalizer n;
  // The floor of a steady 0.02 is 0.03, above the level itself; 120 frames also run well past the
  // 50-level window.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(n.normalize(0.02f), 0.0f) << "frame " << i;
  const auto s = n.summary();
  EXPECT_EQ(s.frameCount, 120u);
  EXPECT_EQ(s.activeFrameCount, 0u);
  EXPECT_EQ(s.activeSeconds, 0.0);
  EXPECT_FLOAT_EQ(s.peakRms, 0.02f);
}

TEST(AudioLevelNormalizer, SummaryCountsFramesActiveSecondsAndPeak) {
  AudioLevelNormalizer n;
  feed(n, 0.0f, 30);
  feed(n, 0.5f, 10);  // each of these drives well above the floor
  const auto s = n.summary();
  EXPECT_EQ(s.frameCount, 40u);
  EXPECT_EQ(s.activeFrameCount, 10u);
  EXPECT_DOUBLE_EQ(s.durationSeconds, 2.0);
  // Summed as ten additions of 0.05, so rounding may build up; the duration is a single
  // multiplication.
  EXPECT_NEAR(s.activeSeconds, 0.5, 1e-12);
  EXPECT_FLOAT_EQ(s.peakRms, 0.5f);
  EXPECT_NEAR(s.peakRmsDb, -6.0206f, 1e-3f);
  EXPECT_EQ(n.summary(), s) << "summary changes nothing";
}

TEST(AudioLevelNormalizer, PeakNeverExceedsOneAndIgnoresNaN) {
  AudioLevelNormalizer n;
  n.normalize(3.0f);
  n.normalize(std::numeric_limits<float>::quiet_NaN());
  // NaN and negative levels count as 0 but still count as frames.
  n.normalize(-2.0f);
  const auto s = n.summary();
  EXPECT_EQ(s.peakRms, 1.0f);
  EXPECT_EQ(s.peakRmsDb, 0.0f);
  EXPECT_EQ(s.frameCount, 3u);
}

TEST(AudioLevelNormalizer, ResetStartsANewRecordingWithoutTheOldHistory) {
  AudioLevelNormalizer n;
  feed(n, 0.0f, 49);
  n.normalize(0.3f);
  n.reset();
  // This also requires a default-constructed summary to hold -120 dB, the value summary derives
  // from a peak of 0.
  EXPECT_EQ(n.summary(), AudioLevelSummary{});
  EXPECT_EQ(n.summary().peakRmsDb, -120.0f);
  // With the old zeros gone, a quiet level is again the only value and its own floor.
  EXPECT_EQ(n.normalize(0.05f), 0.0f);
}

TEST(AudioPacketLevel, PeakAndRmsAreScaledBy32768) {
  struct Case {
    std::string_view name;
    std::vector<std::int16_t> samples;
    float rms;
    float peak;
  };
  const Case cases[] = {
      {"empty packet is not metered", {}, 0.0f, 0.0f},
      {"most negative sample is full scale", {-32768, 0}, 0.70710678f, 1.0f},
      {"constant half scale", {16384, -16384, 16384}, 0.5f, 0.5f},
      {"silence", {0, 0, 0, 0}, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto level = measurePacketLevel(c.samples);
    EXPECT_NEAR(level.rms, c.rms, 1e-6f);
    // Exact comparison works because scaling by a power of two loses nothing here.
    EXPECT_EQ(level.peak, c.peak);
  }
}

}  // namespace
}  // namespace murmurquill
