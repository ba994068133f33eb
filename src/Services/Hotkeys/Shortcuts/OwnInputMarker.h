#pragma once
// The value every input this application injects carries in its extra information, so that the
// application's own input hooks (recording hotkeys, Escape cancellation, focus tracking) can tell
// it from the user's. Text delivery must use the same value.

#include <cstdint>

namespace murmurquill {

inline constexpr std::uint64_t ownInputMarker = 0x4D51494Eu;  // "MQIN"

}  // namespace murmurquill
