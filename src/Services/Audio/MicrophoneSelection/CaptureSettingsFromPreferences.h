#pragma once
// How the composition root feeds the account's preferences to the capture service, which
// itself knows nothing of preferences.

#include <optional>
#include <string>

#include "Services/Audio/AudioCaptureService.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/MicrophonePreferences.h"

namespace murmurquill {

// Reads "audio.muteWhileDictating" at each call (true unless a loaded boolean false). The
// source must outlive the capture service.
MuteWhileDictatingSource muteWhileDictatingFrom(const ILocalPreferencesSource& preferences);

// The capture device id for a chosen microphone: {"windows", "built-in"} is the built-in
// microphone, {"windows", "default-input"} none (the system default), any other pair its
// source id. `setPreferredDevice` takes the empty string for none.
std::optional<std::string> captureDeviceIdForMicrophone(const MicrophonePreference& microphone);

}  // namespace murmurquill
