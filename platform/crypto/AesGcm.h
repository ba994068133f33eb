#pragma once
// AES-256-GCM (BCrypt's AES with the GCM chaining mode, as the credential files use it): a 32-byte
// key, a 12-byte nonce, a 16-byte tag, no additional authenticated data.
//
// 1. `aesGcmSeal` writes exactly `plaintext.size()` bytes of ciphertext and the tag; `aesGcmOpen`
//    writes exactly `ciphertext.size()` bytes of plaintext, and only when the tag matches.
// 2. A wrong tag, key or nonce is CryptoStatus::failed with the reason "authentication failed";
//    the output buffer is then zeroed, so no unauthenticated plaintext is left in it.
// 3. Buffers of the wrong size are CryptoStatus::invalidArgument before any work.
// 4. `ScopedCryptoFault` makes both fail on the calling thread. Reentrant.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/crypto/CryptoResult.h"

namespace murmurquill::platform::crypto {

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

CryptoOutcome aesGcmSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                         std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                         std::span<std::uint8_t> tag);

CryptoOutcome aesGcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                         std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                         std::span<std::uint8_t> plaintext);

}  // namespace murmurquill::platform::crypto
