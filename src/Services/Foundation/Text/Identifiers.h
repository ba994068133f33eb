#pragma once
// Text form of 16-byte identifiers, and the nil test of a dictation's session id.

#include <array>
#include <cstdint>
#include <string>

namespace murmurquill {

using UuidBytes = std::array<std::uint8_t, 16>;

// 36 characters: the bytes in stored order as lowercase hexadecimal, with '-' before bytes 4, 6, 8
// and 10 (groups of 8-4-4-4-12 digits). No byte reordering takes place. Never fails.
std::string formatUuid(const UuidBytes& bytes);

// The identifier of one dictation: 16 raw bytes.
struct SessionId {
  UuidBytes bytes{};

  // True when all 16 bytes are zero.
  bool isNil() const noexcept;

  friend bool operator==(const SessionId&, const SessionId&) = default;
};

inline std::string formatUuid(const SessionId& id) { return formatUuid(id.bytes); }

}  // namespace murmurquill
