/*
 * Reads the learned languages from the user settings answer, builds the body that asks for their
 * removal, and decides whether a token belongs to an account. The list is accepted whole or
 * refused by an exception. The token check decodes the middle part of the token and compares its
 * "sub" claim, answering false for most malformed input. The functions share no state and can be
 * called in any order.
 */
#include "Services/Backend/LearnedLanguages.h"

#include <openssl/evp.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/crypto/SecureZero.h"

namespace murmurquill {
namespace {
using Json = nlohmann::json;

// Compares against the ASCII range directly, so the locale plays no part: "en" and "deu" pass,
// "EN" and "e" do not.
bool isLanguageCode(const std::string& code) {
  if (code.size() < 2 || code.size() > 3) return false;
  for (const char c : code) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

// Zeroed before release: the payload is part of the token.
struct WipedBytes {
  std::string bytes;
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() { platform::crypto::secureZero(bytes.data(), bytes.size()); }
};

}  // namespace

std::vector<LearnedDictationLanguage> parseLearnedLanguages(std::string_view json) {
  const Json document = Json::parse(json.begin(), json.end());
  const Json& list = document.at("dictation").at("learned_languages");
  // A fourth language fails the answer instead of being cut off. The array test is needed because
  // `size` also works on objects.
  if (!list.is_array() || list.size() > 3) throw std::runtime_error("Invalid learned language list");
  std::vector<LearnedDictationLanguage> result;
  for (const Json& element : list) {
    const Json& code = element.at("code");
    // The type is tested first so that a numeric code gives this message and not the JSON
    // library's type error.
    if (!code.is_string() || !isLanguageCode(code.get<std::string>())) {
      throw std::runtime_error("Invalid learned language code");
    }
    LearnedDictationLanguage language{code.get<std::string>(), {}};
    // Runs before the push, so a code is never compared with itself; with at most two earlier
    // entries a plain scan is enough.
    for (const auto& seen : result) {
      if (seen.code == language.code) throw std::runtime_error("Invalid learned language code");
    }
    if (element.contains("learned_by") && !element.at("learned_by").is_null()) {
      language.learnedBy = element.at("learned_by").get<std::string>();
    }
    result.push_back(std::move(language));
  }
  return result;
}

// The doubled braces make the inner value an object with one member; a single pair would make it
// an array of name and list.
std::string learnedLanguagesRemovalBody(const std::vector<std::string>& codes) {
  return Json{{"dictation", {{"remove_learned_languages", codes}}}}.dump();
}

bool tokenMatchesAccount(std::string_view token, std::string_view accountId) {
  // Without the empty-account test, a token lacking "sub" would match, since its subject reads as
  // an empty string below.
  if (accountId.empty() || token.empty()) return false;
  const auto first = token.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view payload = token.substr(first + 1, second - first - 1);
  // Also keeps the padded length well inside the `int` that the decoder takes.
  if (payload.size() > 65535) return false;

  WipedBytes base64;
  base64.bytes.assign(payload);
  // Maps the base64url alphabet to the standard one, the only one `EVP_DecodeBlock` knows.
  for (char& c : base64.bytes) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (base64.bytes.size() % 4 != 0) base64.bytes.push_back('=');
  if (base64.bytes.empty()) return false;

  WipedBytes decoded;
  decoded.bytes.resize(base64.bytes.size() / 4 * 3);
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.bytes.data()),
                                     reinterpret_cast<const unsigned char*>(base64.bytes.data()),
                                     static_cast<int>(base64.bytes.size()));
  if (length < 0) return false;
  // The block decoder counts the bytes that padding stands for; they are not part of the payload.
  std::size_t padding = 0;
  // For {"sub":"user_12"}, 17 bytes are 23 characters plus one "="; the decoder reports 18, and
  // subtracting 1 restores 17.
  for (auto it = base64.bytes.rbegin(); it != base64.bytes.rend() && *it == '=' && padding < 2; ++it) ++padding;
  decoded.bytes.resize(static_cast<std::size_t>(length) - padding);

  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
  // false.
  const Json claims = Json::parse(decoded.bytes, nullptr, false);
  if (!claims.is_object()) return false;
  const std::string subject = claims.contains("sub") ? claims.at("sub").get<std::string>() : std::string();
  return subject == accountId;
}

}  // namespace murmurquill
