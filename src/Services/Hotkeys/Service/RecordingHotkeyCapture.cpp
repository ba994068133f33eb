// Shortcut capture for the editors.

#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"

namespace murmurquill {

bool RecordingHotkeyEngine::State::captureObserverLives() const { return false; }
std::uint64_t RecordingHotkeyEngine::State::liveCaptureNumber() const { return 0; }
void RecordingHotkeyEngine::State::onAssistedInputLost() {}
void RecordingHotkeyEngine::State::forgetDrainingInput(const RecordingShortcutInput&) {}
bool RecordingHotkeyEngine::State::hasDrainingInputs() const { return false; }

}  // namespace murmurquill
