#pragma once
// The fixed words in which pair capture speaks about pairs: the property keys of its events and,
// for the properties whose value is a name, the names each may take. Producers write these words
// into pair records and events; the pair event filter accepts an event only when its keys and
// names come from here. Membership is all that is asked of a list; none is indexed by number.
// Constant from static initialisation on; any thread may read them.

#include <algorithm>
#include <array>
#include <string_view>

namespace murmurquill {

// Carried by every pair event.
inline constexpr std::array<std::string_view, 3> pairCommonProperties = {"app_platform", "capture_version",
                                                                         "flag_source"};
inline constexpr std::array<std::string_view, 5> pairIdentityProperties = {"pair_id", "dictation_id", "audio_id",
                                                                           "app_bundle", "app_name"};
// Values are booleans.
inline constexpr std::array<std::string_view, 14> pairFlagProperties = {"anchor_ambiguous",
                                                                        "field_empty_at_insert",
                                                                        "paste_target_mismatch",
                                                                        "edit_mode_used",
                                                                        "repaired_at_launch",
                                                                        "reported_after_restart",
                                                                        "t0_seen",
                                                                        "degraded",
                                                                        "matched_captured_element",
                                                                        "context_trimmed",
                                                                        "t0_found_elsewhere",
                                                                        "t0_truncated",
                                                                        "t1_truncated",
                                                                        "t1_window_truncated"};
// Values are integers, 0 or more.
inline constexpr std::array<std::string_view, 23> pairCountProperties = {"capture_version",
                                                                         "word_count_t0",
                                                                         "word_count_t1",
                                                                         "char_distance",
                                                                         "t0_len",
                                                                         "t1_len",
                                                                         "t0_auto_suffix_len",
                                                                         "open_duration_ms",
                                                                         "deletion_key_count",
                                                                         "undo_key_count",
                                                                         "nested_pair_count",
                                                                         "t0_first_seen_ms",
                                                                         "poll_ticks",
                                                                         "value_reads",
                                                                         "rebind_count",
                                                                         "unavailable_reads",
                                                                         "empty_reads",
                                                                         "send_chord_dismissed",
                                                                         "unexplained_empty_ignored",
                                                                         "draft_restored",
                                                                         "collapse_ignored",
                                                                         "seconds_away",
                                                                         "read_latency_ms_max"};
// The further keys of a closed pair.
inline constexpr std::array<std::string_view, 33> pairRecordProperties = {"outcome",
                                                                          "final_source",
                                                                          "send_evidence",
                                                                          "t1_read_timing",
                                                                          "close_reason",
                                                                          "anchor_method",
                                                                          "anchor_context_source",
                                                                          "match_ratio",
                                                                          "read_path",
                                                                          "read_status",
                                                                          "empty_shape",
                                                                          "observe_mode",
                                                                          "send_confirmed_by",
                                                                          "provisional_outcome",
                                                                          "element_role",
                                                                          "field_role",
                                                                          "recording_app_bundle",
                                                                          "language",
                                                                          "tone_id",
                                                                          "opened_at",
                                                                          "closed_at",
                                                                          "store_close",
                                                                          "insert_verification_status",
                                                                          "insert_verification_reason",
                                                                          "read_latency_ms_max",
                                                                          "bound_role",
                                                                          "t0",
                                                                          "t1",
                                                                          "t0_initial",
                                                                          "pre_context",
                                                                          "post_context",
                                                                          "t1_window",
                                                                          "ownership_state"};

// Names of "outcome" and "provisional_outcome".
inline constexpr std::array<std::string_view, 5> pairOutcomeNames = {"accepted", "edited", "discarded", "unanchored",
                                                                     "no_final"};
inline constexpr std::array<std::string_view, 4> pairFinalSourceNames = {"send", "left_field", "left_app", "none"};
inline constexpr std::array<std::string_view, 6> pairAnchorMethodNames = {"whole_field", "empty_field", "context",
                                                                          "content",     "tracked",     "none"};
inline constexpr std::array<std::string_view, 5> pairReadPathNames = {
    "uia_text_pattern", "uia_text_pattern2", "uia_value_pattern", "uia_legacy_accessible", "win32_window_text"};
// Names of "reason" of a skipped capture.
inline constexpr std::array<std::string_view, 13> pairSkipReasonNames = {
    "not_signed_in",           "terminal_app",     "denylisted_app",     "own_app",      "secure_input",
    "paste_not_delivered",     "no_focused_field", "field_excluded",     "store_failed", "delivery_unconfirmed",
    "observation_unavailable", "capture_capacity", "runtime_unavailable"};

template <std::size_t N>
constexpr bool isListedName(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace murmurquill
