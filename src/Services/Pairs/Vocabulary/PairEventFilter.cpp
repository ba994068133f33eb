#include "Services/Pairs/Vocabulary/PairEventFilter.h"

#include <array>
#include <cmath>

#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/Pairs/Vocabulary/PairVocabulary.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using Names = std::span<const std::string_view>;

constexpr std::array<std::string_view, 14> diagnosticKeys = {
    "stage",    "status",  "reason",    "attempt",    "error_code", "process_run_id",     "dictation_id",
    "audio_id", "pair_id", "operation", "app_bundle", "elapsed_ms", "service_generation", "fault_kind"};
constexpr std::array<std::string_view, 12> skippedKeys = {
    "reason",           "app_bundle",        "field_role",         "audio_id",
    "dictation_id",     "reason_detail",     "control_type",       "keyboard_focusable",
    "source_page_host", "source_page_route", "source_page_status", "source_page_failure_reason"};
constexpr std::array<std::string_view, 3> leftAppKeys = {"pair_id", "app_bundle", "seconds_away"};
constexpr std::array<std::string_view, 6> flaggedKeys = {"outcome",   "final_source", "anchor_method",
                                                         "read_path", "flagged_at",   "note"};

constexpr std::array<std::string_view, 3> flagSourceNames = {"local", "remote", "default"};
constexpr std::array<std::string_view, 7> diagnosticStageNames = {"runtime", "store_init",  "accepted", "abandoned",
                                                                  "opened",  "store_close", "upload"};
constexpr std::array<std::string_view, 4> diagnosticStatusNames = {"ok", "failed", "recovered", "retrying"};
constexpr std::array<std::string_view, 16> diagnosticReasonNames = {
    "none",       "component_init", "observation_init", "store_init",       "coordinator_init",   "filesystem",
    "database",   "schema_version", "scope_mismatch",   "observation_lost", "worker_quarantined", "store_error",
    "queue_full", "rejected",       "disabled",         "identity_changed"};
constexpr std::array<std::string_view, 6> operationNames = {"bind", "focus", "read", "subscribe", "release", "idle"};
constexpr std::array<std::string_view, 2> faultKindNames = {"timeout", "exception"};
constexpr std::array<std::string_view, 4> ownershipStateNames = {"tracking", "deleted_confirmed", "uncertain",
                                                                 "awaiting_evidence"};
constexpr std::array<std::string_view, 10> fieldRoleNames = {"chat",         "mail",     "document",    "code_app",
                                                             "browser_text", "terminal", "address_bar", "search_field",
                                                             "non_composer", "unknown"};
constexpr std::array<std::string_view, 3> insertVerificationNames = {"verified", "not_found", "unavailable"};
constexpr std::array<std::string_view, 13> closeReasonNames = {"sent",
                                                               "focus_left",
                                                               "element_destroyed",
                                                               "app_switched",
                                                               "app_quit",
                                                               "mq_restart",
                                                               "account_changed",
                                                               "accessibility_lost",
                                                               "mq_terminating",
                                                               "context_switch",
                                                               "field_reset_unexplained",
                                                               "secure_input",
                                                               "field_unreadable"};
constexpr std::array<std::string_view, 5> readStatusNames = {"ok", "stale", "no_trusted_body", "read_unavailable",
                                                             "degraded"};
constexpr std::array<std::string_view, 4> observeModeNames = {"uia_observer", "polling", "uia_observer_with_polling",
                                                              "none"};
constexpr std::array<std::string_view, 3> anchorContextSourceNames = {"verification", "baseline_search", "unknown"};
constexpr std::array<std::string_view, 9> t1ReadTimingNames = {"on_key_read",
                                                               "pre_key_snapshot",
                                                               "pre_reset_snapshot",
                                                               "pre_focus_loss_snapshot",
                                                               "pre_destroy_snapshot",
                                                               "on_switch_read",
                                                               "pre_switch_snapshot",
                                                               "app_auto_enter",
                                                               "none"};
constexpr std::array<std::string_view, 6> emptyShapeNames = {"none",       "empty_string", "whitespace_only",
                                                             "zero_width", "placeholder",  "confirmed_cleared"};
constexpr std::array<std::string_view, 3> sendEvidenceNames = {"send_key", "reset_without_key", "app_auto_enter"};
constexpr std::array<std::string_view, 9> sendConfirmedByNames = {
    "timeout",  "new_input",     "send_key",       "left_app",     "element_destroyed",
    "app_quit", "new_dictation", "baseline_empty", "delayed_reset"};
constexpr std::array<std::string_view, 3> storeCloseNames = {"ok", "no_row", "error"};
constexpr std::array<std::string_view, 22> skipReasonDetailNames = {"hosted_process_changed",
                                                                    "application_policy",
                                                                    "process_unavailable",
                                                                    "target_invalid",
                                                                    "dialog_control",
                                                                    "element_unavailable",
                                                                    "pane_editor_unresolved",
                                                                    "editor_identity_unavailable",
                                                                    "password_state_unavailable",
                                                                    "password_control",
                                                                    "field_policy",
                                                                    "focusability_unavailable",
                                                                    "combo_not_focusable",
                                                                    "combo_value_unavailable",
                                                                    "combo_readonly_unavailable",
                                                                    "combo_read_only",
                                                                    "control_type_unavailable",
                                                                    "unsupported_control_type",
                                                                    "document_not_focusable",
                                                                    "native_document_unavailable",
                                                                    "selected_tab_unavailable",
                                                                    "automation_unavailable"};

bool listed(Names names, std::string_view name) {
  for (const auto n : names) {
    if (n == name) return true;
  }
  return false;
}

const MetricValue* find(const MetricProperties& properties, std::string_view key) {
  const auto it = properties.find(std::string(key));
  return it == properties.end() ? nullptr : &it->second;
}

std::size_t textLimit(std::string_view key) {
  if (key == "note") return 500;
  if (key == "pre_context" || key == "post_context") return 40;
  if (key == "t0" || key == "t1" || key == "t0_initial" || key == "t1_window") return 2000;
  return 512;
}

// Valid UTF-8 (a strict round trip gives the same bytes) of at most `limit` grapheme clusters.
bool isAllowedText(std::string_view text, std::size_t limit) {
  const auto wide = platform::utf8ToUtf16(text);
  if (!wide) return false;
  const auto back = platform::utf16ToUtf8(*wide);
  if (!back || *back != text) return false;
  // A cluster holds at least one unit: a text of no more units than the limit needs no segmenting.
  if (wide->size() <= limit) return true;
  return graphemeBoundaries(*wide).size() - 1 <= limit;
}

bool passesValueRule(std::string_view key, const MetricValue& value) {
  if (listed(pairFlagProperties, key) || key == "keyboard_focusable") return std::holds_alternative<bool>(value);
  if (listed(pairCountProperties, key) || key == "control_type" || key == "attempt" || key == "error_code" ||
      key == "elapsed_ms" || key == "service_generation") {
    const auto* i = std::get_if<std::int64_t>(&value);
    return i != nullptr && *i >= 0;
  }
  if (key == "match_ratio") {
    const auto* d = std::get_if<double>(&value);
    return d != nullptr && std::isfinite(*d) && *d >= 0.0 && *d <= 1.0;
  }
  const auto* s = std::get_if<std::string>(&value);
  if (s == nullptr || !isAllowedText(*s, textLimit(key))) return false;
  if (key == "app_bundle" || key == "recording_app_bundle") {
    return !s->empty() && s->find_first_of("/\\:") == std::string::npos;
  }
  return true;
}

bool textEquals(const MetricProperties& properties, std::string_view key, std::string_view expected) {
  const auto* value = find(properties, key);
  const auto* s = value ? std::get_if<std::string>(value) : nullptr;
  return s != nullptr && *s == expected;
}

// Rules 7 and 8: the record events and the skipped capture.
bool passesRecordRules(std::string_view name, const MetricProperties& p) {
  const bool skipped = name == "pair_capture_skipped";
  if (textEquals(p, "anchor_method", "tracked") && *std::get_if<std::int64_t>(find(p, "capture_version")) != 3) {
    return false;
  }
  if (!propertyHasAllowedValue(p, "ownership_state", ownershipStateNames, false) ||
      !propertyHasAllowedValue(p, "read_path", pairReadPathNames, false) ||
      !propertyHasAllowedValue(p, "provisional_outcome", pairOutcomeNames, false) ||
      !propertyHasAllowedValue(p, "field_role", fieldRoleNames, false) ||
      !propertyHasAllowedValue(p, "insert_verification_status", insertVerificationNames, false)) {
    return false;
  }
  if (skipped) {
    if (!propertyHasAllowedValue(p, "reason", pairSkipReasonNames, true)) return false;
  } else if (!hasNonEmptyTextProperty(p, "pair_id") || !hasNonEmptyTextProperty(p, "app_bundle")) {
    return false;
  }
  if (name == "pair_closed" || name == "pair_flagged") {
    if (!propertyHasAllowedValue(p, "outcome", pairOutcomeNames, true) ||
        !propertyHasAllowedValue(p, "final_source", pairFinalSourceNames, true) ||
        !propertyHasAllowedValue(p, "anchor_method", pairAnchorMethodNames, true)) {
      return false;
    }
  }
  if (name == "pair_left_app_return" && find(p, "seconds_away") == nullptr) return false;
  if (name == "pair_flagged" && !hasNonEmptyTextProperty(p, "flagged_at")) return false;
  if (name != "pair_closed") return true;

  if (!hasNonEmptyTextProperty(p, "opened_at") || !hasNonEmptyTextProperty(p, "closed_at") ||
      find(p, "t0_len") == nullptr) {
    return false;
  }
  if (!propertyHasAllowedValue(p, "close_reason", closeReasonNames, true) ||
      !propertyHasAllowedValue(p, "read_status", readStatusNames, true) ||
      !propertyHasAllowedValue(p, "observe_mode", observeModeNames, true) ||
      !propertyHasAllowedValue(p, "anchor_context_source", anchorContextSourceNames, true) ||
      !propertyHasAllowedValue(p, "t1_read_timing", t1ReadTimingNames, true) ||
      !propertyHasAllowedValue(p, "empty_shape", emptyShapeNames, true) ||
      !propertyHasAllowedValue(p, "send_evidence", sendEvidenceNames, false) ||
      !propertyHasAllowedValue(p, "send_confirmed_by", sendConfirmedByNames, false) ||
      !propertyHasAllowedValue(p, "store_close", storeCloseNames, false) ||
      !propertyHasAllowedValue(p, "field_role", fieldRoleNames, true)) {
    return false;
  }
  for (const std::string_view key : {"t0", "t1", "t1_window"}) {
    const std::string mark = std::string(key) + "_truncated";
    if ((find(p, key) != nullptr) != (find(p, mark) != nullptr)) return false;
  }
  const bool noFinal = textEquals(p, "outcome", "no_final") || textEquals(p, "outcome", "unanchored");
  if (noFinal) {
    for (const std::string_view key : {"t1", "t1_len", "word_count_t1", "char_distance"}) {
      if (find(p, key) != nullptr) return false;
    }
  } else if (find(p, "t1_len") == nullptr || textEquals(p, "anchor_method", "none")) {
    return false;  // "accepted", "edited" and "discarded" have a final text somewhere
  }
  if (textEquals(p, "outcome", "unanchored") && !textEquals(p, "anchor_method", "none")) return false;
  for (const std::string_view key : {"t0", "t1"}) {
    const auto* value = find(p, key);
    const auto* text = value ? std::get_if<std::string>(value) : nullptr;
    if (text == nullptr) continue;
    const auto* length = find(p, std::string(key) + "_len");
    if (length == nullptr) return false;
    const auto* truncated = find(p, std::string(key) + "_truncated");
    if (truncated != nullptr && *std::get_if<bool>(truncated)) continue;
    const auto units = platform::utf8ToUtf16(*text);
    if (!units || static_cast<std::int64_t>(units->size()) != *std::get_if<std::int64_t>(length)) return false;
  }
  return true;
}

}  // namespace

bool isPairEventName(std::string_view name) {
  return name == "pair_capture_diagnostic" || name == "pair_closed" || name == "pair_capture_skipped" ||
         name == "pair_left_app_return" || name == "pair_flagged";
}

bool isAllowedPairEventProperty(std::string_view eventName, std::string_view key) {
  if (listed(pairCommonProperties, key)) return true;
  if (eventName == "pair_capture_diagnostic") return listed(diagnosticKeys, key);
  if (eventName == "pair_capture_skipped") return listed(skippedKeys, key);
  if (eventName == "pair_left_app_return") return listed(leftAppKeys, key);
  if (eventName == "pair_flagged") return listed(pairIdentityProperties, key) || listed(flaggedKeys, key);
  return listed(pairIdentityProperties, key) || listed(pairFlagProperties, key) ||
         (listed(pairCountProperties, key) && key != "seconds_away") || listed(pairRecordProperties, key);
}

bool propertyHasAllowedValue(const MetricProperties& properties, std::string_view key, Names names, bool required) {
  const auto* value = find(properties, key);
  if (value == nullptr) return !required;
  const auto* s = std::get_if<std::string>(value);
  return s != nullptr && listed(names, *s);
}

bool hasNonEmptyTextProperty(const MetricProperties& properties, std::string_view key) {
  const auto* value = find(properties, key);
  const auto* s = value ? std::get_if<std::string>(value) : nullptr;
  return s != nullptr && !s->empty();
}

std::optional<std::string> textProperty(const MetricProperties& properties, std::string_view key) {
  const auto* value = find(properties, key);
  const auto* s = value ? std::get_if<std::string>(value) : nullptr;
  if (s == nullptr) return std::nullopt;
  return *s;
}

std::optional<MetricEvent> filterPairEventProperties(MetricEvent event) {
  return filterPairEventProperties(std::move(event), shippedSourcePageCollapseList());
}

std::optional<MetricEvent> filterPairEventProperties(MetricEvent event, SourcePageCollapseList collapse) {
  const std::string& name = event.name;
  auto& p = event.properties;
  if (!isPairEventName(name)) return std::nullopt;
  if (name == "pair_capture_skipped") {
    sanitizeSourcePageProperties(p, true, collapse);
    if (find(p, "reason_detail") && !propertyHasAllowedValue(p, "reason_detail", skipReasonDetailNames, true)) {
      p.erase("reason_detail");
    }
    if (const auto* type = find(p, "control_type")) {
      const auto* i = std::get_if<std::int64_t>(type);
      if (i == nullptr || *i < 50000 || *i > 50049) p.erase("control_type");
    }
    if (const auto* focusable = find(p, "keyboard_focusable"); focusable && !std::holds_alternative<bool>(*focusable)) {
      p.erase("keyboard_focusable");
    }
  }
  for (auto it = p.begin(); it != p.end();) {
    if (!isAllowedPairEventProperty(name, it->first)) {
      it = p.erase(it);
      continue;
    }
    if (!passesValueRule(it->first, it->second)) return std::nullopt;
    ++it;
  }
  const auto* version = find(p, "capture_version");
  const auto* versionNumber = version ? std::get_if<std::int64_t>(version) : nullptr;
  if (versionNumber == nullptr || (*versionNumber != 2 && *versionNumber != 3)) return std::nullopt;
  if (!propertyHasAllowedValue(p, "flag_source", flagSourceNames, true) ||
      !textEquals(p, "app_platform", "murmurquill_windows")) {
    return std::nullopt;
  }
  if (name == "pair_capture_diagnostic") {
    const bool ok = propertyHasAllowedValue(p, "operation", operationNames, false) &&
                    propertyHasAllowedValue(p, "fault_kind", faultKindNames, false) &&
                    propertyHasAllowedValue(p, "stage", diagnosticStageNames, true) &&
                    propertyHasAllowedValue(p, "status", diagnosticStatusNames, true) &&
                    propertyHasAllowedValue(p, "reason", diagnosticReasonNames, true);
    if (!ok) return std::nullopt;
    return event;
  }
  if (!passesRecordRules(name, p)) return std::nullopt;
  return event;
}

}  // namespace murmurquill
