// Injected input typed while the application's assisted-input window is about to lose or regain
// the foreground: the foreground may already have changed when the event arrives, before the
// foreground event has been handled. Such events pass on at once and their hotkey meaning is
// decided later, at message 0x801D, once the foreground is known again.

#include "Services/Hotkeys/Service/RecordingHotkeyEngineState.h"

namespace murmurquill {

namespace in = platform::input;

bool RecordingHotkeyEngine::State::deferInjectedInput(std::uint32_t message, const in::KeyboardHookEvent& event) {
  const in::WindowHandle foreground = host.foregroundWindow();
  const bool elsewhere = tracked && assistedWindow != 0 && host.isWindowShown(assistedWindow) &&
                         foreground != assistedWindow && foreground != lastAcceptedForeground;
  if (!deferredDrainPosted && !elsewhere) return false;
  ++stateCounter;
  if (!deferredOverflowed) {
    if (deferredCount == deferredCapacity) {
      deferredCount = 0;
      deferredOverflowed = true;
    } else {
      deferredInputs[deferredCount++] = DeferredInput{
          message, event, foreground, foregroundGeneration.load(), configurationRevision, liveCaptureNumber()};
    }
  }
  if (!deferredDrainPosted) {
    if (host.postMessage(hotkeyMessage::replayDeferredInput, 0, 0) == platform::win32::success) {
      deferredDrainPosted = true;
    } else {
      deferredCount = 0;
    }
  }
  return true;
}

void RecordingHotkeyEngine::State::replayDeferredInputs() {
  const std::size_t count = deferredCount;
  const std::array<DeferredInput, deferredCapacity> entries = deferredInputs;
  deferredCount = 0;
  deferredDrainPosted = false;
  if (deferredOverflowed) {
    // Too much arrived to say which of it was meant for us: start the tracking afresh.
    deferredOverflowed = false;
    trackAssistedInput(0);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const DeferredInput& entry = entries[i];
    if (entry.generation != foregroundGeneration.load() || entry.configurationRevision != configurationRevision ||
        entry.captureNumber != liveCaptureNumber()) {
      continue;
    }
    const in::WindowHandle foreground = host.foregroundWindow();
    if (foreground != assistedWindow && foreground != entry.foreground) continue;
    if (entry.foreground != assistedWindow && !(tracked && host.isOnScreenKeyboardWindow(entry.foreground))) continue;
    const std::uint64_t generation = foregroundGeneration.load();
    trackAssistedInput(foreground);
    if (generation == foregroundGeneration.load()) handleKeyboardHookEvent(entry.message, entry.event, true);
  }
}

}  // namespace murmurquill
