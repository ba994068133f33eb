/*
 * Hashes the bytes with the platform's SHA-256 and writes the digest as lowercase hex, turning
 * platform errors into exceptions with fixed texts.
 */
#include "Services/Foundation/Text/Digest.h"

#include "Services/Foundation/Text/HexText.h"

#include "platform/crypto/Sha256.h"

#include <cstdint>
#include <stdexcept>

namespace murmurquill {

std::string sha256Hex(std::string_view bytes) {
  if (bytes.size() > UINT32_MAX) throw std::invalid_argument("Feature flag digest input too large");
  const auto digest = platform::crypto::sha256(bytes);
  if (!digest.ok()) {
    if (digest.error().status == platform::crypto::CryptoStatus::unavailable) {
      throw std::runtime_error("SHA-256 unavailable");
    }
    throw std::runtime_error("SHA-256 failed");
  }
  std::string out;
  // Two characters per byte: 32 bytes give 64.
  out.reserve(2 * digest.value().size());
  for (const auto byte : digest.value()) detail::appendLowerHex(out, byte);
  return out;
}

}  // namespace murmurquill
