/*
 * Defines boolean preferences that default to true and are stored as JSON literals, with one
 * subclass that only fixes the key.
 */
#include "Services/Preferences/SwitchPreferences.h"

#include "Services/Preferences/PreferenceJson.h"

namespace murmurquill {

using namespace preferences_detail;

EnabledByDefaultPreferenceDefinition::EnabledByDefaultPreferenceDefinition(std::string key)
    : TypedPreferenceDefinition(std::move(key)) {}

bool EnabledByDefaultPreferenceDefinition::typedDefault() const { return true; }

std::optional<bool> EnabledByDefaultPreferenceDefinition::read(std::string_view stored) const {
  return parseStrictBoolean(stored);
}

// Produces exactly the two texts that read accepts, so a written value always reads back.
std::string EnabledByDefaultPreferenceDefinition::write(const bool& value) const { return booleanText(value); }

ShowToolkitBarAlwaysPreferenceDefinition::ShowToolkitBarAlwaysPreferenceDefinition()
    : EnabledByDefaultPreferenceDefinition(std::string(widgetShowAlwaysPreferenceKey)) {}

}  // namespace murmurquill
