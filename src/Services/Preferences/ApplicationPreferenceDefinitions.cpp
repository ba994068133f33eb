#include "Services/Preferences/ApplicationPreferenceDefinitions.h"

#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/SwitchPreferences.h"

namespace murmurquill {

std::vector<std::shared_ptr<ILocalPreferenceDefinition>> applicationPreferenceDefinitions(
    std::vector<std::string> supportedLanguages, ForegroundLayoutAltGrProbe layoutUsesAltGr) {
  return {std::make_shared<RecordingHotkeyPreferenceDefinition>(std::move(layoutUsesAltGr)),
          std::make_shared<DictationLanguagePreferenceDefinition>(std::move(supportedLanguages)),
          std::make_shared<MicrophonePreferenceDefinition>(),
          std::make_shared<MicrophonePriorityPreferenceDefinition>(),
          std::make_shared<AppearancePreferenceDefinition>(),
          std::make_shared<ShowToolkitBarAlwaysPreferenceDefinition>(),
          std::make_shared<EnabledByDefaultPreferenceDefinition>(std::string(muteWhileDictatingPreferenceKey)),
          std::make_shared<OnboardingCompletedPreferenceDefinition>(),
          std::make_shared<HandsFreeHintPreferenceDefinition>()};
}

}  // namespace murmurquill
