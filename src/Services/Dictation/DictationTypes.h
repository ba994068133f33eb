#pragma once
// The small enumerations that dictation commands carry and the controller publishes. Every value
// is stored and compared as a 32-bit number: values outside the named ones can arrive and each
// function below says what becomes of them.

#include <cstdint>
#include <string_view>

#include "Services/Dictation/Vocabulary/DictationVocabulary.h"

namespace murmurquill {

// What started an attempt.
enum class ActivationSource : std::int32_t {
  hotkey = 0,
  toolkitClick = 1,  // a click on the desktop widget's toolkit
};

// How the recording is held.
enum class RecordingInteraction : std::int32_t {
  handsFree = 0,   // a tap starts, a later stop ends
  pushToTalk = 1,  // the hotkey is held for the whole recording
};

// What ended a recording; any other value is refused by the session state.
enum class StopSource : std::int32_t {
  hotkey = 0,
  widget = 1,
};

// Why a session is cancelled or interrupted.
enum class CancelReason : std::int32_t {
  escape = 0,
  widget = 1,
  shortcutChord = 2,
  sessionLocked = 3,
  deviceLost = 4,
  shutdown = 5,
  startupInterrupted = 6,
  automaticInterruption = 7,
  systemSleep = 8,
};

// "escape" … "system_sleep"; any value above 8 (or below 0) is "automatic_interruption".
std::string_view cancelReasonName(CancelReason reason) noexcept;
// Session lock, shutdown and system sleep: the reasons the system gives, not the user.
bool isSystemCancelReason(CancelReason reason) noexcept;

enum class SystemAvailability : std::int32_t {
  available = 0,
  unavailable = 1,
  sessionLocked = 2,
};

// The controller's phase, published unchanged to every view.
enum class ControllerPhase : std::int32_t {
  unavailable = 0,
  ready = 1,
  arming = 2,
  recording = 3,
  processing = 4,
  noVoice = 5,
  emptyResponse = 6,
  fallback = 7,
  cancelled = 8,
  failed = 9,
  shutDown = 10,
};

// noVoice to failed: what the last attempt left on show until it is cleared.
bool isResultPhase(ControllerPhase phase) noexcept;

// What a committed transition asks of the services.
enum class SessionEffect : std::int32_t {
  none = 0,
  startCapture = 1,
  stopCapture = 2,
  cancelWork = 3,
  settled = 4,
  shutDown = 5,
};

// How a processed attempt ended.
enum class TranscriptionOutcome : std::int32_t {
  delivered = 0,
  editApplied = 1,
  editNotApplied = 2,
  noVoice = 3,
  emptyResponse = 4,
  failed = 5,
  fallback = 6,
};

}  // namespace murmurquill
