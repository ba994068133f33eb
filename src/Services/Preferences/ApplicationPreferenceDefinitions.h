#pragma once
// The nine preference definitions the application registers with its preferences service, in
// registration order: recording hotkeys, dictation language, microphone, microphone priority,
// appearance, widget always shown, mute while dictating, onboarding completed, hands-free hint.

#include "Services/Preferences/LocalPreferenceDefinition.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"

#include <memory>
#include <string>
#include <vector>

namespace murmurquill {

// supportedLanguages: the dictation language catalogue's codes; layoutUsesAltGr: the foreground
// keyboard layout probe behind the recording hotkeys' default.
std::vector<std::shared_ptr<ILocalPreferenceDefinition>> applicationPreferenceDefinitions(
    std::vector<std::string> supportedLanguages, ForegroundLayoutAltGrProbe layoutUsesAltGr);

}  // namespace murmurquill
