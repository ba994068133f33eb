#pragma once
// The samples a start-up snapshot is made of, each a JSON value that goes into the document
// unchanged:
//
// 1. Process sample: {"pid", "threads": [{"tid", "frames": [{"pc", "module"?, "rva"?,
//    "image_size"?, "debug_file"?, "pdb_guid"?, "pdb_age"?}]}], "memory_source", error keys}: at
//    most 256 threads and 40 frames each (innermost first). "pdb_guid" is the module's debug
//    identity as a braced upper-case GUID (from the first 16 bytes of its ELF build id) with
//    "pdb_age" 1; a module without a build id has none. A name that is not valid UTF-8 is
//    written with its non-ASCII bytes replaced, so one odd file name cannot fail the document.
// 2. Window probe: per thread owning one of the process's first 8 top-level windows, "responded"
//    or {"probe_error", "wait_chain"} after 250 ms without an answer.
// 3. WebView sample: the runtime job's members ("job_members", at most 1,025), a process sample
//    per web-view process ("msedgewebview2.exe", any letter case) in "processes", "open_error"
//    entries for members that cannot be opened, the runtime version from the executable's folder
//    name, "complete" once all were visited. `progress` runs after the count and after each
//    reported member; an exception from it ends the enumeration and reaches the caller.
// Operating-system failures become error keys; nothing here throws for them.

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace murmurquill::platform::crash {
class IProcessInspector;
}
namespace murmurquill::platform::process {
class JobObject;
}

namespace murmurquill::launcher {

inline constexpr std::size_t sampleThreadLimit = 256;
inline constexpr std::size_t sampleFrameLimit = 40;
inline constexpr std::size_t probedWindowLimit = 8;
inline constexpr std::size_t waitChainNodeLimit = 16;
inline constexpr std::size_t jobMemberLimit = 1025;

nlohmann::json captureProcessThreads(platform::crash::IProcessInspector& inspector, std::uint32_t pid);
nlohmann::json probeWindowThreads(platform::crash::IProcessInspector& inspector, std::uint32_t pid);
nlohmann::json captureWaitChain(platform::crash::IProcessInspector& inspector, std::uint32_t pid, std::uint32_t tid);
void collectWebViewProcesses(platform::crash::IProcessInspector& inspector, const platform::process::JobObject& job,
                             std::uint32_t applicationPid, nlohmann::json& webview,
                             const std::function<void()>& progress);

}  // namespace murmurquill::launcher
