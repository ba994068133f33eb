#include "Services/Preferences/DictationLanguagePreference.h"

#include "Services/Preferences/PreferenceJson.h"

#include <algorithm>
#include <unordered_set>

namespace murmurquill {

using namespace preferences_detail;
using nlohmann::json;

DictationLanguagePreferenceDefinition::DictationLanguagePreferenceDefinition(std::vector<std::string> supportedLanguages)
    : supportedLanguages_(std::move(supportedLanguages)) {}

const std::string& DictationLanguagePreferenceDefinition::key() const {
  static const std::string value(dictationLanguagePreferenceKey);
  return value;
}

std::any DictationLanguagePreferenceDefinition::defaultValue() const {
  return std::any(DictationLanguagePreference{false, {"en"}});
}

std::optional<std::any> DictationLanguagePreferenceDefinition::decode(std::string_view stored) const {
  try {
    auto parsed = parseStrictJson(stored);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto automatic = parsed->find("automatic");
    auto languages = parsed->find("languages");
    if (automatic == parsed->end() || !automatic->is_boolean() || languages == parsed->end() ||
        !languages->is_array()) {
      return std::nullopt;
    }
    DictationLanguagePreference value{automatic->get<bool>(), {}};
    for (const auto& code : *languages) {
      if (!code.is_string()) return std::nullopt;
      value.languages.push_back(code.get<std::string>());
    }
    const std::any candidate(std::move(value));
    return normalize(&candidate);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::any> DictationLanguagePreferenceDefinition::normalize(const std::any* candidate) const {
  try {
    const auto* value = anyAs<DictationLanguagePreference>(candidate);
    if (value == nullptr) return std::nullopt;
    if (value->automatic ? value->languages.size() > 3 : value->languages.empty()) return std::nullopt;
    std::unordered_set<std::string> seen;
    for (const auto& code : value->languages) {
      if (std::find(supportedLanguages_.begin(), supportedLanguages_.end(), code) == supportedLanguages_.end()) {
        return std::nullopt;
      }
      if (!seen.insert(code).second) return std::nullopt;
    }
    return std::any(*value);
  } catch (...) {
    return std::nullopt;
  }
}

std::string DictationLanguagePreferenceDefinition::encode(const std::any& value) const {
  const auto& preference = std::any_cast<const DictationLanguagePreference&>(value);
  return dumpCompact(json{{"automatic", preference.automatic}, {"languages", preference.languages}});
}

bool DictationLanguagePreferenceDefinition::equals(const std::any* left, const std::any* right) const {
  return typedEquals<DictationLanguagePreference>(left, right);
}

}  // namespace murmurquill
