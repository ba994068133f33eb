/*
 * Checks the text a diagnostic call produces, where it goes, and the two helpers for cutting UTF-8
 * text and finding the log folder. Most line tests freeze the platform clock so the timestamp is
 * predictable, then compare whole lines exactly. The sink is process-wide state: a test that needs
 * one installs it through a scope guard, and the standard error test relies on none being left
 * behind.
 */
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"

namespace murmurquill {
namespace {

class ThrowingSink final : public IRecordingDiagnosticSink {
 public:
  void write(std::string) override { throw std::bad_alloc(); }
};

// Tests using this must not overlap or nest: the destructor stores null and does not put an
// earlier sink back.
struct ScopedSink {
  explicit ScopedSink(std::shared_ptr<IRecordingDiagnosticSink> sink) {
    recordingDiagnosticSink.store(std::move(sink));
  }
  ~ScopedSink() { recordingDiagnosticSink.store(nullptr); }
};

// Matches only while the manual clock stands at 1765872000123. The trailing space is part of every
// line, even one without arguments.
constexpr std::string_view prefix = "[MurmurQuill recording] time_ms=1765872000123 ";

TEST(RecordingDiagnostic, WithoutSinkTheWholeLineGoesToStandardError) {
  platform::ManualClock clock(1765872000123);
  platform::ScopedClockOverride over(clock);
  ::testing::internal::CaptureStderr();
  writeRecordingDiagnostic("stage=native_log_started pid=", 42u);
  writeRecordingDiagnostic("stage=x ok=", true);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string(prefix) + "stage=native_log_started pid=42\n" + std::string(prefix) + "stage=x ok=1\n");
}

TEST(RecordingDiagnostic, ArgumentsAreWrittenAsTheyAreWithNothingBetween) {
  platform::ManualClock clock(1765872000123);
  platform::ScopedClockOverride over(clock);
  // The test keeps its own share of the sink so that it can read the lines while the global slot
  // holds another.
  auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
  ScopedSink scoped(sink);
  const std::string owned = " reason=";
  // Mixes literals, a view, an owned string, signed and unsigned integers at their limits and a
  // bool, which prints as 0 rather than as a word.
  writeRecordingDiagnostic("stage=a", " result=", std::string_view("failed"), owned, "no_device",
                           " hr_hr=", std::int32_t{-2147467259}, " big=", std::numeric_limits<std::uint64_t>::max(),
                           " small=", std::uint16_t{65535}, " neg64=", std::int64_t{-1}, " flag=", false);
  writeRecordingDiagnostic();
  // Stops the test here on a wrong count, since the indexing below would run past the end.
  ASSERT_EQ(sink->lines().size(), 2u);
  EXPECT_EQ(sink->lines()[0], std::string(prefix) +
                                  "stage=a result=failed reason=no_device hr_hr=-2147467259 "
                                  "big=18446744073709551615 small=65535 neg64=-1 flag=0\n");
  EXPECT_EQ(sink->lines()[1], std::string(prefix) + "\n") << "no arguments: prefix, time, space, line feed";
}

TEST(RecordingDiagnostic, ASinkThatThrowsLosesTheLineButNotTheCaller) {
  // No clock is fixed because no text is compared: an escaping bad_alloc would fail the test.
  ScopedSink scoped(std::make_shared<ThrowingSink>());
  writeRecordingDiagnostic("stage=still_fine");
  SUCCEED();
}

TEST(RecordingDiagnostic, TimeBeforeNineteenSeventyIsSigned) {
  // The shared prefix carries another time, so the expected line is spelled out.
  platform::ManualClock clock(-1500);
  platform::ScopedClockOverride over(clock);
  auto sink = std::make_shared<testing::CollectedDiagnosticLines>();
  ScopedSink scoped(sink);
  writeRecordingDiagnostic("x");
  ASSERT_EQ(sink->lines().size(), 1u);
  EXPECT_EQ(sink->lines()[0], "[MurmurQuill recording] time_ms=-1500 x\n");
}

TEST(RecordingDiagnostic, CutNeverEndsInsideAUtf8Sequence) {
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t cap;
    std::size_t expected;
  };
  // With cap 3, "a" plus a four-byte sequence would keep two of its bytes, so the cut falls back
  // to 1. Continuation bytes with no lead have nothing to fall back to and are cut at the cap.
  const Case cases[] = {
      {"short text stays", "abc", 4, 3},
      {"ascii cut at the cap", "abcdef", 4, 4},
      {"two-byte sequence across the cap is dropped", "abc\xC3\xA9", 4, 3},
      {"two-byte sequence ending at the cap stays", "ab\xC3\xA9z", 4, 4},
      {"four-byte sequence cut after its second byte", "a\xF0\x9F\x8E\xA4", 3, 1},
      {"four-byte sequence cut after its third byte", "a\xF0\x9F\x8E\xA4", 4, 1},
      {"stray continuation bytes are cut as bytes", "\x80\x80\x80\x80\x80\x80", 4, 4},
      {"sequence whose lead is the last kept byte", "abc\xE2\x82\xAC", 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8SafeCutLength(c.text, c.cap), c.expected);
  }
}

TEST(RecordingDiagnostic, LogDirectoryIsUnderRoamingDataAndFailsWithItsText) {
  {
    platform::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", std::string("/tmp/roaming"));
    EXPECT_EQ(applicationLogDirectory(), std::filesystem::path("/tmp/roaming/MurmurQuill/Logs"));
  }
  // Both variables are cleared, so neither can supply a base folder.
  platform::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", std::nullopt);
  platform::ScopedEnvironmentVariable home("HOME", std::nullopt);
  try {
    applicationLogDirectory();
    FAIL() << "expected a runtime error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unable to resolve application log directory");
  }
}

}  // namespace
}  // namespace murmurquill
