#pragma once
// The physical key state as the watchdog of stuck input reads it. Only trusted while the desktop
// that receives input is the calling thread's own and the foreground window's process does not run
// at a higher integrity level than this one; any doubt answers false.

#include <cstdint>

namespace murmurquill {

// Whether `vk` is down; with vk 0, whether no key (1-255) is down.
bool physicalKeyHeld(std::uint32_t vk);
// Whether no key is down (physicalKeyHeld(0)).
bool physicalInputIdle();

}  // namespace murmurquill
