#pragma once
// What the focus files ask of a field's window: its owning process, and the messages that read a
// classic or Scintilla edit control.

#include <cstdint>

#include "platform/input/Input.h"

namespace murmurquill {

inline constexpr std::uint32_t wmGetTextLength = 0x000E;
inline constexpr std::uint32_t sciGetDocPointer = 2357;

// The process that owns `window`; 0 when the window is gone.
inline std::uint32_t windowOwnerProcess(WindowHandle window) {
  const auto owner = platform::input::windowThreadProcessId(window);
  return owner ? owner->processId : 0;
}

}  // namespace murmurquill
