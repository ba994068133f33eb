#include "Services/TextInjection/DeliveryRecords.h"

#include <array>

namespace murmurquill {

std::string_view insertionFailureReasonName(InsertionFailureReason reason) {
  static constexpr std::array<std::string_view, 32> names = {
      "manual_field_selection_required",
      "target_handle_missing",
      "initial_target_validation_failed",
      "clipboard_capture_failed",
      "clipboard_stage_failed",
      "clipboard_recapture_failed",
      "pre_paste_target_validation_failed",
      "paste_dispatch_failed",
      "paste_not_consumed_or_verified",
      "window_unavailable",
      "foreground_changed",
      "process_changed",
      "target_elevated",
      "security_query_failed",
      "native_keyboard_target_unavailable",
      "focus_context_missing",
      "focus_tracking_unavailable",
      "native_focus_changed",
      "focus_event_changed",
      "uia_focus_unavailable",
      "uia_identity_changed",
      "control_disabled",
      "password_control",
      "control_offscreen",
      "read_only_query_failed",
      "value_read_only",
      "text_read_only",
      "keyboard_target_unavailable",
      "queued_target_unavailable",
      "queued_target_changed",
      "clipboard_changed",
      "document_read_unavailable",
  };
  const auto value = static_cast<std::int32_t>(reason);
  if (value < 0 || value >= static_cast<std::int32_t>(names.size())) return "unknown";
  return names[static_cast<std::size_t>(value)];
}

}  // namespace murmurquill
