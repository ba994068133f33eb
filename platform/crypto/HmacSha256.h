#pragma once
// HMAC-SHA256 (RFC 2104 over FIPS 180-4), one-shot, as the signature of a request body.
//
// 1. Failures are results, never exceptions: unavailable when the algorithm cannot be opened,
//    failed when the computation fails (the test control of CryptoTestControl.h applies).
// 2. The key is used as given, of any length; nothing here keeps or logs it.
// 3. Reentrant.

#include "platform/crypto/CryptoResult.h"
#include "platform/crypto/Sha256.h"

#include <string>
#include <string_view>

namespace murmurquill::platform::crypto {

CryptoResult<Sha256Digest> hmacSha256(std::string_view key, std::string_view message);
// The same as 64 lower-case hexadecimal digits.
CryptoResult<std::string> hmacSha256Hex(std::string_view key, std::string_view message);

}  // namespace murmurquill::platform::crypto
