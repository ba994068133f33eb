/*
 * Checks the capture records' defaults, the duration arithmetic, the failure codes and how
 * recordStageFailure fills a StageFailure. The recording tests pass exceptions as exception_ptr
 * values, so nothing is thrown in the test bodies themselves. One test records twice into the same
 * object to show which fields stick and which follow the latest failure; the other uses a new
 * object per case to show how exceptions are classified.
 */
#include <gtest/gtest.h>

#include <future>
#include <new>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Audio/StageFailureRecording.h"

namespace murmurquill {
namespace {

TEST(AudioCaptureRecords, DefaultsDescribeTheOneCaptureFormat) {
  const AudioCaptureRequest request;
  EXPECT_TRUE(request.confirmed);
  EXPECT_TRUE(request.sessionId.isNil());
  EXPECT_TRUE(request.previousSessionId.isNil());
  EXPECT_FALSE(request.hasPreviousSession);
  EXPECT_TRUE(request.deviceId.empty());
  EXPECT_EQ(request.audioSink, nullptr);

  const AudioLevelSummary summary;
  EXPECT_EQ(summary.durationSeconds, 0.0);
  EXPECT_EQ(summary.frameCount, 0u);
  EXPECT_EQ(summary.activeFrameCount, 0u);
  EXPECT_EQ(summary.activeSeconds, 0.0);
  EXPECT_EQ(summary.peakRms, 0.0f);
  // Zero has no finite decibel value, so an empty summary carries this fixed number beside a
  // peakRms of 0.
  EXPECT_EQ(summary.peakRmsDb, -120.0f);

  const RecordingArtifactInfo info;
  EXPECT_EQ(info, (RecordingArtifactInfo{"", 16000, 1, 16, 0, 0.0}));

  const CapturedAudio audio;
  EXPECT_EQ(audio.sampleRate, 16000u);
  EXPECT_EQ(audio.channels, 1u);
  EXPECT_EQ(audio.bitsPerSample, 16u);
  EXPECT_TRUE(audio.samples.empty());
  EXPECT_TRUE(audio.sessionId.isNil());
  EXPECT_FALSE(audio.artifact.has_value());
  EXPECT_FALSE(audio.device.has_value());
  EXPECT_EQ(audio.startDiagnostics.firstStage, nullptr);
  EXPECT_EQ(audio.levels, AudioLevelSummary{});
}

// The comparisons are exact: 32000 samples at 16000 Hz must give 2.0, and one sample the very
// double that 1.0 / 16000.0 yields.
TEST(AudioCaptureRecords, DurationIsZeroForAZeroRateInsteadOfDividingByZero) {
  EXPECT_EQ(recordingDurationSeconds(32000, 16000), 2.0);
  EXPECT_EQ(recordingDurationSeconds(1, 16000), 1.0 / 16000.0);
  EXPECT_EQ(recordingDurationSeconds(32000, 0), 0.0);
}

TEST(AudioCaptureRecords, FailureKindsOutsideTheKnownOnesReportAsCaptureFailed) {
  struct Case {
    std::string_view name;
    std::int32_t kind;
    std::string_view code;
  };
  const Case cases[] = {
      {"start failed", 0, "audio_start_failed"},     {"device lost", 1, "audio_device_lost"},
      {"capture failed", 2, "audio_capture_failed"}, {"no microphone", 3, "audio_no_microphone"},
      {"negative", -1, "audio_capture_failed"},      {"next value", 4, "audio_capture_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The enum has a fixed 32-bit underlying type, so casting -1 or 4 to it is well defined and
    // reaches the function unchanged.
    EXPECT_EQ(audioCaptureFailureCode(static_cast<AudioCaptureFailureKind>(c.kind)), c.code);
  }
}

TEST(AudioStageFailureRecording, FirstFailureFillsBothSlotsAndALaterOneOnlyTheLast) {
  StageFailure failure;
  failure.mode = "raw";
  // Puts a stale HRESULT in the last slot, so the test can tell clearing the flag from never
  // having set it.
  failure.lastHresult = 5;
  failure.hasLastHresult = true;
  recordStageFailure(failure, "worker_create", std::make_exception_ptr(std::runtime_error("x")));
  // The stage fields are plain char pointers; EXPECT_STREQ compares their text, where EXPECT_EQ
  // would compare addresses.
  EXPECT_STREQ(failure.firstStage, "worker_create");
  EXPECT_STREQ(failure.lastStage, "worker_create");
  EXPECT_FALSE(failure.hasFirstHresult);
  EXPECT_FALSE(failure.hasLastHresult) << "a stage recorded from an exception carries no HRESULT";
  EXPECT_STREQ(failure.firstMode, "raw");

  // Changing the mode between the two failures shows that firstMode is a copy taken at the first
  // one.
  failure.mode = "default";
  recordStageFailure(failure, "audio_packet_convert", std::make_exception_ptr(std::bad_alloc()));
  EXPECT_STREQ(failure.firstStage, "worker_create");
  EXPECT_STREQ(failure.firstMode, "raw") << "the first slot is never overwritten";
  EXPECT_STREQ(failure.lastStage, "audio_packet_convert");
  // Unlike firstMode, the exception kind follows the latest failure, here the bad_alloc rather
  // than the earlier runtime_error.
  EXPECT_STREQ(failure.exceptionKind, "out_of_memory");
}

// Error categories compare equal by address, so an instance of this class matches neither the
// system nor the generic category.
class CustomCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "custom"; }
  std::string message(int) const override { return "custom"; }
};

// bad_alloc and system_error both derive from std::exception, so the classifier has to recognise
// them before the general case. The thrown int 42 is no exception class, and a null exception_ptr
// must not be rethrown at all; both end as "unknown_exception".
TEST(AudioStageFailureRecording, ClassifiesTheExceptionAndKeepsASystemErrorsCode) {
  // A system_error keeps only a pointer to its category, so the category must outlive the stored
  // exceptions; static storage ensures that.
  static const CustomCategory custom;
  struct Case {
    std::string_view name;
    std::exception_ptr error;
    std::string_view kind;
    bool hasCode;
    int code;
  };
  const Case cases[] = {
      {"bad allocation", std::make_exception_ptr(std::bad_alloc()), "out_of_memory", false, 0},
      {"system category", std::make_exception_ptr(std::system_error(5, std::system_category())), "system", true, 5},
      {"generic category", std::make_exception_ptr(std::system_error(EAGAIN, std::generic_category())), "generic", true,
       EAGAIN},
      {"other category", std::make_exception_ptr(std::system_error(7, custom)), "other_category", true, 7},
      {"standard exception", std::make_exception_ptr(std::invalid_argument("bad")), "std_exception", false, 0},
      {"not an exception class", std::make_exception_ptr(42), "unknown_exception", false, 0},
      {"no exception at all", nullptr, "unknown_exception", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StageFailure failure;
    recordStageFailure(failure, "audio_converter_reset", c.error);
    EXPECT_EQ(std::string_view(failure.exceptionKind), c.kind);
    EXPECT_EQ(failure.hasExceptionCode, c.hasCode);
    // Cases without a code expect 0, the field's default, so only hasExceptionCode tells a missing
    // code from a real zero.
    EXPECT_EQ(failure.exceptionCode, c.code);
  }
}

}  // namespace
}  // namespace murmurquill
