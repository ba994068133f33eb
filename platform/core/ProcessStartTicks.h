#pragma once
// The FILETIME-scale creation time of a process from what /proc tells of it. Every reader of a
// process's start goes through this one conversion, so that two readers of one process (this
// process naming its own files, another one checking that a window's owner is still the process
// it saw) agree to the unit.

#include <cstdint>
#include <optional>

namespace murmurquill::platform {

// From the system's boot time (whole seconds since 1970, /proc/stat "btime") and the process's
// start in the kernel's clock ticks since boot (/proc/<pid>/stat field 22); nullopt when the
// tick rate is unknown.
std::optional<std::uint64_t> processStartTickFileTime(std::uint64_t bootSeconds, std::uint64_t startTicks);

}  // namespace murmurquill::platform
