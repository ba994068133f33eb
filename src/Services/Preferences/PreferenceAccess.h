#pragma once
// Typed reads and writes of single preferences with their defaults applied, so no caller repeats
// a default. Reads ask the service each time and may run on any thread; before an account's
// preferences are loaded they answer the default.

#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"

#include <memory>
#include <string>

namespace murmurquill {

// "widget.showAlways"; true unless a bool false is loaded.
bool readShowWidgetAlways(const ILocalPreferencesSource& source);
// "audio.muteWhileDictating"; true unless a bool false is loaded.
bool readMuteWhileDictating(const ILocalPreferencesSource& source);
// "ui.appearance"; System when absent or of another type.
AppearancePreference readAppearancePreference(const ILocalPreferencesSource& source);
// True only for a loaded bool true.
bool readBooleanPreference(const ILocalPreferencesSource& source, const std::string& key);

// Writes "ui.appearance" against the current revision. When the preferences are not ready, the
// callback gets `rejected` at once on the calling thread and nothing is posted; otherwise the
// service reports later on its executor. Callers must accept both.
void writeAppearancePreference(const ILocalPreferencesSource& source, ILocalPreferencesCommands& commands,
                               AppearancePreference value, std::unique_ptr<ILocalPreferenceWriteCallback> callback);

}  // namespace murmurquill
