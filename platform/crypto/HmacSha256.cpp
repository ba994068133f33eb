/*
 * Signs a message with a single call into OpenSSL and returns the raw digest, or the same digest
 * as text. The text form is built on the raw one and hands its error on unchanged, so both fail
 * alike. Injected faults are read at two points, before and after the algorithm is fetched, to
 * match the two statuses.
 */
#include "platform/crypto/HmacSha256.h"

#include "platform/crypto/CryptoTestControl.h"
#include "platform/crypto/OpenSslError.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace murmurquill::platform::crypto {

CryptoResult<Sha256Digest> hmacSha256(std::string_view key, std::string_view message) {
  if (currentCryptoFault() == CryptoFault::unavailable) {
    return CryptoError{CryptoStatus::unavailable, "HMAC-SHA256 refused by test control"};
  }
  const EVP_MD* md = EVP_sha256();
  if (md == nullptr) return CryptoError{CryptoStatus::unavailable, "SHA-256 provider unavailable"};
  if (currentCryptoFault() == CryptoFault::failed) {
    return CryptoError{CryptoStatus::failed, "HMAC-SHA256 refused by test control"};
  }
  Sha256Digest digest{};
  unsigned int size = 0;
  // An empty key is passed as a valid pointer: the library refuses a null key.
  static const unsigned char kEmpty = 0;
  const void* keyBytes = key.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(key.data());
  // The written length must match the array too: a shorter result would leave zeros at the end of
  // the digest.
  if (HMAC(md, keyBytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest.data(), &size) == nullptr ||
      size != digest.size()) {
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("HMAC-SHA256 failed")};
  }
  return digest;
}

CryptoResult<std::string> hmacSha256Hex(std::string_view key, std::string_view message) {
  auto digest = hmacSha256(key, message);
  if (!digest) return digest.error();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.value().size() * 2);
  for (const std::uint8_t byte : digest.value()) {
    // High half first: 0xb0 gives 'b' from 0xb0 >> 4 = 11, then '0' from its low half.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace murmurquill::platform::crypto
