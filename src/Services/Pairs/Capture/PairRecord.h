#pragma once
// One dictation pair in memory: what the system inserted into another application's field (t0),
// what the user finally left there (t1), their contexts, counters, outcome and close data. Built
// and closed by the coordinator, written by the pair store, reported by pair telemetry. Field names
// are the pair store's column names. Texts are UTF-16; times Unix milliseconds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace murmurquill::pairs {

struct PairRecord {
  std::string pair_id;
  std::string dictation_id;
  std::optional<std::string> audio_id;
  std::string process_run_id;  // the run of the application that opened the pair
  std::string app_bundle = "unknown";
  std::optional<std::string> app_name;
  std::int64_t capture_version = 2;
  std::string flag_source = "default";
  bool tone_enabled = true;
  std::string language;
  std::string recording_app_bundle;
  std::string field_role = "unknown";
  std::string element_role;
  std::string bound_role;
  std::string read_path;

  std::uint64_t baseline_revision = 0;
  std::optional<std::u16string> t0;
  std::optional<std::u16string> t0_initial;
  std::optional<std::u16string> t1;
  std::optional<std::u16string> t1_window;
  std::optional<std::u16string> pre_context;
  std::optional<std::u16string> post_context;
  std::optional<bool> field_empty_at_insert;
  std::optional<std::string> ownership_state;
  std::uint64_t t0_len = 0;
  std::optional<std::uint64_t> t1_len;
  std::uint64_t word_count_t0 = 0;
  std::optional<std::uint64_t> word_count_t1;
  std::uint64_t t0_auto_suffix_len = 0;
  std::optional<std::uint64_t> char_distance;
  std::optional<double> match_ratio;
  bool context_trimmed = false;
  std::optional<bool> t0_found_elsewhere;
  std::string anchor_method = "none";
  bool anchor_ambiguous = false;
  std::string anchor_context_source = "unknown";
  bool edit_mode_used = false;

  std::string outcome = "no_final";
  std::optional<std::string> provisional_outcome;
  std::string final_source = "none";
  std::string close_reason = "field_unreadable";
  std::string observe_mode = "polling";
  std::string read_status = "no_trusted_body";
  std::string t1_read_timing = "none";
  std::string empty_shape = "none";
  std::optional<std::string> send_evidence;
  std::optional<std::string> send_confirmed_by;
  std::string insert_verification_status = "not_attempted";
  std::optional<std::string> insert_verification_reason;
  std::string store_close;

  bool repaired_at_launch = false;
  bool reported_after_restart = false;
  std::int64_t opened_at_ms = 0;
  std::optional<std::int64_t> closed_at_ms;
  bool t0_seen = false;
  std::optional<std::int64_t> t0_first_seen_ms;
  std::map<std::string, std::uint64_t> counters;
  std::int64_t read_latency_ms_max = 0;
  bool degraded = false;
  std::optional<bool> matched_captured_element;

  std::string event_uuid;
  std::optional<std::string> flag_event_uuid;
  std::optional<std::int64_t> flagged_at_ms;
  std::optional<std::int64_t> enqueued_at_ms;
  std::optional<std::int64_t> flag_enqueued_at_ms;
  std::optional<std::u16string> flag_note;
  std::optional<std::int64_t> text_purged_at_ms;  // when the store cleared the texts
};

}  // namespace murmurquill::pairs
