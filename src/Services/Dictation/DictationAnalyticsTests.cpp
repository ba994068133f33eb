#include <gtest/gtest.h>

#include <stdexcept>

#include "Services/Dictation/DictationAnalytics.h"
#include "Services/Dictation/DictationControllerTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using dictationtest::Harness;
using dictationtest::text;
using dictationtest::verifiedPaste;
using TimePoint = std::chrono::steady_clock::time_point;

const TimePoint t0 = TimePoint(100s);
const auto wallClock = std::chrono::system_clock::time_point(1700000000000ms);

bool has(const MetricEvent& event, const std::string& name) { return event.properties.count(name) != 0; }
template <class T>
T value(const MetricEvent& event, const std::string& name) {
  return std::get<T>(event.properties.at(name));
}

AttemptContext context() {
  AttemptContext c;
  c.sessionId = randomUuid();
  c.startTime = t0;
  c.triggerSource = "hotkey";
  c.recordingMode = "push_to_talk";
  c.language = "en, de ,,fr";
  c.model = "model-a";
  c.scenario = "dictation";
  c.sourceApplication.displayName = u"Editor";
  c.sourceApplication.normalizedExecutablePath = "c:\\apps\\editor.exe";
  c.sourceWindow = 0x10;
  c.sourceFieldIdentity = "field-1";
  return c;
}

TEST(AttemptAnalytics, StatusFollowsThePhaseAndACancelWinsOverEverything) {
  struct Case {
    const char* name;
    void (*setup)(AttemptRecord&);
    ControllerPhase phase;
    const char* status;
    bool generationKept;
  };
  const Case cases[] = {
      {"success", [](AttemptRecord& r) { r.generationStatus = "ready"; }, ControllerPhase::ready, "success", true},
      {"no voice", [](AttemptRecord&) {}, ControllerPhase::noVoice, "no_voice", true},
      {"empty response", [](AttemptRecord&) {}, ControllerPhase::emptyResponse, "empty_response", true},
      {"failure reason", [](AttemptRecord& r) { r.failureReason = "network"; }, ControllerPhase::ready, "failure",
       true},
      {"failed phase", [](AttemptRecord&) {}, ControllerPhase::failed, "failure", true},
      {"aborted start", [](AttemptRecord& r) { r.statusOverride = "start_aborted"; }, ControllerPhase::ready,
       "start_aborted", false},
      {"cancelled over an aborted start",
       [](AttemptRecord& r) {
         r.statusOverride = "start_aborted";
         r.cancelled = true;
       },
       ControllerPhase::cancelled, "cancelled", false},
      {"cancelled keeps a ready generation",
       [](AttemptRecord& r) {
         r.cancelled = true;
         r.generationStatus = "ready";
       },
       ControllerPhase::ready, "cancelled", true},
      {"ended by shutdown", [](AttemptRecord&) {}, ControllerPhase::shutDown, "cancelled", false},
      {"ended unavailable", [](AttemptRecord& r) { r.generationStatus = "skipped"; }, ControllerPhase::unavailable,
       "cancelled", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptRecord record;
    c.setup(record);
    const MetricEvent event = attemptCompletedEvent(context(), record, c.phase, t0 + 1s, wallClock);
    EXPECT_EQ(text(event, "status"), c.status);
    EXPECT_EQ(has(event, "generation_status"), c.generationKept);
    EXPECT_EQ(value<bool>(event, "empty_voice_detected"), std::string(c.status) == "no_voice");
    const bool aborted = std::string(c.status) == "start_aborted";
    EXPECT_EQ(text(event, "phase"), aborted ? "recording_start" : "<absent>");
    EXPECT_EQ(text(event, "failure_origin"), aborted ? "user" : "<absent>");
  }
}

TEST(AttemptAnalytics, TheEventNameTellsOrdinaryDictationsFromRetriesRecoveriesAndPractice) {
  AttemptContext practice = context();
  practice.practice = 1;
  AttemptRecord retry;
  retry.flow = "history_retry";
  AttemptRecord recover;
  recover.flow = "recover";
  EXPECT_EQ(attemptCompletedEvent(context(), AttemptRecord{}, ControllerPhase::ready, t0, wallClock).name, "dictation");
  EXPECT_EQ(attemptCompletedEvent(practice, AttemptRecord{}, ControllerPhase::ready, t0, wallClock).name,
            "dictation_attempt_completed");
  const MetricEvent retried = attemptCompletedEvent(context(), retry, ControllerPhase::ready, t0, wallClock);
  EXPECT_EQ(retried.name, "dictation_attempt_completed");
  EXPECT_EQ(text(retried, "trigger_source"), "history_retry");
  EXPECT_FALSE(has(retried, "stream_deferred_for_selection"));
  EXPECT_EQ(attemptCompletedEvent(context(), recover, ControllerPhase::ready, t0, wallClock).name,
            "dictation_attempt_completed");
}

TEST(AttemptAnalytics, SecondsAreRoundedToThreeDecimalsAndMillisecondsTruncated) {
  EXPECT_EQ(analyticsSeconds(1234567891ns), 1.235);
  EXPECT_EQ(analyticsSeconds(1234400000ns), 1.234);
  EXPECT_EQ(analyticsMilliseconds(1999999ns), 1);
  EXPECT_EQ(analyticsMilliseconds(-1999999ns), -1);

  AttemptRecord record;
  record.recordingStartTime = t0 + 100ms;
  record.recordingEndTime = t0 + 100ms + 1234567891ns;
  record.stopTime = t0 + 2s;
  record.textReadyTime = t0 + 2s + 1999999ns;
  record.audioEndNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>((t0 + 2s + 500ms).time_since_epoch()).count();
  record.finalResultNs = *record.audioEndNs + 300999999;
  const MetricEvent event =
      attemptCompletedEvent(context(), record, ControllerPhase::ready, t0 + 3s + 400us, wallClock);
  EXPECT_EQ(value<double>(event, "total_seconds"), 3.0);
  EXPECT_EQ(value<double>(event, "recording_seconds"), 1.235);
  EXPECT_EQ(value<std::int64_t>(event, "stop_to_text_ready_ms"), 1);
  EXPECT_EQ(value<std::int64_t>(event, "stop_to_audio_end_ms"), 500);
  EXPECT_EQ(value<std::int64_t>(event, "audio_end_to_final_result_ms"), 300);
  EXPECT_EQ(event.occurredAt, wallClock);

  // No stop before the audio end: that interval is left out, the others stay.
  record.stopTime = t0 + 3s;
  const MetricEvent late = attemptCompletedEvent(context(), record, ControllerPhase::ready, t0 + 4s, wallClock);
  EXPECT_FALSE(has(late, "stop_to_audio_end_ms"));
  EXPECT_TRUE(has(late, "audio_end_to_final_result_ms"));
  record.recordingEndTime.reset();
  EXPECT_EQ(value<double>(attemptCompletedEvent(context(), record, ControllerPhase::ready, t0, wallClock),
                          "recording_seconds"),
            0.0);
}

TEST(AttemptAnalytics, AnAttemptWithoutDeliveryOrPageSaysSo) {
  const MetricEvent event = attemptCompletedEvent(context(), AttemptRecord{}, ControllerPhase::failed, t0, wallClock);
  EXPECT_EQ(text(event, "delivery_status"), "not_attempted");
  EXPECT_EQ(text(event, "delivery_method"), "none");
  EXPECT_EQ(text(event, "delivery_evidence"), "not_applicable");
  EXPECT_EQ(text(event, "text_verification_status"), "not_attempted");
  EXPECT_EQ(text(event, "text_verification_reason"), "generation_not_ready");
  EXPECT_EQ(text(event, "source_page_status"), "not_requested");
  EXPECT_EQ(text(event, "source_page_failure_reason"), "not_requested");
  EXPECT_EQ(text(event, "transport"), "streaming_ogg");
  EXPECT_EQ(value<std::vector<std::string>>(event, "languages"), (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(text(event, "source_app_name"), "Editor");
  EXPECT_EQ(text(event, "source_app_bundle_id"), "c:\\apps\\editor.exe");
  EXPECT_EQ(value<std::int64_t>(event, "attempt_telemetry_version"), 1);
  EXPECT_EQ(value<std::int64_t>(event, "insertion_telemetry_version"), 1);
  EXPECT_FALSE(has(event, "audio_status")) << "no statistics and no capture failure";
}

TEST(AttemptAnalytics, TheDeliveryReportIsReadFromTheProgressAndComparedWithTheSource) {
  AttemptRecord record;
  record.textReadyTime = t0 + 1s;
  record.deliveryProgress = std::make_shared<DeliveryTelemetryProgress>();
  DeliveryTelemetry report;
  report.status = DispatchStatus::dispatched;
  report.targetDispatched = true;
  report.method = "clipboard_paste";
  report.verification = "verified";
  report.verificationReason.reset();
  report.stage = "verification";
  report.dispatchedAt = t0 + 1s + 40ms;
  report.resultAt = t0 + 1s + 250ms;
  DeliveryTargetSummary target;
  target.application.displayName = u"Browser";
  target.application.appUserModelId = "Vendor.Browser";
  target.window = 0x20;
  target.elementKey = "field-9";
  std::promise<BrowserPageReadResult> page;
  page.set_value(BrowserPageReadResult{BrowserPage{"example.org", "/mail"}, ""});
  target.browserPage = page.get_future().share();
  report.target = target;
  record.deliveryProgress->publishProgress(report);

  AttemptContext source = context();
  std::promise<BrowserPageReadResult> failedRead;
  failedRead.set_exception(std::make_exception_ptr(std::runtime_error("reader stopped")));
  source.sourcePage = failedRead.get_future().share();

  const MetricEvent event = attemptCompletedEvent(source, record, ControllerPhase::ready, t0 + 2s, wallClock);
  EXPECT_EQ(text(event, "attempt_phase"), "verification");
  EXPECT_EQ(text(event, "delivery_status"), "dispatched");
  EXPECT_EQ(text(event, "delivery_method"), "clipboard_paste");
  EXPECT_EQ(text(event, "delivery_target_role"), "dispatch");
  EXPECT_EQ(text(event, "target_bundle_id"), "Vendor.Browser");
  EXPECT_TRUE(value<bool>(event, "target_app_changed"));
  EXPECT_TRUE(value<bool>(event, "target_window_changed"));
  EXPECT_TRUE(value<bool>(event, "target_field_changed"));
  EXPECT_EQ(text(event, "target_page_host"), "example.org");
  EXPECT_EQ(text(event, "target_page_route"), "/mail");
  EXPECT_FALSE(has(event, "text_verification_reason"));
  EXPECT_EQ(value<std::int64_t>(event, "text_ready_to_paste_dispatch_ms"), 40);
  EXPECT_EQ(value<std::int64_t>(event, "text_ready_to_delivery_result_ms"), 250);
  EXPECT_EQ(text(event, "source_page_status"), "unavailable");
  EXPECT_EQ(text(event, "source_page_failure_reason"), "worker_failed");

  // A partial or unknown dispatch has no delivery status at all; a failed one says so.
  for (const auto& [status, expected] :
       {std::pair{DispatchStatus::partial, "<absent>"}, std::pair{DispatchStatus::unknown, "<absent>"},
        std::pair{DispatchStatus::failed, "failed"}}) {
    AttemptRecord other;
    DeliveryTelemetry r;
    r.status = status;
    other.deliveryReport = r;
    EXPECT_EQ(text(attemptCompletedEvent(context(), other, ControllerPhase::ready, t0, wallClock), "delivery_status"),
              expected);
  }
}

TEST(AttemptAnalytics, AudioStatusComesFromTheStatisticsOrACaptureFailure) {
  struct Case {
    const char* name;
    void (*setup)(AttemptRecord&);
    const char* status;
  };
  const Case cases[] = {
      {"no samples",
       [](AttemptRecord& r) {
         r.audioStatisticsPresent = true;
         r.audioSampleCount = 0;
       },
       "no_samples"},
      {"speech",
       [](AttemptRecord& r) {
         r.audioStatisticsPresent = true;
         r.audioSampleCount = 16000;
         r.audioStatistics.activeFrameCount = 3;
       },
       "activity_detected"},
      {"silence",
       [](AttemptRecord& r) {
         r.audioStatisticsPresent = true;
         r.audioSampleCount = 16000;
       },
       "no_activity"},
      {"capture failed", [](AttemptRecord& r) { r.failureReason = "device_busy"; }, "capture_failed"},
      {"aborted start",
       [](AttemptRecord& r) {
         r.failureReason = "short_recording_ignored";
         r.statusOverride = "start_aborted";
       },
       "<absent>"},
      {"failed later",
       [](AttemptRecord& r) {
         r.failureReason = "network";
         r.attemptPhase = "transcription";
       },
       "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AttemptRecord record;
    c.setup(record);
    EXPECT_EQ(text(attemptCompletedEvent(context(), record, ControllerPhase::ready, t0, wallClock), "audio_status"),
              c.status);
  }
}

TEST(AttemptAnalytics, TheStartEventLeavesTheModeOutWhileTheSelectionIsPending) {
  AttemptContext edit = context();
  edit.intent = RecordingIntent::edit;
  AttemptRecord record;
  record.parentDictationId = "parent";
  const MetricEvent known = attemptStartedEvent(edit, record, false, wallClock);
  EXPECT_EQ(known.name, "dictation_attempt");
  EXPECT_EQ(text(known, "recording_mode"), "edit");
  EXPECT_EQ(text(known, "attempt_phase"), "audio_start");
  EXPECT_EQ(text(known, "parent_dictation_id"), "parent");
  EXPECT_EQ(text(known, "recording_id"), formatUuid(edit.sessionId));
  EXPECT_FALSE(has(attemptStartedEvent(edit, record, true, wallClock), "recording_mode"));
}

TEST(AttemptAnalytics, FallbackAndEditMetricsCarryTheirVocabulary) {
  FallbackMetricContext fallback;
  fallback.session = randomUuid();
  fallback.stopTime = t0;
  fallback.sourcePage = BrowserPageReadResult{std::nullopt, "pending"};
  const MetricEvent shown = fallbackEvent(fallback, "shown", t0 + 1500ms, wallClock);
  EXPECT_EQ(shown.name, "dictation_fallback");
  EXPECT_EQ(text(shown, "source_page_status"), "pending");
  EXPECT_EQ(text(shown, "source_page_failure_reason"), "pending");
  EXPECT_EQ(value<std::int64_t>(shown, "stop_to_fallback_requested_ms"), 1500);
  fallback.isRetry = true;
  const MetricEvent copied = fallbackEvent(fallback, "copy_clicked", t0 + 2s, wallClock);
  EXPECT_EQ(copied.name, "dictation_attempt_fallback");
  EXPECT_FALSE(has(copied, "source_page_status"));

  SessionEditSelection fromClipboard;
  fromClipboard.source = EditSelectionSource::Clipboard;
  fromClipboard.selectedText = "caf\xc3\xa9\xff";  // four code points and a stray byte
  fromClipboard.application.normalizedExecutablePath = "c:\\apps\\mail.exe";
  const MetricEvent skipped =
      hardwareEditMetricsEvent(fromClipboard, EditMethod::skipped, std::string("no_op"), wallClock);
  EXPECT_EQ(text(skipped, "apply_plan"), "skip");
  EXPECT_EQ(text(skipped, "apply_mode"), "skipped");
  EXPECT_EQ(text(skipped, "target_source"), "clipboard_selection");
  EXPECT_EQ(value<std::int64_t>(skipped, "target_text_len"), 5);
  EXPECT_FALSE(has(skipped, "target_bundle_id")) << "an executable path alone does not name the target";
  EXPECT_FALSE(has(skipped, "can_read_selected_text"));
  EXPECT_EQ(text(skipped, "reason"), "no_op");

  SessionEditSelection fromField = fromClipboard;
  fromField.source = EditSelectionSource::Uia;
  fromField.application.displayName = u"Mail";
  fromField.rangeKnown = true;
  fromField.selectionLength = 4;
  const MetricEvent pasted = hardwareEditMetricsEvent(fromField, EditMethod::paste, std::nullopt, wallClock);
  EXPECT_EQ(text(pasted, "apply_plan"), "replace_selection_by_paste");
  EXPECT_EQ(text(pasted, "apply_mode"), "clipboard_selection_replace");
  EXPECT_EQ(text(pasted, "target_bundle_id"), "c:\\apps\\mail.exe");
  EXPECT_TRUE(value<bool>(pasted, "can_read_selected_range"));
  EXPECT_EQ(value<std::int64_t>(pasted, "target_range_len"), 4);
  EXPECT_FALSE(has(pasted, "reason"));
  EXPECT_EQ(
      text(hardwareEditMetricsEvent(fromField, EditMethod::deleteSelection, std::nullopt, wallClock), "apply_mode"),
      "selection_replace");
}

// ---- Through the controller ----

TEST(AttemptAnalytics, ADictationIsReportedFromAdmissionToItsPasteAndBecomesAGrowthFact) {
  Harness h;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  h.transcription.answering()->onResult(h.finalText(id, "a note"));
  h.run();
  h.injection.deliveries[0].second->onDeliveryResult(verifiedPaste(id));
  h.run();
  const MetricEvent started = h.onlyEvent("dictation_attempt");
  EXPECT_EQ(text(started, "dictation_id"), formatUuid(id));
  EXPECT_EQ(text(started, "trigger_source"), "toolkit_click");
  const MetricEvent completed = h.onlyEvent("dictation");
  EXPECT_EQ(text(completed, "status"), "success");
  EXPECT_EQ(text(completed, "asr_mode"), "click_to_record");
  EXPECT_EQ(text(completed, "generation_status"), "ready");
  EXPECT_EQ(value<std::int64_t>(completed, "asr_word_count"), 2);
  EXPECT_EQ(value<double>(completed, "recording_seconds"), 1.0);
  EXPECT_EQ(text(completed, "insert_verification_status"), "verified");
  ASSERT_EQ(h.growth.facts.size(), 1u);
  const GrowthFact& fact = h.growth.facts[0];
  EXPECT_EQ(fact.account, "account-1");
  EXPECT_EQ(fact.environment, "test");
  EXPECT_EQ(fact.operationId, formatUuid(id));
  EXPECT_EQ(fact.kind, GrowthFactKind::realDictation);
  EXPECT_EQ(fact.confirmation, 0u);
  EXPECT_EQ(fact.occurredAtMs, platform::systemTimeMs());
}

TEST(AttemptAnalytics, ARefusedGrowthFactIsOnlyLoggedAndARefusedStartIsReported) {
  Harness h;
  h.growth.refuse = true;
  h.makeStarted();
  const SessionId id = h.recordAndTranscribe();
  h.transcription.answering()->onResult(h.finalText(id, "a note"));
  h.run();
  h.injection.deliveries[0].second->onDeliveryResult(verifiedPaste(id));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready);
  EXPECT_TRUE(h.diagnostics->contains("growth fact persistence failed session=" + formatUuid(id)));

  h.devices.presence = AudioInputDevicePresence{2, false};
  h.controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
  h.run();
  const MetricEvent rejected = h.onlyEvent("dictation_start_rejected");
  EXPECT_EQ(text(rejected, "failure_reason"), "no_microphone");
  EXPECT_EQ(text(rejected, "trigger_source"), "toolkit_click");
  EXPECT_FALSE(value<bool>(rejected, "is_practice"));
}

TEST(AttemptAnalytics, WithoutAnAnalyticsClientNothingIsBuiltOrSent) {
  Harness h;
  h.makeStarted(Harness::Options{.analytics = false});
  const SessionId id = h.recordAndTranscribe();
  h.transcription.answering()->onResult(h.finalText(id, "a note"));
  h.run();
  h.injection.deliveries[0].second->onDeliveryResult(verifiedPaste(id));
  h.run();
  EXPECT_EQ(h.phase(), ControllerPhase::ready);
  EXPECT_TRUE(h.metrics.events().empty());
  EXPECT_EQ(h.growth.facts.size(), 1u) << "growth facts do not depend on analytics";
}

}  // namespace
}  // namespace murmurquill
