#pragma once
// What every Settings section page shares with the Settings frame: the sections, and where an
// entry request asks a page to move the focus. Service-free.

#include <cstdint>

namespace murmurquill {

enum class SettingsTab : std::int32_t { general = 0, profile = 1, system = 2, privacyData = 3, clipboard = 4 };

// Where the page lands when the main window opens it; the values are the main window's entry
// requests (MainSettingsEntry) one for one.
enum class SettingsInitialFocus : std::int32_t {
  none = 0,
  clipboard = 1,
  dictionary = 2,
  hotkeys = 3,
  microphone = 4,
  microphoneSelector = 5,
};

}  // namespace murmurquill
