#include "Services/Pairs/Capture/PairCaptureTelemetry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill::pairs {
namespace {

constexpr std::size_t maxPairTextGraphemes = 2000;
constexpr std::size_t maxContextGraphemes = 40;
constexpr std::size_t maxNoteGraphemes = 500;

constexpr const char* alwaysWrittenCounters[] = {
    "deletion_key_count", "undo_key_count",    "nested_pair_count", "poll_ticks",           "value_reads",
    "rebind_count",       "unavailable_reads", "empty_reads",       "send_chord_dismissed", "unexplained_empty_ignored",
    "draft_restored",     "collapse_ignored"};

std::int64_t asCount(std::uint64_t value) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

void putCommon(MetricProperties& p, std::int64_t captureVersion, const std::string& flagSource) {
  p["app_platform"] = std::string("murmurquill_windows");
  p["capture_version"] = captureVersion;
  p["flag_source"] = flagSource;
}

void putIdentity(MetricProperties& p, const PairRecord& pair) {
  p["pair_id"] = pair.pair_id;
  p["app_bundle"] = pair.app_bundle;
  if (!pair.dictation_id.empty()) p["dictation_id"] = pair.dictation_id;
  if (pair.audio_id && !pair.audio_id->empty()) p["audio_id"] = *pair.audio_id;
  if (pair.app_name && !pair.app_name->empty()) p["app_name"] = *pair.app_name;
}

// The text's first `limit` grapheme clusters in UTF-8 (empty for ill-formed UTF-16); `mark`, when
// given, says whether anything was cut.
void putLimitedText(MetricProperties& p, const std::string& key, const std::u16string& text, std::size_t limit,
                    const char* mark) {
  const std::u16string cut = text.size() <= limit ? text : leadingGraphemes(text, limit);
  p[key] = platform::utf16ToUtf8(cut).value_or(std::string());
  if (mark != nullptr) p[mark] = cut.size() < text.size();
}

std::chrono::system_clock::time_point timePointOf(std::int64_t unixMs) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(unixMs));
}

bool isCleanAppBundle(const std::string& bundle) {
  return !bundle.empty() && bundle.find_first_of("/\\:") == std::string::npos;
}

}  // namespace

std::string formatIsoTimestamp(std::int64_t unixMs) {
  if (unixMs < 0) return {};
  const auto calendar = platform::fileTimeToCalendarTime(platform::unixMsToFileTime(unixMs));
  if (!calendar) return {};
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", calendar->year, calendar->month,
                     calendar->day, calendar->hour, calendar->minute, calendar->second, unixMs % 1000);
}

std::string insertVerificationStatusName(std::string_view status) {
  if (status == "mismatch" || status == "rejected") return "not_found";
  if (status == "unverifiable" || status == "unverified" || status == "not_attempted") return "unavailable";
  return std::string(status);
}

MetricProperties pairRecordProperties(const PairRecord& pair) {
  MetricProperties p;
  putCommon(p, pair.capture_version, pair.flag_source);
  putIdentity(p, pair);
  p["outcome"] = pair.outcome;
  p["final_source"] = pair.final_source;
  p["close_reason"] = pair.close_reason;
  p["anchor_method"] = pair.anchor_method;
  p["anchor_ambiguous"] = pair.anchor_ambiguous;
  p["anchor_context_source"] = pair.anchor_context_source;
  if (pair.match_ratio) p["match_ratio"] = *pair.match_ratio;
  if (pair.field_empty_at_insert) p["field_empty_at_insert"] = *pair.field_empty_at_insert;
  if (!pair.read_path.empty()) p["read_path"] = pair.read_path;
  p["read_status"] = pair.read_status;
  p["t1_read_timing"] = pair.t1_read_timing;
  p["empty_shape"] = pair.empty_shape;
  p["observe_mode"] = pair.observe_mode;
  if (pair.send_evidence) p["send_evidence"] = *pair.send_evidence;
  if (pair.send_confirmed_by) p["send_confirmed_by"] = *pair.send_confirmed_by;
  if (pair.provisional_outcome) p["provisional_outcome"] = *pair.provisional_outcome;
  if (!pair.element_role.empty()) p["element_role"] = pair.element_role;
  if (!pair.bound_role.empty()) p["bound_role"] = pair.bound_role;
  p["field_role"] = pair.field_role;
  if (!pair.recording_app_bundle.empty() && pair.recording_app_bundle != "unknown") {
    p["recording_app_bundle"] = pair.recording_app_bundle;
    if (pair.app_bundle != "unknown") p["paste_target_mismatch"] = pair.recording_app_bundle != pair.app_bundle;
  }
  if (!pair.language.empty()) p["language"] = pair.language;
  p["edit_mode_used"] = pair.edit_mode_used;
  p["repaired_at_launch"] = pair.repaired_at_launch;
  if (pair.reported_after_restart) p["reported_after_restart"] = true;
  p["t0_len"] = asCount(pair.t0_len);
  p["t0_auto_suffix_len"] = asCount(pair.t0_auto_suffix_len);
  p["word_count_t0"] = asCount(pair.word_count_t0);
  if (pair.t1_len) p["t1_len"] = asCount(*pair.t1_len);
  if (pair.word_count_t1) p["word_count_t1"] = asCount(*pair.word_count_t1);
  if (pair.char_distance) p["char_distance"] = asCount(*pair.char_distance);
  p["opened_at"] = formatIsoTimestamp(pair.opened_at_ms);
  if (pair.closed_at_ms) {
    p["closed_at"] = formatIsoTimestamp(*pair.closed_at_ms);
    p["open_duration_ms"] = std::max<std::int64_t>(*pair.closed_at_ms - pair.opened_at_ms, 0);
  }
  p["t0_seen"] = pair.t0_seen;
  if (pair.ownership_state) p["ownership_state"] = *pair.ownership_state;
  if (pair.t0_first_seen_ms) p["t0_first_seen_ms"] = *pair.t0_first_seen_ms;
  p["insert_verification_status"] = insertVerificationStatusName(pair.insert_verification_status);
  if (pair.insert_verification_reason) p["insert_verification_reason"] = *pair.insert_verification_reason;
  for (const char* counter : alwaysWrittenCounters) p[counter] = std::int64_t{0};
  for (const auto& [name, value] : pair.counters) p[name] = asCount(value);
  p["read_latency_ms_max"] = pair.read_latency_ms_max;
  p["degraded"] = pair.degraded;
  if (pair.matched_captured_element) p["matched_captured_element"] = *pair.matched_captured_element;
  if (pair.context_trimmed) p["context_trimmed"] = true;
  if (pair.t0_found_elsewhere) p["t0_found_elsewhere"] = *pair.t0_found_elsewhere;
  if (!pair.store_close.empty()) p["store_close"] = pair.store_close;
  return p;
}

PairCaptureTelemetry::PairCaptureTelemetry(IPairEventTransport& transport, PairCaptureContext context)
    : transport_(transport), context_(std::move(context)) {}

PairDeliveryOutcome PairCaptureTelemetry::deliver(MetricEvent event, std::string eventId) {
  return transport_.deliverPairEvent(
      PairEvent{std::move(event), context_.distinctId, context_.environment, std::move(eventId)});
}

void PairCaptureTelemetry::reportDiagnostic(const PairCaptureDiagnostic& d) {
  try {
    MetricEvent event{"pair_capture_diagnostic", {}};
    auto& p = event.properties;
    putCommon(p, 3, "default");
    p["stage"] = d.stage;
    p["status"] = d.status;
    p["reason"] = d.reason;
    p["attempt"] = d.attempt;
    p["error_code"] = d.errorCode;
    p["process_run_id"] = context_.processRunId;
    if (!d.dictationId.empty()) p["dictation_id"] = d.dictationId;
    if (!d.pairId.empty()) p["pair_id"] = d.pairId;
    if (d.audioId) p["audio_id"] = *d.audioId;
    if (const auto& fault = d.operationFault) {
      p["operation"] = fault->operation;
      p["fault_kind"] = std::string(fault->timedOut ? "timeout" : "exception");
      p["elapsed_ms"] = fault->elapsedMs;
      p["service_generation"] = fault->serviceGeneration;
      if (isCleanAppBundle(fault->appBundle)) p["app_bundle"] = fault->appBundle;
    }
    deliver(std::move(event), formatUuid(randomUuid()));
  } catch (...) {
    // Telemetry must never disturb capture.
  }
}

PairDeliveryOutcome PairCaptureTelemetry::reportPairClosed(const PairRecord& pair) {
  try {
    MetricEvent event{"pair_closed", pairRecordProperties(pair)};
    event.occurredAt = timePointOf(pair.closed_at_ms.value_or(pair.opened_at_ms));
    auto& p = event.properties;
    if (pair.t0) putLimitedText(p, "t0", *pair.t0, maxPairTextGraphemes, "t0_truncated");
    if (pair.t1) putLimitedText(p, "t1", *pair.t1, maxPairTextGraphemes, "t1_truncated");
    if (pair.t1_window) putLimitedText(p, "t1_window", *pair.t1_window, maxPairTextGraphemes, "t1_window_truncated");
    if (pair.t0_initial) putLimitedText(p, "t0_initial", *pair.t0_initial, maxPairTextGraphemes, nullptr);
    if (pair.pre_context) putLimitedText(p, "pre_context", *pair.pre_context, maxContextGraphemes, nullptr);
    if (pair.post_context) putLimitedText(p, "post_context", *pair.post_context, maxContextGraphemes, nullptr);
    return deliver(std::move(event), pair.event_uuid);
  } catch (...) {
    writeRecordingDiagnostic("stage=pair_event_failed reason=", platform::currentExceptionKind());
    return PairDeliveryOutcome::invalid;
  }
}

PairDeliveryOutcome PairCaptureTelemetry::reportPairFlagged(const PairRecord& pair) {
  if (!pair.flag_event_uuid || !pair.flagged_at_ms) return PairDeliveryOutcome::invalid;
  try {
    MetricEvent event{"pair_flagged", {}};
    auto& p = event.properties;
    putCommon(p, pair.capture_version, pair.flag_source);
    putIdentity(p, pair);
    p["outcome"] = pair.outcome;
    p["final_source"] = pair.final_source;
    p["anchor_method"] = pair.anchor_method;
    if (!pair.read_path.empty()) p["read_path"] = pair.read_path;
    p["flagged_at"] = formatIsoTimestamp(*pair.flagged_at_ms);
    if (pair.flag_note && !pair.flag_note->empty()) {
      putLimitedText(p, "note", *pair.flag_note, maxNoteGraphemes, nullptr);
    }
    return deliver(std::move(event), *pair.flag_event_uuid);
  } catch (...) {
    writeRecordingDiagnostic("stage=pair_flag_event_failed reason=", platform::currentExceptionKind());
    return PairDeliveryOutcome::invalid;
  }
}

void PairCaptureTelemetry::reportCaptureSkipped(const DictationObservationContext& request, std::string appBundle,
                                                std::string fieldRole, std::string reason, PairSkipDetails details) {
  try {
    MetricEvent event{"pair_capture_skipped", {}};
    auto& p = event.properties;
    putCommon(p, 3, "default");
    p["dictation_id"] = formatUuid(request.sessionId);
    if (request.audioId && !request.audioId->empty()) p["audio_id"] = *request.audioId;
    if (!appBundle.empty()) p["app_bundle"] = std::move(appBundle);
    if (!fieldRole.empty()) p["field_role"] = std::move(fieldRole);
    p["reason"] = std::move(reason);
    if (!details.reasonDetail.empty()) p["reason_detail"] = details.reasonDetail;
    if (details.controlType) p["control_type"] = *details.controlType;
    if (details.keyboardFocusable) p["keyboard_focusable"] = *details.keyboardFocusable;
    if (details.sourcePage) {
      p["source_page_status"] = std::string("captured");
      p["source_page_host"] = details.sourcePage->host;
      p["source_page_route"] = details.sourcePage->route;
    } else {
      const bool known = details.sourcePageState == "pending" || details.sourcePageState == "not_requested";
      p["source_page_status"] = known ? details.sourcePageState : std::string("unavailable");
      p["source_page_failure_reason"] = details.sourcePageState;
    }
    deliver(std::move(event), formatUuid(randomUuid()));
  } catch (...) {
    // Telemetry must never disturb capture.
  }
}

void PairCaptureTelemetry::reportLeftAppReturn(const PairRecord& pair, std::int64_t secondsAway) {
  try {
    MetricEvent event{"pair_left_app_return", {}};
    auto& p = event.properties;
    putCommon(p, pair.capture_version, pair.flag_source);
    p["pair_id"] = pair.pair_id;
    p["app_bundle"] = pair.app_bundle;
    p["seconds_away"] = secondsAway;
    deliver(std::move(event), formatUuid(randomUuid()));
  } catch (...) {
    // Telemetry must never disturb capture.
  }
}

}  // namespace murmurquill::pairs
