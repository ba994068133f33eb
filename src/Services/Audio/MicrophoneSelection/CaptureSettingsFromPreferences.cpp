#include "Services/Audio/MicrophoneSelection/CaptureSettingsFromPreferences.h"

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionRecords.h"
#include "Services/Preferences/PreferenceAccess.h"

namespace murmurquill {

MuteWhileDictatingSource muteWhileDictatingFrom(const ILocalPreferencesSource& preferences) {
  return [&preferences] { return readMuteWhileDictating(preferences); };
}

std::optional<std::string> captureDeviceIdForMicrophone(const MicrophonePreference& microphone) {
  if (microphone.providerId == windowsMicrophoneProvider) {
    if (microphone.sourceId == builtInMicrophoneSource) return std::string(builtInMicrophoneDeviceId);
    if (microphone.sourceId == defaultInputMicrophoneSource) return std::nullopt;
  }
  return microphone.sourceId;
}

}  // namespace murmurquill
