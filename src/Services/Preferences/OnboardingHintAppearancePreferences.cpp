/*
 * Converts three small preferences to and from JSON text: a single flag, a pair of flags and a
 * theme name. Reading demands the exact JSON kind and gives nullopt for anything else, without
 * coercing numbers or strings. No definition here overrides validated, so the checks in read are
 * the only ones made here.
 */
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"

#include "Services/Preferences/PreferenceJson.h"

namespace murmurquill {

using namespace preferences_detail;
using nlohmann::json;

OnboardingCompletedPreferenceDefinition::OnboardingCompletedPreferenceDefinition()
    : TypedPreferenceDefinition(std::string(onboardingCompletedPreferenceKey)) {}

bool OnboardingCompletedPreferenceDefinition::typedDefault() const { return false; }

std::optional<bool> OnboardingCompletedPreferenceDefinition::read(std::string_view stored) const {
  return parseStrictBoolean(stored);
}

std::string OnboardingCompletedPreferenceDefinition::write(const bool& value) const { return booleanText(value); }

HandsFreeHintPreferenceDefinition::HandsFreeHintPreferenceDefinition()
    : TypedPreferenceDefinition(std::string(handsFreeHintHistoryPreferenceKey)) {}

HandsFreeHintHistory HandsFreeHintPreferenceDefinition::typedDefault() const { return {}; }

std::optional<HandsFreeHintHistory> HandsFreeHintPreferenceDefinition::read(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto seen = parsed->find("seen");
  auto used = parsed->find("used");
  // Both iterators are compared with end before either is dereferenced. One missing or mistyped
  // flag refuses the pair, so a half-read history is not returned.
  if (seen == parsed->end() || used == parsed->end() || !seen->is_boolean() || !used->is_boolean()) {
    return std::nullopt;
  }
  return HandsFreeHintHistory{seen->get<bool>(), used->get<bool>()};
}

std::string HandsFreeHintPreferenceDefinition::write(const HandsFreeHintHistory& history) const {
  return dumpCompact(json{{"seen", history.seen}, {"used", history.used}});
}

AppearancePreferenceDefinition::AppearancePreferenceDefinition()
    : TypedPreferenceDefinition(std::string(appearancePreferenceKey)) {}

AppearancePreference AppearancePreferenceDefinition::typedDefault() const { return AppearancePreference::System; }

std::optional<AppearancePreference> AppearancePreferenceDefinition::read(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  // Refers to the string inside parsed, which stays alive through the comparisons.
  const auto& text = parsed->get_ref<const std::string&>();
  if (text == "system") return AppearancePreference::System;
  if (text == "light") return AppearancePreference::Light;
  if (text == "dark") return AppearancePreference::Dark;
  return std::nullopt;
}

// The results are complete JSON texts, quotes included, and must keep the spellings read accepts.
std::string AppearancePreferenceDefinition::write(const AppearancePreference& value) const {
  switch (value) {
    case AppearancePreference::Light:
      return "\"light\"";
    case AppearancePreference::Dark:
      return "\"dark\"";
    // Takes System and also any number outside the enum, such as 7, so that the written text can
    // be read back.
    default:
      return "\"system\"";
  }
}

}  // namespace murmurquill
