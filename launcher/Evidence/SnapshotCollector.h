#pragma once
// The start-up snapshot collector: the body of the launcher's "--startup-thread-snapshot
// <run id>" mode. It proves that the process named by the run's recovery record is that run's
// application (the record's run, not yet ready, a member of the run's job, the image of the
// active version), then keeps one document "<run id>.json" in the spool: the first process
// sample with the milestone table, then the window probe, the web-view processes as they are
// sampled, and 5,000 ms after the first a second sample. Each write replaces the whole file
// through "<run id>.tmp" and a move, so a collector ended at any point leaves its last complete
// write. A document over 2 MiB is written with frame lists cut to 32, 16, ... 1 per thread.
//
// Exit codes: 0 written; 1 an exception (records missing or malformed, a file-system failure,
// a failed rewrite); 2 a malformed run id; 3 the record names another run or a ready one; 4
// the process is not the run's application; 5 the first write failed; 6 reports are off.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace murmurquill::platform::crash {
class IProcessInspector;
}

namespace murmurquill::launcher {

inline constexpr std::chrono::milliseconds secondSampleDelay{5000};

struct CollectorSettings {
  std::filesystem::path root;                                     // empty: the folder of this program
  std::function<bool()> consent;                                  // empty: the current user's start-up report consent
  std::shared_ptr<platform::crash::IProcessInspector> inspector;  // empty: this system's
  // Waits up to the time for the process to end; true once it has. Empty: a real wait.
  std::function<bool(std::uint32_t pid, std::chrono::milliseconds)> waitForEnd;
};

int collectStartupThreads(std::string_view runId, const CollectorSettings& settings = {});
bool writeStartupSnapshot(const std::filesystem::path& spool, const std::string& runId, nlohmann::json& document);
void trimThreadFrames(std::size_t limit, nlohmann::json& sample);

}  // namespace murmurquill::launcher
