/*
 * Fills a span from OpenSSL's generator, after the thread's injected fault and the request's size
 * have been checked.
 */
#include "platform/crypto/Random.h"

#include <openssl/rand.h>

#include <climits>

#include "platform/crypto/CryptoTestControl.h"
#include "platform/crypto/OpenSslError.h"

namespace murmurquill::platform::crypto {

CryptoOutcome fillRandom(std::span<std::uint8_t> bytes) {
  switch (currentCryptoFault()) {
    case CryptoFault::unavailable:
      return CryptoError{CryptoStatus::unavailable, "random generator unavailable (injected)"};
    case CryptoFault::failed:
      return CryptoError{CryptoStatus::failed, "random generator failed (injected)"};
    case CryptoFault::none:
      break;
  }
  // RAND_bytes takes its length as an int, so a larger span is refused before the cast below could
  // change its size.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    return CryptoError{CryptoStatus::invalidArgument, "random request too large"};
  }
  // An empty span succeeds without calling the library, though an injected fault has already won
  // above.
  if (bytes.empty()) return std::monostate{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("RAND_bytes")};
  }
  return std::monostate{};
}

}  // namespace murmurquill::platform::crypto
