/*
 * Hands the range to OpenSSL's OPENSSL_cleanse, skipping a null pointer or zero size.
 */
#include "platform/crypto/SecureZero.h"

#include <openssl/crypto.h>

namespace murmurquill::platform::crypto {

void secureZero(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

}  // namespace murmurquill::platform::crypto
