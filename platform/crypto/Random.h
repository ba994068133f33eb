#pragma once
// Random bytes from the system-preferred cryptographic generator.
//
// 1. `fillRandom` fills the whole span or reports why it could not; on failure the span's content
//    is unspecified and must not be used.
// 2. `ScopedCryptoFault` (CryptoTestControl.h) makes it fail on the calling thread.

#include <cstdint>
#include <span>

#include "platform/crypto/CryptoResult.h"

namespace murmurquill::platform::crypto {

CryptoOutcome fillRandom(std::span<std::uint8_t> bytes);

}  // namespace murmurquill::platform::crypto
