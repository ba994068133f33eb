#pragma once
// The account's learned dictation languages as the backend's user settings hold them, and the
// strict reading of that answer.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

struct LearnedDictationLanguage {
  std::string code;       // 2 or 3 lower-case ASCII letters
  std::string learnedBy;  // empty when the backend names no source
  friend bool operator==(const LearnedDictationLanguage&, const LearnedDictationLanguage&) = default;
};

// One-shot completion of `HistoryService::syncLearnedLanguages`: the list, or none for every
// failure, and the steady-clock time the request was sent (the clock's zero when nothing was).
class ILearnedLanguagesResponseCallback {
 public:
  virtual ~ILearnedLanguagesResponseCallback() = default;
  virtual void complete(std::optional<std::vector<LearnedDictationLanguage>> languages,
                        std::chrono::steady_clock::time_point sentAt) = 0;
};

// Reads {"dictation":{"learned_languages":[{"code":..,"learned_by":..},...]}}. Throws the JSON
// library's errors for missing members, "Invalid learned language list" for a list that is not
// an array or holds more than 3 elements, and "Invalid learned language code" for a code that is
// not 2 or 3 letters 'a' to 'z' or repeats one before it.
std::vector<LearnedDictationLanguage> parseLearnedLanguages(std::string_view json);

// {"dictation":{"remove_learned_languages":[codes...]}}, compact.
std::string learnedLanguagesRemovalBody(const std::vector<std::string>& codes);

// Whether the "sub" claim of a JWT-shaped token (the payload between its first two dots, base64url
// JSON) equals `accountId` byte for byte. False for an empty scope or token, a token without
// two dots, a payload over 65535 characters, one that does not decode or is not a JSON object.
// A "sub" that is not a string throws the JSON library's type error. Signature and expiry are not
// examined: the check only binds the token to the account.
bool tokenMatchesAccount(std::string_view token, std::string_view accountId);

}  // namespace murmurquill
