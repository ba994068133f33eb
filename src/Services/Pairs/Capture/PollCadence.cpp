#include "Services/Pairs/Capture/PollCadence.h"

namespace murmurquill::pairs {

std::uint64_t fieldTextHash(std::u16string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char16_t unit : text) {
    for (const auto byte : {static_cast<std::uint8_t>(unit & 0xFF), static_cast<std::uint8_t>(unit >> 8)}) {
      hash ^= byte;
      hash *= 0x100000001b3ULL;
    }
  }
  return hash;
}

void resetCadence(PollCadence& cadence, std::int64_t now) {
  cadence.activeSince = now;
  cadence.active = true;
  cadence.notifiedAt = 0;
}

void updateCadence(PollCadence& cadence, const FieldReading& reading) {
  if (reading.isUnreadable()) {
    cadence.hashed = false;
    cadence.active = false;
    cadence.notifiedAt = 0;
    return;
  }
  const std::uint64_t hash = fieldTextHash(reading.text);
  const bool changed = cadence.hashed && hash != cadence.textHash;
  if (!cadence.hashed || changed || reading.rebind) {
    cadence.activeSince = reading.endMs;
    cadence.active = true;
  }
  if (changed) cadence.notifiedAt = reading.reason == "notification" ? reading.endMs : 0;
  cadence.textHash = hash;
  cadence.hashed = true;
}

std::int64_t pollInterval(const PollCadence& cadence, std::int64_t now) {
  if (cadence.hashed && cadence.active && now >= cadence.activeSince && now - cadence.activeSince >= 20000) {
    return quietPollIntervalMs;
  }
  if (cadence.notifiedAt != 0 && now >= cadence.notifiedAt && now - cadence.notifiedAt <= 10000) {
    return quietPollIntervalMs;
  }
  return activePollIntervalMs;
}

}  // namespace murmurquill::pairs
