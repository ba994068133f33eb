#pragma once
// Identity of processes: the image path and user of a process (this process's id is
// currentProcessId in platform/core/Thread.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/core/Thread.h"

namespace murmurquill::platform::process {

using ProcessId = std::uint32_t;

// Longest image path accepted, in characters, as the callers' fixed buffers.
inline constexpr std::size_t maxImagePathUnits = 32768;

// Full path of the executable file of process `pid`; nullopt when the system refuses (no such
// process, no access) or the path does not fit maxImagePathUnits.
std::optional<std::filesystem::path> processImagePath(ProcessId pid);

// The user a process runs as; nullopt when it cannot be examined.
std::optional<std::uint32_t> processUserId(ProcessId pid);

// The creation time (the FILETIME scale of processCreationFileTime, to the same unit) of process
// `pid` while it runs as this process's user: its real, effective and saved user ids are all
// this process's effective one, and it has not ended (a zombie has). Nullopt otherwise: gone, a
// zombie, another user's, or one that took another user's rights (a set-user-id program).
// The facts come through one open directory of the process: once the process ends that
// directory answers nothing, even after its number went to a new process, so the user, the state
// and the start read are all one process's. A number given again gets the new process's start,
// which differs from the old one's unless both started within one kernel tick (10 ms), and the
// system hands a number out again only after going through all the others.
std::optional<std::uint64_t> runningProcessStartTime(ProcessId pid);
// The same read from another /proc tree (`procRoot`, with its "stat" and "<pid>/") for a user
// `user`: for tests, which cannot make the system give a number again.
std::optional<std::uint64_t> runningProcessStartTime(ProcessId pid, std::uint32_t user,
                                                     const std::filesystem::path& procRoot);

// The same process's start as the kernel counts it, in clock ticks since boot (field 22 of its
// "stat"), with the same conditions; to compare with CLOCK_BOOTTIME, which is kept to the tick
// where the creation time's boot second is not.
std::optional<std::uint64_t> runningProcessStartTicks(ProcessId pid);
std::optional<std::uint64_t> runningProcessStartTicks(ProcessId pid, std::uint32_t user,
                                                      const std::filesystem::path& procRoot);

// Waits up to `timeout` (real time) for process `pid`, which need not be a child, to end; true
// once it has ended (or there is no such process).
bool waitForProcessEnd(ProcessId pid, std::chrono::milliseconds timeout);
// The user this process runs as.
std::uint32_t currentUserId() noexcept;

// Lets `tracer` and the processes it starts look into this process's threads where the system
// allows that only to ancestors (Yama's ptrace scope); false when the system refused.
// Yama keeps one declared tracer per process (its descendants count with it), while more than one
// may need to look in: the application's crash helper (its child) and its launcher's start-up
// sampler (the launcher's child). Every process asked for is remembered, up to eight; the one
// declared is the asked-for process whose tree holds all the others when there is one (the
// launcher, for both of those), else the one asked for last. 0 forgets them all.
bool allowInspectionBy(ProcessId tracer) noexcept;
// Forgets `tracer`; the declaration follows the ones still asked for (none: nobody).
bool withdrawInspectionBy(ProcessId tracer) noexcept;
// The tracer declared now (0: none); for tests.
ProcessId declaredInspector() noexcept;

}  // namespace murmurquill::platform::process
