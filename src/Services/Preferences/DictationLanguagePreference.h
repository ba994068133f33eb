#pragma once
// "dictation.language": automatic language detection, or the languages the user chose, in the
// user's order. Only codes of the dictation language catalogue given at construction are valid.

#include "Services/Preferences/LocalPreferenceDefinition.h"

#include <vector>

namespace murmurquill {

inline constexpr std::string_view dictationLanguagePreferenceKey = "dictation.language";

// Valid when: automatic with at most 3 codes, or manual with at least 1; every code equal byte for
// byte to a supported one; no code twice. Default: manual, {"en"}.
struct DictationLanguagePreference {
  bool automatic = false;
  std::vector<std::string> languages;
  friend bool operator==(const DictationLanguagePreference&, const DictationLanguagePreference&) = default;
};

class DictationLanguagePreferenceDefinition : public ILocalPreferenceDefinition {
public:
  explicit DictationLanguagePreferenceDefinition(std::vector<std::string> supportedLanguages);

  const std::string& key() const override;
  std::any defaultValue() const override;
  std::optional<std::any> decode(std::string_view stored) const override;
  std::optional<std::any> normalize(const std::any* candidate) const override;
  // {"automatic":b,"languages":[...]}
  std::string encode(const std::any& value) const override;
  bool equals(const std::any* left, const std::any* right) const override;

private:
  std::vector<std::string> supportedLanguages_;
};

}  // namespace murmurquill
