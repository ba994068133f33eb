#pragma once
// Thread and process identities as the system writes them (32-bit unsigned numbers).

#include <cstdint>

namespace murmurquill::platform {

// The kernel's id of the calling thread; unique among the live threads of the system.
std::uint32_t currentThreadId() noexcept;
// The id of the current process.
std::uint32_t currentProcessId() noexcept;

// Gives the calling thread a background thread's priority (below its own, as below normal is below
// the process's), so that work nobody waits for yields the processor to the UI thread. False when
// the system refused or the thread is already at the lowest priority.
bool lowerCurrentThreadPriority() noexcept;

}  // namespace murmurquill::platform
