#pragma once
// SHA-256 (FIPS 180-4), one-shot and incremental.
//
// 1. `sha256` hashes a whole input in one call; `Sha256` hashes input that arrives in pieces (for
//    example image rows read in bands) and gives the same digest as one call over the concatenation.
// 2. Failures are results, never exceptions: CryptoStatus::unavailable when the algorithm cannot be
//    opened, CryptoStatus::failed when hashing itself fails. A `Sha256` that failed once stays failed.
// 3. Functions are reentrant; one `Sha256` object is used by one thread at a time.

#include "platform/crypto/CryptoResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace murmurquill::platform::crypto {

inline constexpr std::size_t kSha256DigestSize = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256DigestSize>;

CryptoResult<Sha256Digest> sha256(std::span<const std::uint8_t> data);
CryptoResult<Sha256Digest> sha256(std::string_view bytes);

class Sha256 {
 public:
  // Opens the algorithm; unavailable when the library cannot provide it.
  static CryptoResult<Sha256> create();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  // Adds bytes to the digest. After a failure every later call fails as well.
  CryptoOutcome update(std::span<const std::uint8_t> data);
  CryptoOutcome update(std::string_view bytes);

  // Completes the digest. The object cannot be updated afterwards (further calls fail).
  CryptoResult<Sha256Digest> finish();

 private:
  struct Impl;
  explicit Sha256(std::unique_ptr<Impl> impl) noexcept;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::crypto
