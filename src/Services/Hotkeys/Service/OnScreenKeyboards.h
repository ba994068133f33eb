#pragma once
// The system's on-screen keyboards: their keys arrive as injected input, and while one is in
// front of the application's assisted-input window it still types into that window.

#include <string_view>

#include "platform/input/InputTypes.h"

namespace murmurquill {

// Whether `imagePath` is one of the on-screen keyboard images under the Windows directory or the
// common program files folder (empty: unknown), compared ordinally without case.
bool isOnScreenKeyboardImage(std::u16string_view imagePath, std::u16string_view windowsDirectory,
                             std::u16string_view commonProgramFiles);

// Whether the window belongs to an on-screen keyboard process. Reads a process image path: call it
// on foreground changes, never for each key. Any failed query answers false.
bool isOnScreenKeyboardWindow(platform::input::WindowHandle window);

}  // namespace murmurquill
