/*
 * Starts the record of one hotkey gesture, matches inputs against it and writes it out as a single
 * diagnostic line. Values that were never observed are written as -1, because zero can be a real
 * result.
 */
#include "Services/Hotkeys/Service/HotkeyGestureEvidence.h"

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill {

HotkeyGestureEvidence HotkeyGestureEvidence::forGesture(std::span<const RecordingShortcutInput> shortcutInputs) {
  HotkeyGestureEvidence evidence;
  // Inputs beyond the array's three places are dropped: a span of five gives a count of 3.
  const std::size_t count = std::min(shortcutInputs.size(), evidence.inputs.size());
  std::copy_n(shortcutInputs.begin(), count, evidence.inputs.begin());
  evidence.inputCount = count;
  evidence.lastStage = "gesture_started";
  return evidence;
}

bool HotkeyGestureEvidence::contains(const RecordingShortcutInput& input) const {
  // Searches only the filled places, since an unused default entry could otherwise match; the
  // minimum keeps a count above three inside the array.
  const auto end = inputs.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(inputCount, inputs.size()));
  return std::find(inputs.begin(), end, input) != end;
}

void writeGestureEvidenceLine(std::string_view branch, std::uint64_t staleCount,
                              const HotkeyGestureEvidence& evidence) {
  const std::int64_t keyupDelay = evidence.physicalKeyupReceived ? evidence.keyupDelayMs : -1;
  // Widened to 64 bits so that no error code can look like the marker: 0xFFFFFFFF is written as
  // 4294967295, not -1.
  const std::int64_t postError = evidence.stopPosted ? static_cast<std::int64_t>(evidence.stopPostError) : -1;
  const std::int64_t dispatchDelay = evidence.stopDelivered ? evidence.stopDispatchDelayMs : -1;
  writeRecordingDiagnostic("stage=hotkey_state_recovered branch=", branch, " stale_inputs=", staleCount,
                           " evidence_scope=", evidence.inputCount > 0 ? "matched_gesture" : "unavailable",
                           " last_stage=", evidence.lastStage, " keyup_branch=", evidence.keyupBranch,
                           " gesture_cancel_reason=", evidence.gestureCancelReason,
                           " physical_keyup_received=", evidence.physicalKeyupReceived,
                           " injected_keyup_seen=", evidence.injectedKeyupSeen, " keyup_delay_ms=", keyupDelay,
                           " stop_post_error=", postError, " stop_dispatch_delay_ms=", dispatchDelay);
}

}  // namespace murmurquill
