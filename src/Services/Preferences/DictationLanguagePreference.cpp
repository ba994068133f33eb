#include "Services/Preferences/DictationLanguagePreference.h"

#include "Services/Preferences/PreferenceJson.h"

#include <algorithm>
#include <unordered_set>

namespace murmurquill {

using namespace preferences_detail;
using nlohmann::json;

DictationLanguagePreferenceDefinition::DictationLanguagePreferenceDefinition(
    std::vector<std::string> supportedLanguages)
    : TypedPreferenceDefinition(std::string(dictationLanguagePreferenceKey)),
      supportedLanguages_(std::move(supportedLanguages)) {}

DictationLanguagePreference DictationLanguagePreferenceDefinition::typedDefault() const {
  return DictationLanguagePreference{false, {"en"}};
}

std::optional<DictationLanguagePreference> DictationLanguagePreferenceDefinition::read(std::string_view stored) const {
  auto parsed = parseStrictJson(stored);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto automatic = parsed->find("automatic");
  auto languages = parsed->find("languages");
  if (automatic == parsed->end() || !automatic->is_boolean() || languages == parsed->end() || !languages->is_array()) {
    return std::nullopt;
  }
  DictationLanguagePreference value{automatic->get<bool>(), {}};
  for (const auto& code : *languages) {
    if (!code.is_string()) return std::nullopt;
    value.languages.push_back(code.get<std::string>());
  }
  return value;
}

std::optional<DictationLanguagePreference> DictationLanguagePreferenceDefinition::validated(
    const DictationLanguagePreference& value) const {
  if (value.automatic ? value.languages.size() > 3 : value.languages.empty()) return std::nullopt;
  std::unordered_set<std::string> seen;
  for (const auto& code : value.languages) {
    if (std::find(supportedLanguages_.begin(), supportedLanguages_.end(), code) == supportedLanguages_.end()) {
      return std::nullopt;
    }
    if (!seen.insert(code).second) return std::nullopt;
  }
  return value;
}

std::string DictationLanguagePreferenceDefinition::write(const DictationLanguagePreference& preference) const {
  return dumpCompact(json{{"automatic", preference.automatic}, {"languages", preference.languages}});
}

}  // namespace murmurquill
