#include "Services/Preferences/SwitchPreferences.h"

#include "Services/Preferences/PreferenceJson.h"

namespace murmurquill {

using namespace preferences_detail;

EnabledByDefaultPreferenceDefinition::EnabledByDefaultPreferenceDefinition(std::string key)
    : key_(std::move(key)) {}

const std::string& EnabledByDefaultPreferenceDefinition::key() const { return key_; }

std::any EnabledByDefaultPreferenceDefinition::defaultValue() const { return std::any(true); }

std::optional<std::any> EnabledByDefaultPreferenceDefinition::decode(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_boolean()) return std::nullopt;
  return std::any(parsed->get<bool>());
}

std::optional<std::any> EnabledByDefaultPreferenceDefinition::normalize(const std::any* candidate) const {
  return copyIfHolds<bool>(candidate);
}

std::string EnabledByDefaultPreferenceDefinition::encode(const std::any& value) const {
  return std::any_cast<bool>(value) ? "true" : "false";
}

bool EnabledByDefaultPreferenceDefinition::equals(const std::any* left, const std::any* right) const {
  return typedEquals<bool>(left, right);
}

ShowToolkitBarAlwaysPreferenceDefinition::ShowToolkitBarAlwaysPreferenceDefinition()
    : EnabledByDefaultPreferenceDefinition(std::string(widgetShowAlwaysPreferenceKey)) {}

}  // namespace murmurquill
