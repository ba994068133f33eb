#pragma once
// A start of the program by the compositor's key binding of the recording shortcut hands the
// running instance the hotkey's press or release as its activation text (the single-instance
// channel, NativeInstanceGuard.h): it goes to the live recording shortcut, and is never a window
// to show nor a link to open.

#include <string_view>

namespace murmurquill {

// True when `text` is a hotkey event ("murmurquill://hotkey/press" or ".../release"), which is
// then given to the shortcut if one is started; the log's "stage=native_instance_activation
// kind=hotkey" line says whether it was. False for any other activation, which is left alone.
bool takeCompositorHotkeyActivation(std::u16string_view text);

}  // namespace murmurquill
