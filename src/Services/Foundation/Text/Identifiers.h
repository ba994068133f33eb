#pragma once
// Text form of 16-byte identifiers, the nil test of a dictation's session id, and new random ids.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace murmurquill {

using UuidBytes = std::array<std::uint8_t, 16>;

// 36 characters: the bytes in stored order as lowercase hexadecimal, with '-' before bytes 4, 6, 8
// and 10 (groups of 8-4-4-4-12 digits). No byte reordering takes place. Never fails.
std::string formatUuid(const UuidBytes& bytes);

// True for exactly the form `formatUuid` writes: 36 characters, '-' at 8, 13, 18 and 23,
// lower-case hexadecimal digits elsewhere.
bool isLowerCaseUuidText(std::string_view text) noexcept;

// The identifier of one dictation: 16 raw bytes.
struct SessionId {
  UuidBytes bytes{};

  // True when all 16 bytes are zero.
  bool isNil() const noexcept;

  friend bool operator==(const SessionId&, const SessionId&) = default;
};

inline std::string formatUuid(const SessionId& id) { return formatUuid(id.bytes); }

// A new version-4 identifier (RFC 4122 variant) from the standard library's random device:
// byte 6 carries the version in its high nibble, byte 8 the variant bits 10. Never nil.
SessionId randomUuid();

// While one is alive, randomUuid gives the same identifiers on every run: version-4 identifiers
// numbered 1, 2, ... in their last six bytes, counted from the override's start. For fuzz targets,
// whose coverage must not change from one run of an input to the next (keys that order differently
// in a map take other branches). Process-wide; the one made last wins until it ends.
class ScopedSequentialUuids {
 public:
  ScopedSequentialUuids();
  ~ScopedSequentialUuids();
  ScopedSequentialUuids(const ScopedSequentialUuids&) = delete;
  ScopedSequentialUuids& operator=(const ScopedSequentialUuids&) = delete;

 private:
  bool previousActive_;
  std::uint64_t previousCount_;
};

}  // namespace murmurquill
