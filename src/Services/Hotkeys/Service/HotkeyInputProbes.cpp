/*
 * Reads the live key state, but only after checks on the foreground window, the input desktop and
 * the integrity levels show that the reading can be relied on.
 */
#include "Services/Hotkeys/Service/HotkeyInputProbes.h"

#include "platform/core/Thread.h"
#include "platform/input/Input.h"

namespace murmurquill {

namespace in = platform::input;

bool physicalKeyHeld(std::uint32_t vk) {
  const in::WindowHandle foreground = in::foregroundWindow();
  if (foreground == 0) return false;
  if (!in::inputDesktopIsThreadDesktop()) return false;
  const auto owner = in::windowThreadProcessId(foreground);
  if (!owner) return false;
  const auto theirs = in::processIntegrityLevel(owner->processId);
  const auto ours = in::processIntegrityLevel(platform::currentProcessId());
  if (!theirs || !ours || *ours < *theirs) return false;
  bool answer = true;
  if (vk == 0) {
    for (std::uint32_t key = 1; key <= 255 && answer; ++key) answer = !in::asyncKeyState(key);
  } else {
    answer = in::asyncKeyState(vk);
  }
  // A switch of windows during the reading would mean that the checks above were made for another
  // window.
  return answer && in::foregroundWindow() == foreground;
}

bool physicalInputIdle() { return physicalKeyHeld(0); }

}  // namespace murmurquill
