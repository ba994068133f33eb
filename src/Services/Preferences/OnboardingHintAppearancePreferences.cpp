#include "Services/Preferences/OnboardingHintAppearancePreferences.h"

#include "Services/Preferences/PreferenceJson.h"

namespace murmurquill {

using namespace preferences_detail;
using nlohmann::json;

const std::string& OnboardingCompletedPreferenceDefinition::key() const {
  static const std::string value(onboardingCompletedPreferenceKey);
  return value;
}

std::any OnboardingCompletedPreferenceDefinition::defaultValue() const { return std::any(false); }

std::optional<std::any> OnboardingCompletedPreferenceDefinition::decode(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_boolean()) return std::nullopt;
  return std::any(parsed->get<bool>());
}

std::optional<std::any> OnboardingCompletedPreferenceDefinition::normalize(const std::any* candidate) const {
  return copyIfHolds<bool>(candidate);
}

std::string OnboardingCompletedPreferenceDefinition::encode(const std::any& value) const {
  return std::any_cast<bool>(value) ? "true" : "false";
}

bool OnboardingCompletedPreferenceDefinition::equals(const std::any* left, const std::any* right) const {
  return typedEquals<bool>(left, right);
}

const std::string& HandsFreeHintPreferenceDefinition::key() const {
  static const std::string value(handsFreeHintHistoryPreferenceKey);
  return value;
}

std::any HandsFreeHintPreferenceDefinition::defaultValue() const { return std::any(HandsFreeHintHistory{}); }

std::optional<std::any> HandsFreeHintPreferenceDefinition::decode(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto seen = parsed->find("seen");
  auto used = parsed->find("used");
  if (seen == parsed->end() || used == parsed->end() || !seen->is_boolean() || !used->is_boolean()) {
    return std::nullopt;
  }
  return std::any(HandsFreeHintHistory{seen->get<bool>(), used->get<bool>()});
}

std::optional<std::any> HandsFreeHintPreferenceDefinition::normalize(const std::any* candidate) const {
  return copyIfHolds<HandsFreeHintHistory>(candidate);
}

std::string HandsFreeHintPreferenceDefinition::encode(const std::any& value) const {
  const auto& history = std::any_cast<const HandsFreeHintHistory&>(value);
  return dumpCompact(json{{"seen", history.seen}, {"used", history.used}});
}

bool HandsFreeHintPreferenceDefinition::equals(const std::any* left, const std::any* right) const {
  return typedEquals<HandsFreeHintHistory>(left, right);
}

const std::string& AppearancePreferenceDefinition::key() const {
  static const std::string value(appearancePreferenceKey);
  return value;
}

std::any AppearancePreferenceDefinition::defaultValue() const { return std::any(AppearancePreference::System); }

std::optional<std::any> AppearancePreferenceDefinition::decode(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  const auto& text = parsed->get_ref<const std::string&>();
  if (text == "system") return std::any(AppearancePreference::System);
  if (text == "light") return std::any(AppearancePreference::Light);
  if (text == "dark") return std::any(AppearancePreference::Dark);
  return std::nullopt;
}

std::optional<std::any> AppearancePreferenceDefinition::normalize(const std::any* candidate) const {
  return copyIfHolds<AppearancePreference>(candidate);
}

std::string AppearancePreferenceDefinition::encode(const std::any& value) const {
  switch (std::any_cast<AppearancePreference>(value)) {
    case AppearancePreference::Light: return "\"light\"";
    case AppearancePreference::Dark: return "\"dark\"";
    default: return "\"system\"";
  }
}

bool AppearancePreferenceDefinition::equals(const std::any* left, const std::any* right) const {
  return typedEquals<AppearancePreference>(left, right);
}

}  // namespace murmurquill
