/*
 * Decides what an outgoing analytics event may carry, refusing whatever its tables do not name.
 * Word lists are split into sets once and form a catalogue from event name to property names; a
 * second layer of rules judges the type and value of one property at a time. filterAnalyticsEvent
 * joins the two: it refuses pair events and unknown names, checks the page addresses of dictation
 * and fallback events as a whole, then erases the properties that fail either layer. A new
 * property therefore needs a catalogue entry and, unless plain text suits it, a value rule.
 */
#include "Services/Analytics/Client/EventPropertyFilter.h"

#include <array>
#include <cmath>
#include <initializer_list>
#include <map>

#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Analytics/Client/LaunchContext.h"

namespace murmurquill {
namespace {

using NameSet = std::set<std::string, std::less<>>;

// Splits on any run of blanks and commas, so lists may be written in either style: "action, days"
// gives "action" and "days". Repeated words collapse into one, and an empty list gives an empty
// set.
NameSet words(std::string_view list) {
  NameSet out;
  std::size_t start = 0;
  while (start < list.size()) {
    while (start < list.size() && (list[start] == ' ' || list[start] == ',')) ++start;
    std::size_t end = start;
    while (end < list.size() && list[end] != ' ' && list[end] != ',') ++end;
    // After a trailing separator the skipping loop stops at the end of the list with nothing left
    // to take; without this test an empty name would enter the set.
    if (end > start) out.emplace(list.substr(start, end - start));
    start = end;
  }
  return out;
}

// Adjacent literals are joined with nothing between them, so each line except the last has to end
// in a separator. Without it, the last word of one line and the first of the next would fuse into
// a single unknown name.
constexpr std::string_view kLifecycleNames =
    "bootstrapper_started bootstrapper_preparation_result bootstrapper_launch_started bootstrapper_launch_result "
    "installer_verification_started installer_verification_result installer_process_requested "
    "installer_process_started installer_process_result installer_download_started installer_download_result "
    "installer_download_retry installer_started installer_result installer_retry app_launch_started "
    "app_launch_result app_ready app_first_launch user_sign_in_viewed user_sign_in_started";

constexpr std::string_view kLifecycleProperties =
    "auth_flow, environment, source, schema_version, occurred_at, install_flow_id, attempt_id, app_run_id, "
    "bootstrapper_version, installer_version, launcher_version, app_version, result, stage, duration_ms, "
    "error_code, win32_error, exit_code, retryable, previous_attempt_id, auth_method, status, failure_reason, "
    "operation, http_status, downloaded_bytes, total_bytes, resumed_bytes, retry_number, retry_delay_ms";

// Shared by the four dictation events. A name added here with no rule of its own in
// isAllowedPropertyValue is accepted as text alone, so a new number or flag would be dropped until
// it gets a rule there.
constexpr std::string_view kDictationProperties =
    "phase, failure_origin, recording_stop_source, audio_start_first_stage, audio_start_last_stage, "
    "audio_start_first_hresult, audio_start_last_hresult, audio_start_mode, audio_start_reused, "
    "audio_start_recovered, audio_start_first_packet_received, audio_start_first_mode, "
    "audio_start_exception_kind, audio_start_exception_code, audio_start_busy_dictation_id, "
    "audio_start_format_reason, audio_start_microphone_class_access, audio_start_packet_frames, "
    "audio_start_endpoint_state, audio_start_endpoint_state_hresult, attempt_telemetry_version, operation_type, "
    "attempt_phase, cancel_reason, is_practice, transcription_started, parent_dictation_id, recording_id, "
    "app_run_id, trigger_shortcut, trigger_gesture, hotkey_held_ms, configured_dictation_hotkeys, "
    "configured_hands_free_hotkeys, effective_dictation_hotkeys, effective_hands_free_hotkeys, "
    "other_keys_before_activation, other_keys_during_recording, audio_status, audio_sample_count, "
    "audio_frame_count, audio_active_frame_count, audio_duration_seconds, audio_active_seconds, "
    "audio_peak_rms_db, delivery_path, delivery_target_role, target_app_name, target_bundle_id, "
    "target_app_changed, target_window_changed, target_field_changed, target_page_host, target_page_route, "
    "flag_pair_capture, flag_source_pair_capture, asr_processed_text_length, asr_raw_text_length, asr_mode, "
    "asr_seconds, asr_word_count, recording_mode, generation_status, delivery_status, delivery_method, "
    "delivery_reason, delivery_evidence, text_verification_status, text_verification_reason, "
    "insertion_telemetry_version, stop_to_text_ready_ms, text_ready_to_delivery_result_ms, "
    "text_ready_to_paste_dispatch_ms, stop_to_audio_end_ms, audio_end_to_final_result_ms, "
    "final_result_to_delivery_result_ms, audio_input_channel_count, audio_input_device_id, "
    "audio_input_device_name, audio_input_device_status, audio_input_device_type, audio_input_manufacturer, "
    "audio_input_transport_type, audio_id, dictation_id, empty_voice_detected, stream_deferred_for_selection, "
    "audio_replay_reason, error_type, error, failure_reason, insert_method, insert_success, "
    "insert_verification_reason, insert_verification_status, language, languages, model, recording_seconds, "
    "scenario, source_app_bundle_id, source_app_name, source_page_host, source_page_route, source_page_status, "
    "source_page_failure_reason, status, total_seconds, transport, trigger_source, triggered_by_fn";

// These are permitted values, not property names: "audio_start_first_stage" and
// "audio_start_last_stage" must hold one of these words, so a stage added elsewhere has to be
// added here before it can be reported.
constexpr std::string_view kStageNames =
    "audio_device_open audio_default_endpoint audio_client_activate audio_client_query_v2 "
    "audio_client_set_properties audio_mix_format audio_converter_configure audio_client_initialize "
    "audio_ready_event_create audio_client_set_event audio_capture_get_service audio_client_start capture_busy "
    "capture_finishing control_event worker_create com_initialize start_exception start_dispatch "
    "device_enumerator enumerate_active count_active no_active_input ambiguous_active_input sole_active_input "
    "builtin_default invalid_endpoint_id specified_endpoint builtin_endpoint audio_device_metadata "
    "audio_converter_reset audio_converter_create audio_packet_wait audio_packet_size audio_packet_get "
    "audio_packet_release audio_packet_convert";

// These names are not part of the catalogue. filterAnalyticsEvent adds them to the listed
// properties of lifecycle events, so allowedEventProperties does not report them even for
// "app_opened".
constexpr std::string_view kLaunchProperties =
    "launch_trigger cpu_arch installation_id web_distinct_id web_utm_source web_utm_medium web_utm_campaign "
    "web_utm_term web_utm_content";

// The transparent comparator lets callers look up a string_view without building a string. The
// table is a local static that is not changed after construction, which is why pointers to its
// sets can be handed out.
const std::map<std::string, NameSet, std::less<>>& catalogue() {
  static const auto table = [] {
    std::map<std::string, NameSet, std::less<>> t;
    // Gives a copy of the same property set to each event in the list. It assigns rather than
    // merges, so an event named in two calls would keep only the set from the later one.
    const auto share = [&](std::string_view names, std::string_view properties) {
      const NameSet set = words(properties);
      for (const auto& name : words(names)) t[name] = set;
    };
    share("app_opened",
          "fn_hotkey_bound, install_flow_id, attempt_id, app_run_id, hotkey_configuration_status, "
          "attempt_telemetry_version");
    share("hotkey_configuration_changed",
          "configured_dictation_hotkeys, configured_hands_free_hotkeys, effective_dictation_hotkeys, "
          "effective_hands_free_hotkeys, hotkey_configuration_status, attempt_telemetry_version, app_run_id");
    share("auth_diagnostic",
          "auth_flow, auth_stage, desktop_auth_attempt_id, auth_phase, auth_error_code, auth_provider_code, "
          "failure_reason, auth_operation, status, auth_request_id, auth_duration_ms, http_status, "
          "diagnostic_version, app_run_id, install_flow_id, attempt_id");
    share(kLifecycleNames, kLifecycleProperties);
    share("hotkey_recovery_stop_failed", "win32_error");
    // Both events share this set, yet "user_registered" is not a lifecycle event, so of the two
    // only "user_signed_in" may also carry the launch properties.
    share("user_signed_in user_registered",
          "auth_flow, auth_method, failure_reason, status, install_flow_id, attempt_id, app_run_id");
    share("dictation dictation_attempt dictation_attempt_completed dictation_start_rejected", kDictationProperties);
    share("network_failure",
          "audio_id, error_type, network_error_code, operation, recording_source, surface, trace_id");
    share("dictation_fallback dictation_attempt_fallback",
          "dictation_id, audio_id, recording_mode, insertion_telemetry_version, action, "
          "stop_to_fallback_requested_ms, source_page_host, source_page_route, source_page_status, "
          "source_page_failure_reason");
    share("incident", "detail, error_type");
    share("history", "action, days");
    share("dictionary_operation", "operation, success, error_cause, http_status");
    share("account", "action, auth_email, auth_user_id, status, success");
    share("dashboard",
          "action, added_dict, added_flow, app_was_active, config_key, config_value, deleted_dict, deleted_flow, "
          "open_to_key_ms, permission, previous_frontmost_bundle_id, request_id, source, tab, was_key_window, "
          "was_visible, window_created");
    share("audio_device_discovery",
          "default_channel_count, default_device_id, default_device_name, default_device_type, device_count, "
          "discovery_backend, reason, selected_channel_count, selected_device_id, selected_device_name, "
          "selected_device_status, selected_device_type");
    share("hardware_edit_metrics",
          "appears_editable, apply_mode, apply_plan, can_read_selected_range, can_read_selected_text, "
          "can_read_selected_text_marker_range, can_read_string_for_range, can_read_string_for_text_marker_range, "
          "can_read_text_marker_range_for_element, can_read_value, can_read_visible_text_marker_range, "
          "can_write_selected_range, can_write_value, reason, role, subrole, target_app_family, target_app_name, "
          "target_bundle_id, target_range_len, target_source, target_text_len");
    share("windows_update",
          "action, console_log, console_log_line_count, console_log_query_error, console_log_status, "
          "console_log_window_seconds, context, current_app_build, current_app_version, error_code, "
          "error_description, error_domain, error_failure_reason, error_recovery_suggestion, reason, result, "
          "underlying_error_code, underlying_error_description, underlying_error_domain, "
          "update_display_version, update_version, user_initiated");
    share("$identify", "$anon_distinct_id, $set, distinct_id");
    share("$set", "$set, distinct_id");
    share("onboarding_start onboarding_completed", "onboarding_version, onboarding_session_id, platform");
    share("onboarding_hotkey_selected", "onboarding_version, onboarding_session_id, platform, hotkey_option_selection");
    share("onboarding_voiceinput_completed onboarding_voiceedit_completed",
          "onboarding_version, onboarding_session_id, platform, transcript");
    share("onboarding_exit", "onboarding_version, onboarding_session_id, platform, step_index");
    share("notes_opened", "platform, entry_point, event_schema_version");
    return t;
  }();
  return table;
}

const NameSet& launchProperties() {
  static const NameSet set = words(kLaunchProperties);
  return set;
}

const NameSet& stageNames() {
  static const NameSet set = words(kStageNames);
  return set;
}

// Exact, case-sensitive comparison, with no trimming: "User" does not match "user".
bool in(std::string_view value, std::initializer_list<std::string_view> options) {
  for (const auto option : options) {
    if (value == option) return true;
  }
  return false;
}

bool isDictationEvent(std::string_view name) {
  return in(name, {"dictation", "dictation_attempt", "dictation_attempt_completed", "dictation_start_rejected"});
}
bool isFallbackEvent(std::string_view name) { return in(name, {"dictation_fallback", "dictation_attempt_fallback"}); }

// Checks the 8-4-4-4-12 layout and the hexadecimal digits, not the version or variant bits. With
// lowerOnly set, "ABCDEF01-2345-6789-abcd-ef0123456789" fails at its first character; without it
// the same text passes.
bool uuidShaped(std::string_view text, bool lowerOnly) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Counting from zero, the groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and
    // 23. A dash anywhere else fails the digit test below, so "ABCDEF012-345-..." is refused at
    // index 8, where a digit stands.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// Accepts up to 128 characters from a narrow alphabet, which keeps free prose out: "net.timeout-1"
// passes, while "bad value" stops at the blank. Empty text passes, because the loop finds nothing
// to refuse.
bool authToken(std::string_view text) {
  if (text.size() > 128) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == '\\';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// The prefixes reach further than the catalogue: "installer_unlisted" counts as a lifecycle event
// here, but filterAnalyticsEvent still refuses it for want of a table entry. Being a lifecycle
// event widens the property list and does not admit the event.
bool isLifecycleEvent(std::string_view name) {
  return name.starts_with("bootstrapper_") || name.starts_with("installer_") || name.starts_with("app_launch_") ||
         in(name, {"app_first_launch", "app_opened", "app_ready", "user_sign_in_viewed", "user_sign_in_started",
                   "user_signed_in", "auth_diagnostic"});
}

// The caller does not own the returned set, which belongs to the static catalogue. A null result
// means that the event is unknown, which differs from a known event with no surviving properties.
const std::set<std::string, std::less<>>* allowedEventProperties(std::string_view eventName) {
  const auto& table = catalogue();
  const auto found = table.find(eventName);
  return found == table.end() ? nullptr : &found->second;
}

// Rules are tried from top to bottom and the first match decides, so their order matters. Those at
// the top go by property name whatever the event; then come blocks for single events, and what is
// left must be text. The function does not ask whether the event lists the property, so a true
// result is not enough to send it; filterAnalyticsEvent tests that separately.
bool isAllowedPropertyValue(std::string_view event, std::string_view property, const MetricValue* value) {
  if (value == nullptr) return false;
  // At most one of these pointers is set, since get_if matches the exact alternative and converts
  // nothing. An integer 1 is thus neither a flag nor a duration: a caller that stores a count of
  // seconds as an integer loses it under a rule that wants a double.
  const auto* b = std::get_if<bool>(value);
  const auto* i = std::get_if<std::int64_t>(value);
  const auto* d = std::get_if<double>(value);
  const auto* s = std::get_if<std::string>(value);
  // The upper bound is 2^53 - 1; up to there a double can hold each integer exactly.
  // 9007199254740992 is one too many and is refused, as is -5.
  const auto safe = [&] { return i && *i >= 0 && *i <= 9007199254740991LL; };
  const auto oneOf = [&](std::initializer_list<std::string_view> options) { return s && in(*s, options); };
  const auto p = [&](std::initializer_list<std::string_view> names) { return in(property, names); };
  const bool dictation = isDictationEvent(event);
  const bool fallback = isFallbackEvent(event);

  // Standing ahead of the event blocks, this rule treats "attempt_telemetry_version" alike in
  // "app_opened", "hotkey_configuration_changed" and the dictation events.
  if (p({"attempt_telemetry_version", "hotkey_held_ms", "other_keys_before_activation", "other_keys_during_recording",
         "audio_sample_count", "audio_frame_count", "audio_active_frame_count", "audio_start_packet_frames",
         "audio_start_endpoint_state"}))
    return safe();
  if (p({"is_practice", "transcription_started", "target_app_changed", "target_window_changed",
         "target_field_changed"}))
    return b != nullptr;
  // The finite test is needed as well as the lower bound, because positive infinity would pass the
  // comparison with zero. Zero itself is allowed: 1.5 passes, -1.0 and NaN do not.
  if (p({"audio_duration_seconds", "audio_active_seconds"})) return d && std::isfinite(*d) && *d >= 0;
  // A level in decibels is commonly negative, so it has no lower bound here, unlike the durations
  // above.
  if (p({"audio_peak_rms_db"})) return d && std::isfinite(*d);
  // An HRESULT that reports failure is negative when read as a signed 32-bit number, so a test for
  // non-negative values would discard the very codes worth reporting.
  if (p({"audio_start_first_hresult", "audio_start_last_hresult", "audio_start_endpoint_state_hresult",
         "audio_start_exception_code"}))
    return i != nullptr;
  if (p({"audio_start_reused", "audio_start_recovered", "audio_start_first_packet_received"})) return b != nullptr;
  if (p({"audio_start_mode", "audio_start_first_mode"})) return oneOf({"raw", "default", "engine_pcm16"});
  if (p({"audio_start_exception_kind"}))
    return oneOf({"out_of_memory", "system", "generic", "other_category", "std_exception", "unknown_exception"});
  if (p({"audio_start_format_reason"}))
    return oneOf({"short_extension", "valid_bits", "encoding", "float_bits", "pcm_bits", "channels", "sample_rate",
                  "block_align", "byte_rate", "resampler_create", "null_format"});
  if (p({"audio_start_microphone_class_access"}))
    return oneOf({"allowed", "denied_by_user", "denied_by_system", "unspecified", "query_unavailable"});
  // Upper-case digits are accepted for this identifier, whereas "desktop_auth_attempt_id" below
  // insists on lower case.
  if (p({"audio_start_busy_dictation_id"})) return s && uuidShaped(*s, false);
  if (p({"audio_start_first_stage", "audio_start_last_stage"})) return s && stageNames().contains(*s);
  if (p({"operation_type"})) return oneOf({"recording", "recover", "history_retry"});
  if (p({"audio_replay_reason"})) return oneOf({"network", "connection_timeout", "no_live_samples", "no_audio_pages"});
  if (p({"attempt_phase"}))
    return oneOf({"audio_start", "audio_capture", "audio_load", "selection_capture", "transcription",
                  "result_processing", "delivery_preparation", "input_dispatch", "delivery_observation",
                  "history_persistence"});
  if (p({"cancel_reason"}))
    return oneOf({"escape", "widget", "shortcut_chord", "session_locked", "device_lost", "shutdown",
                  "startup_interrupted", "automatic_interruption", "system_sleep"});
  if (p({"audio_status"})) return oneOf({"no_samples", "no_activity", "activity_detected", "capture_failed"});
  if (p({"delivery_path"})) return oneOf({"ordinary", "queued", "edit"});
  if (p({"delivery_target_role"})) return oneOf({"candidate", "dispatch"});
  if (p({"trigger_gesture"})) return oneOf({"hold", "single_tap", "double_tap"});
  if (p({"hotkey_configuration_status"})) return oneOf({"active", "not_active"});
  if (p({"auth_flow"})) return oneOf({"desktop_browser_v2", "legacy_oauth", "other"});
  if (p({"auth_stage"}))
    return oneOf({"", "creating", "recovering", "browser_open", "waiting", "exchanging", "ticket_received", "commit"});
  // Each path in this block returns, so the rules further down do not apply to "auth_diagnostic".
  // "auth_flow" and "auth_stage" have already been settled by their word lists above.
  if (event == "auth_diagnostic") {
    if (property == "desktop_auth_attempt_id") return s && uuidShaped(*s, true);
    // Zero is accepted beside the range 100 to 599, so 0 and 404 pass and 99 does not. safe() has
    // to come first: it proves that the value is an integer before it is dereferenced.
    if (property == "http_status") return safe() && (*i == 0 || (*i >= 100 && *i <= 599));
    if (p({"auth_request_id", "auth_duration_ms", "diagnostic_version"})) return safe();
    return s && authToken(*s);
  }
  // This block fixes "platform" to one word for this event; the onboarding events list the same
  // property, and there it falls through to the final rule, which takes any text. The last return
  // serves "event_schema_version".
  if (event == "notes_opened") {
    if (property == "platform") return oneOf({"windows"});
    if (property == "entry_point") return oneOf({"sidebar"});
    return safe();
  }
  // The last return covers both "error_cause" and "http_status", so an error cause given as text
  // is dropped here, and the status is not held to the range used for "auth_diagnostic".
  if (event == "dictionary_operation") {
    if (property == "operation") return oneOf({"refresh", "save", "delete"});
    if (property == "success") return b != nullptr;
    return i != nullptr;
  }
  if (property == "is_new_installation") return b != nullptr;
  if (property == "launch_trigger") return s && isLaunchTrigger(*s);
  if (property == "cpu_arch") return oneOf({"x86", "x64", "arm64", "unknown"});
  // The property name is passed along with the text, so the check can differ between the web
  // identifier and the campaign fields.
  if (p({"web_distinct_id", "web_utm_source", "web_utm_medium", "web_utm_campaign", "web_utm_term", "web_utm_content"}))
    return s && isValidLaunchContextValue(property, *s);
  // Only the type is checked, with no range: a process exit code may be negative. An "http_status"
  // from "auth_diagnostic" or "dictionary_operation" has been decided before this point.
  if (p({"schema_version", "duration_ms", "win32_error", "exit_code", "http_status", "downloaded_bytes", "total_bytes",
         "resumed_bytes", "retry_number", "retry_delay_ms"}))
    return i != nullptr;
  if (property == "retryable") return b != nullptr;
  // A single word is accepted, so any other stop source is dropped while the rest of the event
  // goes on.
  if (property == "recording_stop_source") return s && *s == "hotkey_release_recovery";
  if (property == "fn_hotkey_bound" && event == "app_opened") return b != nullptr;
  // As with the sign-in block, each path returns, so what follows never sees a dictation event.
  // Properties the lists here do not mention have to be text.
  if (dictation) {
    if (p({"stream_deferred_for_selection", "empty_voice_detected", "insert_success", "triggered_by_fn",
           "flag_pair_capture"}))
      return b != nullptr;
    if (p({"audio_input_channel_count", "asr_processed_text_length", "asr_raw_text_length", "asr_word_count",
           "insertion_telemetry_version", "stop_to_text_ready_ms", "text_ready_to_delivery_result_ms",
           "text_ready_to_paste_dispatch_ms", "stop_to_audio_end_ms", "audio_end_to_final_result_ms",
           "final_result_to_delivery_result_ms"}))
      return i && *i >= 0;
    // The type alone is tested, so infinity and NaN pass this rule; filterAnalyticsEvent removes
    // them with its own finite test. A caller that uses this function directly has to allow for
    // that.
    if (p({"asr_seconds", "recording_seconds", "total_seconds"})) return d != nullptr;
    if (property == "languages") return std::holds_alternative<std::vector<std::string>>(*value);
    return s != nullptr;
  }
  if (fallback) {
    if (p({"insertion_telemetry_version", "stop_to_fallback_requested_ms"})) return i && *i >= 0;
    if (property == "action") return oneOf({"shown", "copy_clicked"});
    return s != nullptr;
  }
  if ((event == "network_failure" && property == "network_error_code") || (event == "history" && property == "days"))
    return i != nullptr;
  if (event == "account" && property == "success") return b != nullptr;
  // Unlike the dictation block, this one lets unmatched properties fall through to the final rule,
  // so "tab" or "source" must be text.
  if (event == "dashboard") {
    if (p({"app_was_active", "was_key_window", "was_visible", "window_created"})) return b != nullptr;
    if (property == "open_to_key_ms") return i != nullptr;
  }
  if (event == "audio_device_discovery" && p({"default_channel_count", "device_count", "selected_channel_count"}))
    return i != nullptr;
  if (event == "hardware_edit_metrics") {
    // The prefix takes in the whole family of capability flags, so a new "can_" property becomes a
    // flag without a further rule once it is in the catalogue.
    if (property.starts_with("can_") || property == "appears_editable") return b != nullptr;
    if (p({"target_range_len", "target_text_len"})) return i != nullptr;
  }
  if (event == "windows_update") {
    if (property == "user_initiated") return b != nullptr;
    // The type of "error_code" depends on the event: it is an integer here, while the lifecycle
    // events, which also list it, reach the final rule and must send text.
    if (p({"console_log_line_count", "console_log_window_seconds", "error_code", "underlying_error_code"}))
      return i != nullptr;
  }
  // "$set" is both an event name and a property name. As a property it must be a map from text to
  // text; "k=v" as plain text is refused.
  if ((event == "$identify" || event == "$set") && property == "$set")
    return std::holds_alternative<std::map<std::string, std::string>>(*value);
  if (event == "onboarding_exit" && property == "step_index") return i != nullptr;
  // The default for whatever no rule above has claimed is text of any content and length. A listed
  // property of another type is therefore dropped silently, not converted, until it has a rule.
  return s != nullptr;
}

std::optional<MetricEvent> filterAnalyticsEvent(MetricEvent event) {
  return filterAnalyticsEvent(std::move(event), std::nullopt);
}

// Works on its own copy of the event. Refusing a name gives no value, whereas a known event whose
// properties all fail is still returned with an empty map. The page addresses must be settled
// before the final loop, because that loop looks at one property at a time and cannot judge a host
// together with its route.
std::optional<MetricEvent> filterAnalyticsEvent(MetricEvent event, std::optional<SourcePageCollapseList> collapse) {
  if (isPairEventName(event.name)) return std::nullopt;
  const auto* allowed = allowedEventProperties(event.name);
  if (allowed == nullptr) return std::nullopt;
  // Fallback events go through this too, although their catalogue set lists only source page
  // properties: a target page that survives here is still erased by the loop below.
  if (isDictationEvent(event.name) || isFallbackEvent(event.name)) {
    auto& p = event.properties;
    const SourcePageCollapseList list = collapse.value_or(shippedSourcePageCollapseList());
    // Only a finished dictation, or a fallback the user was shown, asked for the page it came from.
    const auto action = p.find("action");
    // An "action" that is missing or not text gives a null pointer and counts as no request. It
    // has to be read before the final loop, which erases "action" from dictation events because
    // their set does not list it.
    const auto* actionText = action == p.end() ? nullptr : std::get_if<std::string>(&action->second);
    // The text "shown" is enough for any event in this branch, so "dictation_attempt" with that
    // action keeps its page, and "dictation_fallback" with "copy_clicked" does not.
    const bool captureRequested =
        event.name == "dictation" || event.name == "dictation_attempt_completed" || (actionText && *actionText == "shown");
    sanitizeSourcePageProperties(p, captureRequested, list);
    // The target page is the same kind of address: it stays only as the sanitiser would write it.
    const auto host = p.find("target_page_host");
    const auto route = p.find("target_page_route");
    const auto* hostText = host == p.end() ? nullptr : std::get_if<std::string>(&host->second);
    const auto* routeText = route == p.end() ? nullptr : std::get_if<std::string>(&route->second);
    // Host and route stand or fall together: if one is missing, is not text or makes the pair
    // unacceptable, both go. They are looked up after the source page step, which may have changed
    // the map.
    const bool targetKept = captureRequested && hostText && routeText &&
                            isAllowedPageAddress(BrowserPage{*hostText, *routeText}, list);
    if (!targetKept) {
      p.erase("target_page_host");
      p.erase("target_page_route");
    }
  }
  const bool lifecycle = isLifecycleEvent(event.name);
  // Erasing invalidates the current iterator, so the loop has no increment of its own and takes
  // its next position from erase or std::next. key and value refer into the element and must not
  // be used once it is erased.
  for (auto it = event.properties.begin(); it != event.properties.end();) {
    const auto& [key, value] = *it;
    // A name may be listed in three ways: in the event's own set, among the launch properties of a
    // lifecycle event, or as the installation flag of the first launch. "cpu_arch" thus stays on
    // "app_opened" and goes from "history".
    const bool listed = allowed->contains(key) || (lifecycle && launchProperties().contains(key)) ||
                        (event.name == "app_first_launch" && key == "is_new_installation");
    const auto* d = std::get_if<double>(&value);
    // The finite test applies to each double whatever rule it met, which catches an infinite
    // "asr_seconds" that the value rules let through.
    const bool keep = listed && isAllowedPropertyValue(event.name, key, &value) && !(d && !std::isfinite(*d));
    it = keep ? std::next(it) : event.properties.erase(it);
  }
  return event;
}

// A separate step: filterAnalyticsEvent lists these properties and keeps them when their values
// are valid, so a caller that must not send user content has to call this as well. It edits the
// event in place, and erasing an absent key does nothing.
void removeUserContentProperties(MetricEvent& event) {
  const auto& name = event.name;
  auto& p = event.properties;
  if (name == "onboarding_voiceinput_completed" || name == "onboarding_voiceedit_completed") {
    p.erase("transcript");
  } else if (name == "account") {
    p.erase("auth_email");
  } else if (name == "windows_update") {
    p.erase("console_log");
  } else if (name == "dictation" || name == "dictation_attempt" || name == "dictation_attempt_completed" ||
             name == "dictation_start_rejected") {
    // These keys are removed by name from dictation events alone; an "error" property in another
    // event is untouched here. "audio_input_device_id" stays, so devices remain distinguishable
    // without their names.
    for (const char* key : {"error", "audio_input_device_name", "audio_input_manufacturer"}) p.erase(key);
  }
}

}  // namespace murmurquill
