/*
 * Tables of inputs and expected results pin down how resource text is parsed and how DPI and scale
 * are rounded.
 */
#include "platform/xdisplay/DisplayScale.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::xdisplay {
namespace {

TEST(DisplayScale, TheAnnouncedDpiIsReadFromTheResourceText) {
  struct Case {
    const char* resources;
    std::optional<std::uint32_t> dpi;
  };
  const Case cases[] = {
      {"Xft.dpi:\t144\n", 144},
      {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t120\nXft.hinting:\t1\n", 120},
      {"Xft.dpi: 96.4", 96},           // no newline at the end, a space, a fraction
      {"Xft.dpi:\t\n", std::nullopt},  // empty
      {"Xft.dpi:\tlarge\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},  // outside what a screen can be
      {"Xft.dpi:\t100000\n", std::nullopt},
      {"xft.dpi:\t144\nMyXft.dpi:\t144\n", std::nullopt},  // names match exactly, from the line's start
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dpiFromResources(c.resources), c.dpi) << c.resources;
}

TEST(DisplayScale, TheScreensSizeGivesTheDpiAndTheScaleRoundsToQuarters) {
  // 508 mm is 20 inches, so 1920 pixels give 96 DPI and 3840 give 192.
  EXPECT_EQ(dpiFromScreenSize(1920, 508), 96u);
  EXPECT_EQ(dpiFromScreenSize(3840, 508), 192u);
  EXPECT_EQ(dpiFromScreenSize(1920, 0), std::nullopt);
  struct Case {
    std::uint32_t dpi;
    double scale;
  };
  // 100 DPI is 4.17 quarters and rounds down to 1.0; 72 DPI is 0.75 and is raised to 1.0.
  // Comparing doubles exactly works here because quarters have exact binary values.
  for (const auto& c : {Case{96, 1.0}, Case{72, 1.0}, Case{120, 1.25}, Case{144, 1.5}, Case{168, 1.75}, Case{192, 2.0},
                        Case{110, 1.25}, Case{100, 1.0}})
    EXPECT_EQ(scaleForDpi(c.dpi), c.scale) << c.dpi;
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
