#pragma once
// How long a wait of the authentication host on a condition variable lasts at most before the
// waiter looks again at what does not notify it: its stop token, and deadlines on the platform
// clock, which a test may move from another thread. Internal to the authentication host.

#include <chrono>

namespace murmurquill {

inline constexpr std::chrono::milliseconds authHostWaitSlice{50};

}  // namespace murmurquill
