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

class DictationLanguagePreferenceDefinition : public TypedPreferenceDefinition<DictationLanguagePreference> {
 public:
  explicit DictationLanguagePreferenceDefinition(std::vector<std::string> supportedLanguages);

 protected:
  DictationLanguagePreference typedDefault() const override;
  std::optional<DictationLanguagePreference> read(std::string_view stored) const override;
  std::optional<DictationLanguagePreference> validated(const DictationLanguagePreference& value) const override;
  // {"automatic":b,"languages":[...]}
  std::string write(const DictationLanguagePreference& value) const override;

 private:
  std::vector<std::string> supportedLanguages_;
};

// Applies a chosen dictation-language preference to the running application (the composition
// root's side; onboarding's language step calls it).
class IDictationLanguagePreferenceApplier {
 public:
  virtual ~IDictationLanguagePreferenceApplier() = default;
  virtual void applyDictationLanguagePreference(const DictationLanguagePreference& preference) = 0;
};

}  // namespace murmurquill
