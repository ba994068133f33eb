// The watchdog of stuck input.

#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"

namespace murmurquill {

void RecordingHotkeyEngine::State::updateWatchTimers() {}

}  // namespace murmurquill
