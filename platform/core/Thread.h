#pragma once
// Thread and process identities as the system writes them (32-bit unsigned numbers).

#include <cstdint>

namespace murmurquill::platform {

// The kernel's id of the calling thread; unique among the live threads of the system.
std::uint32_t currentThreadId() noexcept;
// The id of the current process.
std::uint32_t currentProcessId() noexcept;

}  // namespace murmurquill::platform
