/*
 * Writes and recognises the text form of 16-byte identifiers and makes new ones, either from the
 * random device or, under an override, from a process-wide counter. Both sources pass through the
 * same version and variant step.
 */
#include "Services/Foundation/Text/Identifiers.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <random>

namespace murmurquill {

// Checks form only: the nil text passes, and so does any version digit.
bool isLowerCaseUuidText(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

std::string formatUuid(const UuidBytes& bytes) {
  // Every session key and pair id is formatted here, several times an event: the digits are
  // written into place rather than appended one character at a time.
  static constexpr char kDigits[] = "0123456789abcdef";
  // Position of each byte's first digit. Byte 4 goes to 9 and 10, which leaves the prefilled '-'
  // at 8; 13, 18 and 23 are skipped likewise.
  static constexpr std::uint8_t kPlaces[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  static_assert(std::tuple_size_v<UuidBytes> == std::size(kPlaces));
  std::string out(36, '-');
  for (std::size_t i = 0; i < std::size(kPlaces); ++i) {
    out[kPlaces[i]] = kDigits[bytes[i] >> 4];
    out[kPlaces[i] + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

bool SessionId::isNil() const noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

namespace {

std::atomic<bool> gSequential{false};
std::atomic<std::uint64_t> gSequentialCount{0};

}  // namespace

SessionId randomUuid() {
  SessionId id;
  if (gSequential.load()) {
    const std::uint64_t n = gSequentialCount.fetch_add(1) + 1;
    // Lowest byte last: n = 258 gives bytes[14] = 1 and bytes[15] = 2.
    for (std::size_t i = 0; i < 6; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  } else {
    std::random_device device;
    // Drawn as unsigned because the standard does not allow this distribution over character-sized
    // types.
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (auto& b : id.bytes) b = static_cast<std::uint8_t>(byte(device));
  }
  // Keeps the low bits and replaces the rest: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes
  // 0xBF.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

ScopedSequentialUuids::ScopedSequentialUuids()
    : previousActive_(gSequential.exchange(true)), previousCount_(gSequentialCount.exchange(0)) {}

// Puts back what the constructor replaced, so nested overrides must end in reverse order of their
// creation.
ScopedSequentialUuids::~ScopedSequentialUuids() {
  gSequentialCount.store(previousCount_);
  gSequential.store(previousActive_);
}

}  // namespace murmurquill
