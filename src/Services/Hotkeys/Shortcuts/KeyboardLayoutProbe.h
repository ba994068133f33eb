#pragma once
// Which keyboard layout the user types with, and whether it produces characters with AltGr. The
// default dictation shortcut depends on it: right Alt is AltGr on such layouts, so right Ctrl
// takes its place. No state; any thread (the probe leaves the keyboard state untouched).

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/input/InputTypes.h"

namespace murmurquill {

using KeyboardLayoutHandle = platform::input::KeyboardLayout;

// The layout of the foreground window's thread; the calling thread's layout without a foreground
// window.
KeyboardLayoutHandle foregroundKeyboardLayout();

// True when some ordinary key yields, with AltGr held, printable characters that it yields neither
// alone nor with Ctrl alone; for a layout of a real display, what its keymap says
// (displayLayoutHasAltGr). False for the null layout. Costly (hundreds of translations): cache
// the answer per layout.
bool layoutUsesAltGr(KeyboardLayoutHandle layout);

// layoutUsesAltGr of foregroundKeyboardLayout, remembered per layout for the process: the probe a
// preference default asks each time it is read (right Ctrl on AltGr layouts, else right Alt).
bool foregroundLayoutUsesAltGr();

// The characters of one virtual key under a key state in a layout; empty for no character, a dead
// key, or a key the layout does not have.
std::u16string translateVirtualKey(KeyboardLayoutHandle layout, std::uint32_t virtualKey,
                                   std::span<const std::uint8_t, 256> keyState);

// False for the empty text; true when every unit is printable (letter, digit, punctuation, blank).
bool isPrintableText(std::u16string_view text);

}  // namespace murmurquill
