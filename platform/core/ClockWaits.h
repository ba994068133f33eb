#pragma once
// Waiting against the platform clock (`Clock.h`).
//
// Contract:
// 1. `realSteadyNow` is the machine's steady time, which no `ScopedClockOverride` redirects. It
//    only bounds how long a caller waits in real time for another thread or process to do
//    something (a test's safety net, a wait for a child program); nothing the system decides by
//    time reads it.
// 2. A deadline taken from `steadyNow` may be on a test's clock, so a waiter never hands it to a
//    wait_until of the standard library (which reads the machine's clock). It waits for
//    `waitSliceUntil(deadline)` in a loop that looks at its condition and the deadline again.

#include <chrono>

#include "platform/core/Clock.h"

namespace murmurquill::platform {

std::chrono::steady_clock::time_point realSteadyNow();

// How long to wait before looking at `deadline` (a `steadyNow` time) again: zero once it has
// passed, else the time left (at least 1 ms, at most a day). While a `ScopedClockOverride` is
// alive, at most `slice`, so that a test's clock moved by another thread is seen within a slice;
// on the real clock a waiter wakes no more often than its deadline asks.
std::chrono::milliseconds waitSliceUntil(std::chrono::steady_clock::time_point deadline,
                                         std::chrono::milliseconds slice = std::chrono::milliseconds(50));

}  // namespace murmurquill::platform
