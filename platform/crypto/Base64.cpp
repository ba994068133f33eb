/*
 * Converts between bytes and Base64 text, with OpenSSL's block functions doing the conversion and
 * strict checks placed in front of decoding. The URL-safe forms are built on the standard ones:
 * encoding swaps two characters and drops the padding, decoding reverses both on a copy. Both
 * decoders end in the same helper, which expects text whose length and alphabet were already
 * checked.
 */
#include "platform/crypto/Base64.h"

#include <openssl/evp.h>

#include <climits>

#include "platform/crypto/SecureZero.h"

namespace murmurquill::platform::crypto {
namespace {

// "=" is left out, so padding anywhere but at the counted end is refused as a character.
bool isStandardCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isUrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

CryptoError refused(const char* reason) { return CryptoError{CryptoStatus::invalidArgument, reason}; }

// Decodes checked, padded standard text with the library; `padding` "=" characters end it.
CryptoResult<SecretBytes> decodeChecked(std::string_view text, std::size_t padding) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return refused("base64 text too long");
  // Sized for whole groups, because EVP_DecodeBlock writes three bytes for each four characters
  // and counts padding as zero bytes. "Zg==" gives 3 bytes, and taking off 2 for the padding
  // leaves 1.
  SecretBytes out(text.size() / 4 * 3);
  const int decoded =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) return refused("base64 text not decodable");
  out.truncate(out.size() - padding);
  return out;
}

}  // namespace

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
  // Four characters for each started group of three bytes, plus one for the terminating NUL that
  // EVP_EncodeBlock writes. Two bytes need 4 + 1 = 5; the resize below then drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(written < 0 ? 0 : static_cast<std::size_t>(written));
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  return encodeBase64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

CryptoResult<SecretBytes> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() > kMaxBase64DecodeCharacters) return refused("base64 length");
  if (text.size() % 4 != 0) return refused("base64 length");
  // Stops at two, so in "Z===" the third "=" from the end counts as text and fails the alphabet
  // check.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!isStandardCharacter(text[i])) return refused("base64 character");
  }
  return decodeChecked(text, padding);
}

std::string encodeBase64Url(std::string_view bytes) {
  std::string text = encodeBase64(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

CryptoResult<SecretBytes> decodeBase64Url(std::string_view text) {
  // A remainder of 1 would leave a lone character with 6 bits, too few for a byte.
  if (text.empty() || text.size() % 4 == 1 || text.size() > kMaxBase64DecodeCharacters) {
    return refused("base64url length");
  }
  for (char c : text) {
    if (!isUrlCharacter(c)) return refused("base64url character");
  }
  // Leftover bits of the last character: 4 of them after two characters of a group, 2 after three.
  const auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0' + 52);
    // The alphabet check above has passed, so the character is "-" or "_" here.
    return c == '-' ? 62u : 63u;
  };
  const std::size_t rest = text.size() % 4;
  // "Zg" passes, as g is 32 with four zero low bits; "Zh" is refused, as h is 33. Without this
  // check both would decode to the same byte.
  if (rest == 2 && (value(text.back()) & 0x0F) != 0) return refused("base64url leftover bits");
  if (rest == 3 && (value(text.back()) & 0x03) != 0) return refused("base64url leftover bits");
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // A remainder of 2 needs two "=", a remainder of 3 needs one.
  const std::size_t padding = rest == 0 ? 0 : 4 - rest;
  standard.append(padding, '=');
  auto decoded = decodeChecked(standard, padding);
  // The copy holds the secret in encoded form, and std::string does not wipe its memory on
  // release.
  secureZero(standard.data(), standard.size());
  return decoded;
}

}  // namespace murmurquill::platform::crypto
