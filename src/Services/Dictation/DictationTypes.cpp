/*
 * Translates cancel reasons into fixed names and sorts reasons and phases into groups, with a
 * defined answer for numbers outside the named values.
 */
#include "Services/Dictation/DictationTypes.h"

namespace murmurquill {

std::string_view cancelReasonName(CancelReason reason) noexcept {
  switch (reason) {
    case CancelReason::escape:
      return "escape";
    case CancelReason::widget:
      return "widget";
    case CancelReason::shortcutChord:
      return "shortcut_chord";
    case CancelReason::sessionLocked:
      return "session_locked";
    case CancelReason::deviceLost:
      return "device_lost";
    case CancelReason::shutdown:
      return "shutdown";
    case CancelReason::startupInterrupted:
      return "startup_interrupted";
    case CancelReason::automaticInterruption:
      return "automatic_interruption";
    case CancelReason::systemSleep:
      return "system_sleep";
  }
  // Reached by unnamed values such as 9 or -1, which match no case.
  return "automatic_interruption";
}

bool isSystemCancelReason(CancelReason reason) noexcept {
  return reason == CancelReason::sessionLocked || reason == CancelReason::shutdown ||
         reason == CancelReason::systemSleep;
}

// Tests a numeric range, 5 to 9, so `cancelled` (8) counts and `shutDown` (10) does not. A phase
// numbered in between would count as a result too.
bool isResultPhase(ControllerPhase phase) noexcept {
  const auto value = static_cast<std::int32_t>(phase);
  return value >= static_cast<std::int32_t>(ControllerPhase::noVoice) &&
         value <= static_cast<std::int32_t>(ControllerPhase::failed);
}

}  // namespace murmurquill
