#include "Services/Dictation/DictationAnalytics.h"

#include <cmath>
#include <exception>

#include "Services/Hotkeys/Service/RecordingGestureTelemetry.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

std::int64_t asInt(std::uint64_t value) { return static_cast<std::int64_t>(value); }

// The second bundle identifier when present, else the first.
std::string bundleIdentifier(const ApplicationIdentity& application) {
  return application.appUserModelId.empty() ? application.normalizedExecutablePath : application.appUserModelId;
}

std::chrono::nanoseconds sinceEpoch(SteadyTime time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch());
}

void putPageProperties(MetricProperties& properties, const std::string& prefix, const BrowserPageReadResult& page) {
  if (page.page) {
    properties[prefix + "_host"] = page.page->host;
    properties[prefix + "_route"] = page.page->route;
  } else {
    properties[prefix + "_failure_reason"] = page.reason;
  }
}

void putDeliveryReport(MetricProperties& p, const AttemptContext& context, const AttemptRecord& record,
                       const DeliveryTelemetry& report) {
  if (!report.path.empty()) p["delivery_path"] = report.path;
  // The report's numeric stage is the dispatch status of text delivery (2 = dispatched).
  const auto stage = static_cast<std::int32_t>(report.status);
  if (report.target) {
    const DeliveryTargetSummary& target = *report.target;
    // Names of other applications that do not convert are left out, like absent ones.
    const std::string name = platform::utf16ToUtf8(target.application.displayName).value_or(std::string());
    if (!name.empty()) p["target_app_name"] = name;
    const std::string targetBundle = bundleIdentifier(target.application);
    if (!targetBundle.empty()) p["target_bundle_id"] = targetBundle;
    p["delivery_target_role"] = std::string(report.targetDispatched && stage > 1 ? "dispatch" : "candidate");
    const std::string sourceBundle = bundleIdentifier(context.sourceApplication);
    if (!targetBundle.empty() && !sourceBundle.empty()) p["target_app_changed"] = targetBundle != sourceBundle;
    if (target.window != 0 && context.sourceWindow != 0) {
      p["target_window_changed"] = target.window != context.sourceWindow;
      if (target.elementKey && context.sourceFieldIdentity) {
        p["target_field_changed"] =
            target.window != context.sourceWindow || *target.elementKey != *context.sourceFieldIdentity;
      }
    }
    const BrowserPageReadResult page = deferredResultStatus(target.browserPage);
    if (page.page) {
      p["target_page_host"] = page.page->host;
      p["target_page_route"] = page.page->route;
    }
  }
  if (stage != 3 && stage != 4) p["delivery_status"] = std::string(stage == 2 ? "dispatched" : "failed");
  p["delivery_method"] = report.method;
  if (report.reason) p["delivery_reason"] = *report.reason;
  if (report.evidence) p["delivery_evidence"] = *report.evidence;
  p["text_verification_status"] = report.verification;
  if (report.verificationReason) p["text_verification_reason"] = *report.verificationReason;
  if (record.textReadyTime && report.dispatchedAt) {
    p["text_ready_to_paste_dispatch_ms"] = analyticsMilliseconds(*report.dispatchedAt - *record.textReadyTime);
  }
  if (record.textReadyTime && report.resultAt) {
    p["text_ready_to_delivery_result_ms"] = analyticsMilliseconds(*report.resultAt - *record.textReadyTime);
  }
}

void putCaptureStart(MetricProperties& p, const StageFailure& s) {
  if (!s.firstStage) return;
  p["audio_start_first_stage"] = std::string(s.firstStage);
  if (s.lastStage) p["audio_start_last_stage"] = std::string(s.lastStage);
  if (s.hasFirstHresult) p["audio_start_first_hresult"] = static_cast<std::int64_t>(s.firstHresult);
  if (s.hasLastHresult) p["audio_start_last_hresult"] = static_cast<std::int64_t>(s.lastHresult);
  const auto text = [&](const char* name, const char* value) {
    if (value) p[name] = std::string(value);
  };
  text("audio_start_mode", s.mode);
  text("audio_start_first_mode", s.firstMode);
  text("audio_start_format_reason", s.formatReason);
  text("audio_start_microphone_class_access", s.microphoneClassAccess);
  text("audio_start_exception_kind", s.exceptionKind);
  if (s.hasExceptionCode) p["audio_start_exception_code"] = static_cast<std::int64_t>(s.exceptionCode);
  if (!s.busySessionId.isNil()) p["audio_start_busy_dictation_id"] = formatUuid(s.busySessionId);
  p["audio_start_reused"] = s.reused;
  p["audio_start_recovered"] = s.restarted;
  p["audio_start_first_packet_received"] = s.firstPacketReceived;
  if (s.hasPacketFrames) p["audio_start_packet_frames"] = static_cast<std::int64_t>(s.packetFrames);
  if (s.hasEndpointState) p["audio_start_endpoint_state"] = static_cast<std::int64_t>(s.endpointState);
  if (s.hasEndpointStateHresult) {
    p["audio_start_endpoint_state_hresult"] = static_cast<std::int64_t>(s.endpointStateHresult);
  }
}

}  // namespace

BrowserPageReadResult deferredResultStatus(const std::shared_future<BrowserPageReadResult>& page) {
  if (!page.valid()) return BrowserPageReadResult{std::nullopt, "not_requested"};
  if (page.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return BrowserPageReadResult{std::nullopt, "pending"};
  }
  try {
    return page.get();
  } catch (...) {
    // The page read's own failure text goes to analytics in place of the page.
    return BrowserPageReadResult{std::nullopt, "worker_failed"};
  }
}

std::string sourcePageStatusName(const BrowserPageReadResult& page) {
  if (page.page) return "captured";
  if (page.reason == "pending" || page.reason == "not_requested") return page.reason;
  return "unavailable";
}

std::string_view editApplyModeName(EditMethod method) noexcept {
  switch (static_cast<std::int32_t>(method)) {
    case 0:
      return "clipboard_selection_replace";
    case 1:
      return "selection_replace";
    default:
      return "skipped";
  }
}

std::string_view editApplyPlanName(EditMethod method) noexcept {
  const auto value = static_cast<std::int32_t>(method);
  return value == 0 || value == 1 ? "replace_selection_by_paste" : "skip";
}

double analyticsSeconds(std::chrono::nanoseconds elapsed) noexcept {
  return std::round(static_cast<double>(elapsed.count()) / 1e9 * 1000.0) / 1000.0;
}

std::int64_t analyticsMilliseconds(std::chrono::nanoseconds elapsed) noexcept {
  return elapsed.count() / 1000000;  // integer division truncates toward zero
}

MetricProperties attemptProperties(const AttemptContext& context, const AttemptRecord& record) {
  MetricProperties p;
  const std::string dictationId = formatUuid(context.sessionId);
  p["dictation_id"] = dictationId;
  p["attempt_telemetry_version"] = std::int64_t{1};
  p["operation_type"] = record.flow;
  p["is_practice"] = context.practice == 1;
  p["recording_id"] = record.recordingId.value_or(dictationId);
  p["trigger_source"] = record.flow == "recording" ? context.triggerSource : record.flow;
  p["recording_mode"] = std::string(context.intent == RecordingIntent::edit ? "edit" : "dictation");
  if (record.parentDictationId) p["parent_dictation_id"] = *record.parentDictationId;
  if (record.audioId) p["audio_id"] = *record.audioId;
  if (record.gestureTelemetry) {
    const RecordingGestureSnapshot gesture = record.gestureTelemetry->snapshot();
    p["trigger_shortcut"] = gesture.triggerShortcut;
    p["trigger_gesture"] = gesture.triggerGesture;
    p["configured_dictation_hotkeys"] = gesture.configuredDictationHotkeys;
    p["configured_hands_free_hotkeys"] = gesture.configuredHandsFreeHotkeys;
    p["effective_dictation_hotkeys"] = gesture.effectiveDictationHotkeys;
    p["effective_hands_free_hotkeys"] = gesture.effectiveHandsFreeHotkeys;
    if (gesture.hotkeyHeldMs) p["hotkey_held_ms"] = *gesture.hotkeyHeldMs;
    p["other_keys_before_activation"] = asInt(gesture.otherKeysBeforeActivation);
    if (gesture.otherKeysDuringRecording) p["other_keys_during_recording"] = asInt(*gesture.otherKeysDuringRecording);
  }
  return p;
}

MetricEvent attemptStartedEvent(const AttemptContext& context, const AttemptRecord& record, bool selectionPending,
                                std::chrono::system_clock::time_point now) {
  MetricEvent event;
  event.name = "dictation_attempt";
  event.properties = attemptProperties(context, record);
  event.properties["attempt_phase"] = record.attemptPhase;
  if (selectionPending) event.properties.erase("recording_mode");
  event.occurredAt = now;
  return event;
}

MetricEvent attemptCompletedEvent(const AttemptContext& context, AttemptRecord record, ControllerPhase finalPhase,
                                  std::chrono::steady_clock::time_point finishedAt,
                                  std::chrono::system_clock::time_point now) {
  if (!record.deliveryReport && record.deliveryProgress) {
    if (auto report = record.deliveryProgress->read()) record.deliveryReport = std::move(report);
  }
  const bool cancelled = record.cancelled || finalPhase == ControllerPhase::unavailable ||
                         finalPhase == ControllerPhase::cancelled || finalPhase == ControllerPhase::shutDown;
  std::string status;
  if (record.statusOverride) {
    status = *record.statusOverride;
  } else if (finalPhase == ControllerPhase::noVoice) {
    status = "no_voice";
  } else if (finalPhase == ControllerPhase::emptyResponse) {
    status = "empty_response";
  } else if (record.failureReason || finalPhase == ControllerPhase::failed) {
    status = "failure";
  } else {
    status = "success";
  }
  if (cancelled) status = "cancelled";
  const bool startAborted = status == "start_aborted";

  MetricEvent event;
  event.name = record.flow == "recording" && context.practice != 1 ? "dictation" : "dictation_attempt_completed";
  event.occurredAt = now;
  MetricProperties& p = event.properties;
  p["dictation_id"] = formatUuid(context.sessionId);
  p["trigger_source"] = context.triggerSource;
  p["asr_mode"] = context.recordingMode;
  p["status"] = status;
  p["language"] = context.language;
  p["languages"] = splitCommaSeparated(context.language);
  p["model"] = context.model;
  p["scenario"] = context.scenario;
  p["transport"] = record.transport.empty() ? std::string("streaming_ogg") : record.transport;
  p["empty_voice_detected"] = status == "no_voice";
  p["asr_raw_text_length"] = asInt(record.asrRawTextLength);
  p["asr_processed_text_length"] = asInt(record.processedTextLength);
  p["asr_word_count"] = asInt(record.wordCount);
  p["total_seconds"] = analyticsSeconds(finishedAt - context.startTime);
  p["recording_seconds"] = record.recordingStartTime && record.recordingEndTime
                               ? analyticsSeconds(*record.recordingEndTime - *record.recordingStartTime)
                               : 0.0;
  p["triggered_by_fn"] = false;
  p["flag_pair_capture"] = true;
  p["flag_source_pair_capture"] = std::string("default");
  for (auto& [name, value] : attemptProperties(context, record)) p[name] = std::move(value);
  p["attempt_phase"] = record.deliveryReport ? record.deliveryReport->stage : record.attemptPhase;
  p["transcription_started"] = record.transcriptionStarted;
  if (record.flow == "recording") p["stream_deferred_for_selection"] = record.streamDeferredForSelection;
  if (record.audioReplayReason) p["audio_replay_reason"] = *record.audioReplayReason;
  if (record.cancelReason) p["cancel_reason"] = *record.cancelReason;
  if (record.hotkeyReleaseRecovery) p["recording_stop_source"] = std::string("hotkey_release_recovery");
  if (startAborted) {
    p["phase"] = std::string("recording_start");
    p["failure_origin"] = std::string("user");
  }
  if (record.audioSampleCount) p["audio_sample_count"] = asInt(*record.audioSampleCount);
  if (record.audioStatisticsPresent) {
    const AudioLevelSummary& a = record.audioStatistics;
    p["audio_duration_seconds"] = a.durationSeconds;
    p["audio_frame_count"] = asInt(a.frameCount);
    p["audio_active_frame_count"] = asInt(a.activeFrameCount);
    p["audio_active_seconds"] = a.activeSeconds;
    p["audio_peak_rms_db"] = static_cast<double>(a.peakRmsDb);
    if (record.audioSampleCount && *record.audioSampleCount == 0) {
      p["audio_status"] = std::string("no_samples");
    } else {
      p["audio_status"] = std::string(a.activeFrameCount > 0 ? "activity_detected" : "no_activity");
    }
  } else if ((record.attemptPhase == "audio_start" || record.attemptPhase == "audio_capture") && record.failureReason &&
             !startAborted) {
    p["audio_status"] = std::string("capture_failed");
  }
  if (record.audioId && !record.audioId->empty()) p["audio_id"] = *record.audioId;
  p["recording_mode"] = std::string(context.intent == RecordingIntent::edit ? "edit" : "dictation");
  p["generation_status"] = record.generationStatus;
  p["insertion_telemetry_version"] = std::int64_t{1};
  if (record.deliveryReport) {
    putDeliveryReport(p, context, record, *record.deliveryReport);
  } else {
    p["delivery_status"] = std::string("not_attempted");
    p["delivery_method"] = std::string("none");
    p["delivery_evidence"] = std::string("not_applicable");
    p["text_verification_status"] = std::string("not_attempted");
    p["text_verification_reason"] = std::string(record.generationStatus == "skipped" ? "edit_skipped"
                                                : record.flow == "history_retry"     ? "history_only"
                                                                                     : "generation_not_ready");
  }
  if (record.stopTime && record.textReadyTime) {
    p["stop_to_text_ready_ms"] = analyticsMilliseconds(*record.textReadyTime - *record.stopTime);
  }
  if (record.audioEndNs && record.finalResultNs) {
    const std::chrono::nanoseconds audioEnd(*record.audioEndNs);
    const std::chrono::nanoseconds finalResult(*record.finalResultNs);
    if (record.stopTime && sinceEpoch(*record.stopTime) <= audioEnd) {
      p["stop_to_audio_end_ms"] = analyticsMilliseconds(audioEnd - sinceEpoch(*record.stopTime));
    }
    p["audio_end_to_final_result_ms"] = analyticsMilliseconds(finalResult - audioEnd);
    if (record.deliveryReport && record.deliveryReport->resultAt &&
        sinceEpoch(*record.deliveryReport->resultAt) >= finalResult) {
      p["final_result_to_delivery_result_ms"] =
          analyticsMilliseconds(sinceEpoch(*record.deliveryReport->resultAt) - finalResult);
    }
  }
  putCaptureStart(p, record.captureStartDiagnostics);
  if (record.audioInputDevice) {
    const CaptureDeviceDiagnostics& device = *record.audioInputDevice;
    if (device.endpointId && !device.endpointId->empty()) p["audio_input_device_id"] = *device.endpointId;
    p["audio_input_device_name"] = device.name;
    p["audio_input_device_type"] = device.deviceType;
    p["audio_input_device_status"] = device.status;
    if (device.channelCount > 0) p["audio_input_channel_count"] = device.channelCount;
  }
  const std::string sourceName = platform::utf16ToUtf8(context.sourceApplication.displayName).value_or(std::string());
  if (!sourceName.empty()) p["source_app_name"] = sourceName;
  const std::string sourceBundle = bundleIdentifier(context.sourceApplication);
  if (!sourceBundle.empty() && (!sourceName.empty() || !context.sourceApplication.appUserModelId.empty())) {
    p["source_app_bundle_id"] = sourceBundle;
  }
  if (record.failureReason) {
    p["failure_reason"] = *record.failureReason;
    if (!startAborted) {
      p["error_type"] = *record.failureReason;
      p["error"] = *record.failureReason;
    }
  }
  if (record.asrStartTime && record.asrEndTime)
    p["asr_seconds"] = analyticsSeconds(*record.asrEndTime - *record.asrStartTime);
  if (record.insertReportPresent) {
    p["insert_success"] = record.insertSuccess;
    if (record.insertMethod) p["insert_method"] = *record.insertMethod;
    if (record.insertVerificationStatus) p["insert_verification_status"] = *record.insertVerificationStatus;
    if (record.insertVerificationReason) p["insert_verification_reason"] = *record.insertVerificationReason;
  }
  const BrowserPageReadResult sourcePage = deferredResultStatus(context.sourcePage);
  p["source_page_status"] = sourcePageStatusName(sourcePage);
  putPageProperties(p, "source_page", sourcePage);
  if ((cancelled || startAborted) && record.generationStatus != "ready" && record.generationStatus != "skipped") {
    p.erase("generation_status");
  }
  return event;
}

MetricEvent startRejectedEvent(const SessionId& sessionId, ActivationSource source, bool practice,
                               const std::string& reason, std::chrono::system_clock::time_point now) {
  MetricEvent event;
  event.name = "dictation_start_rejected";
  event.occurredAt = now;
  event.properties["dictation_id"] = formatUuid(sessionId);
  event.properties["attempt_telemetry_version"] = std::int64_t{1};
  event.properties["trigger_source"] =
      std::string(source == ActivationSource::toolkitClick ? "toolkit_click" : "hotkey");
  event.properties["is_practice"] = practice;
  event.properties["failure_reason"] = reason;
  return event;
}

MetricEvent fallbackEvent(const FallbackMetricContext& context, const std::string& action,
                          std::chrono::steady_clock::time_point now, std::chrono::system_clock::time_point systemNow) {
  MetricEvent event;
  event.name = context.isRetry ? "dictation_attempt_fallback" : "dictation_fallback";
  event.occurredAt = systemNow;
  MetricProperties& p = event.properties;
  p["dictation_id"] = formatUuid(context.session);
  p["action"] = action;
  p["recording_mode"] = std::string(context.intent == RecordingIntent::edit ? "edit" : "dictation");
  p["insertion_telemetry_version"] = std::int64_t{1};
  if (context.audioId) p["audio_id"] = *context.audioId;
  if (action == "shown") {
    p["source_page_status"] = sourcePageStatusName(context.sourcePage);
    putPageProperties(p, "source_page", context.sourcePage);
    if (context.stopTime) p["stop_to_fallback_requested_ms"] = analyticsMilliseconds(now - *context.stopTime);
  }
  return event;
}

MetricEvent hardwareEditMetricsEvent(const SessionEditSelection& selection, EditMethod method,
                                     const std::optional<std::string>& reason,
                                     std::chrono::system_clock::time_point now) {
  MetricEvent event;
  event.name = "hardware_edit_metrics";
  event.occurredAt = now;
  MetricProperties& p = event.properties;
  const bool fromClipboard = selection.source == EditSelectionSource::Clipboard;
  p["apply_plan"] = std::string(editApplyPlanName(method));
  p["apply_mode"] = std::string(editApplyModeName(method));
  p["target_source"] = std::string(fromClipboard ? "clipboard_selection" : "selection");
  p["target_text_len"] = asInt(countUtf8CodePoints(selection.selectedText));
  p["appears_editable"] = true;
  const std::string name = platform::utf16ToUtf8(selection.application.displayName).value_or(std::string());
  if (!name.empty()) p["target_app_name"] = name;
  const std::string bundle = bundleIdentifier(selection.application);
  if (!bundle.empty() && (!name.empty() || !selection.application.appUserModelId.empty())) {
    p["target_bundle_id"] = bundle;
  }
  if (!fromClipboard) {
    p["can_read_selected_text"] = true;
    p["can_read_selected_range"] = selection.rangeKnown;
  }
  if (selection.rangeKnown) p["target_range_len"] = asInt(selection.selectionLength);
  if (reason && !reason->empty()) p["reason"] = *reason;
  return event;
}

FallbackMetricContext fallbackContextOf(const DictationSession& session, const AttemptRecord& record) {
  FallbackMetricContext fallback;
  fallback.session = session.sessionId;
  fallback.intent = session.intent;
  fallback.audioId = record.audioId;
  fallback.stopTime = record.stopTime;
  fallback.sourcePage = deferredResultStatus(session.target.browserPage);
  fallback.isRetry = record.flow != "recording";
  return fallback;
}

}  // namespace murmurquill
