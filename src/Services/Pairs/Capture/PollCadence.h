#pragma once
// How often the observation polls a watched field: every 500 ms while it is active, every 2000 ms
// after 20 s without a change, and every 2000 ms for 10 s after a change that a change notification
// reported (the notifications cover that time). One per observed field; reset on key presses,
// focus events and read requests of other reasons than "poll", "notification" and "reconcile";
// updated with every reading. Steady-clock milliseconds; a plain value used by one thread.

#include <cstdint>
#include <string_view>

#include "Services/Pairs/Capture/FieldObservation.h"

namespace murmurquill::pairs {

struct PollCadence {
  std::uint64_t textHash = 0;  // FNV-1a 64 of the last reading's text
  bool hashed = false;
  std::int64_t notifiedAt = 0;  // 0: none
  std::int64_t activeSince = 0;
  bool active = false;
};

inline constexpr std::int64_t activePollIntervalMs = 500;
inline constexpr std::int64_t quietPollIntervalMs = 2000;

void resetCadence(PollCadence& cadence, std::int64_t now);
void updateCadence(PollCadence& cadence, const FieldReading& reading);
std::int64_t pollInterval(const PollCadence& cadence, std::int64_t now);
// FNV-1a 64 over the text's UTF-16 units, two little-endian bytes each.
std::uint64_t fieldTextHash(std::u16string_view text);

}  // namespace murmurquill::pairs
