#pragma once
// Base64 as the credential files and the token checks use it.
//
// 1. `encodeBase64`: standard alphabet (A-Z a-z 0-9 + /), "=" padding, no line breaks.
// 2. `decodeBase64`: strict: 1 to 1,048,576 characters, a multiple of 4, only the standard
//    alphabet, padding ("=" or "==") only at the very end; no whitespace, no line breaks.
//    Anything else is CryptoStatus::invalidArgument. The result is secret-safe (zeroed on release).
// 3. `decodeBase64Url`: the URL-safe alphabet (A-Z a-z 0-9 - _) without padding, as a JSON Web
//    Token's segments are written: empty input, a length whose remainder modulo 4 is 1, any other
//    character ("=", "+", "/" included) or non-zero bits left over in the last character fail.
// Encoding and decoding are the library's; these functions add the strict checks.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/CryptoResult.h"
#include "platform/crypto/SecretBytes.h"

namespace murmurquill::platform::crypto {

inline constexpr std::size_t kMaxBase64DecodeCharacters = 1048576;

std::string encodeBase64(std::span<const std::uint8_t> bytes);
std::string encodeBase64(std::string_view bytes);
CryptoResult<SecretBytes> decodeBase64(std::string_view text);

// The URL-safe form without padding (used by the stand-ins and tests that write tokens).
std::string encodeBase64Url(std::string_view bytes);
CryptoResult<SecretBytes> decodeBase64Url(std::string_view text);

}  // namespace murmurquill::platform::crypto
