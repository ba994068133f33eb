#pragma once
// Where the stop of the last hotkey gesture got to: which key-up the hooks saw, what the gesture
// step made of it, and whether the stop command was posted and delivered. A later recovery of
// stuck input writes it to the recording diagnostic log, so a lost stop can be traced.
//
// Contract:
//  1. One record per service, on the hook thread; each gesture start overwrites it.
//  2. The texts are constants of the hotkey service ("unavailable", "not_observed", "none" when
//     nothing was observed).
//  3. writeGestureEvidenceLine writes -1 for a value that was not observed: the key-up delay
//     without an accepted key-up, the post error without a posted stop, the dispatch delay without
//     a delivered stop.

#include <array>
#include <cstdint>
#include <string_view>

#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

namespace murmurquill {

struct HotkeyGestureEvidence {
  std::array<RecordingShortcutInput, 3> inputs{};
  std::uint64_t inputCount = 0;
  std::string_view lastStage = "unavailable";
  std::string_view keyupBranch = "not_observed";
  std::string_view gestureCancelReason = "none";
  bool physicalKeyupReceived = false;
  bool injectedKeyupSeen = false;
  std::int32_t keyupDelayMs = 0;
  std::uint32_t stopPostError = 0;
  std::int32_t stopDispatchDelayMs = 0;
  std::uint64_t stopCommandKey = 0;  // lParam of the posted stop command
  bool stopPending = false;
  bool stopPosted = false;
  bool stopDelivered = false;

  // A fresh record for a gesture on `shortcutInputs` (the first three are kept).
  static HotkeyGestureEvidence forGesture(std::span<const RecordingShortcutInput> shortcutInputs);
  bool contains(const RecordingShortcutInput& input) const;
};

// "stage=hotkey_state_recovered branch=… stale_inputs=… evidence_scope=… last_stage=…
// keyup_branch=… gesture_cancel_reason=… physical_keyup_received=… injected_keyup_seen=…
// keyup_delay_ms=… stop_post_error=… stop_dispatch_delay_ms=…"
void writeGestureEvidenceLine(std::string_view branch, std::uint64_t staleCount, const HotkeyGestureEvidence& evidence);

}  // namespace murmurquill
