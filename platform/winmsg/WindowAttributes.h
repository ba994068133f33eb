#pragma once
// Window attributes the desktop compositor reads (DwmSetWindowAttribute with a BOOL value).
// This desktop has no compositor of its own, so what a window was given is kept with the window
// for whatever composes it, and for tests; a destroyed window's attributes go with it.
//
// Any thread.

#include <cstdint>
#include <optional>

#include "platform/core/Errors.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::platform::winmsg {

// The window shows no open, close or minimise animations.
inline constexpr std::uint32_t dwmwaTransitionsForceDisabled = 3;
// The window's composition may paint the content behind it (host backdrop brushes).
inline constexpr std::uint32_t dwmwaUseHostBackdropBrush = 17;

inline constexpr hresult invalidWindowHandle = static_cast<hresult>(0x80070578u);  // ERROR_INVALID_WINDOW_HANDLE

// S_OK; E_INVALIDARG for an attribute other than the two above (the only ones this desktop
// knows); the invalid-handle failure for a window that does not exist.
hresult dwmSetWindowAttribute(WindowHandle window, std::uint32_t attribute, bool value);
// The value the window was given, if it was given one and still exists.
std::optional<bool> dwmWindowAttribute(WindowHandle window, std::uint32_t attribute);

}  // namespace murmurquill::platform::winmsg
