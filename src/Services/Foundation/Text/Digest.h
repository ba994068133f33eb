#pragma once
// SHA-256 digests in text form.

#include <string>
#include <string_view>

namespace murmurquill {

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal characters.
// Throws std::invalid_argument "Feature flag digest input too large" for an input longer than
// 4,294,967,295 bytes, std::runtime_error "SHA-256 unavailable" when the algorithm cannot be opened
// and std::runtime_error "SHA-256 failed" when hashing fails. Reentrant.
std::string sha256Hex(std::string_view bytes);

}  // namespace murmurquill
