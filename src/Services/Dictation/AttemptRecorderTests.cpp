/*
 * Runs the recorder through short sequences of steps and checks the record left at the end. Most
 * of it is one table: a case lists its steps, the loop plays them in order on a new
 * AttemptRecorder, and a check reads the final record. Many cases are about precedence, that is,
 * whether the first or the last value stays when two steps write the same field. Two further tests
 * cover what the table does not: the progress object shared with the caller, and a recorder that
 * starts from an existing record.
 */
#include "Services/Dictation/AttemptRecorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace murmurquill {
namespace {

using TimePoint = AttemptRecorder::TimePoint;

// Fixed points ten seconds apart, so a check can tell which of two moments was kept without
// reading the clock.
const TimePoint kFirst = TimePoint(std::chrono::seconds(10));
const TimePoint kLater = TimePoint(std::chrono::seconds(20));

TEST(AttemptRecorder, EachStepLeavesTheRecordTheEventReports) {
  struct Case {
    const char* name;
    // Played in this order; swapping two steps can change the outcome, as with a reason named
    // before or after a cancel.
    std::vector<std::function<void(AttemptRecorder&)>> steps;
    std::function<void(const AttemptRecord&)> check;
  };
  // The values from here to the table are shared by its cases, whose lambdas capture them by
  // reference, so they must stay in scope until the loop has run.
  CapturedAudio audio;
  // 480 samples, the number the record must show as its audioSampleCount.
  audio.samples.assign(480, 1);
  audio.levels.activeFrameCount = 3;
  AudioLevelSummary levels;
  // Differs from the 96 samples passed beside it, so a mix-up of the two numbers would show.
  levels.frameCount = 9;
  // A verdict that reports success and leaves its failure reason unset, to show that it overwrites
  // no earlier one.
  DeliveryVerdict quiet;
  quiet.insertSuccess = true;
  quiet.verificationStatus = "verified";
  AudioCaptureFailure startFailure;
  startFailure.kind = AudioCaptureFailureKind::startFailed;
  AudioCaptureFailure lostDevice;
  // The counterpart of startFailure: the same call with another kind must end in the phase
  // "audio_capture".
  lostDevice.kind = AudioCaptureFailureKind::deviceLost;

  const Case cases[] = {
      {"the recording's first end stays when its audio is handed on again",
       {[&](AttemptRecorder& r) { r.audioArrived(audio, false, kFirst); },
        [&](AttemptRecorder& r) { r.audioArrived(audio, true, kLater); }},
       [](const AttemptRecord& r) {
         // Two rules in one record: the end stays at the first call's 10 s, while the phase comes
         // from the second call, the one with a selection pending.
         EXPECT_EQ(r.recordingEndTime, kFirst);
         EXPECT_EQ(r.audioSampleCount, 480u);
         EXPECT_TRUE(r.audioStatisticsPresent);
         EXPECT_EQ(r.attemptPhase, "selection_capture");
       }},
      {"an interruption keeps the reason named before it",
       {[](AttemptRecorder& r) { r.nameCancelReason("session_locked"); }, [](AttemptRecorder& r) { r.interrupted(); }},
       [](const AttemptRecord& r) {
         // nameCancelReason() alone leaves this false; it is the interruption that sets it.
         EXPECT_TRUE(r.cancelled);
         EXPECT_EQ(r.cancelReason, std::optional<std::string>("session_locked"));
       }},
      {"an interruption nobody named is an automatic one",
       {[](AttemptRecorder& r) { r.interrupted(); }},
       [](const AttemptRecord& r) {
         EXPECT_TRUE(r.cancelled);
         EXPECT_EQ(r.cancelReason, std::optional<std::string>("automatic_interruption"));
       }},
      {"a user's cancel replaces a reason named before",
       {[](AttemptRecorder& r) { r.nameCancelReason("session_locked"); },
        [](AttemptRecorder& r) { r.cancelled("escape"); }},
       [](const AttemptRecord& r) { EXPECT_EQ(r.cancelReason, std::optional<std::string>("escape")); }},
      {"a retry that ends well names no failure",
       {[](AttemptRecorder& r) { r.retryFinished(HistoryRetryError::noError); }},
       [](const AttemptRecord& r) { EXPECT_FALSE(r.failureReason.has_value()); }},
      {"a retry whose row was not written ends in the history's persistence",
       {[](AttemptRecorder& r) { r.retryFinished(HistoryRetryError::persistenceFailed); }},
       [](const AttemptRecord& r) {
         EXPECT_EQ(r.failureReason, std::optional<std::string>("history_persistence_failed"));
         // This failure is the one that moves the phase as well as naming a reason.
         EXPECT_EQ(r.attemptPhase, "history_persistence");
       }},
      {"a retry's end keeps the failure its steps named",
       {[](AttemptRecorder& r) { r.failed("asr_timeout"); },
        [](AttemptRecorder& r) { r.retryFinished(HistoryRetryError::persistenceFailed); }},
       [](const AttemptRecord& r) {
         EXPECT_EQ(r.failureReason, std::optional<std::string>("asr_timeout"));
         // No step here sets a phase, so this is the one a new record starts with. It shows that
         // retryFinished() returned before writing "history_persistence".
         EXPECT_EQ(r.attemptPhase, "audio_start");
       }},
      {"a retry whose recording is gone says so",
       {[](AttemptRecorder& r) { r.retryFinished(HistoryRetryError::recordingUnavailable); }},
       [](const AttemptRecord& r) { EXPECT_EQ(r.failureReason, std::optional<std::string>("audio_unavailable")); }},
      {"the close names a failure from the error key only when none was named",
       {[](AttemptRecorder& r) { r.silentAudio(); }, [](AttemptRecorder& r) { r.closed(kLater, "invalid_response"); }},
       [](const AttemptRecord& r) {
         // closed() was given "invalid_response", but silentAudio() had named its failure first,
         // and the close still completes the record.
         EXPECT_EQ(r.failureReason, std::optional<std::string>("silent_audio"));
         EXPECT_EQ(r.generationStatus, "no_voice");
         EXPECT_TRUE(r.completed);
       }},
      {"a close with nothing named takes the error key's name",
       {[](AttemptRecorder& r) { r.closed(kLater, "invalid_response"); }},
       [](const AttemptRecord& r) { EXPECT_EQ(r.failureReason, std::optional<std::string>("invalid_response")); }},
      {"a delivery whose verdict names no failure keeps the one named before",
       {[](AttemptRecorder& r) { r.failed("earlier"); },
        [&](AttemptRecorder& r) { r.deliveryAnswered(DeliveryResult{}, quiet); }},
       [](const AttemptRecord& r) {
         EXPECT_EQ(r.failureReason, std::optional<std::string>("earlier"));
         EXPECT_TRUE(r.insertReportPresent);
         // The verdict's own fields are taken over although the failure reason is left alone.
         EXPECT_TRUE(r.insertSuccess);
         EXPECT_EQ(r.insertVerificationStatus, std::optional<std::string>("verified"));
       }},
      {"a microphone that never started fails at the start",
       {[&](AttemptRecorder& r) { r.captureFailed(startFailure, "audio_start_failed"); }},
       [](const AttemptRecord& r) {
         EXPECT_EQ(r.attemptPhase, "audio_start");
         EXPECT_EQ(r.failureReason, std::optional<std::string>("audio_start_failed"));
       }},
      {"a lost device fails during the capture",
       {[&](AttemptRecorder& r) { r.captureFailed(lostDevice, "audio_device_lost"); }},
       [](const AttemptRecord& r) { EXPECT_EQ(r.attemptPhase, "audio_capture"); }},
      {"a kept recording transcribed again brings its levels when it has them",
       {[&](AttemptRecorder& r) { r.recordingTranscribing(96, &levels, kFirst); }},
       [](const AttemptRecord& r) {
         // The flag tells measured levels from the defaults of a new record; the next case, with a
         // null pointer, expects it to stay false.
         EXPECT_TRUE(r.audioStatisticsPresent);
         EXPECT_EQ(r.audioStatistics.frameCount, 9u);
         EXPECT_EQ(r.audioSampleCount, 96u);
         EXPECT_EQ(r.asrStartTime, kFirst);
         EXPECT_TRUE(r.transcriptionStarted);
       }},
      {"a history retry's recording has no levels to report",
       {[](AttemptRecorder& r) { r.recordingTranscribing(96, nullptr, kFirst); }},
       [](const AttemptRecord& r) { EXPECT_FALSE(r.audioStatisticsPresent); }},
      {"a stream started ahead of the audio marks the transcription started without a time",
       {[](AttemptRecorder& r) { r.transcriptionStarted(std::nullopt); }},
       [](const AttemptRecord& r) {
         EXPECT_TRUE(r.transcriptionStarted);
         // The flag without a time is a valid state, so a reader of the record must not take
         // transcriptionStarted to mean that asrStartTime is set.
         EXPECT_FALSE(r.asrStartTime.has_value());
       }},
      {"an edit confirmed by neither check reports no insert and why",
       {[](AttemptRecorder& r) {
         EditApplyResult unverified;
         unverified.applied = true;
         // Applied and unconfirmed at once: the first decides insertSuccess, the second removes
         // the insert report, and deliveredUnverified adds the reason.
         unverified.unconfirmed = true;
         unverified.deliveredUnverified = true;
         unverified.method = EditMethod::deleteSelection;
         r.editAnswered(unverified);
       }},
       [](const AttemptRecord& r) {
         EXPECT_FALSE(r.insertReportPresent);
         EXPECT_TRUE(r.insertSuccess);
         // The wording follows the method: deleteSelection gives "delete_unverified", any other
         // method "paste_unverified".
         EXPECT_EQ(r.insertVerificationReason, std::optional<std::string>("delete_unverified"));
       }},
      {"a delivery without its service reports it was never dispatched",
       {[](AttemptRecorder& r) { r.deliveryUnavailable(kLater); }},
       [](const AttemptRecord& r) {
         // Guards the dereferences below. A failed ASSERT returns from this lambda only, so the
         // loop goes on with the next case.
         ASSERT_TRUE(r.deliveryReport.has_value());
         EXPECT_EQ(r.deliveryReport->status, DispatchStatus::notDispatched);
         EXPECT_EQ(r.deliveryReport->reason, std::optional<std::string>("delivery_service_unavailable"));
         EXPECT_EQ(r.deliveryReport->resultAt, kLater);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so no field carries over from the one before.
    AttemptRecorder recorder;
    for (const auto& step : c.steps) step(recorder);
    c.check(recorder.record());
  }
}

TEST(AttemptRecorder, TheDeliveryProgressHandedOutIsTheOneTheRecordKeeps) {
  AttemptRecorder recorder;
  // Held until the test ends, which keeps the first object alive: the second one asked for below
  // cannot turn up at the same address and pass for it.
  const auto progress = recorder.deliveryPrepared();
  ASSERT_NE(progress, nullptr);
  // Compares the pointers, not the contents: the service's writes reach the record only if both
  // hold the same object.
  EXPECT_EQ(recorder.record().deliveryProgress, progress);
  EXPECT_EQ(recorder.record().attemptPhase, "delivery_preparation");
  // A second delivery gets its own progress, not the first one's.
  EXPECT_NE(recorder.deliveryPrepared(), progress);
}

TEST(AttemptRecorder, ARecoveryGoesOnWithTheRecordItOpened) {
  AttemptRecord opened;
  // No method of the recorder writes flow or parentDictationId, so finding them at the end shows
  // that the constructor took the whole record over.
  opened.flow = "recover";
  opened.parentDictationId = "parent";
  // The recorder works on its own copy; opened does not change with the steps, so the checks go
  // through record().
  AttemptRecorder recorder(opened);
  recorder.recordingTranscribing(10, nullptr, kFirst);
  EXPECT_EQ(recorder.record().flow, "recover");
  EXPECT_EQ(recorder.record().parentDictationId, std::optional<std::string>("parent"));
  // Steps go on as in a record begun here: the phase is the one recordingTranscribing() sets.
  EXPECT_EQ(recorder.record().attemptPhase, "transcription");
}

}  // namespace
}  // namespace murmurquill
