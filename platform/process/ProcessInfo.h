#pragma once
// Identity of processes: this process's id and the image path of a process.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace murmurquill::platform {

using ProcessId = std::uint32_t;

ProcessId currentProcessId() noexcept;

// Longest image path accepted, in characters, as the callers' fixed buffers.
inline constexpr std::size_t maxImagePathUnits = 32768;

// Full path of the executable file of process `pid`; nullopt when the system refuses (no such
// process, no access) or the path does not fit maxImagePathUnits.
std::optional<std::filesystem::path> processImagePath(ProcessId pid);

// The user a process runs as; nullopt when it cannot be examined.
std::optional<std::uint32_t> processUserId(ProcessId pid);

// The user this process runs as.
std::uint32_t currentUserId() noexcept;

}  // namespace murmurquill::platform
