/*
 * Turns a stage into the fixed text written to the hotkey log and builds an otherwise default
 * record carrying that text.
 */
#include "Services/Hotkeys/Service/HotkeyDiagnosticStage.h"

#include <iterator>

namespace murmurquill {
namespace {

// Indexed by the enum's numeric value, so the order must match it: `holdRecovered` is 16 and takes
// the seventeenth name.
constexpr const char* stageNames[] = {
    "started",         "stopped",
    "input",           "injected_ignored",
    "classified",      "repeats",
    "command_queued",  "command_delivered",
    "command_routed",  "post_failed",
    "recovered",       "stop_submitted",
    "stop_handled",    "capture_stop_requested",
    "capture_stopped", "state_mismatch",
    "hold_recovered",
};

}  // namespace

const char* hotkeyDiagnosticStageName(HotkeyDiagnosticStage stage) noexcept {
  const auto value = static_cast<std::int32_t>(stage);
  // A stage added without a name falls out of range here and reads "unknown".
  if (value < 0 || value >= static_cast<std::int32_t>(std::size(stageNames))) return "unknown";
  return stageNames[value];
}

HotkeyDiagnosticEvent hotkeyDiagnosticEvent(HotkeyDiagnosticStage stage) noexcept {
  HotkeyDiagnosticEvent event;
  event.stage = hotkeyDiagnosticStageName(stage);
  return event;
}

}  // namespace murmurquill
