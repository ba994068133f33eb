#include "App/NativeShell/Activation/CompositorHotkeyActivation.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/wayland/DesktopShortcuts.h"

namespace murmurquill {

bool takeCompositorHotkeyActivation(std::u16string_view text) {
  const auto hotkey = platform::wayland::parseHotkeyActivationText(text);
  if (!hotkey) return false;
  const bool delivered = platform::wayland::deliverCompositorHotkeyEvent(*hotkey);
  writeRecordingDiagnostic("stage=native_instance_activation kind=hotkey pressed=", *hotkey ? 1 : 0,
                           " delivered=", delivered ? 1 : 0);
  return true;
}

}  // namespace murmurquill
