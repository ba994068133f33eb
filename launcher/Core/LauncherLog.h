#pragma once
// "launcher.log": the launcher's one plain-text log, where failures of background work become
// visible. Each line is exactly the message (no time, process id or level) and a CRLF; before a
// line would take the file past 1,048,576 bytes the file becomes "launcher.log.1" (replacing an
// older one). Lines of several threads never interleave. Logging never throws; a line that cannot
// be written is lost.

#include <filesystem>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace murmurquill::launcher {

inline constexpr std::uintmax_t launcherLogLimit = 1048576;

class LauncherLog {
 public:
  // `folder`: where the log lives; created on the first line.
  explicit LauncherLog(std::filesystem::path folder);
  void write(std::string_view message) noexcept;
  std::filesystem::path path() const { return folder_ / "launcher.log"; }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
};

// The application's log folder ("MurmurQuill/Logs" under the roaming application data); empty
// when it cannot be resolved.
std::filesystem::path applicationLogDirectory();

}  // namespace murmurquill::launcher
